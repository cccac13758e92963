#include "platform/core/log.h"

namespace vesk::log {
Q_LOGGING_CATEGORY(app, "vesk.app")
Q_LOGGING_CATEGORY(auth, "vesk.auth")
#ifdef QT_DEBUG
Q_LOGGING_CATEGORY(http, "vesk.http", QtDebugMsg)
#else
// The delivered build writes nothing for HTTP unless QT_LOGGING_RULES asks.
Q_LOGGING_CATEGORY(http, "vesk.http", QtCriticalMsg)
#endif
Q_LOGGING_CATEGORY(chat, "vesk.chat")
Q_LOGGING_CATEGORY(l10n, "vesk.l10n")
Q_LOGGING_CATEGORY(ui, "vesk.ui")
} // namespace vesk::log
