/*
 * Paints a rounded container either flat with a border or filled over a soft shadow. The setters
 * store their value and request a repaint; paintEvent then reads the state, taking its fill from
 * color(), which falls back to a role colour until a valid one is set.
 */
#include "platform/widgets/card.h"

#include "platform/widgets/widget_colors.h"

#include <QPainter>
#include <QPainterPath>

namespace vesk {

Card::Card(QWidget *parent) : QFrame(parent)
{
    setFrameShape(QFrame::NoFrame);
    setAttribute(Qt::WA_TranslucentBackground);
    constexpr int padding = metrics::spaceL + kShadowMargin;
    setContentsMargins(padding, padding, padding, padding);
}

QColor Card::color() const
{
    if (color_.isValid())
        return color_;
    // An outlined card lies flat on the surface; an elevated one is lifted off it.
    return widgets::roleColor(this, outlined_ ? ColorRole::surface : ColorRole::surfaceContainerLow);
}

void Card::setColor(const QColor &color)
{
    color_ = color;
    update();
}

void Card::setRadius(int radius)
{
    radius_ = std::max(0, radius);
    update();
}

void Card::setOutlined(bool outlined)
{
    outlined_ = outlined;
    update();
}

void Card::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The shape sits one pixel above centre: a margin of 2 leaves 1 pixel above and 3 below, where
    // the shadow shifts down.
    const QRectF shape = QRectF(rect()).adjusted(kShadowMargin, kShadowMargin - 1, -kShadowMargin, -kShadowMargin - 1);

    if (outlined_) {
        painter.setPen(QPen(widgets::roleColor(this, ColorRole::outlineVariant), 1));
        painter.setBrush(color());
        painter.drawRoundedRect(shape.adjusted(0.5, 0.5, -0.5, -0.5), radius_, radius_);
        return;
    }

    // Elevation 1: a soft key shadow below and a faint ambient one around.
    painter.setPen(Qt::NoPen);
    const QColor shadow = widgets::roleColor(this, ColorRole::scrim);
    // Layers go from the widest and faintest inwards: i = 0 grows 1 pixel per side at alpha 0.06,
    // i = 1 half a pixel at 0.11.
    for (int i = 0; i < kShadowMargin; ++i) {
        QColor layer = shadow;
        layer.setAlphaF(0.06f + 0.05f * float(i));
        const double grow = kShadowMargin - i;
        painter.setBrush(layer);
        painter.drawRoundedRect(shape.adjusted(-grow / 2, -grow / 2 + 1, grow / 2, grow / 2 + 1), radius_ + grow / 2,
                                radius_ + grow / 2);
    }
    painter.setBrush(color());
    painter.drawRoundedRect(shape, radius_, radius_);
}

} // namespace vesk
