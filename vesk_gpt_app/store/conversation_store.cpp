#include "vesk_gpt_app/store/conversation_store.h"

#include "vesk_gpt_app/store/private_files.h"
#include "vesk_gpt_app/store/sqlite_handle.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QMessageAuthenticationCode>
#include <QRandomGenerator>
#include <QSet>
#include <QStandardPaths>

#include <sqlite3.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <sys/stat.h>
#include <unistd.h>

namespace vesk::store {

namespace {

constexpr int kSchemaVersion = 3;
constexpr qsizetype kMaxQueryChars = 256;
constexpr int kFragmentBefore = 40;
constexpr int kFragmentChars = 160;
// About a millisecond of checking; a start-up with a kept conversation stays
// close to one without.
constexpr qint64 kCheckAlwaysBytes = 1024 * 1024;

// Each step takes the schema from version i to i + 1. The first is the
// plain layout of the first release (text in the message row, no index);
// the second adds reply parts, so a streamed reply only ever appends, and
// the search index. Never edit a step that has shipped; add one.
const char *const kMigrations[] = {
    R"sql(
CREATE TABLE conversations(
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  title TEXT NOT NULL DEFAULT '',
  custom_title INTEGER NOT NULL DEFAULT 0,
  created_ms INTEGER NOT NULL,
  updated_ms INTEGER NOT NULL,
  options BLOB NOT NULL DEFAULT x'');
CREATE INDEX conversations_by_update ON conversations(updated_ms);
CREATE TABLE messages(
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  conversation_id INTEGER NOT NULL REFERENCES conversations(id) ON DELETE CASCADE,
  role TEXT NOT NULL,
  text TEXT NOT NULL DEFAULT '',
  in_context INTEGER NOT NULL DEFAULT 1,
  time_ms INTEGER NOT NULL,
  state TEXT NOT NULL DEFAULT 'complete');
CREATE INDEX messages_by_conversation ON messages(conversation_id, id);
)sql",
    // The index holds trigrams and row ids only (contentless, detail=none):
    // the text is already in the messages, and a candidate is confirmed
    // against it, so positions would only double what a reply costs on disk.
    R"sql(
CREATE TABLE message_parts(
  message_id INTEGER NOT NULL REFERENCES messages(id) ON DELETE CASCADE,
  seq INTEGER NOT NULL,
  text TEXT NOT NULL,
  PRIMARY KEY(message_id, seq)) WITHOUT ROWID;
CREATE INDEX messages_streaming ON messages(id) WHERE state = 'streaming';
CREATE VIRTUAL TABLE message_search USING fts5(
  text, content='', columnsize=0, detail=none, tokenize='trigram');
INSERT INTO message_search(rowid, text) SELECT id, text FROM messages WHERE state <> 'streaming';
)sql",
    // What a reply cost, in roubles, when it could be told for certain. The
    // conversation list shows each conversation's total: the index holds the
    // few charged replies, so the sum never reads the texts.
    R"sql(
ALTER TABLE messages ADD COLUMN charge REAL;
CREATE INDEX messages_charged ON messages(conversation_id, charge) WHERE charge IS NOT NULL;
)sql",
};
static_assert(std::size(kMigrations) == kSchemaVersion);

qint64 nowMs() { return QDateTime::currentMSecsSinceEpoch(); }

QDateTime fromMs(qint64 ms) { return QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC); }

const char *stateName(MessageState s)
{
    switch (s) {
    case MessageState::complete:
        return "complete";
    case MessageState::streaming:
        return "streaming";
    case MessageState::stopped:
        return "stopped";
    case MessageState::interrupted:
        return "interrupted";
    case MessageState::failed:
        return "failed";
    }
    return "complete";
}

MessageState stateFrom(QByteArrayView name)
{
    for (auto s : {MessageState::complete, MessageState::streaming, MessageState::stopped, MessageState::interrupted,
                   MessageState::failed})
        if (name == stateName(s))
            return s;
    // A state a newer version wrote under the same schema: show the text as it is.
    return MessageState::complete;
}

const char *roleName(Role r) { return r == Role::assistant ? "assistant" : "user"; }
Role roleFrom(QByteArrayView name) { return name == "assistant" ? Role::assistant : Role::user; }

QString fileNameFor(const QByteArray &key, const QString &accountId)
{
    const QByteArray mac = QMessageAuthenticationCode::hash(accountId.toUtf8(), key, QCryptographicHash::Sha256);
    return QStringLiteral("c-%1.sqlite").arg(QString::fromLatin1(mac.left(16).toHex()));
}

const char *const kSideSuffixes[] = {"-wal", "-shm", "-journal"};

// The file and its side files go together: a WAL left beside a new file of
// the same name would be replayed into it.
QString moveAside(const QString &path)
{
    const QString stamp = QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    QString target = path + QStringLiteral(".broken-") + stamp;
    for (int n = 2; QFileInfo::exists(target); ++n)
        target = path + QStringLiteral(".broken-%1-%2").arg(stamp).arg(n);
    if (::rename(QFile::encodeName(path).constData(), QFile::encodeName(target).constData()) != 0)
        return {};
    for (const char *suffix : kSideSuffixes) {
        const QString side = path + QLatin1String(suffix);
        if (QFileInfo::exists(side))
            ::rename(QFile::encodeName(side).constData(),
                     QFile::encodeName(target + QLatin1String(suffix)).constData());
    }
    syncFolder(QFileInfo(path).absolutePath());
    return target;
}

QString textOf(sqlite3_stmt *s, int col)
{
    const auto *p = reinterpret_cast<const char *>(sqlite3_column_text(s, col));
    return QString::fromUtf8(p, sqlite3_column_bytes(s, col));
}

QByteArray bytesOf(sqlite3_stmt *s, int col)
{
    const auto *p = reinterpret_cast<const char *>(sqlite3_column_blob(s, col));
    return QByteArray(p, sqlite3_column_bytes(s, col));
}

// Every position of `needle` in `hay`, ignoring case the way QString does
// (per character folding, so positions map one to one).
QList<std::pair<int, int>> matchesIn(const QString &hay, const QString &needle)
{
    QList<std::pair<int, int>> out;
    if (needle.isEmpty())
        return out;
    for (qsizetype at = hay.indexOf(needle, 0, Qt::CaseInsensitive); at >= 0;
         at = hay.indexOf(needle, at + needle.size(), Qt::CaseInsensitive))
        out.append({int(at), int(needle.size())});
    return out;
}

void makeFragment(const QString &text, const QList<std::pair<int, int>> &all, SearchHit &hit)
{
    const int first = all.isEmpty() ? 0 : all.front().first;
    int start = std::max(0, first - kFragmentBefore);
    // Begin at a word when one starts shortly before the window.
    if (start > 0) {
        const qsizetype space = text.lastIndexOf(QLatin1Char(' '), start);
        if (space >= 0 && start - space < 15)
            start = int(space) + 1;
        if (start < text.size() && text.at(start).isLowSurrogate())
            ++start;
    }
    int end = int(std::min<qsizetype>(text.size(), start + kFragmentChars));
    if (end < text.size() && end > 0 && text.at(end - 1).isHighSurrogate())
        --end;
    const QString lead = start > 0 ? QStringLiteral("…") : QString();
    QString frag = lead + text.mid(start, end - start) + (end < text.size() ? QStringLiteral("…") : QString());
    for (QChar &c : frag)
        if (c == QLatin1Char('\n') || c == QLatin1Char('\r') || c == QLatin1Char('\t'))
            c = QLatin1Char(' ');
    hit.fragment = frag;
    for (const auto &[at, len] : all) {
        if (at < start)
            continue;
        if (at + len > end)
            break;
        hit.highlights.append({int(at - start + lead.size()), len});
    }
}

} // namespace

QString toString(MessageState s) { return QString::fromLatin1(stateName(s)); }
QString toString(Role r) { return QString::fromLatin1(roleName(r)); }

struct ConversationStore::Db : SqliteHandle {
    using SqliteHandle::SqliteHandle;
};

ConversationStore::ConversationStore(std::unique_ptr<Db> db, QString path, std::unique_ptr<AccountLock> lock)
    : db_(std::move(db)), path_(std::move(path)), lock_(std::move(lock))
{
}

ConversationStore::~ConversationStore()
{
    // The WAL goes back into the main file now rather than at some later
    // start: a quit leaves one whole file. The lock is released after the
    // connection is closed, never before.
    if (lock_)
        db_->exec("PRAGMA wal_checkpoint(TRUNCATE)");
    db_.reset();
}

QString ConversationStore::defaultFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation) + QStringLiteral("/conversations");
}

QString ConversationStore::databasePath(const QString &folder, const QString &accountId)
{
    const QString real = QFileInfo(folder).canonicalFilePath();
    const QByteArray key = real.isEmpty() ? QByteArray() : existingFolderKey(real);
    if (key.isEmpty())
        return {};
    return real + QLatin1Char('/') + fileNameFor(key, accountId);
}

bool ConversationStore::removeAccountFiles(const QString &folder, const QString &accountId)
{
    const QString path = databasePath(folder, accountId);
    if (path.isEmpty())
        return true; // no key: nothing was ever kept in this folder
    // Never from under a process that still writes them.
    AccountLock lock(path);
    if (lock.state() != AccountLock::State::held)
        return false;
    const QString real = QFileInfo(path).absolutePath();
    const QString name = QFileInfo(path).fileName();
    bool ok = true;
    // The database, its side files, the copies taken before migrations, the
    // files moved aside and the lock: every one starts with the account's file name.
    const QStringList entries = QDir(real).entryList(
        {name + QLatin1Char('*')}, QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
    for (const QString &entry : entries) {
        const QString p = real + QLatin1Char('/') + entry;
        if (QFileInfo(p).isDir() && !QFileInfo(p).isSymLink())
            ok = QDir(p).removeRecursively() && ok;
        else
            ok = QFile::remove(p) && ok;
    }
    syncFolder(real);
    return ok;
}

namespace {

// The header records how many pages the file has (when its two change
// counters agree); a file cut short by a copy or a full disk is caught
// here without reading it all.
bool shorterThanItsHeaderSays(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return false;
    const QByteArray h = f.read(100);
    if (h.size() < 100)
        return false;
    const auto be32 = [&](int at) {
        return quint32(quint8(h[at])) << 24 | quint32(quint8(h[at + 1])) << 16 | quint32(quint8(h[at + 2])) << 8 |
               quint32(quint8(h[at + 3]));
    };
    const quint32 pageField = quint32(quint8(h[16])) << 8 | quint8(h[17]);
    const qint64 pageSize = pageField == 1 ? 65536 : pageField;
    if (be32(24) != be32(92))
        return false;
    return qint64(be32(28)) * pageSize > f.size();
}

// contains_any(text, a, b, ...): whether the UTF-8 text holds any of the
// byte strings; the short-query search looks for every case spelling at once.
void containsAny(sqlite3_context *ctx, int argc, sqlite3_value **argv)
{
    const auto *text = static_cast<const char *>(sqlite3_value_blob(argv[0]));
    const size_t size = size_t(sqlite3_value_bytes(argv[0]));
    for (int i = 1; i < argc && text; ++i) {
        const auto *needle = static_cast<const char *>(sqlite3_value_blob(argv[i]));
        const size_t n = size_t(sqlite3_value_bytes(argv[i]));
        if (needle && n && memmem(text, size, needle, n)) {
            sqlite3_result_int(ctx, 1);
            return;
        }
    }
    sqlite3_result_int(ctx, 0);
}

enum class Attempt { ok, broken, newer, failed };

struct AttemptResult {
    Attempt outcome = Attempt::failed;
    std::unique_ptr<SqliteHandle> db;
    QString detail;
    FileRefusal refusal = FileRefusal::none;
};

bool isBroken(int rc)
{
    const int primary = rc & 0xff;
    return primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB;
}

// Takes a copy of the whole database before a migration touches it; the
// copy is kept (the person may need it if the new version misbehaves).
bool copyBeforeMigration(SqliteHandle &db, const QString &path, int fromVersion, QString &detail)
{
    const QString stamp = QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    QString target = path + QStringLiteral(".v%1-%2.bak").arg(fromVersion).arg(stamp);
    for (int n = 2; QFileInfo::exists(target); ++n)
        target = path + QStringLiteral(".v%1-%2-%3.bak").arg(fromVersion).arg(stamp).arg(n);
    if (!ensurePrivateFile(target).ok()) {
        detail = QStringLiteral("cannot create the copy before migration");
        return false;
    }
    Stmt copy(db, "VACUUM INTO ?1");
    copy.bind(1, target);
    const int rc = copy.step();
    if (rc != SQLITE_DONE) {
        detail = QStringLiteral("copy before migration failed: %1").arg(QString::fromUtf8(sqlite3_errstr(rc)));
        QFile::remove(target);
        return false;
    }
    return true;
}

ConversationStore::Refusal refusalOf(FileRefusal why)
{
    switch (why) {
    case FileRefusal::none:
        return ConversationStore::Refusal::none;
    case FileRefusal::foreignOwner:
        return ConversationStore::Refusal::foreignOwner;
    case FileRefusal::openToOthers:
        return ConversationStore::Refusal::openToOthers;
    case FileRefusal::symlink:
        return ConversationStore::Refusal::symlink;
    case FileRefusal::notRegular:
    case FileRefusal::cannotCreate:
        break;
    }
    return ConversationStore::Refusal::other;
}

// `readOnly`: another process holds this account's lock; its database is
// read as it stands, never checked, migrated, moved or written.
AttemptResult tryOpen(const QString &path, bool readOnly)
{
    AttemptResult r;
    FileCheck check = readOnly ? checkDatabaseFiles(path) : ensurePrivateFile(path);
    if (check.ok() && !readOnly)
        check = checkDatabaseFiles(path);
    if (!check.ok()) {
        // Something that is not a file where the database belongs is moved
        // aside, as a damaged one is; whatever another account owns or can
        // write, or a link, is left alone and not used.
        r.outcome = check.refusal == FileRefusal::notRegular ? Attempt::broken : Attempt::failed;
        r.refusal = check.refusal;
        r.detail = check.detail;
        return r;
    }
    // The whole file is checked when it is small (a few milliseconds) or when
    // the last run did not close it (a WAL was left behind). A large file that
    // was closed cleanly is trusted at open, so opening stays fast; a page
    // spoiled later is reported by the read or write that meets it.
    const bool thorough = !readOnly && (QFileInfo(path).size() <= kCheckAlwaysBytes ||
                                        QFileInfo(path + QStringLiteral("-wal")).size() > 0 ||
                                        shorterThanItsHeaderSays(path));
    sqlite3 *h = nullptr;
    // The folder is its real path by now, so no link above the file trips NOFOLLOW.
    int rc = sqlite3_open_v2(QFile::encodeName(path).constData(), &h,
                             (readOnly ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE) | SQLITE_OPEN_NOFOLLOW |
                                 SQLITE_OPEN_EXRESCODE,
                             nullptr);
    auto db = std::make_unique<SqliteHandle>(h);
    if (rc != SQLITE_OK) {
        r.outcome = isBroken(rc) && !readOnly ? Attempt::broken : Attempt::failed;
        r.detail = QStringLiteral("open: %1").arg(QString::fromUtf8(sqlite3_errstr(rc)));
        return r;
    }
    sqlite3_busy_timeout(h, 3000);
    sqlite3_extended_result_codes(h, 1);
    // Small pages: a batch of a streamed reply rewrites the last page of the
    // parts and the header page, so the page size is the per-batch cost on
    // disk. 1 KiB pages write 2.6x a fast reply's size where 4 KiB pages
    // write 4x, and a third as much on a slow one; reading and search cost
    // the same (measured in bench/store_bench.cpp). No effect on an existing file.
    db->exec("PRAGMA page_size=1024");
    sqlite3_create_function_v2(h, "contains_any", -1, SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS, nullptr,
                               &containsAny, nullptr, nullptr, nullptr);

    int version = 0;
    {
        Stmt v(*db, "PRAGMA user_version");
        rc = v.step();
        if (rc != SQLITE_ROW) {
            r.outcome = isBroken(rc) ? Attempt::broken : Attempt::failed;
            r.detail = QStringLiteral("read schema version: %1").arg(QString::fromUtf8(sqlite3_errstr(rc)));
            return r;
        }
        version = sqlite3_column_int(v.get(), 0);
    }
    if (version > kSchemaVersion) {
        r.outcome = Attempt::newer;
        r.detail = QStringLiteral("schema %1 is newer than %2").arg(version).arg(kSchemaVersion);
        return r;
    }
    if (readOnly) {
        if (version != kSchemaVersion) {
            r.detail = QStringLiteral("schema %1 in use by another process").arg(version);
            return r;
        }
        db->exec("PRAGMA query_only=ON");
        r.outcome = Attempt::ok;
        r.db = std::move(db);
        return r;
    }
    // A commit is one append to the WAL. With synchronous=FULL each commit is
    // also synced, so a reply's batch that was committed survives a power cut
    // as well as a killed process; NORMAL would keep the file consistent but
    // could lose the last batches to a power cut. We commit at most a few
    // times a second, so one sync per commit is cheap.
    rc = db->exec("PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL; PRAGMA foreign_keys=ON;"
                  "PRAGMA journal_size_limit=4194304;");
    if (rc != SQLITE_OK) {
        r.outcome = isBroken(rc) ? Attempt::broken : Attempt::failed;
        r.detail = QStringLiteral("set up: %1").arg(QString::fromUtf8(sqlite3_errstr(rc)));
        return r;
    }
    if (thorough) {
        // Finds pages a crash or a bad disk spoiled before we write over them.
        Stmt check(*db, "PRAGMA quick_check(1)");
        rc = check.step();
        if (rc != SQLITE_ROW || textOf(check.get(), 0) != QLatin1String("ok")) {
            r.outcome = (rc == SQLITE_ROW || isBroken(rc)) ? Attempt::broken : Attempt::failed;
            r.detail = QStringLiteral("the database fails its check");
            return r;
        }
    }
    if (version < kSchemaVersion) {
        bool empty = true;
        {
            Stmt any(*db, "SELECT 1 FROM sqlite_schema LIMIT 1");
            empty = any.step() != SQLITE_ROW;
        }
        if (!empty && !copyBeforeMigration(*db, path, version, r.detail))
            return r;
        rc = db->exec("BEGIN IMMEDIATE");
        for (int v = version; rc == SQLITE_OK && v < kSchemaVersion; ++v)
            rc = db->exec(kMigrations[v]);
        if (rc == SQLITE_OK)
            rc = db->exec(QStringLiteral("PRAGMA user_version=%1").arg(kSchemaVersion).toUtf8().constData());
        if (rc == SQLITE_OK)
            rc = db->exec("COMMIT");
        if (rc != SQLITE_OK) {
            r.detail = QStringLiteral("migration from %1: %2").arg(version).arg(QString::fromUtf8(sqlite3_errmsg(h)));
            db->exec("ROLLBACK");
            return r;
        }
    }
    r.outcome = Attempt::ok;
    r.db = std::move(db);
    return r;
}

} // namespace

std::unique_ptr<ConversationStore> ConversationStore::openReader(const QString &databasePath)
{
    AttemptResult attempt = tryOpen(databasePath, true);
    if (attempt.outcome != Attempt::ok)
        return nullptr;
    return std::unique_ptr<ConversationStore>(
        new ConversationStore(std::make_unique<Db>(attempt.db->release()), databasePath, nullptr));
}

ConversationStore::Opened ConversationStore::open(const QString &folder, const QString &accountId)
{
    Opened result;
    QString real;
    const FileCheck folderCheck = preparePrivateFolder(folder, real);
    if (!folderCheck.ok()) {
        result.refusal = refusalOf(folderCheck.refusal);
        result.detail = folderCheck.detail;
        return result;
    }
    FileCheck keyCheck;
    const QByteArray key = folderKey(real, keyCheck);
    if (key.isEmpty()) {
        result.refusal = refusalOf(keyCheck.refusal);
        result.detail = keyCheck.ok() ? QStringLiteral("cannot keep the folder key") : keyCheck.detail;
        return result;
    }
    const QString path = real + QLatin1Char('/') + fileNameFor(key, accountId);
    auto lock = std::make_unique<AccountLock>(path);
    if (lock->state() == AccountLock::State::failed) {
        result.refusal = refusalOf(lock->check().refusal);
        result.detail = lock->check().detail;
        return result;
    }
    if (lock->state() == AccountLock::State::heldElsewhere) {
        // Another process writes this account's conversations: they are
        // shown as they stand, and nothing here writes them.
        AttemptResult attempt = tryOpen(path, true);
        result.detail = attempt.detail;
        result.refusal = refusalOf(attempt.refusal);
        if (attempt.outcome != Attempt::ok)
            return result;
        result.status = OpenStatus::readOnly;
        result.store.reset(
            new ConversationStore(std::make_unique<Db>(attempt.db->release()), path, nullptr));
        return result;
    }
    AttemptResult attempt = tryOpen(path, false);
    if (attempt.outcome == Attempt::broken) {
        attempt.db.reset();
        result.movedAsidePath = moveAside(path);
        if (result.movedAsidePath.isEmpty()) {
            result.detail = attempt.detail + QStringLiteral("; cannot move it aside");
            return result;
        }
        const QString why = attempt.detail;
        attempt = tryOpen(path, false);
        if (attempt.outcome == Attempt::ok)
            attempt.detail = why;
    }
    result.detail = attempt.detail;
    result.refusal = refusalOf(attempt.refusal);
    if (attempt.outcome == Attempt::newer) {
        result.status = OpenStatus::newerSchema;
        return result;
    }
    if (attempt.outcome != Attempt::ok)
        return result;
    result.status = result.movedAsidePath.isEmpty() ? OpenStatus::ok : OpenStatus::movedAside;
    auto db = std::make_unique<Db>(attempt.db->release());
    result.store.reset(new ConversationStore(std::move(db), path, std::move(lock)));
    try {
        // Only the holder of the lock may decide that a reply was cut.
        result.store->recoverInterrupted();
    } catch (const StoreError &e) {
        // The text is all there; it stays "streaming" until a later start can write.
        result.detail = QString::fromUtf8(e.what());
    }
    return result;
}

// --- reading ---------------------------------------------------------------

namespace {

ConversationRecord conversationFrom(sqlite3_stmt *s)
{
    ConversationRecord c;
    c.id = sqlite3_column_int64(s, 0);
    c.title = textOf(s, 1);
    c.customTitle = sqlite3_column_int(s, 2) != 0;
    c.created = fromMs(sqlite3_column_int64(s, 3));
    c.updated = fromMs(sqlite3_column_int64(s, 4));
    c.optionsJson = bytesOf(s, 5);
    return c;
}

constexpr auto kConversationColumns = "id, title, custom_title, created_ms, updated_ms, options";

} // namespace

QList<ConversationRecord> ConversationStore::conversations() const
{
    QList<ConversationRecord> out;
    Stmt s(*db_,
           QByteArray("SELECT ") + kConversationColumns + " FROM conversations ORDER BY updated_ms DESC, id DESC");
    while (s.step() == SQLITE_ROW)
        out.append(conversationFrom(s.get()));
    return out;
}

ConversationRecord ConversationStore::conversation(qint64 id) const
{
    Stmt s(*db_, QByteArray("SELECT ") + kConversationColumns + " FROM conversations WHERE id = ?1");
    s.bind(1, id);
    return s.step() == SQLITE_ROW ? conversationFrom(s.get()) : ConversationRecord{};
}

QList<MessageRecord> ConversationStore::messages(qint64 conversationId) const
{
    return readMessages(conversationId, std::numeric_limits<qint64>::max(), -1);
}

QList<MessageRecord> ConversationStore::messages(qint64 conversationId, qint64 beforeId, int limit) const
{
    if (limit <= 0)
        return {};
    return readMessages(conversationId, beforeId > 0 ? beforeId : std::numeric_limits<qint64>::max(), limit);
}

qsizetype ConversationStore::messageCount(qint64 conversationId) const
{
    Stmt s(*db_, "SELECT count(*) FROM messages WHERE conversation_id = ?1");
    s.bind(1, conversationId);
    return s.step() == SQLITE_ROW ? qsizetype(sqlite3_column_int64(s.get(), 0)) : 0;
}

std::optional<double> ConversationStore::chargeTotal(qint64 conversationId) const
{
    // sum() of no value at all is NULL: nothing known, not zero.
    Stmt s(*db_, "SELECT sum(charge) FROM messages WHERE conversation_id = ?1 AND charge IS NOT NULL");
    s.bind(1, conversationId);
    if (s.step() != SQLITE_ROW || sqlite3_column_type(s.get(), 0) == SQLITE_NULL)
        return std::nullopt;
    return sqlite3_column_double(s.get(), 0);
}

QList<MessageRecord> ConversationStore::readMessages(qint64 conversationId, qint64 beforeId, int limit) const
{
    QList<MessageRecord> out;
    {
        // Newest first so that LIMIT keeps the end of the conversation; turned round below.
        Stmt s(*db_, "SELECT id, role, text, in_context, time_ms, state, charge FROM messages "
                     "WHERE conversation_id = ?1 AND id < ?2 ORDER BY id DESC LIMIT ?3");
        s.bind(1, conversationId);
        s.bind(2, beforeId);
        s.bind(3, qint64(limit));
        while (s.step() == SQLITE_ROW) {
            MessageRecord m;
            m.id = sqlite3_column_int64(s.get(), 0);
            m.role = roleFrom(bytesOf(s.get(), 1));
            m.inContext = sqlite3_column_int(s.get(), 3) != 0;
            m.time = fromMs(sqlite3_column_int64(s.get(), 4));
            m.state = stateFrom(bytesOf(s.get(), 5));
            if (sqlite3_column_type(s.get(), 6) != SQLITE_NULL)
                m.charge = sqlite3_column_double(s.get(), 6);
            m.text = textOf(s.get(), 2);
            out.append(std::move(m));
        }
    }
    if (out.isEmpty())
        return out;
    std::reverse(out.begin(), out.end());
    // Streamed replies continue in parts; ids of one conversation are a
    // range, so one walk of the parts' key covers them all.
    Stmt p(*db_, "SELECT message_id, text FROM message_parts WHERE message_id BETWEEN ?1 AND ?2 "
                 "ORDER BY message_id, seq");
    p.bind(1, out.front().id);
    p.bind(2, out.back().id);
    QHash<qint64, QByteArray> joined;
    while (p.step() == SQLITE_ROW)
        joined[sqlite3_column_int64(p.get(), 0)].append(bytesOf(p.get(), 1));
    if (!joined.isEmpty())
        for (MessageRecord &m : out)
            if (auto it = joined.constFind(m.id); it != joined.cend())
                m.text += QString::fromUtf8(*it);
    return out;
}

QString ConversationStore::fullText(qint64 messageId) const
{
    QByteArray text;
    {
        Stmt s(*db_, "SELECT text FROM messages WHERE id = ?1");
        s.bind(1, messageId);
        if (s.step() != SQLITE_ROW)
            return {};
        text = bytesOf(s.get(), 0);
    }
    Stmt p(*db_, "SELECT text FROM message_parts WHERE message_id = ?1 ORDER BY seq");
    p.bind(1, messageId);
    while (p.step() == SQLITE_ROW)
        text.append(bytesOf(p.get(), 0));
    return QString::fromUtf8(text);
}

// --- writing ---------------------------------------------------------------

ConversationRecord ConversationStore::createConversation(const QByteArray &optionsJson)
{
    Transaction t(*db_);
    qint64 now = nowMs();
    {
        Stmt last(*db_, "SELECT max(updated_ms) FROM conversations");
        if (last.step() == SQLITE_ROW && sqlite3_column_type(last.get(), 0) != SQLITE_NULL)
            now = std::max(now, sqlite3_column_int64(last.get(), 0) + 1);
    }
    Stmt s(*db_, "INSERT INTO conversations(created_ms, updated_ms, options) VALUES(?1, ?1, ?2)");
    s.bind(1, now);
    s.bindBlob(2, optionsJson);
    s.run("create a conversation");
    t.commit();
    ConversationRecord c;
    c.id = sqlite3_last_insert_rowid(db_->get());
    c.created = c.updated = fromMs(now);
    c.optionsJson = optionsJson;
    return c;
}

void ConversationStore::renameConversation(qint64 id, const QString &title, bool custom)
{
    Stmt s(*db_, "UPDATE conversations SET title = ?2, custom_title = ?3 WHERE id = ?1");
    s.bind(1, id);
    s.bind(2, title);
    s.bind(3, qint64(custom));
    s.run("rename a conversation");
}

void ConversationStore::setOptions(qint64 id, const QByteArray &optionsJson)
{
    Stmt s(*db_, "UPDATE conversations SET options = ?2 WHERE id = ?1");
    s.bind(1, id);
    s.bindBlob(2, optionsJson);
    s.run("set the options of a conversation");
}

void ConversationStore::indexText(qint64 messageId, const QString &text)
{
    Stmt s(*db_, "INSERT INTO message_search(rowid, text) VALUES(?1, ?2)");
    s.bind(1, messageId);
    s.bind(2, text);
    s.run("index a message");
}

void ConversationStore::unindexText(qint64 messageId, const QString &text)
{
    // A contentless index forgets a row only when given the very text it indexed.
    Stmt s(*db_, "INSERT INTO message_search(message_search, rowid, text) VALUES('delete', ?1, ?2)");
    s.bind(1, messageId);
    s.bind(2, text);
    s.run("drop a message from the index");
}

// Activity orders the list, so each touch is strictly later than every
// other conversation's, even within one millisecond or when the clock steps back.
void ConversationStore::touch(qint64 conversationId)
{
    Stmt s(*db_, "UPDATE conversations SET updated_ms = "
                 "max(?2, (SELECT coalesce(max(updated_ms), 0) + 1 FROM conversations)) WHERE id = ?1");
    s.bind(1, conversationId);
    s.bind(2, nowMs());
    s.run("update a conversation");
}

template <typename Remove, typename Delete>
void ConversationStore::removeRepairing(Remove &&removal, Delete &&plainDelete)
{
    try {
        Transaction t(*db_);
        removal();
        t.commit();
        return;
    } catch (const StoreError &e) {
        // A full disk or a read-only file fails the plain way just as well;
        // only a disagreement between index and texts is repaired.
        if (e.kind() == StoreError::Kind::full || e.kind() == StoreError::Kind::readOnly)
            throw;
    }
    Transaction t(*db_);
    plainDelete();
    rebuildIndex();
    t.commit();
}

// The index is contentless, so it cannot rebuild itself from the texts: it
// is emptied and every final message is indexed again.
void ConversationStore::rebuildIndex()
{
    Stmt clear(*db_, "INSERT INTO message_search(message_search) VALUES('delete-all')");
    clear.run("clear the index");
    QList<qint64> finals;
    {
        Stmt s(*db_, "SELECT id FROM messages WHERE state <> 'streaming'");
        while (s.step() == SQLITE_ROW)
            finals.append(sqlite3_column_int64(s.get(), 0));
    }
    for (qint64 m : std::as_const(finals))
        indexText(m, fullText(m));
}

void ConversationStore::deleteConversation(qint64 id)
{
    const auto plainDelete = [&] {
        Stmt d(*db_, "DELETE FROM conversations WHERE id = ?1");
        d.bind(1, id);
        d.run("delete a conversation");
    };
    removeRepairing(
        [&] {
            QList<qint64> finals;
            {
                Stmt s(*db_, "SELECT id FROM messages WHERE conversation_id = ?1 AND state <> 'streaming'");
                s.bind(1, id);
                while (s.step() == SQLITE_ROW)
                    finals.append(sqlite3_column_int64(s.get(), 0));
            }
            for (qint64 m : std::as_const(finals))
                unindexText(m, fullText(m));
            plainDelete();
        },
        plainDelete);
}

void ConversationStore::deleteAll()
{
    {
        Transaction t(*db_);
        Stmt d(*db_, "DELETE FROM conversations");
        d.run("delete all conversations");
        Stmt i(*db_, "INSERT INTO message_search(message_search) VALUES('delete-all')");
        i.run("clear the index");
        t.commit();
    }
    // What the person deleted should not linger in free pages or the WAL.
    db_->exec("VACUUM");
    db_->exec("PRAGMA wal_checkpoint(TRUNCATE)");
}

qint64 ConversationStore::addMessage(qint64 conversationId, const MessageRecord &m)
{
    Transaction t(*db_);
    Stmt s(*db_, "INSERT INTO messages(conversation_id, role, text, in_context, time_ms, state, charge) "
                 "VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7)");
    s.bind(1, conversationId);
    s.bindStatic(2, roleName(m.role));
    s.bind(3, m.text);
    s.bind(4, qint64(m.inContext));
    s.bind(5, m.time.isValid() ? m.time.toMSecsSinceEpoch() : nowMs());
    s.bindStatic(6, stateName(m.state));
    s.bindReal(7, m.charge);
    s.run("add a message");
    const qint64 id = sqlite3_last_insert_rowid(db_->get());
    if (m.state != MessageState::streaming)
        indexText(id, m.text);
    touch(conversationId);
    t.commit();
    return id;
}

void ConversationStore::setInContext(qint64 messageId, bool on)
{
    Stmt s(*db_, "UPDATE messages SET in_context = ?2 WHERE id = ?1");
    s.bind(1, messageId);
    s.bind(2, qint64(on));
    s.run("set the context flag");
}

void ConversationStore::setCharge(qint64 messageId, double roubles)
{
    Stmt s(*db_, "UPDATE messages SET charge = ?2 WHERE id = ?1");
    s.bind(1, messageId);
    s.bindReal(2, roubles);
    s.run("keep what a reply cost");
}

namespace {
struct MessageHead {
    bool found = false;
    qint64 conversationId = 0;
    MessageState state = MessageState::complete;
};
} // namespace

static MessageHead headOf(SqliteHandle &db, qint64 messageId)
{
    Stmt s(db, "SELECT conversation_id, state FROM messages WHERE id = ?1");
    s.bind(1, messageId);
    MessageHead h;
    if (s.step() == SQLITE_ROW) {
        h.found = true;
        h.conversationId = sqlite3_column_int64(s.get(), 0);
        h.state = stateFrom(bytesOf(s.get(), 1));
    }
    return h;
}

void ConversationStore::setStateIn(qint64 messageId, MessageState state, bool activity)
{
    const MessageHead head = headOf(*db_, messageId);
    if (!head.found)
        return;
    const bool wasFinal = head.state != MessageState::streaming;
    const bool isFinal = state != MessageState::streaming;
    if (wasFinal != isFinal) {
        const QString text = fullText(messageId);
        if (isFinal)
            indexText(messageId, text);
        else
            unindexText(messageId, text);
    }
    Stmt s(*db_, "UPDATE messages SET state = ?2 WHERE id = ?1");
    s.bind(1, messageId);
    s.bindStatic(2, stateName(state));
    s.run("set the state of a message");
    if (activity)
        touch(head.conversationId);
}

void ConversationStore::setState(qint64 messageId, MessageState state)
{
    Transaction t(*db_);
    setStateIn(messageId, state, true);
    t.commit();
}

void ConversationStore::removeMessage(qint64 messageId)
{
    qint64 conversationId = 0;
    const auto plainDelete = [&] {
        Stmt s(*db_, "DELETE FROM messages WHERE id = ?1");
        s.bind(1, messageId);
        s.run("remove a message");
        if (conversationId)
            touch(conversationId);
    };
    removeRepairing(
        [&] {
            const MessageHead head = headOf(*db_, messageId);
            if (!head.found)
                return;
            conversationId = head.conversationId;
            if (head.state != MessageState::streaming)
                unindexText(messageId, fullText(messageId));
            plainDelete();
        },
        plainDelete);
}

void ConversationStore::appendPart(qint64 messageId, const QByteArray &utf8)
{
    // One statement, so one small transaction: only the new text is written.
    Stmt s(*db_, "INSERT INTO message_parts(message_id, seq, text) VALUES(?1, "
                 "(SELECT coalesce(max(seq), 0) + 1 FROM message_parts WHERE message_id = ?1), ?2)");
    s.bind(1, messageId);
    s.bindUtf8(2, utf8);
    s.run("save a part of a reply");
}

void ConversationStore::replaceText(qint64 messageId, const QByteArray &utf8)
{
    Transaction t(*db_);
    const MessageHead head = headOf(*db_, messageId);
    if (!head.found)
        return;
    const bool final = head.state != MessageState::streaming;
    if (final)
        unindexText(messageId, fullText(messageId));
    Stmt d(*db_, "DELETE FROM message_parts WHERE message_id = ?1");
    d.bind(1, messageId);
    d.run("replace the text of a reply");
    Stmt u(*db_, "UPDATE messages SET text = ?2 WHERE id = ?1");
    u.bind(1, messageId);
    u.bindUtf8(2, utf8);
    u.run("replace the text of a reply");
    if (final)
        indexText(messageId, QString::fromUtf8(utf8));
    t.commit();
}

// A finished reply is read many times and written no more: its parts become
// its text, so reading it never joins them again.
void ConversationStore::foldParts(qint64 messageId)
{
    {
        Stmt any(*db_, "SELECT 1 FROM message_parts WHERE message_id = ?1 LIMIT 1");
        any.bind(1, messageId);
        if (any.step() != SQLITE_ROW)
            return;
    }
    const QString text = fullText(messageId);
    Stmt u(*db_, "UPDATE messages SET text = ?2 WHERE id = ?1");
    u.bind(1, messageId);
    u.bind(2, text);
    u.run("join the parts of a reply");
    Stmt d(*db_, "DELETE FROM message_parts WHERE message_id = ?1");
    d.bind(1, messageId);
    d.run("join the parts of a reply");
}

void ConversationStore::finishReply(qint64 messageId, const QByteArray &pendingUtf8, MessageState state)
{
    Transaction t(*db_);
    if (!pendingUtf8.isEmpty())
        appendPart(messageId, pendingUtf8);
    foldParts(messageId);
    setStateIn(messageId, state, true);
    t.commit();
}

void ConversationStore::recoverInterrupted()
{
    QList<qint64> cut;
    {
        Stmt s(*db_, "SELECT id FROM messages WHERE state = 'streaming'");
        while (s.step() == SQLITE_ROW)
            cut.append(sqlite3_column_int64(s.get(), 0));
    }
    if (cut.isEmpty())
        return;
    Transaction t(*db_);
    // Not activity: the list keeps the order the person left it in.
    for (qint64 id : cut) {
        foldParts(id);
        setStateIn(id, MessageState::interrupted, false);
    }
    t.commit();
}

// --- search ----------------------------------------------------------------

bool ConversationStore::hitFor(qint64 messageId, const QString &query, SearchHit &hit) const
{
    Stmt s(*db_, "SELECT m.conversation_id, c.title FROM messages m JOIN conversations c ON c.id = m.conversation_id "
                 "WHERE m.id = ?1 AND m.state <> 'streaming'");
    s.bind(1, messageId);
    if (s.step() != SQLITE_ROW)
        return false;
    const QString text = fullText(messageId);
    const auto all = matchesIn(text, query);
    if (all.isEmpty())
        return false; // the index only says which trigrams a message has
    hit.conversationId = sqlite3_column_int64(s.get(), 0);
    hit.conversationTitle = textOf(s.get(), 1);
    hit.messageId = messageId;
    {
        // Ids grow along a conversation, so the messages before it say where it is.
        Stmt before(*db_, "SELECT count(*) FROM messages WHERE conversation_id = ?1 AND id < ?2");
        before.bind(1, hit.conversationId);
        before.bind(2, messageId);
        hit.position = before.step() == SQLITE_ROW ? qsizetype(sqlite3_column_int64(before.get(), 0)) : 0;
    }
    makeFragment(text, all, hit);
    return true;
}

namespace {
int askStop(void *stop) { return (*static_cast<const std::function<bool()> *>(stop))() ? 1 : 0; }
} // namespace

QList<SearchHit> ConversationStore::search(const QString &text, int limit, const std::function<bool()> &stop) const
{
    // Asked every few thousand steps of SQLite: a long scan ends soon after
    // a newer query comes.
    sqlite3_progress_handler(db_->get(), 4000, &askStop, const_cast<std::function<bool()> *>(&stop));
    QList<SearchHit> hits = search(text, limit);
    sqlite3_progress_handler(db_->get(), 0, nullptr, nullptr);
    if (stop())
        hits.clear();
    return hits;
}

QList<SearchHit> ConversationStore::search(const QString &text, int limit) const
{
    QList<SearchHit> out;
    const QString query = text.left(kMaxQueryChars);
    if (query.trimmed().isEmpty() || limit <= 0)
        return out;
    const QList<uint> points = query.toUcs4();
    if (points.size() >= 3) {
        // Every trigram of the query must be in the message; the text then
        // confirms that they stand together.
        QStringList terms;
        QSet<QString> seen;
        for (qsizetype i = 0; i + 3 <= points.size(); ++i) {
            // Left in its own case: the index folds the query with the same
            // table it folded the texts with.
            QString tri = QString::fromUcs4(reinterpret_cast<const char32_t *>(points.constData() + i), 3);
            if (seen.contains(tri))
                continue;
            seen.insert(tri);
            terms.append(QLatin1Char('"') + QString(tri).replace(QLatin1Char('"'), QStringLiteral("\"\"")) +
                         QLatin1Char('"'));
        }
        Stmt s(*db_, "SELECT rowid FROM message_search WHERE message_search MATCH ?1 ORDER BY rowid DESC");
        s.bind(1, terms.join(QStringLiteral(" AND ")));
        while (out.size() < limit && s.step() == SQLITE_ROW) {
            SearchHit hit;
            if (hitFor(sqlite3_column_int64(s.get(), 0), query, hit))
                out.append(std::move(hit));
        }
        return out;
    }
    // Too short for trigrams: look through the texts, newest first. SQLite
    // (contains_any) looks for each spelling by case of the query in the UTF-8 (no decoding),
    // so only likely messages are read; reply parts are joined before looking,
    // so a match across two batches is still found.
    QStringList spellings{QString()};
    for (uint point : points) {
        const QString c = QString::fromUcs4(reinterpret_cast<const char32_t *>(&point), 1);
        QStringList forms;
        for (const QString &f : {c, c.toLower(), c.toUpper(), c.toCaseFolded()})
            if (!forms.contains(f))
                forms.append(f);
        QStringList next;
        for (const QString &head : std::as_const(spellings))
            for (const QString &f : std::as_const(forms))
                next.append(head + f);
        spellings = next;
    }
    QByteArray args;
    for (qsizetype i = 0; i < spellings.size(); ++i)
        args += ", ?" + QByteArray::number(i + 1);
    Stmt s(*db_, "SELECT m.id FROM messages m WHERE m.state <> 'streaming' AND contains_any(m.text || "
                 "coalesce((SELECT group_concat(p.text, '') FROM (SELECT text FROM message_parts "
                 "WHERE message_id = m.id ORDER BY seq) p), '')" +
                     args + ") ORDER BY m.id DESC");
    for (qsizetype i = 0; i < spellings.size(); ++i)
        s.bindUtf8(int(i + 1), spellings[i].toUtf8());
    while (out.size() < limit && s.step() == SQLITE_ROW) {
        SearchHit hit;
        if (hitFor(sqlite3_column_int64(s.get(), 0), query, hit))
            out.append(std::move(hit));
    }
    return out;
}

} // namespace vesk::store
