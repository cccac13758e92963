#pragma once
// The native halves of the platform services. Each is a channel object the
// App looks up in the plug-in registry by name.

#include "platform/host/host.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QUrl>
#include <QVariant>
#include <functional>
#include <optional>

struct sqlite3;

namespace vesk::plugins {

inline constexpr const char *kPreferencesChannel = "vesk.preferences";
inline constexpr const char *kUrlOpenerChannel = "vesk.url_launcher";
inline constexpr const char *kSecureStorageChannel = "vesk.secure_storage";
inline constexpr const char *kPackageInfoChannel = "vesk.package_info";
inline constexpr const char *kPathsChannel = "vesk.path_provider";
inline constexpr const char *kSqliteChannel = "vesk.sqlite";

class PreferencesStore : public QObject {
    Q_OBJECT
public:
    explicit PreferencesStore(QObject *parent = nullptr);
    QVariant value(const QString &key, const QVariant &fallback = {}) const;
    void setValue(const QString &key, const QVariant &value);
    void remove(const QString &key);
};

class UrlOpener : public QObject {
    Q_OBJECT
public:
    using Handler = std::function<bool(const QUrl &)>;
    explicit UrlOpener(QObject *parent = nullptr);
    // Opens an http(s) URL in the system browser, or a mailto URL in the mail
    // program; false when it could not. Other schemes are refused, so no
    // outside text can start a local program.
    bool open(const QUrl &url);
    // Tests and headless runs replace the system browser.
    void setHandler(Handler handler) { handler_ = std::move(handler); }

private:
    Handler handler_;
};

// The OS secret store (Secret Service / Keychain) through QtKeychain.
class SecureStorage : public QObject {
    Q_OBJECT
public:
    explicit SecureStorage(QString service, QObject *parent = nullptr);
    QCoro::Task<std::optional<QString>> read(const QString &key);
    // False when no secret store is available; the value is then not kept.
    QCoro::Task<bool> write(const QString &key, const QString &value);
    QCoro::Task<> remove(const QString &key);

private:
    QString service_;
};

class PackageInfo : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    QString appName() const;
    QString version() const;
};

class PathProvider : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    QString applicationSupport() const;
    QString temporary() const;
};

class SqliteDatabase : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    ~SqliteDatabase() override;
    // Opens (or creates) a database under the application's data folder; the
    // name is a plain file name, never a path.
    bool open(const QString &name);
    // Runs one statement with bound text parameters; false on failure.
    bool execute(const QString &sql, const QStringList &params = {});
    void close();

private:
    sqlite3 *db_ = nullptr;
};

} // namespace vesk::plugins

namespace vesk {
// Registers the native plug-ins, in their fixed order, into the registry.
void registerNativePlugins(host::PluginRegistry &registry);
} // namespace vesk
