// Running the tests never touches the developer's own settings, data or
// keyring: every test program gets a throw-away home, XDG folders and no
// session bus, and Qt's standard paths are in test mode.

#include "vesk_app_utils/core/app_config.h"

#include <QDir>
#include <QStandardPaths>
#include <QtDBus/QDBusConnection>
#include <gtest/gtest.h>

namespace vesk {
namespace {

TEST(TestIsolation, EveryFolderAProgramWritesToIsItsOwnThrowAwayOne)
{
    const QString scratch = qEnvironmentVariable("VESK_TEST_SCRATCH");
    ASSERT_FALSE(scratch.isEmpty()) << "not started through run_isolated.sh";
    EXPECT_TRUE(QStandardPaths::isTestModeEnabled());
    EXPECT_TRUE(QDir::homePath().startsWith(scratch)) << QDir::homePath().toStdString();
    for (const auto location : {QStandardPaths::GenericConfigLocation, QStandardPaths::AppConfigLocation,
                                QStandardPaths::AppDataLocation, QStandardPaths::GenericDataLocation,
                                QStandardPaths::CacheLocation, QStandardPaths::AppLocalDataLocation}) {
        const QString path = QStandardPaths::writableLocation(location);
        EXPECT_TRUE(path.startsWith(scratch)) << int(location) << ": " << path.toStdString();
    }
    // The settings file the app would read when VESK_CONFIG is not set.
    EXPECT_TRUE(AppConfig::defaultPath().startsWith(scratch)) << AppConfig::defaultPath().toStdString();
    // No session bus, so no secret store: a test cannot reach the developer's keyring.
    EXPECT_FALSE(QDBusConnection::sessionBus().isConnected());
}

} // namespace
} // namespace vesk
