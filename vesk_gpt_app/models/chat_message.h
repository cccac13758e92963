#pragma once
// One message of the conversation. Role never changes; the text grows only
// while the reply streams; whether it goes with the next request is flipped
// by the person.

#include "vesk_gpt_app/models/chat_role.h"
#include "vesk_open_ai/sdk/message.h"

#include <QDateTime>
#include <QString>

#include <optional>

namespace vesk {

// How a message ended: a reply still arriving, one the person stopped, one
// cut by the end of the process (found so on the next start), one broken by
// a failure. A prompt is always complete.
enum class VeskMessageState { complete, streaming, stopped, interrupted, failed };

struct VeskChatMessage {
    VeskChatRole role;
    QString text;
    bool inContext;
    VeskMessageState state = VeskMessageState::complete;
    QDateTime time;
    // The kept message's key; 0 while the conversation is in memory only.
    qint64 id = 0;
    // What this reply cost, in roubles, when it could be told without doubt
    // from the balance before and after it; none otherwise.
    std::optional<double> charge;

    // The wire message; inContext is not part of it.
    VeskSdkMessage toSdk() const;

    friend bool operator==(const VeskChatMessage &, const VeskChatMessage &) = default;
};

} // namespace vesk
