/*
 * Draws a fixed-size box outline with both diagonals, in a colour picked from the variant at
 * construction.
 */
#include "platform/widgets/placeholder.h"

#include <QPainter>

namespace vesk {

Placeholder::Placeholder(QSize size, Variant variant, QWidget *parent)
    : QWidget(parent), size_(size), variant_(variant),
      color_(QColor::fromRgba(variant == Variant::error ? kErrorColor : kStandardColor))
{
    setFixedSize(size_);
}

void Placeholder::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    constexpr double stroke = 2.0;
    painter.setPen(QPen(color_, stroke));
    // A pen straddles its path, so the box shrinks by 1 px per side to keep the outline inside the
    // widget.
    const QRectF box = QRectF(rect()).adjusted(stroke / 2, stroke / 2, -stroke / 2, -stroke / 2);
    painter.drawRect(box);
    painter.drawLine(box.topLeft(), box.bottomRight());
    painter.drawLine(box.topRight(), box.bottomLeft());
}

} // namespace vesk
