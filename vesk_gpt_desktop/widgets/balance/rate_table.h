#pragma once
// The models of one rate plan with their prices: five columns of equal width
// under an underlined header row, one row per model in the plan's order.

#include "vesk_gpt_desktop/api/rate_plan.h"

#include <QWidget>

namespace vesk {

class FadingLabel;

class RateTableWidget : public QWidget {
    Q_OBJECT
public:
    explicit RateTableWidget(ApiRatePlan rate, QWidget *parent = nullptr);

    const ApiRatePlan &rate() const { return rate_; }
    // The text of a cell; row 0 is the header.
    QString cellText(int row, int column) const;
    int rowCount() const;

    static constexpr int kColumns = 5;
    static constexpr int kHeaderLines = 3;
    static constexpr int kCellLines = 5;

private:
    ApiRatePlan rate_;
    QList<FadingLabel *> cells_; // row-major, header first
};

} // namespace vesk
