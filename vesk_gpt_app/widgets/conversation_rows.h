#pragma once
// What the conversation list shows, as plain data: the owner of the kept
// conversations fills these in and the panel only draws them.

#include <QDateTime>
#include <QList>
#include <QString>
#include <QtGlobal>

#include <optional>
#include <utility>

namespace vesk {

struct ConversationRow {
    qint64 id = 0;
    QString title;
    QDateTime updated;
    bool streaming = false; // a reply is arriving in it right now
    // What its replies are known to have cost, in roubles; none while no
    // reply's cost is known.
    std::optional<double> spent;
};

struct SearchResultRow {
    qint64 conversationId = 0;
    qint64 messageId = 0;
    QString conversationTitle;
    QString fragment;                      // the part of the message around the matches
    QList<std::pair<int, int>> highlights; // [start, start + length) in fragment, UTF-16 units
};

enum class ExportFormat { markdown, json };

// The line that tells what a conversation's replies are known to have cost.
QString conversationSpentText(double roubles);

// When a conversation last changed, as the list shows it: the time for
// today, "yesterday", else the date in the system's conventions.
QString conversationDateText(const QDateTime &updated, const QDateTime &now = QDateTime::currentDateTime());

// The highlights of a fragment made safe to draw: inside the fragment, not
// empty, sorted and merged where they touch or overlap. Whatever the store
// hands over, drawing never reads past the text.
QList<std::pair<int, int>> normalizedHighlights(const QList<std::pair<int, int>> &highlights, qsizetype length);

} // namespace vesk
