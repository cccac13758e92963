#pragma once
// Developer-log categories: one line per event, the writer's class name first.

#include <QLoggingCategory>

namespace vesk::log {
Q_DECLARE_LOGGING_CATEGORY(app)        // vesk.app: start-up, routing, screens
Q_DECLARE_LOGGING_CATEGORY(auth)       // vesk.auth
Q_DECLARE_LOGGING_CATEGORY(http)       // vesk.http: off unless a debug build or QT_LOGGING_RULES
Q_DECLARE_LOGGING_CATEGORY(chat)       // vesk.chat
Q_DECLARE_LOGGING_CATEGORY(l10n)       // vesk.l10n
Q_DECLARE_LOGGING_CATEGORY(ui)         // vesk.ui
} // namespace vesk::log
