#pragma once
// The transactions tab: the account's transactions of the last 30 days as
// the back-end sends them, one compact two-line row each. Rows are read and
// drawn only as they scroll into view, so one odd row costs only itself.

#include <QAbstractListModel>
#include <QDateTime>
#include <QWidget>

#include <nlohmann/json.hpp>

#include <vector>

namespace vesk {

class AsyncView;

// The rows of one answer. A row's texts are made when the view asks for them.
class TransactionListModel : public QAbstractListModel {
    Q_OBJECT
public:
    enum Role {
        DetailRole = Qt::UserRole + 1, // the second line
        ErrorRole,                     // why the row cannot be shown; empty when it can
    };

    explicit TransactionListModel(std::vector<nlohmann::ordered_json> rows, QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;

private:
    std::vector<nlohmann::ordered_json> rows_;
};

class VeskBillingTransactions : public QWidget {
    Q_OBJECT
public:
    explicit VeskBillingTransactions(QWidget *parent = nullptr);

    AsyncView *asyncView() const { return view_; }
    // Computes a new 30-day window ending now and requests it.
    void rebuild();

    // 30 times 24 hours, not 30 calendar days: across a change of daylight
    // saving time the local hour of the start differs from that of the end.
    static constexpr qint64 kWindowSeconds = 30 * 24 * 60 * 60;

protected:
    void showEvent(QShowEvent *event) override;

private:
    AsyncView *view_;
};

} // namespace vesk
