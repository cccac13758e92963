/*
 * Turns a role into wire text; bot goes out as assistant.
 */
#include "vesk_gpt_app/models/chat_role.h"

namespace vesk {

QString wireValue(VeskChatRole role)
{
    return role == VeskChatRole::user ? QStringLiteral("user") : QStringLiteral("assistant");
}

} // namespace vesk
