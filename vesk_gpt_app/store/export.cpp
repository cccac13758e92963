/*
 * Turns one conversation and its already loaded messages into a Markdown string or JSON bytes,
 * wholly in memory and without touching the store. Both formats keep the order of the list they
 * are given and share one UTC time format. Markdown takes its wording from a set of labels,
 * English by default, while JSON uses fixed keys and leaves the title as it is.
 */
#include "vesk_gpt_app/store/conversation_store.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace vesk::store {

namespace {

// An invalid time becomes an empty string; 12:00 at UTC+3 becomes 09:00:00.000Z.
QString isoTime(const QDateTime &t) { return t.isValid() ? t.toUTC().toString(Qt::ISODateWithMs) : QString(); }

} // namespace

ExportLabels ExportLabels::english()
{
    ExportLabels l;
    l.user = QStringLiteral("User");
    l.assistant = QStringLiteral("Assistant");
    l.untitled = QStringLiteral("Conversation");
    l.notInContext = QStringLiteral("not in context");
    // The slots for complete and streaming stay empty, so their headings carry no state.
    l.states[qsizetype(MessageState::stopped)] = QStringLiteral("stopped");
    l.states[qsizetype(MessageState::interrupted)] = QStringLiteral("interrupted");
    l.states[qsizetype(MessageState::failed)] = QStringLiteral("failed");
    return l;
}

QString exportMarkdown(const ConversationRecord &c, const QList<MessageRecord> &messages)
{
    return exportMarkdown(c, messages, ExportLabels::english());
}

QString exportMarkdown(const ConversationRecord &c, const QList<MessageRecord> &messages, const ExportLabels &labels)
{
    // Line breaks in a title collapse to single spaces, since one would end the heading early; a
    // title of only whitespace counts as empty.
    QString title = c.title.simplified();
    if (title.isEmpty())
        title = labels.untitled;
    QString out = QStringLiteral("# ") + title + QStringLiteral("\n");
    for (const MessageRecord &m : messages) {
        QStringList head{m.role == Role::assistant ? labels.assistant : labels.user, isoTime(m.time)};
        // The enum value is the index, so a sixth state needs a larger array.
        const QString &state = labels.states[qsizetype(m.state)];
        if (!state.isEmpty())
            head.append(state);
        if (!m.inContext)
            head.append(labels.notInContext);
        out += QStringLiteral("\n## ") + head.join(QStringLiteral(" · ")) + QStringLiteral("\n\n");
        // The text is written as it is: replies are Markdown already.
        out += m.text;
        // Without this the blank line before the next heading would be lost.
        if (!m.text.endsWith(QLatin1Char('\n')))
            out += QLatin1Char('\n');
    }
    return out;
}

QByteArray exportJson(const ConversationRecord &c, const QList<MessageRecord> &messages)
{
    QJsonArray list;
    for (const MessageRecord &m : messages) {
        QJsonObject message{
            {QStringLiteral("role"), toString(m.role)},
            {QStringLiteral("text"), m.text},
            {QStringLiteral("time"), isoTime(m.time)},
            {QStringLiteral("state"), toString(m.state)},
            {QStringLiteral("inContext"), m.inContext},
        };
        // Only a cost known for certain; a reply without one is not free.
        if (m.charge)
            message.insert(QStringLiteral("charge"), *m.charge);
        // The array takes a copy, so the charge has to be inserted before this.
        list.append(message);
    }
    const QJsonObject root{
        {QStringLiteral("title"), c.title},
        {QStringLiteral("created"), isoTime(c.created)},
        {QStringLiteral("updated"), isoTime(c.updated)},
        {QStringLiteral("messages"), list},
    };
    return QJsonDocument(root).toJson(QJsonDocument::Indented);
}

} // namespace vesk::store
