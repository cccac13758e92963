#pragma once
// The signed-in person's conversations: the kept ones of their account (one
// database of their own) or, with keeping off or unavailable, this run's
// conversations in memory. It owns a ChatSession for the conversation on
// screen and for every one whose reply is still on its way, so a reply keeps
// streaming (and being written) while the person reads another conversation.
// Screens watch it and ask it to act; it never touches a widget.

#include "vesk_gpt_app/models/chat_session.h"
#include "vesk_gpt_app/models/reply_charges.h"
#include "vesk_gpt_app/models/service_data.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

#include <memory>
#include <optional>
#include <vector>

namespace vesk {

namespace store {
class ConversationStore;
class StoreSearcher;
struct SearchHit;
} // namespace store

// What the screen must tell the person about keeping.
struct KeepingNotice {
    enum class Kind {
        none,
        movedAside,  // the old database could not be read; kept at `path`, a fresh one started
        newerSchema, // written by a newer version of the app; untouched, nothing kept this run
        unavailable, // no database could be opened; nothing kept this run
        readOnly,    // another process writes these conversations: shown, not written here
        notSaved,    // a write failed (disk full, read-only); chat goes on in memory
    };
    // Why, where it is known: the person can act on a full disk, but not on
    // "a write failed".
    enum class Cause {
        unknown,
        noSpace,
        noAccess,
        damaged,
        foreignOwner, // the folder or a file belongs to another account
        openToOthers, // other accounts may write the folder or a file
        symlink,      // a file of the store is a symbolic link
    };
    Kind kind = Kind::none;
    QString path;
    QString detail;
    Cause cause = Cause::unknown;
};

class ConversationLibrary : public QObject {
    Q_OBJECT
public:
    struct Entry {
        qint64 key = 0; // stable for this run, kept or not
        QString title;  // empty until the first prompt
        QDateTime updated;
        bool replying = false;
        // What its replies are known to have cost, in roubles; none while no
        // reply's cost is known.
        std::optional<double> spent;
    };
    struct Found {
        qint64 key = 0;
        qsizetype position = 0; // of the message in its conversation
        QString title;
        QString fragment;
        QList<std::pair<int, int>> highlights; // [start, length) in fragment
    };

    // Keeps in `folder` (one database per account, see the store) when
    // `keep` is on; else everything stays in memory.
    ConversationLibrary(const VeskService &service, bool keep, const QString &folder, QObject *parent = nullptr);
    ~ConversationLibrary() override;

    bool isKeeping() const;
    // Another process writes this account's kept conversations: they are
    // shown, and nothing of them changes here.
    bool isReadOnly() const;
    // Off: nothing more is written this run (what is kept stays, and can
    // still be read); on: new messages are kept again.
    void setKeeping(bool on);
    const KeepingNotice &notice() const { return notice_; }

    // Newest first.
    QList<Entry> conversations() const;
    ChatSession *current() const;
    qint64 currentKey() const { return currentKey_; }

    // Shows the conversation of `key`. A long kept one shows its last messages
    // first and the rest on the next turn of the event loop, unless `whole`.
    void open(qint64 key, bool whole = false);
    // A long conversation's first frame needs only this many messages.
    static constexpr int kFirstMessages = 200;
    // A new, empty conversation becomes the current one (kept once its first
    // prompt is sent); an empty current one is reused.
    void startNew();
    void rename(qint64 key, const QString &title);
    void remove(qint64 key);
    // Every conversation of this account goes, kept or not, with every file
    // that held them (copies taken before upgrades included); a new empty one
    // takes their place.
    void removeAll();

    // At once, on this thread (tests, small libraries).
    QList<Found> search(const QString &text, int limit = 50) const;
    // The same search with the kept conversations read on a worker: the
    // interface thread only looks through what is in memory. A newer call
    // drops the older; `found` tells the newest's results.
    void searchLater(const QString &text, int limit = 50);
    // The conversation as a file the person saves; the raw lines of failures
    // ("ERROR: ...", "Trace: ...") only when asked for.
    QString exportMarkdown(qint64 key, bool withFailureDetails = false) const;
    QByteArray exportJson(qint64 key, bool withFailureDetails = false) const;

    // Where replies are told what they cost: every reply of these
    // conversations is reported to it, and what it attributes is shown and
    // kept with the reply. Null: no charges.
    void setReplyCharges(ReplyCharges *charges);

    // A title made of the first prompt: its first line, shortened.
    static QString titleFromPrompt(const QString &prompt);

Q_SIGNALS:
    void listChanged();
    void currentChanged(vesk::ChatSession *session);
    void noticeChanged();
    // A reply ended complete in one of the conversations.
    void replyCompleted();
    // The results of the newest searchLater, for `text`.
    void found(const QString &text, const QList<vesk::ConversationLibrary::Found> &results);

private:
    struct Conversation;
    class Keeper;
    struct Exported;
    std::optional<Exported> exported_(qint64 key, bool withFailureDetails) const;
    // A reply whose cost may still be attributed.
    struct Unpriced {
        qint64 key = 0;        // its conversation
        qint64 messageId = 0;  // 0 in memory only
        qsizetype position = 0;
    };
    void onReplyEnded_(Conversation &conversation, ReplyEnd end, qsizetype position);
    void onCharged_(ReplyCharges::Reply reply, double roubles);
    // A reply still on its way in `conversation` ends with its session.
    void endWithSession_(Conversation &conversation);
    std::optional<double> spentOf_(Conversation &conversation) const;

    Conversation *find_(qint64 key) const;
    Conversation &add_(qint64 storeId, QString title, bool customTitle, QDateTime updated, QByteArray optionsJson);
    ChatSession &sessionOf_(Conversation &conversation, bool whole);
    QList<VeskChatMessage> keptMessages_(qint64 storeId, int last = 0) const;
    // Drops sessions that are neither on screen nor replying, when their
    // messages are kept and can be read again.
    void release_(Conversation &conversation);
    void setNotice_(KeepingNotice::Kind kind, QString path, QString detail,
                    KeepingNotice::Cause cause = KeepingNotice::Cause::unknown);
    void notSaved_(const std::exception_ptr &error, const QString &detail);
    void closeStore_();
    // True (and the person told) when kept conversations cannot change here.
    bool refuseReadOnly_();
    void touched_(Conversation &conversation);
    void openStore_();

    VeskService service_;
    QString folder_;
    std::unique_ptr<store::ConversationStore> store_;
    std::unique_ptr<store::StoreSearcher> searcher_;
    // What searchLater found in memory, waiting for the kept hits.
    QString searching_;
    QList<Found> foundInMemory_;
    int searchLimit_ = 50;
    QList<Found> memoryHits_(const QString &needle, int limit) const;
    // Kept hits as the list shows them; those of memory-only or unknown conversations go.
    void appendKeptHits_(const QList<store::SearchHit> &hits, int limit, QList<Found> &out) const;
    bool keeping_ = false;
    KeepingNotice notice_;
    std::vector<std::unique_ptr<Conversation>> conversations_;
    qint64 currentKey_ = 0;
    qint64 nextKey_ = 1;
    QPointer<ReplyCharges> charges_;
    QHash<qint64, ReplyCharges::Reply> inFlight_; // by conversation key
    QHash<ReplyCharges::Reply, Unpriced> unpriced_;
};

} // namespace vesk
