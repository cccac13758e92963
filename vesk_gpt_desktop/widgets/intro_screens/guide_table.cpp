/*
 * Draws a two-column table whose row heights follow the wrapped text. The constructor makes two
 * labels per row, and one measuring routine serves both the height reported to the parent layout
 * and the table's own placement, so the two agree for a given width. A resize stores the measured
 * heights and places the labels; painting then reads those stored heights to fill the row bands
 * behind them.
 */
#include "vesk_gpt_desktop/widgets/intro_screens/guide_table.h"

#include "platform/widgets/style.h"

#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <cmath>
#include <numeric>

namespace vesk {
namespace {

QLabel *cell(const QString &text, QWidget *parent)
{
    auto *label = new QLabel(parent);
    // Prompts are shown as typed: their line breaks and empty lines stay.
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
    label->setWordWrap(true);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    label->setCursor(Qt::IBeamCursor);
    label->setAlignment(Qt::AlignLeading | Qt::AlignVCenter);
    // The rows keep fixed light colours, so the text keeps the dark one.
    setTextColor(label, ColorRole::onSurface);
    return label;
}

} // namespace

VeskGuideTable::VeskGuideTable(QList<Row> rows, int labelFlex, int textFlex, QWidget *parent)
    : QWidget(parent)
    , rows_(std::move(rows))
    , labelFlex_(std::max(1, labelFlex))
    , textFlex_(std::max(1, textFlex))
{
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    // Cells are added in row order, so one index serves rows_, cells_ and heights_. The table is
    // the labels' parent and deletes them.
    for (const Row &row : rows_)
        cells_.append(std::make_pair(cell(row.label, this), cell(row.text, this)));
}

int VeskGuideTable::labelWidth_(int width) const
{
    // The constructor raises both flexes to at least 1, so the divisor is never zero. With flexes
    // 1 and 2, a width of 601 gives 200 here and the text column takes the remaining 401, so
    // rounding loses no pixel.
    return int(std::lround(double(width) * labelFlex_ / (labelFlex_ + textFlex_)));
}

QList<int> VeskGuideTable::rowHeights_(int width) const
{
    const int labelWidth = labelWidth_(width);
    const int textWidth = width - labelWidth;
    QList<int> heights;
    for (const auto &[label, text] : cells_) {
        // The taller cell sets the row's height. The floor of 1 keeps the wrap width positive when
        // the column is narrower than its side spaces.
        const int inner = std::max(label->heightForWidth(std::max(1, labelWidth - 2 * cellSideSpace)),
                                   text->heightForWidth(std::max(1, textWidth - 2 * cellSideSpace)));
        heights.append(inner + 2 * cellEndSpace);
    }
    return heights;
}

int VeskGuideTable::heightForWidth(int width) const
{
    const QList<int> heights = rowHeights_(width);
    return std::accumulate(heights.begin(), heights.end(), 0);
}

QSize VeskGuideTable::sizeHint() const
{
    const int width = 600;
    return {width, heightForWidth(width)};
}

QSize VeskGuideTable::minimumSizeHint() const
{
    // The height comes from heightForWidth at the width given; a minimum taken
    // at a narrow width would stretch every page that holds a table.
    const int line = fontMetrics().lineSpacing();
    return {200, int(rows_.size()) * (line + 2 * cellEndSpace)};
}

QRect VeskGuideTable::rowRect(int index) const
{
    int top = 0;
    for (int i = 0; i < index && i < heights_.size(); ++i)
        top += heights_.at(i);
    // Before the first layout, or for an index past the end, the band has zero height. A negative
    // index is not allowed.
    return {0, top, width(), index < heights_.size() ? heights_.at(index) : 0};
}

void VeskGuideTable::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    layoutCells_();
}

void VeskGuideTable::layoutCells_()
{
    // Stored for rowRect, and so for painting, which must match the cells placed below.
    heights_ = rowHeights_(width());
    const int labelWidth = labelWidth_(width());
    int top = 0;
    for (int i = 0; i < cells_.size(); ++i) {
        const int height = heights_.at(i);
        const auto &[label, text] = cells_.at(i);
        // Each cell is centred vertically in its row.
        const auto place = [&](QLabel *cell, int left, int columnWidth) {
            // Same inner width as in rowHeights_, so the cell fits its row: a 20 pixel cell in an
            // 80 pixel row starts 30 down.
            const int inner = std::max(1, columnWidth - 2 * cellSideSpace);
            const int cellHeight = cell->heightForWidth(inner);
            cell->setGeometry(left + cellSideSpace, top + (height - cellHeight) / 2, inner, cellHeight);
        };
        place(label, 0, labelWidth);
        place(text, labelWidth, width() - labelWidth);
        top += height;
    }
}

void VeskGuideTable::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath corners;
    corners.addRoundedRect(QRectF(rect()), cornerRadius, cornerRadius);
    // The clip must be set before the fills, or the first and last rows would paint square
    // corners.
    painter.setClipPath(corners);
    for (int i = 0; i < rows_.size(); ++i)
        painter.fillRect(rowRect(i), rows_.at(i).background);
}

} // namespace vesk
