#pragma once
// The two lists of the conversation panel as item models: the conversations
// and the search results. They hold exactly the rows they were given; the
// only edit they take is a new title typed into a row, which they pass on
// instead of keeping the conversation themselves.

#include "vesk_gpt_app/widgets/conversation_rows.h"

#include <QAbstractListModel>

namespace vesk {

enum ConversationItemRole {
    IdRole = Qt::UserRole + 1,
    DateTextRole,
    StreamingRole,
    CurrentRole,
    MessageIdRole,
};

class ConversationListModel : public QAbstractListModel {
    Q_OBJECT
public:
    using QAbstractListModel::QAbstractListModel;

    void setRows(const QList<ConversationRow> &rows);
    const QList<ConversationRow> &rows() const { return rows_; }
    const ConversationRow &row(int index) const { return rows_.at(index); }
    // The row of a conversation, -1 when it is not listed.
    int indexOf(qint64 id) const;

    qint64 currentId() const { return current_; }
    void setCurrentId(qint64 id);

    // The title as it is drawn: an empty one reads "untitled".
    static QString shownTitle(const QString &title);

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    bool setData(const QModelIndex &index, const QVariant &value, int role = Qt::EditRole) override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;

Q_SIGNALS:
    // A title typed into a row: trimmed, not empty and not the old one.
    void renamed(qint64 id, const QString &title);

private:
    QList<ConversationRow> rows_;
    qint64 current_ = -1;
};

class SearchResultModel : public QAbstractListModel {
    Q_OBJECT
public:
    using QAbstractListModel::QAbstractListModel;

    void setRows(const QList<SearchResultRow> &rows);
    const QList<SearchResultRow> &rows() const { return rows_; }
    const SearchResultRow &row(int index) const { return rows_.at(index); }

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;

private:
    QList<SearchResultRow> rows_;
};

} // namespace vesk
