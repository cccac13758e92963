/*
 * Implements the platform services as thin objects over Qt, QtKeychain and SQLite, and registers
 * them under their channel names. Preferences, paths and package details are answered at once,
 * while the secret store works through coroutines that each wait for a keychain job. The database
 * object holds an open handle between calls: open() comes before execute(), and close() or the
 * destructor releases it.
 */
#include "platform/plugins/plugins.h"

#include "platform/core/log.h"
#include "platform/firebase_auth/firebase_plugin.h"

#include <QCoro/QCoroSignal>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QSettings>
#include <QStandardPaths>
#include <qt6keychain/keychain.h>
#include <sqlite3.h>

namespace vesk::plugins {

PreferencesStore::PreferencesStore(QObject *parent) : QObject(parent) {}

QVariant PreferencesStore::value(const QString &key, const QVariant &fallback) const
{
    // A fresh QSettings finds its store by the organisation and application names, so these must
    // be set before the first call.
    return QSettings().value(key, fallback);
}

void PreferencesStore::setValue(const QString &key, const QVariant &value) { QSettings().setValue(key, value); }
void PreferencesStore::remove(const QString &key) { QSettings().remove(key); }

UrlOpener::UrlOpener(QObject *parent) : QObject(parent) {}

bool UrlOpener::open(const QUrl &url)
{
    const QString scheme = url.scheme().toLower();
    const bool web = scheme == QLatin1String("https") || scheme == QLatin1String("http");
    // The scheme is checked before the handler is asked, so a replacement sees only http, https
    // and mailto; a "file:" URL returns false without reaching it.
    if (!url.isValid() || (!web && scheme != QLatin1String("mailto")))
        return false;
    if (handler_)
        return handler_(url);
    return QDesktopServices::openUrl(url);
}

SecureStorage::SecureStorage(QString service, QObject *parent) : QObject(parent), service_(std::move(service)) {}

QCoro::Task<std::optional<QString>> SecureStorage::read(const QString &key)
{
    auto *job = new QKeychain::ReadPasswordJob(service_);
    // The job would otherwise delete itself after finishing, yet its error and text are read after
    // the wait. deleteLater() frees it only once control is back in the event loop, so those reads
    // are still valid.
    job->setAutoDelete(false);
    job->setKey(key);
    job->start();
    co_await qCoro(job, &QKeychain::Job::finished);
    job->deleteLater();
    // A missing entry and a store that failed look the same to the caller.
    if (job->error() != QKeychain::NoError)
        co_return std::nullopt;
    co_return job->textData();
}

QCoro::Task<bool> SecureStorage::write(const QString &key, const QString &value)
{
    auto *job = new QKeychain::WritePasswordJob(service_);
    job->setAutoDelete(false);
    job->setKey(key);
    job->setTextData(value);
    job->start();
    co_await qCoro(job, &QKeychain::Job::finished);
    job->deleteLater();
    co_return job->error() == QKeychain::NoError;
}

QCoro::Task<> SecureStorage::remove(const QString &key)
{
    auto *job = new QKeychain::DeletePasswordJob(service_);
    job->setAutoDelete(false);
    job->setKey(key);
    job->start();
    co_await qCoro(job, &QKeychain::Job::finished);
    job->deleteLater();
}

QString PackageInfo::appName() const { return QCoreApplication::applicationName(); }
QString PackageInfo::version() const { return QCoreApplication::applicationVersion(); }

QString PathProvider::applicationSupport() const
{
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
}
QString PathProvider::temporary() const { return QDir::tempPath(); }

SqliteDatabase::~SqliteDatabase() { close(); }

bool SqliteDatabase::open(const QString &name)
{
    // The previous database is closed even when the name is then refused. "notes.db" passes;
    // "../notes.db" fails on its slash and ".notes" on its leading dot.
    close();
    if (name.isEmpty() || name.contains(QLatin1Char('/')) || name.contains(QLatin1Char('\\')) || name.startsWith(QLatin1Char('.')))
        return false;
    const QString dir = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    QDir().mkpath(dir);
    return sqlite3_open(QDir(dir).filePath(name).toUtf8().constData(), &db_) == SQLITE_OK;
}

bool SqliteDatabase::execute(const QString &sql, const QStringList &params)
{
    if (!db_)
        return false;
    sqlite3_stmt *stmt = nullptr;
    // With no tail pointer, only the first statement in sql is compiled; text after it is ignored.
    if (sqlite3_prepare_v2(db_, sql.toUtf8().constData(), -1, &stmt, nullptr) != SQLITE_OK)
        return false;
    for (int i = 0; i < params.size(); ++i) {
        const QByteArray text = params[i].toUtf8();
        // SQLite numbers parameters from 1. SQLITE_TRANSIENT makes it copy the bytes, since text
        // dies at the end of each pass.
        sqlite3_bind_text(stmt, i + 1, text.constData(), int(text.size()), SQLITE_TRANSIENT);
    }
    int rc;
    // Rows are stepped over and dropped, so a query reports only whether it ran to its end.
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
    }
    sqlite3_finalize(stmt);
    return rc == SQLITE_DONE;
}

void SqliteDatabase::close()
{
    if (db_)
        sqlite3_close(db_);
    // Cleared so that a second close(), such as the destructor's, does nothing.
    db_ = nullptr;
}

} // namespace vesk::plugins

namespace vesk {

void registerNativePlugins(host::PluginRegistry &registry)
{
    using namespace plugins;
    // The order is fixed: the sign-in service before its core, then the rest.
    registerFirebaseAuthPlugin(registry.registrarFor(QStringLiteral("FirebaseAuthPlugin")));
    registerFirebaseCorePlugin(registry.registrarFor(QStringLiteral("FirebaseCorePlugin")));
    // Entries in the secret store are filed under the service name "vesk"; under another name,
    // secrets saved earlier would not be found.
    registry.registrarFor(QStringLiteral("SecureStoragePlugin"))
        .addChannel(QString::fromLatin1(kSecureStorageChannel), new SecureStorage(QStringLiteral("vesk")));
    registry.registrarFor(QStringLiteral("PackageInfoPlugin"))
        .addChannel(QString::fromLatin1(kPackageInfoChannel), new PackageInfo);
    registry.registrarFor(QStringLiteral("PathProviderPlugin"))
        .addChannel(QString::fromLatin1(kPathsChannel), new PathProvider);
    registry.registrarFor(QStringLiteral("PreferencesPlugin"))
        .addChannel(QString::fromLatin1(kPreferencesChannel), new PreferencesStore);
    registry.registrarFor(QStringLiteral("SqlitePlugin"))
        .addChannel(QString::fromLatin1(kSqliteChannel), new SqliteDatabase);
    registry.registrarFor(QStringLiteral("UrlLauncherPlugin"))
        .addChannel(QString::fromLatin1(kUrlOpenerChannel), new UrlOpener);
}

} // namespace vesk
