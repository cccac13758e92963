/*
 * Edits a conversation's message list in place and picks messages by their context flag.
 */
#include "vesk_gpt_app/models/vesk_chat.h"

namespace vesk {

void VeskChat::addMessages(QList<VeskChatMessage> list)
{
    messages_.append(std::move(list));
}

void VeskChat::toggleContext(qsizetype position)
{
    if (position < 0 || position >= messages_.size())
        return;
    auto &message = messages_[position];
    message.inContext = !message.inContext;
}

// The position must exist: unlike toggleContext(), nothing is checked here.
VeskChatMessage VeskChat::takeAt(qsizetype position)
{
    return messages_.takeAt(position);
}

QList<VeskSdkMessage> VeskChat::contextForRequest() const
{
    QList<VeskSdkMessage> out;
    for (const auto &message : messages_) {
        if (message.inContext)
            out.append(message.toSdk());
    }
    return out;
}

QList<qsizetype> VeskChat::olderInContext(qsizetype keep) const
{
    QList<qsizetype> older;
    qsizetype kept = 0;
    // Walks from the newest back. With messages 0, 1 and 3 in context and `keep` 2, it keeps 3 and
    // 1 and returns {0}.
    for (qsizetype i = messages_.size() - 1; i >= 0; --i) {
        if (!messages_.at(i).inContext)
            continue;
        if (kept < keep)
            ++kept;
        else
            older.prepend(i);
    }
    return older;
}

} // namespace vesk
