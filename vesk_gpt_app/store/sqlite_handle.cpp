/*
 * Wraps one SQLite connection so that SQL text is prepared once and reused, and failed writes
 * surface as StoreError. A Stmt borrows its prepared statement from the handle's cache, is bound
 * and stepped, and gives it back reset when it goes out of scope, so it must end before its handle
 * does. Transaction brackets writes on the same connection and undoes them unless commit succeeds.
 */
#include "vesk_gpt_app/store/sqlite_handle.h"

#include <sqlite3.h>

#include <cstring>

namespace vesk::store {

SqliteHandle::~SqliteHandle()
{
    for (const auto &[sql, c] : cache_)
        sqlite3_finalize(c.stmt);
    if (db_)
        sqlite3_close_v2(db_);
}

// Hands the open connection to the caller, who must then close it; the destructor finds null and
// an empty cache, so nothing is finalized or closed twice.
sqlite3 *SqliteHandle::release()
{
    for (const auto &[sql, c] : cache_)
        sqlite3_finalize(c.stmt);
    cache_.clear();
    return std::exchange(db_, nullptr);
}

int SqliteHandle::exec(const char *sql) { return sqlite3_exec(db_, sql, nullptr, nullptr, nullptr); }

void throwStoreError(sqlite3 *db, int rc, const char *what)
{
    StoreError::Kind kind = StoreError::Kind::other;
    // Extended codes carry the primary one in the low byte: SQLITE_IOERR_WRITE is 778, and 778 &
    // 0xff gives 10, SQLITE_IOERR.
    switch (rc & 0xff) {
    case SQLITE_FULL:
        kind = StoreError::Kind::full;
        break;
    case SQLITE_READONLY:
    case SQLITE_CANTOPEN:
    case SQLITE_PERM:
    case SQLITE_AUTH:
        kind = StoreError::Kind::readOnly;
        break;
    case SQLITE_IOERR:
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
        kind = StoreError::Kind::io;
        break;
    default:
        break;
    }
    // The engine's message names the failure, never the data being written.
    std::string text = std::string(what) + ": " + sqlite3_errstr(rc);
    // Added only while the connection's last result is still this one; after a later call, such as
    // the ROLLBACK in commit, the message would describe something else.
    if (db && sqlite3_errcode(db) == rc)
        text += std::string(" (") + sqlite3_errmsg(db) + ")";
    throw StoreError(kind, text);
}

Stmt::Stmt(SqliteHandle &db, const QByteArray &sql) : db_(db)
{
    auto [it, inserted] = db.cache_.try_emplace(std::string(sql.constData(), size_t(sql.size())));
    if (!inserted && !it->second.busy) {
        stmt_ = it->second.stmt;
    } else {
        // A statement already held further up the stack gets a private copy.
        prepareRc_ = sqlite3_prepare_v3(db.db_, sql.constData(), int(sql.size()),
                                        inserted ? SQLITE_PREPARE_PERSISTENT : 0, &stmt_, nullptr);
        if (prepareRc_ != SQLITE_OK) {
            sqlite3_finalize(stmt_);
            stmt_ = nullptr;
            // Dropped so that the next use prepares again instead of finding an entry without a
            // statement.
            if (inserted)
                db.cache_.erase(it);
            return;
        }
        // cached_ stays null for a private copy, which tells the destructor to finalize it.
        if (!inserted)
            return;
        it->second.stmt = stmt_;
    }
    it->second.busy = true;
    cached_ = &it->second;
}

Stmt::~Stmt()
{
    if (!stmt_)
        return;
    if (cached_) {
        sqlite3_reset(stmt_);
        sqlite3_clear_bindings(stmt_);
        cached_->busy = false;
    } else {
        sqlite3_finalize(stmt_);
    }
}

void Stmt::bind(int index, qint64 value)
{
    if (stmt_)
        sqlite3_bind_int64(stmt_, index, value);
}

void Stmt::bind(int index, const QString &text)
{
    // The length is in bytes, so 5 UTF-16 units give 10; SQLITE_TRANSIENT has SQLite copy them, so
    // the string may go before the step.
    if (stmt_)
        sqlite3_bind_text16(stmt_, index, text.utf16(), int(text.size() * 2), SQLITE_TRANSIENT);
}

void Stmt::bindUtf8(int index, const QByteArray &utf8)
{
    if (stmt_)
        sqlite3_bind_text(stmt_, index, utf8.constData(), int(utf8.size()), SQLITE_TRANSIENT);
}

void Stmt::bindReal(int index, std::optional<double> value)
{
    if (!stmt_)
        return;
    if (value)
        sqlite3_bind_double(stmt_, index, *value);
    else
        sqlite3_bind_null(stmt_, index);
}

void Stmt::bindBlob(int index, const QByteArray &bytes)
{
    if (stmt_)
        sqlite3_bind_blob(stmt_, index, bytes.isNull() ? "" : bytes.constData(), int(bytes.size()), SQLITE_TRANSIENT);
}

void Stmt::bindStatic(int index, const char *text)
{
    if (stmt_)
        sqlite3_bind_text(stmt_, index, text, -1, SQLITE_STATIC);
}

int Stmt::step() { return stmt_ ? sqlite3_step(stmt_) : (prepareRc_ ? prepareRc_ : SQLITE_MISUSE); }

void Stmt::run(const char *what)
{
    const int rc = step();
    if (rc != SQLITE_DONE && rc != SQLITE_ROW)
        throwStoreError(db_.get(), rc, what);
}

Transaction::Transaction(SqliteHandle &db) : db_(db)
{
    const int rc = db.exec("BEGIN IMMEDIATE");
    if (rc != SQLITE_OK)
        throwStoreError(db.get(), rc, "begin a write");
    open_ = true;
}

Transaction::~Transaction()
{
    // SQLite may have rolled back by itself, on a full disk for instance; autocommit is then on
    // again and there is nothing left to undo.
    if (open_ && !sqlite3_get_autocommit(db_.get()))
        db_.exec("ROLLBACK");
}

void Transaction::commit()
{
    const int rc = db_.exec("COMMIT");
    if (rc != SQLITE_OK) {
        if (!sqlite3_get_autocommit(db_.get()))
            db_.exec("ROLLBACK");
        open_ = false;
        throwStoreError(db_.get(), rc, "save");
    }
    open_ = false;
}

} // namespace vesk::store
