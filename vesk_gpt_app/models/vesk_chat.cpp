#include "vesk_gpt_app/models/vesk_chat.h"

namespace vesk {

void VeskChat::addMessages(const QList<VeskChatMessage> &list)
{
    QList<VeskChatMessage> next;
    next.reserve(messages_.size() + list.size());
    next.append(messages_);
    next.append(list);
    messages_ = std::move(next);
}

void VeskChat::toggleContext(qsizetype position)
{
    if (position < 0 || position >= messages_.size())
        return;
    auto &message = messages_[position];
    message.inContext = !message.inContext;
}

void VeskChat::removeAt(qsizetype position)
{
    if (position < 0 || position >= messages_.size())
        return;
    messages_.removeAt(position);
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

} // namespace vesk
