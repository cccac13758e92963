/*
 * Reads one update of a streamed reply, from a parsed document or directly from text, and formats
 * it for the log. Either reader merely collects what it meets in an UpdateShape; judge then builds
 * the update or throws. The text reader is a SAX handler that follows its position with a depth,
 * the member whose value is due and a count of skipped containers. Since nothing is judged before
 * the text has ended, broken JSON is told apart from JSON of the wrong shape.
 */
#include "vesk_open_ai/sdk/chat_update.h"

#include "platform/core/errors.h"

#include <string>

namespace vesk {
namespace {

// What an update object holds, as far as reading it is concerned; filled
// from a document or straight from the text, and judged in one place so both
// roads fail with the same words.
struct UpdateShape {
    // The "found" texts start with the wording for an absent member and keep it until a reader
    // meets that member.
    std::string messageFound = "a missing key";
    bool messageIsObject = false;
    std::optional<std::string> role;
    std::string roleFound = "a missing key";
    std::optional<std::string> content;
    std::string contentFound = "a missing key";
    std::optional<std::string> mode;
    std::string modeFound = "a missing key";

    // Forgets the members of an earlier "message", so that two of them never mix: a first one with
    // both members and a second with only "role" fails for the missing "content".
    void startMessage()
    {
        role.reset();
        content.reset();
        roleFound = contentFound = "a missing key";
    }
};

// Never returns, so judge may dereference the optionals once its checks are past. A numeric role
// gives: type error: VeskSdkMessage "role" must be a string, found number.
[[noreturn]] void typeError(const char *record, const char *key, const char *wanted, const std::string &found)
{
    throw FormatError(QStringLiteral("type error: %1 \"%2\" must be %3, found %4")
                          .arg(QLatin1String(record), QLatin1String(key), QLatin1String(wanted),
                               QString::fromStdString(found)));
}

// The order of the checks decides which fault is reported when there are several: for {} it is the
// missing "message", not the missing "mode".
VeskSdkChatUpdate judge(UpdateShape &shape)
{
    if (!shape.messageIsObject)
        typeError("VeskSdkChatUpdate", "message", "an object", shape.messageFound);
    if (!shape.mode)
        typeError("VeskSdkChatUpdate", "mode", "a string", shape.modeFound);
    if (!shape.role)
        typeError("VeskSdkMessage", "role", "a string", shape.roleFound);
    if (!shape.content)
        typeError("VeskSdkMessage", "content", "a string", shape.contentFound);
    // "type" is read by the wire but changes nothing, so it is not looked at.
    VeskSdkChatUpdate update;
    update.message.role = QString::fromStdString(*shape.role);
    update.message.content = QString::fromStdString(*shape.content);
    // The same rule as textUpdateModeFromString, so a change to one belongs in both: "Replace" or
    // an unknown word means append.
    update.mode = *shape.mode == "replace" ? VeskSdkTextUpdateMode::replace : VeskSdkTextUpdateMode::append;
    return update;
}

// The SAX reader spells these type names out as literals ("number", "null", "array" and so on);
// they have to agree for both readers to give equal error texts.
std::string kindOf(const nlohmann::ordered_json &value) { return value.type_name(); }

// SAX reader of one update object: keeps only "message" (with its "role"
// and "content") and "mode"; any other member, however nested, is skipped.
// Later duplicates win, as they do in a document.
class UpdateSax {
public:
    UpdateShape shape;
    // Stays false for a top-level array or scalar, which is valid JSON but no update.
    bool isObject = false;

    // The handlers return true even for a value of the wrong kind, because a later duplicate may
    // still put it right: {"mode":1,"mode":"append"} is accepted.
    bool null() { return scalar_("null"); }
    bool boolean(bool) { return scalar_("boolean"); }
    bool number_integer(nlohmann::json::number_integer_t) { return scalar_("number"); }
    bool number_unsigned(nlohmann::json::number_unsigned_t) { return scalar_("number"); }
    bool number_float(nlohmann::json::number_float_t, const std::string &) { return scalar_("number"); }
    bool binary(nlohmann::json::binary_t &) { return scalar_("binary"); }
    bool string(std::string &value)
    {
        if (skip_ > 0)
            return true;
        switch (slot_) {
        case Slot::mode:
            shape.mode = std::move(value);
            break;
        case Slot::role:
            shape.role = std::move(value);
            break;
        case Slot::content:
            shape.content = std::move(value);
            break;
        // A string is wrong for "message" and is recorded as such; for an ignored member nothing
        // is recorded.
        default:
            return scalar_("string");
        }
        slot_ = Slot::none;
        return true;
    }
    bool start_object(std::size_t)
    {
        if (skip_ > 0) {
            ++skip_;
        } else if (depth_ == 0) {
            isObject = true;
            depth_ = 1;
        } else if (depth_ == 1 && slot_ == Slot::message) {
            shape.messageIsObject = true;
            shape.startMessage();
            depth_ = 2;
        } else {
            // An object where a string is wanted, or in an ignored member: its kind is noted, then
            // everything up to its closing brace is skipped.
            found_("object");
            skip_ = 1;
        }
        slot_ = Slot::none;
        return true;
    }
    bool end_object()
    {
        if (skip_ > 0)
            --skip_;
        else
            --depth_;
        return true;
    }
    bool start_array(std::size_t)
    {
        if (skip_ > 0) {
            ++skip_;
        } else {
            found_("array");
            skip_ = 1;
        }
        slot_ = Slot::none;
        return true;
    }
    bool end_array()
    {
        // Needs no check of skip_: start_array always raises it, so it is at least 1 here.
        --skip_;
        return true;
    }
    bool key(std::string &k)
    {
        if (skip_ > 0)
            return true;
        // Names count only at their own level: a "role" beside "message", or a "mode" inside it,
        // is an ignored member.
        if (depth_ == 1)
            slot_ = k == "message" ? Slot::message : k == "mode" ? Slot::mode : Slot::other;
        else
            slot_ = k == "role" ? Slot::role : k == "content" ? Slot::content : Slot::other;
        if (slot_ == Slot::message) {
            // A later "message" replaces an earlier one.
            shape.messageIsObject = false;
            shape.startMessage();
        }
        return true;
    }
    // Ends the parse, so cut-off text yields std::nullopt even when all the needed members had
    // been read.
    bool parse_error(std::size_t, const std::string &, const nlohmann::json::exception &) { return false; }

private:
    enum class Slot { none, message, mode, role, content, other };

    // A value that is not what its slot wants: remember what was found.
    void found_(const char *kind)
    {
        switch (slot_) {
        case Slot::message:
            shape.messageIsObject = false;
            shape.messageFound = kind;
            break;
        case Slot::mode:
            // Drops a good value read earlier: {"mode":"append","mode":1} fails, as the last
            // duplicate counts.
            shape.mode.reset();
            shape.modeFound = kind;
            break;
        case Slot::role:
            shape.role.reset();
            shape.roleFound = kind;
            break;
        case Slot::content:
            shape.content.reset();
            shape.contentFound = kind;
            break;
        default:
            break;
        }
    }
    bool scalar_(const char *kind)
    {
        if (skip_ > 0)
            return true;
        found_(kind);
        slot_ = Slot::none;
        return true;
    }

    // 0 outside the update object, 1 inside it, 2 inside its "message"; skipped containers are not
    // counted.
    int depth_ = 0;
    // Containers open within a skipped value: {"x":{"a":[1]}} takes it through 1, 2, 1 and back to
    // 0. While it is above 0, keys and scalars are ignored.
    int skip_ = 0;
    // The member whose value comes next; set by key and cleared once that value has begun.
    Slot slot_ = Slot::none;
};

} // namespace

QString toString(VeskSdkTextUpdateMode mode)
{
    return mode == VeskSdkTextUpdateMode::replace ? QStringLiteral("replace") : QStringLiteral("append");
}

VeskSdkTextUpdateMode textUpdateModeFromString(const QString &text)
{
    return text == QLatin1String("replace") ? VeskSdkTextUpdateMode::replace : VeskSdkTextUpdateMode::append;
}

// find on a value that is not an object gives end(), so such input is reported as a missing
// "message".
VeskSdkChatUpdate VeskSdkChatUpdate::fromJson(const nlohmann::ordered_json &json)
{
    UpdateShape shape;
    if (const auto message = json.find("message"); message != json.end()) {
        shape.messageIsObject = message->is_object();
        // Recorded even when the kind is right; judge uses it only if the check fails.
        shape.messageFound = kindOf(*message);
        if (shape.messageIsObject) {
            if (const auto role = message->find("role"); role != message->end()) {
                if (role->is_string())
                    shape.role = role->get<std::string>();
                shape.roleFound = kindOf(*role);
            }
            if (const auto content = message->find("content"); content != message->end()) {
                if (content->is_string())
                    shape.content = content->get<std::string>();
                shape.contentFound = kindOf(*content);
            }
        }
    }
    if (const auto mode = json.find("mode"); mode != json.end()) {
        if (mode->is_string())
            shape.mode = mode->get<std::string>();
        shape.modeFound = kindOf(*mode);
    }
    return judge(shape);
}

std::optional<VeskSdkChatUpdate> VeskSdkChatUpdate::fromJsonText(std::string_view text)
{
    UpdateSax sax;
    // The parse is strict: text after the closing brace makes it fail too.
    if (!nlohmann::json::sax_parse(text.begin(), text.end(), &sax) || !sax.isObject)
        return std::nullopt;
    return judge(sax.shape);
}

QString VeskSdkChatUpdate::toString() const
{
    QString content = message.content;
    // Backslashes go first; otherwise the ones added before the quotes would be doubled in turn.
    content.replace(QLatin1Char('\\'), QLatin1String("\\\\")).replace(QLatin1Char('"'), QLatin1String("\\\""));
    // Both values go into one arg call, so a "%1" inside the content is not taken for a
    // placeholder.
    return QStringLiteral("VeskSdkChatUpdate(mode: %1, content: \"%2\")").arg(vesk::toString(mode), content);
}

} // namespace vesk
