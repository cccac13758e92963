/*
 * Paints a row of equal circles and picks out the current one by colour. The count sets the
 * widget's size, while the current index only changes which dot is coloured.
 */
#include "platform/widgets/page_dots.h"

#include "platform/widgets/widget_colors.h"

#include <QPainter>

namespace vesk {

PageDots::PageDots(QWidget *parent)
    : QWidget(parent)
{
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void PageDots::setCount(int count)
{
    count_ = std::max(0, count);
    updateGeometry();
    update();
}

void PageDots::setCurrent(int index)
{
    // The index is not limited to the count: one out of range is kept and no dot is highlighted.
    if (index == current_)
        return;
    current_ = index;
    update();
}

QColor PageDots::dotColor(int index) const
{
    return index == current_ ? widgets::roleColor(this, ColorRole::primary) : QColor::fromRgba(otherColor);
}

QSize PageDots::sizeHint() const { return {count_ * dotSize, dotSize}; }

void PageDots::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    // A filled circle icon: the circle takes 20 of the icon's 24 units.
    const qreal radius = dotSize * 10.0 / 24.0;
    const qreal top = (height() - dotSize) / 2.0;
    for (int i = 0; i < count_; ++i) {
        painter.setBrush(dotColor(i));
        // Centres lie at 7.5, 22.5 and so on. The radius is 6.25, so neighbouring circles are 2.5
        // px apart.
        painter.drawEllipse(QPointF(i * dotSize + dotSize / 2.0, top + dotSize / 2.0), radius, radius);
    }
}

} // namespace vesk
