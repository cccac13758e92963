#pragma once
// The one place that says how many tokens a text is taken for, and the
// running size of what the next request of a conversation sends.
//
// The rule is the back-end's own way of charging: one token for every
// started four Unicode code points of each message's content, counted per
// message ("abcde" is 2 tokens, "" is 0). Real tokenizers differ, so what
// is shown from it is always marked as an estimate; what the person pays is
// counted the same way, so the estimate is what the charge will be based on.

#include <QList>
#include <QObject>
#include <QPointer>
#include <QStringView>

namespace vesk {

class ChatSession;

namespace token_estimate {

// Unicode code points in `text`; a lone surrogate counts as one.
qint64 codePoints(QStringView text);
// Tokens of `count` code points of one message's content.
constexpr qint64 tokensOfCodePoints(qint64 count) { return count <= 0 ? 0 : (count + 3) / 4; }
// Tokens of one message's content.
inline qint64 tokensOf(QStringView text) { return tokensOfCodePoints(codePoints(text)); }

} // namespace token_estimate

// The tokens of every in-context message of one session, kept up to date
// from the session's own signals without reading the conversation again:
// one message's count changes when its text streams in or its flag flips.
// Only a reset (the whole conversation shown anew) counts everything again.
class ContextTokens : public QObject {
    Q_OBJECT
public:
    explicit ContextTokens(QObject *parent = nullptr);

    // Follows `session` from now on (null: nothing, 0 tokens).
    void setSession(ChatSession *session);
    ChatSession *session() const { return session_; }

    // Tokens of the messages that go with the next request.
    qint64 tokens() const { return total_; }
    // How many messages go with the next request.
    qsizetype messages() const { return inContext_; }

Q_SIGNALS:
    void changed();

private:
    struct Entry {
        qint64 codePoints = 0;
        bool inContext = false;
        qint64 tokens() const { return inContext ? token_estimate::tokensOfCodePoints(codePoints) : 0; }
    };

    void recount_();
    void onInserted_(qsizetype first, qsizetype count);
    void onRemoved_(qsizetype position);
    void onChanged_(qsizetype position);
    void onStreamed_(qsizetype position, const QString &text, bool replaced);
    // Swaps the entry at `position` for `next`, keeping the total; tells when it moved.
    void update_(qsizetype position, Entry next);

    QPointer<ChatSession> session_;
    QList<Entry> entries_;
    qint64 total_ = 0;
    qsizetype inContext_ = 0;
};

} // namespace vesk
