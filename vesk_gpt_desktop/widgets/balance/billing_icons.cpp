/*
 * Paints the billing pictures from filled shapes on a shared grid and delivers them as pixmaps or
 * as a two-colour QIcon. pixmap passes draw to gridPixmap as a callback, and icon calls pixmap
 * once for each size and state. A shape changed in draw therefore changes in both results.
 */
#include "vesk_gpt_desktop/widgets/balance/billing_icons.h"

#include "platform/widgets/icons.h"

#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>

#include <cmath>

namespace vesk::billing_icons {
namespace {

// drawPolygon closes the outline itself, so a list need not repeat its first point.
QPolygonF polygon(std::initializer_list<QPointF> points) { return QPolygonF(QList<QPointF>(points)); }

// Drawn on Material's 24 x 24 icon grid.
void draw(QPainter &painter, Kind kind, const QColor &color)
{
    // Shapes are filled only; a pen would push every edge outwards by half its width.
    painter.setPen(Qt::NoPen);
    painter.setBrush(color);
    switch (kind) {
    case Kind::bank: {
        painter.drawPolygon(polygon({{11.5, 1}, {21, 6}, {21, 8}, {2, 8}, {2, 6}}));
        for (double x : {4.0, 10.0, 17.0})
            painter.drawRect(QRectF(x, 10, 3, 7));
        painter.drawRect(QRectF(2, 19, 19, 3));
        break;
    }
    case Kind::banknotes: {
        QPainterPath note;
        // The circle lies inside the rectangle, so odd-even filling counts its area twice and
        // leaves it as a hole.
        note.setFillRule(Qt::OddEvenFill);
        note.addRoundedRect(QRectF(1, 4, 18, 12), 2, 2);
        note.addEllipse(QPointF(10, 10), 3, 3);
        painter.drawPath(note);
        // Only the right and lower edges of the second note are drawn, 2 units clear of the first:
        // 19 to 21 across, 16 to 18 down.
        painter.drawPolygon(polygon({{21, 7}, {23, 7}, {23, 18}, {22, 20}, {4, 20}, {4, 18}, {21, 18}}));
        break;
    }
    case Kind::openBook: {
        painter.drawPolygon(polygon({{1, 5}, {6, 4.5}, {11, 6}, {11, 20}, {6, 18.5}, {1, 19}}));
        painter.drawPolygon(polygon({{13, 6}, {18, 4.5}, {23, 5}, {23, 19}, {18, 18.5}, {13, 20}}));
        break;
    }
    case Kind::premiumBadge: {
        painter.drawPolygon(polygon({{7.5, 13}, {7.5, 23}, {12, 21}, {16.5, 23}, {16.5, 13}}));
        painter.drawEllipse(QPointF(12, 9), 7.5, 7.5);
        // A star cut out of the medal.
        QPolygonF star;
        // Ten corners, 36 degrees apart, alternate between the outer and inner radius. Corner 0
        // points straight up at (12, 5.1) and corner 5 straight down at (12, 11.1).
        for (int i = 0; i < 10; ++i) {
            const double angle = -M_PI / 2 + i * M_PI / 5;
            const double radius = i % 2 == 0 ? 4.2 : 1.8;
            star << QPointF(12 + radius * std::cos(angle), 9.3 + radius * std::sin(angle));
        }
        // Clear makes the pixels transparent whatever the brush colour, so the background shows
        // through the star. The usual mode has to come back afterwards, or later drawing would
        // erase too.
        painter.setCompositionMode(QPainter::CompositionMode_Clear);
        painter.drawPolygon(star);
        painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
        break;
    }
    }
}

} // namespace

QPixmap pixmap(Kind kind, int size, const QColor &color, qreal devicePixelRatio)
{
    return icons::gridPixmap(size, devicePixelRatio, [&](QPainter &painter) { draw(painter, kind, color); });
}

QIcon icon(Kind kind, const QColor &normal, const QColor &selected)
{
    QIcon result;
    // QIcon shrinks a stored pixmap but does not enlarge one, so larger sizes are kept for dense
    // screens: a 24 unit icon at ratio 2 can use the 48 pixel one.
    for (int size : {16, 24, 32, 48}) {
        result.addPixmap(pixmap(kind, size, normal), QIcon::Normal, QIcon::Off);
        result.addPixmap(pixmap(kind, size, selected), QIcon::Normal, QIcon::On);
        result.addPixmap(pixmap(kind, size, selected), QIcon::Active, QIcon::On);
        result.addPixmap(pixmap(kind, size, selected), QIcon::Selected, QIcon::On);
    }
    return result;
}

} // namespace vesk::billing_icons
