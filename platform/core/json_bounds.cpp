/*
 * Turns JSON text into an ordered value in two passes: a scan that bounds the nesting, then a SAX
 * parse that feeds Builder. Builder puts each value straight into the innermost open container and
 * settles repeated names when an object closes. parse() and tryParse() run the same steps and
 * differ only in how they report failure. A Builder serves one text, since its result is moved out
 * at the end.
 */
#include "platform/core/json_bounds.h"

#include "platform/core/errors.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace vesk::jsonbounds {
namespace {

using Json = nlohmann::ordered_json;
// ordered_json's object is a vector of members underneath; appending to the
// vector directly is what skips the search for the key.
using Members = Json::object_t::Container;

// Builds the value from nlohmann's SAX events. Containers under construction
// are always the last element of their parent, so the pointers to them stay
// valid while their parent cannot grow.
class Builder {
public:
    bool null() { return add(Json(nullptr)); }
    bool boolean(bool value) { return add(Json(value)); }
    bool number_integer(Json::number_integer_t value) { return add(Json(value)); }
    bool number_unsigned(Json::number_unsigned_t value) { return add(Json(value)); }
    bool number_float(Json::number_float_t value, const std::string &) { return add(Json(value)); }
    bool string(std::string &value) { return add(Json(std::move(value))); }
    bool binary(Json::binary_t &value) { return add(Json::binary(std::move(value))); }
    bool start_object(std::size_t) { return open(Json::value_t::object); }
    // The name waits here until place() consumes it with the next value. A container takes its
    // name as it opens, so the names inside it can reuse the same field.
    bool key(std::string &name)
    {
        key_ = std::move(name);
        return true;
    }
    bool end_object()
    {
        // Merging waits for the closing brace because it moves members around: by then every child
        // is closed, and open_ holds no pointer into this object's members.
        mergeRepeatedNames(static_cast<Members &>(open_.back()->get_ref<Json::object_t &>()));
        open_.pop_back();
        return true;
    }
    bool start_array(std::size_t) { return open(Json::value_t::array); }
    bool end_array()
    {
        open_.pop_back();
        return true;
    }
    bool parse_error(std::size_t, const std::string &, const nlohmann::detail::exception &error)
    {
        // The text is copied because the exception belongs to the parser. Returning false stops
        // the parse and makes sax_parse() return false.
        error_ = error.what();
        return false;
    }

    Json &result() { return result_; }
    const std::string &error() const { return error_; }

private:
    // Returns the address where the value finally rests, which open() needs in order to fill a
    // container later. With nothing open, the value is the root.
    Json *place(Json &&value)
    {
        if (open_.empty()) {
            result_ = std::move(value);
            return &result_;
        }
        Json &parent = *open_.back();
        if (parent.is_array()) {
            auto &elements = parent.get_ref<Json::array_t &>();
            elements.push_back(std::move(value));
            return &elements.back();
        }
        auto &members = static_cast<Members &>(parent.get_ref<Json::object_t &>());
        members.emplace_back(std::move(key_), std::move(value));
        return &members.back().second;
    }
    bool add(Json &&value)
    {
        place(std::move(value));
        return true;
    }
    bool open(Json::value_t type)
    {
        open_.push_back(place(Json(type)));
        return true;
    }

    // One sort of the names per object finds every repeat; the last value
    // goes to the first place, as nlohmann's own reader leaves it. The sort
    // works on the first eight bytes and the length of each name, kept side
    // by side, and only looks at the names themselves where those agree.
    struct Name {
        // The first eight bytes, first byte highest, padded with zeros: "id" gives
        // 0x6964000000000000. The length tells a short name from one that really ends in zero
        // bytes.
        std::uint64_t head;
        std::size_t length;
        std::size_t index;
    };
    void mergeRepeatedNames(Members &members)
    {
        const std::size_t n = members.size();
        if (n < 2)
            return;
        // The buffer is a member so that its capacity is reused from one object to the next.
        names_.resize(n);
        for (std::size_t i = 0; i < n; ++i) {
            const std::string &name = members[i].first;
            std::uint64_t head = 0;
            for (std::size_t b = 0; b < 8; ++b)
                head = (head << 8) | (b < name.size() ? static_cast<unsigned char>(name[b]) : 0u);
            names_[i] = Name{head, name.size(), i};
        }
        std::sort(names_.begin(), names_.end(), [&](const Name &a, const Name &b) {
            if (a.head != b.head)
                return a.head < b.head;
            if (a.length != b.length)
                return a.length < b.length;
            // Up to eight bytes, equal head and length already mean equal names, so only longer
            // ones need the full comparison.
            if (a.length > 8) {
                const int c = members[a.index].first.compare(members[b.index].first);
                if (c != 0)
                    return c < 0;
            }
            // Repeats of a name stay in text order, so the last entry of a run holds the value
            // that wins.
            return a.index < b.index;
        });
        const auto sameName = [&](std::size_t i, std::size_t j) {
            const Name &a = names_[i];
            const Name &b = names_[j];
            return a.head == b.head && a.length == b.length &&
                   (a.length <= 8 || members[a.index].first == members[b.index].first);
        };
        bool repeated = false;
        // Sorting has made equal names neighbours, so comparing adjacent pairs is enough. Objects
        // without repeats leave here untouched.
        for (std::size_t i = 1; i < n && !repeated; ++i)
            repeated = sameName(i - 1, i);
        if (!repeated)
            return;
        std::vector<bool> dropped(n, false);
        for (std::size_t i = 0; i < n;) {
            std::size_t end = i + 1;
            while (end < n && sameName(i, end))
                ++end;
            // For {"a":1,"b":2,"a":3} the sorted indexes are 0, 2, 1. The run for "a" moves 3 into
            // member 0 and drops member 2, leaving {"a":3,"b":2}.
            if (end - i > 1) {
                members[names_[i].index].second = std::move(members[names_[end - 1].index].second);
                for (std::size_t k = i + 1; k < end; ++k)
                    dropped[names_[k].index] = true;
            }
            i = end;
        }
        Members kept;
        kept.reserve(n);
        for (std::size_t i = 0; i < n; ++i) {
            // The names are const inside the member pairs, so they are copied; the values can be
            // moved.
            if (!dropped[i])
                kept.emplace_back(members[i].first, std::move(members[i].second));
        }
        members.swap(kept);
    }

    Json result_;
    // Innermost container last. These pointers own nothing; they point into result_.
    std::vector<Json *> open_;
    std::string key_;
    std::vector<Name> names_;
    std::string error_;
};

} // namespace

bool nestingWithin(std::string_view text, int maxDepth)
{
    int depth = 0;
    bool inString = false;
    bool escaped = false;
    for (const char c : text) {
        if (inString) {
            // An escaped character never ends the string: in "a\"[" the backslash shields the
            // second quote, so the bracket after it is still text and is not counted.
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                inString = false;
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            // The limit itself is allowed: with 512, the 513th open bracket fails, and the scan
            // stops there.
            if (++depth > maxDepth)
                return false;
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return true;
}

nlohmann::ordered_json parse(std::string_view text, const QString &what)
{
    if (!nestingWithin(text))
        throw FormatError(QStringLiteral("%1 is not usable JSON: it nests arrays or objects more than %2 levels deep")
                              .arg(what)
                              .arg(kMaxDepth));
    Builder builder;
    // sax_parse() also demands that the whole text is used, so anything but white space after the
    // value counts as an error.
    if (!Json::sax_parse(text.begin(), text.end(), &builder))
        throw FormatError(QStringLiteral("%1 is not valid JSON: %2").arg(what, QString::fromStdString(builder.error())));
    // result() gives a reference, so without the move the whole tree would be copied, one
    // recursion per level.
    return std::move(builder.result());
}

// For callers to whom bad text is an ordinary outcome: the reason Builder recorded is discarded
// with it.
std::optional<nlohmann::ordered_json> tryParse(std::string_view text)
{
    if (!nestingWithin(text))
        return std::nullopt;
    Builder builder;
    if (!Json::sax_parse(text.begin(), text.end(), &builder))
        return std::nullopt;
    return std::move(builder.result());
}

} // namespace vesk::jsonbounds
