#pragma once
// A conversation as data: its messages, oldest first, and the options of the
// next request. ChatSession owns one and tells its watchers what changed.

#include "vesk_gpt_app/models/chat_message.h"
#include "vesk_open_ai/open_ai/chat_completions/chat_options.h"

#include <QList>

namespace vesk {

class VeskChat {
public:
    VeskOpenAiChatOptions options;

    const QList<VeskChatMessage> &messages() const { return messages_; }
    qsizetype size() const { return messages_.size(); }
    // For the owner's changes in place (a reply's text, a flag, a state).
    VeskChatMessage &at(qsizetype position) { return messages_[position]; }

    void setMessages(QList<VeskChatMessage> list) { messages_ = std::move(list); }
    // `list` after the old messages, in its order.
    void addMessages(QList<VeskChatMessage> list);
    // In place: flips whether the message at `position` goes with a request.
    void toggleContext(qsizetype position);
    // Drops the message at `position` and hands it back.
    VeskChatMessage takeAt(qsizetype position);

    // The wire messages of every message in context, oldest first.
    QList<VeskSdkMessage> contextForRequest() const;
    // Positions of the messages in context except the last `keep` of them,
    // oldest first: what "leave older messages out" flips (the person can
    // flip each back).
    QList<qsizetype> olderInContext(qsizetype keep) const;

private:
    QList<VeskChatMessage> messages_;
};

// What the settings page hands back when the person saves.
struct VeskChatSettingsArgs {
    VeskOpenAiChatOptions options;
    QString chatContext; // always empty; nobody reads it
};

} // namespace vesk
