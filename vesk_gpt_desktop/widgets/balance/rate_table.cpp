/*
 * Lays out the prices of a plan's models as a grid with a header row, a drawn rule and one row per
 * model. The constructor does the work: it creates the labels, records them in cells_ row by row,
 * and then derives the widget's minimum width from the longest words in them. rowCount and
 * cellText read that list afterwards, so they rely on its order and on full rows of five.
 */
#include "vesk_gpt_desktop/widgets/balance/rate_table.h"

#include "platform/localization/catalogue.h"
#include "platform/widgets/fading_label.h"
#include "platform/widgets/metrics.h"
#include "platform/widgets/widget_colors.h"
#include "vesk_app_utils/core/number_text.h"
#include "vesk_app_utils/ui/utils/typography.h"

#include <QFontMetrics>
#include <QFrame>
#include <QGridLayout>
#include <QRegularExpression>
#include <QVBoxLayout>

#include <algorithm>

namespace vesk {
namespace {

constexpr int kHeaderPadding = 10;
constexpr int kCellPadding = 5;
constexpr int kUnderline = 2;
// A column is never narrower than its longest word (up to this width), so a
// narrow window scrolls the table sideways instead of breaking "Модель" in two.
constexpr int kLongestWordCap = 140;

// A cell: its text inside the cell's padding, centred vertically in the row.
QWidget *cell(FadingLabel *label, int padding)
{
    auto *box = new QWidget;
    auto *layout = new QVBoxLayout(box);
    layout->setContentsMargins(padding, padding, padding, padding);
    layout->addWidget(label, 0, Qt::AlignVCenter);
    return box;
}

} // namespace

RateTableWidget::RateTableWidget(ApiRatePlan rate, QWidget *parent) : QWidget(parent), rate_(std::move(rate))
{
    auto *grid = new QGridLayout(this);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setSpacing(0);
    for (int column = 0; column < kColumns; ++column)
        grid->setColumnStretch(column, 1);

    const QStringList headers{t(QStringLiteral("model")), t(QStringLiteral("gpt.inPrice")),
                              t(QStringLiteral("gpt.outPrice")), t(QStringLiteral("gpt.maxTokens")),
                              t(QStringLiteral("gpt.comment"))};
    QFont headerFont = VeskTheme::instance().font(TextStyle::bodySmall);
    headerFont.setWeight(QFont::Bold);
    for (int column = 0; column < kColumns; ++column) {
        FadingLabel *label = VeskText::text(headers[column], kHeaderLines);
        label->setFont(headerFont);
        cells_.append(label);
        grid->addWidget(cell(label, kHeaderPadding), 0, column);
    }
    auto *underline = new QFrame;
    underline->setFixedHeight(kUnderline);
    underline->setAutoFillBackground(true);
    QPalette palette = underline->palette();
    palette.setColor(QPalette::Window, widgets::roleColor(this, ColorRole::onSurface));
    underline->setPalette(palette);
    grid->addWidget(underline, 1, 0, 1, kColumns);

    // Grid row 1 holds the rule, so the models start at grid row 2, although cellText counts the
    // first of them as row 1.
    int row = 2;
    for (const ApiGptModel &model : rate_.models()) {
        // The order has to match the headers above. A model without a comment still gets an empty
        // label, since leaving it out would shift the later cells in cells_.
        const QStringList texts{model.name(), numberText(model.inPrice()), numberText(model.outPrice()),
                                QString::number(model.maxTokens()), model.comment().value_or(QString())};
        for (int column = 0; column < kColumns; ++column) {
            FadingLabel *label = VeskText::text(texts[column], kCellLines);
            cells_.append(label);
            grid->addWidget(cell(label, kCellPadding), row, column);
        }
        ++row;
    }

    // Finds the widest need over all cells. A body word 90 wide needs 90 + 2 * 5 = 100; a header
    // word 200 wide is capped at 140 and needs 160, so the table's minimum becomes 5 * 160 = 800.
    int column = 0;
    for (int i = 0; i < cells_.size(); ++i) {
        const int padding = i < kColumns ? kHeaderPadding : kCellPadding;
        const QFontMetrics metrics(cells_[i]->font());
        for (const QString &word :
             cells_[i]->text().split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts))
            column = std::max(column, std::min(metrics.horizontalAdvance(word), kLongestWordCap) + 2 * padding);
    }
    setMinimumWidth(column * kColumns); // the columns are equal, so each needs the widest
}

// Counts the header too: three models give 20 cells and 4 rows.
int RateTableWidget::rowCount() const { return int(cells_.size() / kColumns); }

QString RateTableWidget::cellText(int row, int column) const
{
    // Row 2, column 3 is entry 13. QList::value yields null past the end, so a row too far down
    // gives an empty string.
    return cells_.value(row * kColumns + column) ? cells_[row * kColumns + column]->text() : QString();
}

} // namespace vesk
