/*
 * Paints a checkable button as a track with a round thumb. Clicks, keys and the checked state come
 * from QAbstractButton; only the size and the drawing are added here, and the colours are looked
 * up afresh at each paint.
 */
#include "vesk_gpt_app/widgets/preference_switch.h"

#include "platform/widgets/widget_colors.h"

#include <QPainter>

namespace vesk {

namespace {
constexpr int kTrackWidth = 52;
constexpr int kTrackHeight = 32;
} // namespace

VeskPreferenceSwitch::VeskPreferenceSwitch(QWidget *parent) : QAbstractButton(parent)
{
    setCheckable(true);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QSize VeskPreferenceSwitch::sizeHint() const
{
    // The extra 4 leave 2 pixels on each side for the focus ring, which lies 1 outside the track
    // with a pen 2 wide.
    return QSize(kTrackWidth + 4, kTrackHeight + 4);
}

void VeskPreferenceSwitch::paintEvent(QPaintEvent *)
{
    auto role = [this](ColorRole r) { return widgets::roleColor(this, r); };
    const bool on = isChecked();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF track((width() - kTrackWidth) / 2.0, (height() - kTrackHeight) / 2.0, kTrackWidth, kTrackHeight);
    painter.setPen(on ? Qt::NoPen : QPen(role(ColorRole::outline), 2));
    painter.setBrush(on ? role(ColorRole::primary) : role(ColorRole::surfaceContainerHighest));
    // The off state has an outline 2 wide; the inset of 1 keeps its outer edge where the filled
    // track's edge is when on.
    const QRectF body = on ? track : track.adjusted(1, 1, -1, -1);
    painter.drawRoundedRect(body, body.height() / 2, body.height() / 2);
    const qreal thumb = on ? 24 : 16;
    // The thumb's centre stays half a track height from the end. At the hinted width of 56 the
    // track runs from 2 to 54, so the centre is at 18 when off and 38 when on.
    const qreal centreX = on ? track.right() - track.height() / 2 : track.left() + track.height() / 2;
    painter.setPen(Qt::NoPen);
    painter.setBrush(on ? role(ColorRole::onPrimary) : role(ColorRole::outline));
    painter.drawEllipse(QPointF(centreX, track.center().y()), thumb / 2, thumb / 2);
    if (hasFocus()) {
        painter.setBrush(Qt::NoBrush);
        painter.setPen(QPen(role(ColorRole::primary), 2));
        painter.drawRoundedRect(track.adjusted(-1, -1, 1, 1), track.height() / 2 + 1, track.height() / 2 + 1);
    }
}

} // namespace vesk
