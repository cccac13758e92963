#include "vesk_gpt_app/store/conversation_store.h"

namespace vesk::store {

ReplyWriter::ReplyWriter(ConversationStore &store, qint64 messageId) : store_(store), messageId_(messageId)
{
    sinceWrite_.start();
}

ReplyWriter::~ReplyWriter()
{
    if (finished_)
        return;
    try {
        flush();
    } catch (const StoreError &) {
        // Nothing more can be done here; the caller already knows writes fail.
    }
}

void ReplyWriter::append(QStringView text)
{
    if (finished_ || text.isEmpty())
        return;
    // A character outside the basic plane may come split across two
    // updates; its halves are encoded together.
    if (!pendingHigh_.isEmpty()) {
        QString joined = pendingHigh_ + text.toString();
        pendingHigh_.clear();
        append(joined);
        return;
    }
    if (text.back().isHighSurrogate()) {
        pendingHigh_ = text.right(1).toString();
        text.chop(1);
    }
    pending_.append(text.toUtf8());
    if (pending_.size() >= kBatchBytes || sinceWrite_.elapsed() >= kBatchMs)
        flush();
}

void ReplyWriter::replace(const QString &text)
{
    if (finished_)
        return;
    pending_.clear();
    pendingHigh_.clear();
    sinceWrite_.start();
    store_.replaceText(messageId_, text.toUtf8());
}

void ReplyWriter::flush()
{
    if (finished_ || pending_.isEmpty())
        return;
    // Restarted first: while the disk refuses, a failing batch is retried
    // once per period, not on every update.
    sinceWrite_.start();
    store_.appendPart(messageId_, pending_);
    pending_.clear();
}

void ReplyWriter::finish(MessageState state)
{
    if (finished_)
        return;
    if (!pendingHigh_.isEmpty()) {
        pending_.append(pendingHigh_.toUtf8()); // a lone half: kept as the replacement character
        pendingHigh_.clear();
    }
    store_.finishReply(messageId_, pending_, state);
    pending_.clear();
    finished_ = true;
}

} // namespace vesk::store
