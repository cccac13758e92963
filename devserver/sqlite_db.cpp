/*
 * Turns SQLite's result codes into exceptions and ties its handles to object lifetimes. A
 * Statement is prepared by its constructor, takes its values through the bind methods and is then
 * stepped row by row or run to the end; there is no reset, so each execution takes a new one.
 * Parameters count from 1, columns from 0. A Statement borrows the Database's handle and has to be
 * gone before the Database is closed.
 */
#include "devserver/sqlite_db.h"

#include <sqlite3.h>

#include <stdexcept>

namespace vesk::devserver {
namespace {

[[noreturn]] void fail(sqlite3 *db, const char *what)
{
    throw std::runtime_error(std::string(what) + ": " + sqlite3_errmsg(db));
}

} // namespace

Statement::Statement(sqlite3 *db, std::string_view sql) : db_(db)
{
    if (sqlite3_prepare_v2(db_, sql.data(), int(sql.size()), &stmt_, nullptr) != SQLITE_OK)
        fail(db_, "SQL prepare failed");
}

Statement::~Statement() { sqlite3_finalize(stmt_); }

Statement &Statement::bind(int index, std::string_view text)
{
    // SQLITE_TRANSIENT makes SQLite copy the text at once, so a temporary may be bound.
    if (sqlite3_bind_text(stmt_, index, text.data(), int(text.size()), SQLITE_TRANSIENT) != SQLITE_OK)
        fail(db_, "SQL bind failed");
    return *this;
}

// A plain int has to be cast first: it converts equally well to this type and to double, and the
// call would be ambiguous.
Statement &Statement::bind(int index, std::int64_t value)
{
    if (sqlite3_bind_int64(stmt_, index, value) != SQLITE_OK)
        fail(db_, "SQL bind failed");
    return *this;
}

Statement &Statement::bind(int index, double value)
{
    if (sqlite3_bind_double(stmt_, index, value) != SQLITE_OK)
        fail(db_, "SQL bind failed");
    return *this;
}

Statement &Statement::bindNull(int index)
{
    if (sqlite3_bind_null(stmt_, index) != SQLITE_OK)
        fail(db_, "SQL bind failed");
    return *this;
}

Statement &Statement::bindOptional(int index, const std::optional<std::string> &text)
{
    return text ? bind(index, std::string_view(*text)) : bindNull(index);
}

bool Statement::step()
{
    const int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW)
        return true;
    if (rc == SQLITE_DONE)
        return false;
    fail(db_, "SQL step failed");
}

void Statement::run()
{
    while (step()) {
    }
}

// A NULL comes back as an empty text; optionalText keeps the two apart.
std::string Statement::text(int column) const
{
    const auto *data = sqlite3_column_text(stmt_, column);
    return data ? std::string(reinterpret_cast<const char *>(data), std::size_t(sqlite3_column_bytes(stmt_, column)))
                : std::string();
}

std::optional<std::string> Statement::optionalText(int column) const
{
    if (sqlite3_column_type(stmt_, column) == SQLITE_NULL)
        return std::nullopt;
    return text(column);
}

bool Statement::isNull(int column) const { return sqlite3_column_type(stmt_, column) == SQLITE_NULL; }

std::int64_t Statement::integer(int column) const { return sqlite3_column_int64(stmt_, column); }

double Statement::real(int column) const { return sqlite3_column_double(stmt_, column); }

Database::Database(const std::string &path)
{
    if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                        nullptr) != SQLITE_OK) {
        // A failed open may still leave a handle, which holds the message and has to be closed.
        const std::string message = db_ ? sqlite3_errmsg(db_) : "out of memory";
        sqlite3_close(db_);
        throw std::runtime_error("cannot open the database " + path + ": " + message);
    }
    sqlite3_busy_timeout(db_, 5000);
}

Database::~Database() { sqlite3_close(db_); }

void Database::exec(const char *sql)
{
    char *error = nullptr;
    if (sqlite3_exec(db_, sql, nullptr, nullptr, &error) != SQLITE_OK) {
        const std::string message = error ? error : "unknown error";
        sqlite3_free(error);
        throw std::runtime_error("SQL failed: " + message);
    }
}

std::int64_t Database::changes() const { return sqlite3_changes64(db_); }

// Takes the write lock at the start, so what is read inside cannot be changed by another
// connection before the writes. SQLite refuses a BEGIN inside a transaction, so these do not nest.
Transaction::Transaction(Database &db) : db_(db) { db_.exec("BEGIN IMMEDIATE"); }

Transaction::~Transaction()
{
    if (!done_) {
        // An exception leaving the destructor would end the program, so a failed rollback is
        // dropped.
        try {
            db_.exec("ROLLBACK");
        } catch (...) {
        }
    }
}

void Transaction::commit()
{
    db_.exec("COMMIT");
    // Set only after COMMIT has succeeded; if that throws, the destructor still rolls back.
    done_ = true;
}

} // namespace vesk::devserver
