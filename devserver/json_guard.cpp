#include "devserver/json_guard.h"

namespace vesk::devserver {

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
    return Json::parse(text, nullptr, false);
}

} // namespace vesk::devserver
