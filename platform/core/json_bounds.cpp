#include "platform/core/json_bounds.h"

#include "platform/core/errors.h"

namespace vesk::jsonbounds {

bool nestingWithin(std::string_view text, int maxDepth)
{
    int depth = 0;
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
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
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
    try {
        return nlohmann::ordered_json::parse(text.begin(), text.end());
    } catch (const nlohmann::json::exception &e) {
        throw FormatError(QStringLiteral("%1 is not valid JSON: %2").arg(what, QString::fromUtf8(e.what())));
    }
}

std::optional<nlohmann::ordered_json> tryParse(std::string_view text)
{
    if (!nestingWithin(text))
        return std::nullopt;
    auto json = nlohmann::ordered_json::parse(text.begin(), text.end(), nullptr, false);
    if (json.is_discarded())
        return std::nullopt;
    return json;
}

} // namespace vesk::jsonbounds
