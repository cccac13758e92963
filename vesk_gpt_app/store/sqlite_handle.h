#pragma once
// A thin owner of one SQLite connection for the store: cached prepared
// statements, bound parameters only, and write failures turned into
// StoreError. Internal to the store.

#include "vesk_gpt_app/store/conversation_store.h"

#include <QByteArray>
#include <QString>

#include <cstring>
#include <optional>
#include <string>
#include <unordered_map>

struct sqlite3_stmt;

namespace vesk::store {

class SqliteHandle {
public:
    explicit SqliteHandle(sqlite3 *db) : db_(db) {}
    ~SqliteHandle();
    SqliteHandle(const SqliteHandle &) = delete;
    SqliteHandle &operator=(const SqliteHandle &) = delete;

    sqlite3 *get() const { return db_; }
    sqlite3 *release();
    // Runs statements without parameters (schema, pragmas); returns the result code.
    int exec(const char *sql);

private:
    friend class Stmt;
    struct Cached {
        sqlite3_stmt *stmt = nullptr;
        bool busy = false;
    };
    sqlite3 *db_;
    // Node based, so a held entry stays put while others are added.
    std::unordered_map<std::string, Cached> cache_;
};

[[noreturn]] void throwStoreError(sqlite3 *db, int rc, const char *what);

class Stmt {
public:
    Stmt(SqliteHandle &db, const QByteArray &sql);
    Stmt(SqliteHandle &db, const char *sql) : Stmt(db, QByteArray::fromRawData(sql, qsizetype(strlen(sql)))) {}
    ~Stmt();
    Stmt(const Stmt &) = delete;
    Stmt &operator=(const Stmt &) = delete;

    sqlite3_stmt *get() const { return stmt_; }
    bool valid() const { return stmt_ != nullptr; }
    void bind(int index, qint64 value);
    void bind(int index, const QString &text);
    void bindUtf8(int index, const QByteArray &utf8);
    void bindBlob(int index, const QByteArray &bytes);
    // NULL when there is no value.
    void bindReal(int index, std::optional<double> value);
    void bindStatic(int index, const char *text);
    // One step; SQLITE_ROW, SQLITE_DONE or an error code. Reads that fail
    // simply end early.
    int step();
    // Steps a write to its end; anything but done throws StoreError.
    void run(const char *what);

private:
    SqliteHandle &db_;
    sqlite3_stmt *stmt_ = nullptr;
    SqliteHandle::Cached *cached_ = nullptr;
    int prepareRc_ = 0;
};

// BEGIN IMMEDIATE .. COMMIT; rolled back unless committed.
class Transaction {
public:
    explicit Transaction(SqliteHandle &db);
    ~Transaction();
    Transaction(const Transaction &) = delete;
    Transaction &operator=(const Transaction &) = delete;
    void commit();

private:
    SqliteHandle &db_;
    bool open_ = false;
};

} // namespace vesk::store
