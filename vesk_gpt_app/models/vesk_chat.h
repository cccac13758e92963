#pragma once
// The conversation in memory: its messages, oldest first, and the options of
// the next request. Nothing of it is ever stored.

#include "vesk_gpt_app/models/chat_message.h"
#include "vesk_open_ai/open_ai/chat_completions/chat_options.h"

#include <QList>

namespace vesk {

class VeskChat {
public:
    VeskOpenAiChatOptions options;

    const QList<VeskChatMessage> &messages() const { return messages_; }

    // A new list: the old messages, then `list` in its order. QList shares its
    // data, so a holder of the previous list keeps seeing the old messages.
    void addMessages(const QList<VeskChatMessage> &list);
    // In place: flips whether the message at `position` goes with a request.
    void toggleContext(qsizetype position);
    // In place: drops the message at `position`.
    void removeAt(qsizetype position);

    // The wire messages of every message in context, oldest first.
    QList<VeskSdkMessage> contextForRequest() const;

private:
    QList<VeskChatMessage> messages_;
};

// What the settings page hands back when the person saves.
struct VeskChatSettingsArgs {
    VeskOpenAiChatOptions options;
    QString chatContext; // always empty; nobody reads it
};

} // namespace vesk
