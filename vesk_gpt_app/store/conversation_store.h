#pragma once
// Kept conversations of one signed-in account: one SQLite database per
// account in a private folder. The store is used from one thread (the GUI
// thread); every call is synchronous and short. A write that does not reach
// the disk throws StoreError, so the caller can go on chatting in memory and
// say "not saved"; reads never throw (a failed read gives what it could).

#include <QByteArray>
#include <QDateTime>
#include <QElapsedTimer>
#include <QList>
#include <QString>
#include <QStringView>

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <utility>

struct sqlite3;

namespace vesk::store {

enum class Role { user, assistant };
enum class MessageState { complete, streaming, stopped, interrupted, failed };

struct MessageRecord {
    qint64 id = 0;
    Role role = Role::user;
    QString text;
    bool inContext = true;
    QDateTime time; // UTC, millisecond precision once kept
    MessageState state = MessageState::complete;
    // What the reply cost, in roubles, when that could be told for certain.
    std::optional<double> charge;

    friend bool operator==(const MessageRecord &, const MessageRecord &) = default;
};

struct ConversationRecord {
    qint64 id = 0;
    QString title;
    bool customTitle = false; // false: the title was made from the first prompt
    QDateTime created;        // UTC
    QDateTime updated;        // UTC; bumped when a message is added, finished, or removed
    QByteArray optionsJson;   // opaque to the store

    friend bool operator==(const ConversationRecord &, const ConversationRecord &) = default;
};

struct SearchHit {
    qint64 conversationId = 0;
    qint64 messageId = 0;
    qsizetype position = 0; // of the message in its conversation, from 0
    QString conversationTitle;
    QString fragment;                      // a window of the message's text around the first match
    QList<std::pair<int, int>> highlights; // [start, length) in fragment, in QChar units
};

// A write that did not reach the disk: disk full, read-only folder or file,
// I/O error, or the database went away under us.
class StoreError : public std::runtime_error {
public:
    enum class Kind { full, readOnly, io, other };
    StoreError(Kind kind, const std::string &what) : std::runtime_error(what), kind_(kind) {}
    Kind kind() const { return kind_; }

private:
    Kind kind_;
};

class AccountLock;

class ConversationStore {
public:
    enum class OpenStatus {
        ok,          // opened (and migrated, if it was older)
        movedAside,  // the old file could not be used; it was kept at movedAsidePath and a fresh one started
        newerSchema, // written by a newer version of the app; left untouched, store is null
        readOnly,    // another process writes this account's database; this store only reads it
        unavailable, // no database could be opened at all (folder not writable...); store is null
    };
    // Why the files were not trusted, with unavailable.
    enum class Refusal { none, foreignOwner, openToOthers, symlink, other };
    struct Opened {
        std::unique_ptr<ConversationStore> store;
        OpenStatus status = OpenStatus::unavailable;
        Refusal refusal = Refusal::none;
        QString movedAsidePath; // set with movedAside
        QString detail;         // a short technical reason for the log; never holds the account id
    };

    // `folder` is created 0700 (its real path: links above it are resolved)
    // and the files in it are 0600. A folder or file owned by another account
    // or writable by others is refused; an own file readable by others is
    // made private. One process at a time writes an account's database (a
    // lock beside it); another one opens it read-only. The file name is
    // an HMAC of the account id under a random key kept in the folder, so it
    // tells nothing about the account. A file that is not a database, or
    // fails its check, is moved aside (the check reads the whole file when it
    // is under 8 MiB, when the last run did not close it, or when it is
    // shorter than its header says; a large file closed cleanly is trusted).
    // An older schema is copied, then migrated. Also recovers what a crash
    // left: any message still "streaming" becomes "interrupted".
    static Opened open(const QString &folder, const QString &accountId);
    // <XDG data>/<app>/conversations.
    static QString defaultFolder();
    // Removes the account's database and its side files (WAL, shared memory,
    // copies taken before migrations, files moved aside). Other accounts' files stay. Returns
    // false when something could not be removed, or when a process (this one
    // included) has a store of that account open.
    static bool removeAccountFiles(const QString &folder, const QString &accountId);
    // The path the account's database has (or would have) in `folder`.
    static QString databasePath(const QString &folder, const QString &accountId);
    // A second, read-only connection to a database a store has open (for
    // reading on another thread); null when it cannot be read as it is.
    static std::unique_ptr<ConversationStore> openReader(const QString &databasePath);

    ~ConversationStore();
    ConversationStore(const ConversationStore &) = delete;
    ConversationStore &operator=(const ConversationStore &) = delete;

    QString path() const { return path_; }
    // Another process writes this account's database; every write here fails.
    bool isReadOnly() const { return lock_ == nullptr; }

    // Newest first (by `updated`).
    QList<ConversationRecord> conversations() const;
    // id 0 when there is none.
    ConversationRecord conversation(qint64 id) const;
    ConversationRecord createConversation(const QByteArray &optionsJson);
    void renameConversation(qint64 id, const QString &title, bool custom);
    void setOptions(qint64 id, const QByteArray &optionsJson);
    void deleteConversation(qint64 id);
    // Every conversation of this account; the file stays, empty.
    void deleteAll();

    // In order. A reply still streaming holds the text written so far.
    QList<MessageRecord> messages(qint64 conversationId) const;
    // The last `limit` messages before message `beforeId` (0: the end), in
    // order: a long conversation shows its end first and reads back on scroll.
    QList<MessageRecord> messages(qint64 conversationId, qint64 beforeId, int limit) const;
    qsizetype messageCount(qint64 conversationId) const;
    // The sum of the conversation's known charges; none when no message has one.
    std::optional<double> chargeTotal(qint64 conversationId) const;
    // Appended at the end; returns the new id (ids grow with time). m.id is
    // ignored; an empty m.time means now. A message added as "streaming" is
    // written to by a ReplyWriter and is not searchable until it is final.
    qint64 addMessage(qint64 conversationId, const MessageRecord &m);
    void setInContext(qint64 messageId, bool on);
    void setCharge(qint64 messageId, double roubles);
    // Moving a message out of "streaming" makes it final: it is indexed for
    // search (its text stays as it was written).
    void setState(qint64 messageId, MessageState state);
    void removeMessage(qint64 messageId);

    // Case-insensitive substring search over every final message of the
    // account, newest first. Three characters or more go through the trigram
    // index; one or two characters scan the texts (milliseconds when the
    // letters are common, a few hundred over 50 MB when they are rare).
    // At most 256 characters of the query are used.
    QList<SearchHit> search(const QString &text, int limit = 50) const;
    // As above; `stop` is asked now and then, and true ends the search early.
    QList<SearchHit> search(const QString &text, int limit, const std::function<bool()> &stop) const;

private:
    friend class ReplyWriter;
    struct Db;
    ConversationStore(std::unique_ptr<Db> db, QString path, std::unique_ptr<AccountLock> lock);
    void appendPart(qint64 messageId, const QByteArray &utf8);
    void replaceText(qint64 messageId, const QByteArray &utf8);
    void finishReply(qint64 messageId, const QByteArray &pendingUtf8, MessageState state);
    void recoverInterrupted();
    void foldParts(qint64 messageId);
    QString fullText(qint64 messageId) const;
    QList<MessageRecord> readMessages(qint64 conversationId, qint64 beforeId, int limit) const;
    void indexText(qint64 messageId, const QString &text);
    void unindexText(qint64 messageId, const QString &text);
    void touch(qint64 conversationId);
    void setStateIn(qint64 messageId, MessageState state, bool activity);
    // Runs `removal` (which unindexes what it deletes); when the index does
    // not match the texts, deletes without it and builds the index again.
    template <typename Remove, typename Delete>
    void removeRepairing(Remove &&removal, Delete &&plainDelete);
    void rebuildIndex();
    bool hitFor(qint64 messageId, const QString &query, SearchHit &hit) const;

    std::unique_ptr<Db> db_;
    QString path_;
    std::unique_ptr<AccountLock> lock_; // null: read-only
};

// Streams one reply into the store while it arrives: text is collected and
// written in batches (every 250 ms or every few KiB of new text, whichever
// comes first; never per update), each batch one small transaction that
// appends only the new text. finish() writes what is left and the final state.
// A failed write throws StoreError and keeps the text pending, so a later
// flush() or finish() can still save it. A writer destroyed unfinished (the
// app closing mid-reply) saves what it holds; the reply stays "streaming"
// and is "interrupted" at the next open. A writer must not outlive its store.
class ReplyWriter {
public:
    static constexpr qsizetype kBatchBytes = 8 * 1024;
    static constexpr int kBatchMs = 250;

    ReplyWriter(ConversationStore &store, qint64 messageId);
    ~ReplyWriter();

    void append(QStringView text);     // cheap; may write a batch
    void replace(const QString &text); // the whole reply text so far, written at once
    void flush();                      // writes what is pending now (also from a caller's timer)
    void finish(MessageState state);   // flushes and marks the message; the writer is done after it

    qint64 messageId() const { return messageId_; }
    qsizetype pendingBytes() const { return pending_.size(); }

private:
    ConversationStore &store_;
    qint64 messageId_;
    QByteArray pending_;  // UTF-8 not yet written
    QString pendingHigh_; // a lone high surrogate held back until its pair arrives
    QElapsedTimer sinceWrite_;
    bool finished_ = false;
};

// The words of a Markdown export; the screens pass translated ones.
struct ExportLabels {
    QString user, assistant, untitled, notInContext;
    QString states[5]; // by MessageState; an empty one is not written
    static ExportLabels english();
};
// "# title", then per message "## role · time[ · state][ · not in context]" and its text.
QString exportMarkdown(const ConversationRecord &, const QList<MessageRecord> &);
QString exportMarkdown(const ConversationRecord &, const QList<MessageRecord> &, const ExportLabels &);
// {"title", "created", "updated", "messages": [{"role", "text", "time", "state", "inContext"}]},
// times in UTC ISO 8601 with milliseconds; keys in alphabetical order.
QByteArray exportJson(const ConversationRecord &, const QList<MessageRecord> &);

QString toString(MessageState);
QString toString(Role);

} // namespace vesk::store
