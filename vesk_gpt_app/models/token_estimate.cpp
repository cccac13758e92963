/*
 * Counts code points and keeps a running token total for the in-context messages of one session.
 * Each message has an entry at its own position in the session's list, holding its code point
 * count and its context flag. The session's signals adjust the entry and move the sums by the
 * difference, while a position that does not fit leads to a full recount. changed() goes out once
 * the sums agree with the entries again.
 */
#include "vesk_gpt_app/models/token_estimate.h"

#include "vesk_gpt_app/models/chat_session.h"

namespace vesk {

namespace token_estimate {

// QString holds UTF-16 units, so a letter followed by one surrogate pair has size 3: the letter
// counts once, the pair moves i one step further and counts once, giving 2.
qint64 codePoints(QStringView text)
{
    qint64 count = 0;
    const qsizetype size = text.size();
    for (qsizetype i = 0; i < size; ++i) {
        // A pair is one code point; a surrogate without its partner still
        // stands for one (it reaches the wire as U+FFFD).
        if (text[i].isHighSurrogate() && i + 1 < size && text[i + 1].isLowSurrogate())
            ++i;
        ++count;
    }
    return count;
}

} // namespace token_estimate

ContextTokens::ContextTokens(QObject *parent) : QObject(parent) {}

void ContextTokens::setSession(ChatSession *session)
{
    if (session_ == session)
        return;
    // The old session may live on; still connected, its signals would change entries that now
    // belong to another conversation.
    if (session_)
        session_->disconnect(this);
    session_ = session;
    if (session) {
        connect(session, &ChatSession::reset, this, &ContextTokens::recount_);
        connect(session, &ChatSession::inserted, this, &ContextTokens::onInserted_);
        connect(session, &ChatSession::removed, this, &ContextTokens::onRemoved_);
        connect(session, &ChatSession::changed, this, &ContextTokens::onChanged_);
        connect(session, &ChatSession::streamed, this, &ContextTokens::onStreamed_);
        connect(session, &QObject::destroyed, this, [this] { setSession(nullptr); });
    }
    recount_();
}

void ContextTokens::recount_()
{
    entries_.clear();
    total_ = 0;
    inContext_ = 0;
    if (session_) {
        const QList<VeskChatMessage> &messages = session_->messages();
        entries_.reserve(messages.size());
        for (const VeskChatMessage &message : messages) {
            entries_.append(Entry{token_estimate::codePoints(message.text), message.inContext});
            total_ += entries_.last().tokens();
            inContext_ += message.inContext ? 1 : 0;
        }
    }
    Q_EMIT changed();
}

void ContextTokens::onInserted_(qsizetype first, qsizetype count)
{
    // `first` may equal the entry count, which is an append. The messages must already be in the
    // session's list, since their text is read from there.
    if (first < 0 || first > entries_.size() || first + count > session_->messages().size())
        return recount_();
    qint64 added = 0;
    for (qsizetype i = 0; i < count; ++i) {
        const VeskChatMessage &message = session_->messages().at(first + i);
        const Entry entry{token_estimate::codePoints(message.text), message.inContext};
        entries_.insert(first + i, entry);
        added += entry.tokens();
        inContext_ += entry.inContext ? 1 : 0;
    }
    total_ += added;
    Q_EMIT changed();
}

void ContextTokens::onRemoved_(qsizetype position)
{
    if (position < 0 || position >= entries_.size())
        return recount_();
    // The entry remembers what the message counted for, so the sums go down without looking at the
    // message.
    const Entry gone = entries_.takeAt(position);
    total_ -= gone.tokens();
    inContext_ -= gone.inContext ? 1 : 0;
    Q_EMIT changed();
}

void ContextTokens::onChanged_(qsizetype position)
{
    if (position < 0 || position >= entries_.size() || position >= session_->messages().size())
        return recount_();
    // A flag or a state: the text is the one the entry already counts.
    Entry next = entries_.at(position);
    next.inContext = session_->messages().at(position).inContext;
    update_(position, next);
}

void ContextTokens::onStreamed_(qsizetype position, const QString &text, bool replaced)
{
    if (position < 0 || position >= entries_.size())
        return recount_();
    Entry next = entries_.at(position);
    // Code points are added up, not tokens: pieces of 1 and 2 points make 3 points and 1 token,
    // while rounding each piece would give 2.
    const qint64 more = token_estimate::codePoints(text);
    next.codePoints = replaced ? more : next.codePoints + more;
    update_(position, next);
}

void ContextTokens::update_(qsizetype position, Entry next)
{
    Entry &entry = entries_[position];
    const qint64 before = entry.tokens();
    const bool wasInContext = entry.inContext;
    entry = next;
    const qint64 after = entry.tokens();
    inContext_ += int(next.inContext) - int(wasInContext);
    // Growing from 5 to 8 code points stays at 2 tokens, so nobody is told. A flag flipped on an
    // empty message still is, because the number of messages moved.
    if (before == after && wasInContext == next.inContext)
        return;
    total_ += after - before;
    Q_EMIT changed();
}

} // namespace vesk
