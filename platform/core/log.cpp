#include "platform/core/log.h"

#include <atomic>

namespace vesk::log {
namespace {

#ifdef QT_DEBUG
std::atomic<bool> delivered{false};
#else
std::atomic<bool> delivered{true};
#endif

// The one place that says what a developer-only category writes when no rule
// names it: everything in a debug build; in the delivered build nothing below
// critical, which none of their lines is.
QtMsgType developerOnly() { return delivered ? QtCriticalMsg : QtDebugMsg; }

} // namespace

bool deliveredDefaults() { return delivered; }
void useDeliveredDefaults() { delivered = true; }

Q_LOGGING_CATEGORY(app, "vesk.app")
Q_LOGGING_CATEGORY(auth, "vesk.auth")
Q_LOGGING_CATEGORY(http, "vesk.http", developerOnly())
Q_LOGGING_CATEGORY(chat, "vesk.chat")
Q_LOGGING_CATEGORY(chatContent, "vesk.chat.content", developerOnly())
Q_LOGGING_CATEGORY(l10n, "vesk.l10n")
Q_LOGGING_CATEGORY(ui, "vesk.ui")
} // namespace vesk::log
