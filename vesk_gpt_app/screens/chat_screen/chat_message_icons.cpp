/*
 * Turns a message icon kind into a finished pixmap by painting vector paths in a 24-unit square.
 * messageIcon is the way in: it hands icons::gridPixmap a callback, and the callback passes the
 * supplied painter to draw, whose switch picks the shape. The shapes are coloured with the
 * caller's colour alone, and their inner details are transparent holes, either erased or
 * subtracted from the path. Nothing is kept here between calls; MessageStyle::icon holds the
 * cache.
 */
#include "vesk_gpt_app/screens/chat_screen/chat_message_icons.h"

#include "platform/widgets/icons.h"

#include <QPainter>
#include <QPainterPath>

namespace vesk::chatlist {
namespace {

// The painter has to arrive scaled to the 24-unit grid, on a picture with an alpha channel,
// because the bird's details are erased rather than painted over.
void draw(QPainter &painter, MessageIcon kind, const QColor &color)
{
    // There is no default case, so a value outside the enum draws nothing.
    switch (kind) {
    case MessageIcon::assistant: {
        // A round bird in profile: body, head, beak, wing and tail.
        QPainterPath body;
        body.addEllipse(QPointF(11.0, 14.0), 7.0, 5.5);
        body.addEllipse(QPointF(16.0, 8.5), 3.8, 3.8);
        QPainterPath beak;
        // The base at x 19.3 lies just inside the head, whose edge reaches 16 + 3.8 = 19.8, so the
        // union leaves no gap.
        beak.moveTo(19.3, 7.4);
        beak.lineTo(22.5, 8.8);
        beak.lineTo(19.3, 10.0);
        beak.closeSubpath();
        QPainterPath tail;
        tail.moveTo(5.0, 12.0);
        tail.lineTo(1.5, 9.5);
        tail.lineTo(2.5, 14.5);
        tail.closeSubpath();
        painter.setPen(Qt::NoPen);
        painter.setBrush(color);
        painter.drawPath(body.united(beak).united(tail));
        // The eye and the wing are cut out of the body.
        painter.setCompositionMode(QPainter::CompositionMode_Clear);
        // Clear ignores the source colour and makes the covered pixels transparent, so the brush
        // here and the black pen below only give the shape.
        painter.drawEllipse(QPointF(17.0, 7.8), 1.0, 1.0);
        QPen wing(Qt::black, 1.4);
        wing.setCapStyle(Qt::RoundCap);
        painter.setPen(wing);
        painter.setBrush(Qt::NoBrush);
        QPainterPath wingPath;
        wingPath.moveTo(7.0, 12.5);
        wingPath.quadTo(11.0, 17.5, 15.0, 13.0);
        painter.drawPath(wingPath);
        painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
        // Legs.
        QPen legs(color, 1.4);
        legs.setCapStyle(Qt::RoundCap);
        painter.setPen(legs);
        // The legs need SourceOver back, or they would erase too. They start at y 19, just inside
        // the body, whose lowest point is 14 + 5.5 = 19.5.
        painter.drawLine(QPointF(10.0, 19.0), QPointF(9.0, 22.0));
        painter.drawLine(QPointF(13.0, 19.0), QPointF(13.5, 22.0));
        break;
    }
    case MessageIcon::account: {
        // Material "account_circle".
        QPainterPath circle;
        circle.addEllipse(QPointF(12, 12), 10, 10);
        QPainterPath figure;
        figure.addEllipse(QPointF(12, 9), 3.2, 3.2);
        QPainterPath shoulders;
        shoulders.moveTo(5.6, 18.3);
        shoulders.cubicTo(7.0, 15.6, 9.3, 14.6, 12.0, 14.6);
        shoulders.cubicTo(14.7, 14.6, 17.0, 15.6, 18.4, 18.3);
        shoulders.cubicTo(16.7, 20.0, 14.5, 21.0, 12.0, 21.0);
        shoulders.cubicTo(9.5, 21.0, 7.3, 20.0, 5.6, 18.3);
        painter.setPen(Qt::NoPen);
        painter.setBrush(color);
        // Subtraction leaves the head and shoulders as holes without a composition mode. The
        // shoulders end at y 21 and the circle at 22, which keeps a rim of one unit below them.
        painter.drawPath(circle.subtracted(figure).subtracted(shoulders));
        break;
    }
    case MessageIcon::copy: {
        // Material "content_copy": a back sheet's corner and a front sheet.
        QPen pen(color, 2.0);
        pen.setJoinStyle(Qt::RoundJoin);
        painter.setPen(pen);
        painter.setBrush(Qt::NoBrush);
        QPainterPath back;
        // Just the left and top edges are drawn: with no fill, a full outline would show through
        // the front sheet.
        back.moveTo(4.0, 16.0);
        back.lineTo(4.0, 4.0);
        back.lineTo(15.0, 4.0);
        painter.drawPath(back);
        painter.drawRoundedRect(QRectF(8.0, 8.0, 12.0, 14.0), 1.5, 1.5);
        break;
    }
    case MessageIcon::remove: {
        // Material "delete_outline".
        QPen pen(color, 2.0);
        pen.setJoinStyle(Qt::RoundJoin);
        painter.setPen(pen);
        painter.setBrush(Qt::NoBrush);
        painter.drawLine(QPointF(4.5, 5.5), QPointF(19.5, 5.5));
        painter.drawLine(QPointF(9.0, 5.5), QPointF(9.5, 3.0));
        painter.drawLine(QPointF(9.5, 3.0), QPointF(14.5, 3.0));
        painter.drawLine(QPointF(14.5, 3.0), QPointF(15.0, 5.5));
        QPainterPath bin;
        bin.moveTo(6.5, 7.5);
        bin.lineTo(7.5, 20.0);
        bin.lineTo(16.5, 20.0);
        bin.lineTo(17.5, 7.5);
        painter.drawPath(bin);
        painter.drawLine(QPointF(10.5, 10.0), QPointF(10.5, 17.0));
        painter.drawLine(QPointF(13.5, 10.0), QPointF(13.5, 17.0));
        break;
    }
    }
}

} // namespace

QPixmap messageIcon(MessageIcon kind, int size, const QColor &color, qreal devicePixelRatio)
{
    // The callback captures by reference, so it is valid only during this call.
    return icons::gridPixmap(size, devicePixelRatio, [&](QPainter &painter) { draw(painter, kind, color); });
}

} // namespace vesk::chatlist
