#pragma once
// Developer-log categories: one line per event, the writer's class name first.
//
// Two of them can carry what must not end up in a system journal: vesk.http
// (requests and, for some clients, redacted bodies) and vesk.chat.content
// (what a person wrote and what the model answered). Both are developer-only:
// on by default in a debug build, off in the delivered one unless logging
// rules (QT_LOGGING_RULES, qtlogging.ini) turn them on. Every other line
// that concerns a conversation says sizes and counts only.

#include <QLoggingCategory>

namespace vesk::log {
Q_DECLARE_LOGGING_CATEGORY(app)         // vesk.app: start-up, routing, screens
Q_DECLARE_LOGGING_CATEGORY(auth)        // vesk.auth
Q_DECLARE_LOGGING_CATEGORY(http)        // vesk.http: developer-only
Q_DECLARE_LOGGING_CATEGORY(chat)        // vesk.chat: the send cycle, sizes and counts
Q_DECLARE_LOGGING_CATEGORY(chatContent) // vesk.chat.content: the texts themselves; developer-only
Q_DECLARE_LOGGING_CATEGORY(l10n)        // vesk.l10n
Q_DECLARE_LOGGING_CATEGORY(ui)          // vesk.ui

// Whether the developer-only categories start switched off, as they do in
// the delivered build. A debug process that must behave as the delivered
// build does here (a test of what it writes) calls
// useDeliveredDefaults() before its first log line: a category takes its
// default when it is first used.
bool deliveredDefaults();
void useDeliveredDefaults();
} // namespace vesk::log
