#include "vesk_open_ai/sdk/chat_update.h"

#include "platform/core/errors.h"

namespace vesk {

QString toString(VeskSdkTextUpdateMode mode)
{
    return mode == VeskSdkTextUpdateMode::replace ? QStringLiteral("replace") : QStringLiteral("append");
}

VeskSdkTextUpdateMode textUpdateModeFromString(const QString &text)
{
    return text == QLatin1String("replace") ? VeskSdkTextUpdateMode::replace : VeskSdkTextUpdateMode::append;
}

VeskSdkChatUpdate VeskSdkChatUpdate::fromJson(const nlohmann::ordered_json &json)
{
    const auto message = json.find("message");
    if (message == json.end() || !message->is_object())
        throw FormatError(QStringLiteral("type error: VeskSdkChatUpdate \"message\" must be an object, found %1")
                              .arg(message == json.end() ? QStringLiteral("a missing key")
                                                         : QString::fromStdString(message->type_name())));
    const auto mode = json.find("mode");
    if (mode == json.end() || !mode->is_string())
        throw FormatError(QStringLiteral("type error: VeskSdkChatUpdate \"mode\" must be a string, found %1")
                              .arg(mode == json.end() ? QStringLiteral("a missing key")
                                                      : QString::fromStdString(mode->type_name())));
    VeskSdkChatUpdate update;
    update.message = VeskSdkMessage::fromJson(*message);
    update.mode = textUpdateModeFromString(QString::fromStdString(mode->get_ref<const std::string &>()));
    return update;
}

QString VeskSdkChatUpdate::toString() const
{
    QString content = message.content;
    content.replace(QLatin1Char('\\'), QLatin1String("\\\\")).replace(QLatin1Char('"'), QLatin1String("\\\""));
    return QStringLiteral("VeskSdkChatUpdate(mode: %1, content: \"%2\")").arg(vesk::toString(mode), content);
}

} // namespace vesk
