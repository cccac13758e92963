/*
 * Holds the rows of the two lists and answers the views' questions about them by role. New
 * conversation rows are compared with the old ones first: the same ids in the same order lead to
 * updates of single rows, anything else to a full reset. A typed title is written into its row and
 * announced with renamed(). Search results are always reset, and their highlights are put in order
 * on the way in. The free functions make the cost and date texts and tidy the highlight ranges.
 */
#include "vesk_gpt_app/widgets/conversation_models.h"

#include "platform/localization/catalogue.h"
#include "vesk_app_utils/core/date_text.h"
#include "vesk_app_utils/core/number_text.h"

#include <algorithm>

namespace vesk {
namespace {

// A title longer than this is cut when typed; the list fades it long before.
constexpr int kMaxTitleLength = 200;

} // namespace

QString conversationSpentText(double roubles)
{
    return t(QStringLiteral("conversations.spent")).arg(moneyText(roubles));
}

// Gives the time for today, a word for yesterday and the date for anything else, future days
// included. The calendar day decides, not the hours passed: something updated at 23:50 reads as
// yesterday at 00:10. An invalid date gives an empty text.
QString conversationDateText(const QDateTime &updated, const QDateTime &now)
{
    if (!updated.isValid())
        return {};
    // Days are the person's days: both sides in local time.
    const QDateTime local = updated.toLocalTime();
    const QDate today = now.toLocalTime().date();
    if (local.date() == today)
        return local.time().toString(QStringLiteral("HH:mm"));
    if (local.date() == today.addDays(-1))
        return t(QStringLiteral("conversations.yesterday"));
    return dateText(local.date());
}

// Takes (start, size) pairs in any order and returns them sorted, inside the text and neither
// overlapping nor touching. With length 10, (2,3), (4,4) and (8,5) become the ranges 2-5, 4-8 and
// 8-10, which merge into 2-10 and come back as (2,8).
QList<std::pair<int, int>> normalizedHighlights(const QList<std::pair<int, int>> &highlights, qsizetype length)
{
    QList<std::pair<int, int>> ranges; // [start, end)
    for (const auto &[start, size] : highlights) {
        const qint64 from = std::clamp<qint64>(start, 0, length);
        // Added in 64 bits, so a large start plus a large size cannot overflow an int before the
        // clamp.
        const qint64 to = std::clamp<qint64>(qint64(start) + qint64(size), 0, length);
        if (to > from)
            ranges.append({int(from), int(to)});
    }
    // Sorted by start, each range needs comparing only with the last merged one.
    std::sort(ranges.begin(), ranges.end());
    QList<std::pair<int, int>> merged;
    for (const auto &range : ranges) {
        if (!merged.isEmpty() && range.first <= merged.last().second)
            merged.last().second = std::max(merged.last().second, range.second);
        else
            merged.append(range);
    }
    // The second number turns from an end back into a size.
    for (auto &range : merged)
        range.second -= range.first;
    return merged;
}

void ConversationListModel::setRows(const QList<ConversationRow> &rows)
{
    // The form of std::equal with four iterators also compares the lengths, so the loop below can
    // index both lists alike.
    const bool sameOrder = std::equal(rows.begin(), rows.end(), rows_.begin(), rows_.end(),
                                      [](const ConversationRow &a, const ConversationRow &b) { return a.id == b.id; });
    if (!sameOrder) {
        // A reset makes views drop their current index and any open editor, which is why it is
        // kept for changes in the order or set of rows.
        beginResetModel();
        rows_ = rows;
        endResetModel();
        return;
    }
    // The same conversations in the same order (a reply streaming in one of
    // them): only the rows that changed are drawn again, and an open title
    // editor stays where it is.
    for (int i = 0; i < rows.size(); ++i) {
        const ConversationRow &now = rows[i];
        ConversationRow &was = rows_[i];
        // A field missing from this comparison would be neither stored nor redrawn when it alone
        // changes.
        if (now.title == was.title && now.updated == was.updated && now.streaming == was.streaming &&
            now.spent == was.spent)
            continue;
        was = now;
        Q_EMIT dataChanged(index(i), index(i));
    }
}

int ConversationListModel::indexOf(qint64 id) const
{
    for (int i = 0; i < rows_.size(); ++i) {
        if (rows_[i].id == id)
            return i;
    }
    return -1;
}

void ConversationListModel::setCurrentId(qint64 id)
{
    if (current_ == id)
        return;
    // Both the old and the new row are redrawn, since the mark leaves one and reaches the other.
    // Either may be -1 when its conversation is not listed.
    const int before = indexOf(current_);
    current_ = id;
    for (const int row : {before, indexOf(id)}) {
        if (row >= 0)
            Q_EMIT dataChanged(index(row), index(row), {CurrentRole, Qt::AccessibleTextRole});
    }
}

QString ConversationListModel::shownTitle(const QString &title)
{
    const QString simplified = title.simplified();
    return simplified.isEmpty() ? t(QStringLiteral("conversations.untitled")) : simplified;
}

int ConversationListModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(rows_.size());
}

QVariant ConversationListModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= rows_.size())
        return {};
    const ConversationRow &row = rows_.at(index.row());
    switch (role) {
    case Qt::DisplayRole:
        return shownTitle(row.title);
    // The stored title, not the shown one, so an untitled conversation opens an empty editor
    // instead of one holding the placeholder text.
    case Qt::EditRole:
        return row.title;
    case Qt::ToolTipRole:
        if (row.spent)
            return shownTitle(row.title) + QLatin1Char('\n') + conversationSpentText(*row.spent);
        return shownTitle(row.title);
    case Qt::AccessibleTextRole: {
        QStringList parts{shownTitle(row.title)};
        if (const QString date = conversationDateText(row.updated); !date.isEmpty())
            parts.append(date);
        if (row.streaming)
            parts.append(t(QStringLiteral("conversations.streaming")));
        if (row.spent)
            parts.append(conversationSpentText(*row.spent));
        if (row.id == current_)
            parts.append(t(QStringLiteral("conversations.current")));
        return parts.join(QStringLiteral(", "));
    }
    case IdRole:
        return row.id;
    case DateTextRole:
        return conversationDateText(row.updated);
    case StreamingRole:
        return row.streaming;
    case CurrentRole:
        return row.id == current_;
    default:
        return {};
    }
}

bool ConversationListModel::setData(const QModelIndex &index, const QVariant &value, int role)
{
    if (role != Qt::EditRole || !index.isValid() || index.row() >= rows_.size())
        return false;
    // Runs of white space become single spaces before the cut. An empty or unchanged title is then
    // refused without a signal.
    const QString title = value.toString().simplified().left(kMaxTitleLength);
    ConversationRow &row = rows_[index.row()];
    if (title.isEmpty() || title == row.title)
        return false;
    // Shown at once; the owner confirms it with its next list.
    row.title = title;
    Q_EMIT dataChanged(index, index);
    Q_EMIT renamed(row.id, title);
    return true;
}

Qt::ItemFlags ConversationListModel::flags(const QModelIndex &index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsEditable;
}

void SearchResultModel::setRows(const QList<SearchResultRow> &rows)
{
    beginResetModel();
    rows_ = rows;
    // Each fragment's own length is the limit, so no stored highlight reaches past its text.
    for (SearchResultRow &row : rows_)
        row.highlights = normalizedHighlights(row.highlights, row.fragment.size());
    endResetModel();
}

int SearchResultModel::rowCount(const QModelIndex &parent) const { return parent.isValid() ? 0 : int(rows_.size()); }

QVariant SearchResultModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= rows_.size())
        return {};
    const SearchResultRow &row = rows_.at(index.row());
    switch (role) {
    case Qt::DisplayRole:
        return row.fragment;
    case Qt::AccessibleTextRole:
        return ConversationListModel::shownTitle(row.conversationTitle) + QStringLiteral(": ") + row.fragment;
    case IdRole:
        return row.conversationId;
    case MessageIdRole:
        return row.messageId;
    default:
        return {};
    }
}

} // namespace vesk
