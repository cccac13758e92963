// Linked into every test program: Qt's standard locations point into a test
// folder (below the throw-away home run_isolated.sh gives each test), never
// at the developer's own.

#include <QCoreApplication>
#include <QStandardPaths>

namespace {
void useTestPaths() { QStandardPaths::setTestModeEnabled(true); }
} // namespace

Q_COREAPP_STARTUP_FUNCTION(useTestPaths)
