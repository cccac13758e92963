#pragma once
// Helpers of the conversation store tests: a private folder per test, raw
// access to the database file beside the store, and the v1 fixture.

#include "vesk_gpt_app/store/conversation_store.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <ostream>
#include <string>

QT_BEGIN_NAMESPACE
inline void PrintTo(const QString &s, std::ostream *os) { *os << '"' << s.toStdString() << '"'; }
inline void PrintTo(const QByteArray &b, std::ostream *os) { *os << '"' << b.toStdString() << '"'; }
QT_END_NAMESPACE

namespace vesk::store::testing {

// A second, plain connection to a database file, for what only the file can tell.
class RawDb {
public:
    explicit RawDb(const QString &path, bool readOnly = false)
    {
        const int flags = readOnly ? SQLITE_OPEN_READONLY : (SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
        if (sqlite3_open_v2(QFile::encodeName(path).constData(), &db_, flags, nullptr) != SQLITE_OK)
            ADD_FAILURE() << "cannot open " << path.toStdString();
    }
    ~RawDb() { sqlite3_close_v2(db_); }
    RawDb(const RawDb &) = delete;
    RawDb &operator=(const RawDb &) = delete;

    void exec(const QByteArray &sql)
    {
        char *err = nullptr;
        if (sqlite3_exec(db_, sql.constData(), nullptr, nullptr, &err) != SQLITE_OK)
            ADD_FAILURE() << "sql failed: " << (err ? err : "?");
        sqlite3_free(err);
    }
    // The first column of every row, as text.
    QStringList column(const char *sql)
    {
        QStringList out;
        sqlite3_stmt *s = nullptr;
        if (sqlite3_prepare_v2(db_, sql, -1, &s, nullptr) != SQLITE_OK) {
            ADD_FAILURE() << "prepare failed: " << sqlite3_errmsg(db_);
            return out;
        }
        while (sqlite3_step(s) == SQLITE_ROW)
            out.append(QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(s, 0)),
                                         sqlite3_column_bytes(s, 0)));
        sqlite3_finalize(s);
        return out;
    }
    QString value(const char *sql)
    {
        const QStringList c = column(sql);
        return c.isEmpty() ? QString() : c.front();
    }

private:
    sqlite3 *db_ = nullptr;
};

inline QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

inline QString fixturePath(const char *name)
{
    return QString::fromLocal8Bit(qgetenv("VESK_FIXTURES_DIR")) + QLatin1Char('/') + QLatin1String(name);
}

// The path the account's database takes in `folder`, with no file there yet.
inline QString freshDatabasePath(const QString &folder, const QString &account)
{
    ConversationStore::open(folder, account); // makes the folder key
    EXPECT_TRUE(ConversationStore::removeAccountFiles(folder, account));
    return ConversationStore::databasePath(folder, account);
}

// Writes the first release's database (the checked-in SQL) as the account's file.
inline QString writeV1Fixture(const QString &folder, const QString &account)
{
    const QString path = freshDatabasePath(folder, account);
    RawDb raw(path);
    raw.exec(readAll(fixturePath("store_v1.sql")));
    return path;
}

inline std::unique_ptr<ConversationStore> openOk(const QString &folder, const QString &account)
{
    auto opened = ConversationStore::open(folder, account);
    EXPECT_EQ(opened.status, ConversationStore::OpenStatus::ok) << opened.detail.toStdString();
    return std::move(opened.store);
}

} // namespace vesk::store::testing
