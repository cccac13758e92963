/*
 * Renders an icon by drawing shapes on a 24-unit grid and letting the painter scale them. icon()
 * asks pixmap() for several sizes, pixmap() passes a callback to gridPixmap(), and that prepares a
 * transparent canvas on which draw() paints. The shapes therefore need no knowledge of the target
 * size or pixel ratio, and nothing is kept between calls.
 */
#include "platform/widgets/icons.h"

#include <QPainter>
#include <QPainterPath>

namespace vesk::icons {
namespace {

// Paths are drawn on Material's 24 x 24 icon grid and scaled.
void draw(QPainter &painter, Kind kind, const QColor &color)
{
    switch (kind) {
    case Kind::errorOutline: {
        painter.setPen(QPen(color, 2.0));
        painter.setBrush(Qt::NoBrush);
        painter.drawEllipse(QPointF(12, 12), 9, 9);
        painter.setPen(Qt::NoPen);
        painter.setBrush(color);
        painter.drawRect(QRectF(11, 7, 2, 6));
        painter.drawRect(QRectF(11, 15, 2, 2));
        break;
    }
    case Kind::close: {
        QPen pen(color, 2.0);
        pen.setCapStyle(Qt::SquareCap);
        painter.setPen(pen);
        painter.drawLine(QPointF(6.7, 6.7), QPointF(17.3, 17.3));
        painter.drawLine(QPointF(17.3, 6.7), QPointF(6.7, 17.3));
        break;
    }
    case Kind::lightbulb: {
        // Material's "lightbulb_outline": a glass over a neck and a base.
        QPen pen(color, 2.0);
        pen.setJoinStyle(Qt::RoundJoin);
        painter.setPen(pen);
        painter.setBrush(Qt::NoBrush);
        QPainterPath glass;
        glass.moveTo(9, 16.2);
        // Qt counts angles counter-clockwise from three o'clock: the arc starts at the lower left
        // (230), sweeps clockwise over the top and ends at the lower right (230 - 280 = -50).
        // arcTo also adds the line from the neck to the arc's start.
        glass.arcTo(QRectF(5, 2, 14, 14), 230, -280);
        glass.lineTo(15, 17);
        glass.lineTo(9, 17);
        glass.closeSubpath();
        painter.drawPath(glass);
        painter.setPen(Qt::NoPen);
        painter.setBrush(color);
        painter.drawRoundedRect(QRectF(9, 19, 6, 2), 1, 1);
        break;
    }
    }
}

} // namespace

QPixmap gridPixmap(int size, qreal devicePixelRatio, const std::function<void(QPainter &)> &draw)
{
    // Size 24 at ratio 2 gives 48 x 48 device pixels. Once the ratio is set the painter works in
    // logical pixels, so the scale below uses size alone.
    QPixmap result(QSize(size, size) * devicePixelRatio);
    result.setDevicePixelRatio(devicePixelRatio);
    // A new pixmap's contents are undefined until it is filled.
    result.fill(Qt::transparent);
    QPainter painter(&result);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.scale(size / 24.0, size / 24.0);
    draw(painter);
    return result;
}

QPixmap pixmap(Kind kind, int size, const QColor &color, qreal devicePixelRatio)
{
    return gridPixmap(size, devicePixelRatio, [&](QPainter &painter) { draw(painter, kind, color); });
}

QIcon icon(Kind kind, const QColor &color)
{
    QIcon result;
    for (int size : {16, 24, 32, 48})
        result.addPixmap(pixmap(kind, size, color));
    return result;
}

} // namespace vesk::icons
