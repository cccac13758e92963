/*
 * Converts a conversation message to its wire form: the role's wire value and the text.
 */
#include "vesk_gpt_app/models/chat_message.h"

namespace vesk {

VeskSdkMessage VeskChatMessage::toSdk() const
{
    return VeskSdkMessage{wireValue(role), text};
}

} // namespace vesk
