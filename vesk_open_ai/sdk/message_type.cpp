/*
 * Maps message types to their wire names and back; the comparison is case-sensitive, so "Error"
 * reads as ok.
 */
#include "vesk_open_ai/sdk/message_type.h"

namespace vesk {

QString value(VeskSdkMessageType type)
{
    return type == VeskSdkMessageType::error ? QStringLiteral("error") : QStringLiteral("ok");
}

VeskSdkMessageType messageTypeFromValue(const QString &text)
{
    return text == QLatin1String("error") ? VeskSdkMessageType::error : VeskSdkMessageType::ok;
}

} // namespace vesk
