#pragma once
// One message of the conversation. Role and text never change; whether it
// goes with the next request is flipped by the chat screen.

#include "vesk_gpt_app/models/chat_role.h"
#include "vesk_open_ai/sdk/message.h"

#include <QString>

namespace vesk {

struct VeskChatMessage {
    VeskChatRole role;
    QString text;
    bool inContext;

    // The wire message; inContext is not part of it.
    VeskSdkMessage toSdk() const;

    friend bool operator==(const VeskChatMessage &, const VeskChatMessage &) = default;
};

} // namespace vesk
