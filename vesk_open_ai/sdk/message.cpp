/*
 * Converts a chat message to and from JSON. Reading demands an object, takes "role" and "content"
 * through requiredString, and lastly looks up "type" and drops the result. Which role it is goes
 * unchecked: any string is accepted.
 */
#include "vesk_open_ai/sdk/message.h"

#include "platform/core/errors.h"
#include "vesk_app_utils/core/number_text.h"
#include "vesk_open_ai/sdk/message_type.h"

namespace vesk {
namespace {

QString requiredString(const nlohmann::ordered_json &json, const char *key)
{
    const auto it = json.find(key);
    if (it == json.end() || !it->is_string()) {
        // The offending value is quoted as JSON, cut to 80 characters to keep the error short. The
        // replace handler matters because dump would otherwise throw its own exception on invalid
        // UTF-8.
        const QString found = it == json.end()
                                  ? QStringLiteral("a missing key")
                                  : QString::fromStdString(it->dump(-1, ' ', false,
                                                                    nlohmann::ordered_json::error_handler_t::replace))
                                        .left(80);
        throw FormatError(QStringLiteral("type error: VeskSdkMessage \"%1\" must be a string, found %2")
                              .arg(QLatin1String(key), found));
    }
    return QString::fromStdString(it->get_ref<const std::string &>());
}

// The "type" member as text: a string as it is, a number or a boolean as
// written, an absent member or null as "null".
QString typeText(const nlohmann::ordered_json &json)
{
    const auto it = json.find("type");
    if (it == json.end() || it->is_null())
        return QStringLiteral("null");
    if (it->is_string())
        return QString::fromStdString(it->get_ref<const std::string &>());
    if (it->is_number_float())
        return numberText(it->get<double>());
    // Objects and arrays end here as well, as compact JSON, so their kind alone is no error;
    // messageTypeFromValue then reads such text as ok.
    return QString::fromStdString(it->dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
}

} // namespace

nlohmann::ordered_json VeskSdkMessage::toJson() const
{
    nlohmann::ordered_json json = nlohmann::ordered_json::object();
    json["role"] = role.toStdString();
    json["content"] = content.toStdString();
    return json;
}

VeskSdkMessage VeskSdkMessage::fromJson(const nlohmann::ordered_json &json)
{
    if (!json.is_object())
        throw FormatError(QStringLiteral("type error: VeskSdkMessage must be a JSON object"));
    VeskSdkMessage message;
    message.role = requiredString(json, "role");
    message.content = requiredString(json, "content");
    (void)messageTypeFromValue(typeText(json));
    return message;
}

} // namespace vesk
