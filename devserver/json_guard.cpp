#include "devserver/json_guard.h"

#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace vesk::devserver {
namespace {

// Builds the document from the parser's events. An object keeps its members
// in order (the client-facing writer relies on that) and, once it has more
// than a few, an index of their names beside them, so a new member is placed
// in constant time instead of after a scan of all the others.
class BoundedBuilder {
public:
    explicit BoundedBuilder(const JsonBounds &bounds) : bounds_(bounds) {}

    Json take() { return std::move(root_); }

    bool null() { return place(Json(nullptr)) != nullptr; }
    bool boolean(bool value) { return place(Json(value)) != nullptr; }
    bool number_integer(Json::number_integer_t value) { return place(Json(value)) != nullptr; }
    bool number_unsigned(Json::number_unsigned_t value) { return place(Json(value)) != nullptr; }
    bool number_float(Json::number_float_t value, const std::string &) { return place(Json(value)) != nullptr; }
    bool string(std::string &value) { return place(Json(std::move(value))) != nullptr; }
    bool binary(Json::binary_t &) { return false; } // JSON text has none

    bool start_object(std::size_t) { return open(Json::object()); }
    bool start_array(std::size_t) { return open(Json::array()); }
    bool end_object() { return close(); }
    bool end_array() { return close(); }

    bool key(std::string &name)
    {
        Frame &frame = frames_.back();
        if (++frame.members > bounds_.maxMembers)
            return false;
        // The container under ordered_map: indexed by position, and grown
        // without ordered_map's own emplace, which would scan for the name.
        auto &members = static_cast<Json::object_t::Container &>(frame.value->get_ref<Json::object_t &>());
        std::size_t at = members.size();
        if (frame.index) {
            if (const auto found = frame.index->find(name); found != frame.index->end())
                at = found->second;
        } else {
            for (std::size_t i = 0; i < members.size(); ++i) {
                if (members[i].first == name) {
                    at = i;
                    break;
                }
            }
        }
        if (at == members.size()) {
            members.emplace_back(name, Json());
            if (frame.index) {
                frame.index->emplace(std::move(name), at);
            } else if (members.size() > kScanUpTo) {
                frame.index = std::make_unique<std::unordered_map<std::string, std::size_t>>();
                frame.index->reserve(members.size() * 2);
                for (std::size_t i = 0; i < members.size(); ++i)
                    frame.index->emplace(members[i].first, i);
            }
        }
        pending_ = &members[at].second;
        return true;
    }

    bool parse_error(std::size_t, const std::string &, const nlohmann::detail::exception &) { return false; }

private:
    // Up to this many members a scan is cheaper than an index.
    static constexpr std::size_t kScanUpTo = 16;

    struct Frame {
        Json *value = nullptr;
        std::size_t members = 0;
        std::unique_ptr<std::unordered_map<std::string, std::size_t>> index;
    };

    // Puts a finished or just opened value where the parser is: the root, the
    // end of the open array, or the member whose name came last. Containers
    // below an open one never move while it is open, so the pointers hold.
    Json *place(Json value)
    {
        if (++values_ > bounds_.maxValues)
            return nullptr;
        if (frames_.empty()) {
            root_ = std::move(value);
            return &root_;
        }
        Json &parent = *frames_.back().value;
        if (parent.is_array()) {
            auto &elements = parent.get_ref<Json::array_t &>();
            elements.push_back(std::move(value));
            return &elements.back();
        }
        *pending_ = std::move(value);
        return pending_;
    }

    bool open(Json container)
    {
        Json *slot = place(std::move(container));
        if (!slot || frames_.size() >= std::size_t(bounds_.maxDepth))
            return false;
        frames_.push_back(Frame{slot, 0, nullptr});
        return true;
    }

    bool close()
    {
        frames_.pop_back();
        return true;
    }

    const JsonBounds &bounds_;
    Json root_;
    std::vector<Frame> frames_;
    Json *pending_ = nullptr;
    std::size_t values_ = 0;
};

} // namespace

bool jsonWithinBounds(std::string_view text, const JsonBounds &bounds)
{
    int depth = 0;
    std::size_t values = 1;
    bool inString = false;
    bool escaped = false;
    for (const char c : text) {
        if (inString) {
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                inString = false;
            continue;
        }
        switch (c) {
        case '"':
            inString = true;
            break;
        case '[':
        case '{':
            if (++depth > bounds.maxDepth)
                return false;
            // The first element of a container is a value the comma rule
            // below never sees.
            if (++values > bounds.maxValues)
                return false;
            break;
        case ']':
        case '}':
            --depth;
            break;
        case ',':
            if (++values > bounds.maxValues)
                return false;
            break;
        default:
            break;
        }
    }
    return true;
}

Json parseBounded(std::string_view text, const JsonBounds &bounds)
{
    if (!jsonWithinBounds(text, bounds))
        return Json(Json::value_t::discarded);
    BoundedBuilder builder(bounds);
    try {
        if (!Json::sax_parse(text.begin(), text.end(), &builder))
            return Json(Json::value_t::discarded);
    } catch (const nlohmann::json::exception &) {
        return Json(Json::value_t::discarded);
    }
    return builder.take();
}

} // namespace vesk::devserver
