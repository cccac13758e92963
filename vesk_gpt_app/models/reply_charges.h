#pragma once
// Which reply cost what. The service does not say what one reply was charged;
// the client only sees the balance before and after. This class owns the rule
// that turns two readings of the balance into "reply X cost N roubles", and
// the much more common answer "nobody can tell": it is told every reply that
// starts and ends, every reading of the account (started, taken, failed) and
// every moment something outside the chat may have moved the balance (a
// top-up, a subscription, a return from the payment page), and it names a
// charge only when exactly one paid reply lies between two clean readings and
// nothing else does. A wrong figure beside a reply is worse than none, so every
// doubt ends in silence.
//
// Pure logic: no network, no clock, no widgets. The chat reports replies, the
// shell's balance feed reports readings; the one that shows charges listens
// to charged().

#include <QHash>
#include <QObject>
#include <QSet>

#include <optional>

namespace vesk {

// How a reply ended, as far as money goes.
enum class ReplyEnd {
    completed, // the whole reply arrived: charged, at the stream's end
    stopped,   // the person stopped it (or it went with its conversation): charged for what was sent, when the
               // service notices the connection closed, which may be after our next reading
    refused,   // the service answered with an error status before any reply: nothing charged
    broken,    // the connection or the stream failed: charged or not, nobody knows when
};

class ReplyCharges : public QObject {
    Q_OBJECT
public:
    using Reply = quint64;
    using Reading = quint64;

    struct Charge {
        Reply reply = 0;
        double roubles = 0;
        friend bool operator==(const Charge &, const Charge &) = default;
    };

    explicit ReplyCharges(QObject *parent = nullptr) : QObject(parent) {}

    // A request for a reply has gone out: from here on the balance may move for it.
    Reply replyStarted();
    void replyEnded(Reply reply, ReplyEnd end);
    // Something other than a reply may have changed the balance.
    void outsideChange();

    // A reading of the balance goes out; its answer reflects the account at
    // some moment until it arrives.
    Reading readingStarted();
    // Its answer. The charge it proves, if any (also sent as charged()).
    std::optional<Charge> readingTaken(Reading reading, double balance);
    void readingFailed(Reading reading);
    // A balance handed in whole (a record the shell read for its own reasons):
    // a reading whose start nobody saw.
    void recordHanded(double balance);

    // Replies on their way now.
    int inFlight() const { return int(inFlight_.size()); }

Q_SIGNALS:
    void charged(vesk::ReplyCharges::Reply reply, double roubles);

private:
    // Everything since the last clean reading no longer adds up.
    void doubt_();

    quint64 next_ = 0;
    QSet<Reply> inFlight_;
    // Readings on their way: true once something happened while they were.
    QHash<Reading, bool> readings_;
    // The last clean reading; none when the next one cannot be compared.
    std::optional<double> baseline_;
    // Paid replies that ended since the baseline.
    QList<Reply> ended_;
    // Since the baseline something happened that the balance cannot be
    // taken apart from (two replies, a top-up, a failed reading...).
    bool doubtful_ = false;
    // A reply ended whose charge may land later than our next reading: no
    // reading is a baseline until a reply that started after it has ended.
    bool unsettled_ = false;
    QSet<Reply> settling_; // replies in flight when it became unsettled
};

} // namespace vesk
