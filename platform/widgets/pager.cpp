/*
 * Shows pages side by side and slides them by one real number, position_, where 1.25 means a
 * quarter of the way from page 1 to page 2. Jumps, animation frames and finger drags all go
 * through setPosition_(), which places the pages and reports a change of the nearest page.
 * wheelEvent() separates drags, which follow the fingers, from wheel notches and swipes, which
 * turn whole pages.
 */
#include "platform/widgets/pager.h"

#include <QResizeEvent>
#include <QVariantAnimation>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>

namespace vesk {

Pager::Pager(QWidget *parent)
    : QWidget(parent)
    , animation_(new QVariantAnimation(this))
{
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    connect(animation_, &QVariantAnimation::valueChanged, this,
            [this](const QVariant &value) { setPosition_(value.toReal()); });
}

int Pager::addPage(QWidget *page)
{
    page->setParent(this);
    pages_.append(page);
    // Reparenting hides a widget, so the new page appears only once layoutPages_() shows it.
    layoutPages_();
    return count() - 1;
}

QWidget *Pager::page(int index) const
{
    return index >= 0 && index < count() ? pages_.at(index).data() : nullptr;
}

void Pager::setCurrentPage(int index)
{
    animation_->stop();
    // With no pages the upper limit becomes 0, so the position stays at 0.
    setPosition_(std::clamp(index, 0, std::max(0, count() - 1)));
}

void Pager::animateToPage(int index, int durationMs, const QEasingCurve &curve)
{
    const qreal target = std::clamp(index, 0, std::max(0, count() - 1));
    animation_->stop();
    // Adding 1 keeps the comparison meaningful at page 0.
    if (qFuzzyCompare(1 + target, 1 + position_))
        return;
    animation_->setStartValue(position_);
    animation_->setEndValue(target);
    animation_->setDuration(durationMs);
    animation_->setEasingCurve(curve);
    animation_->start();
}

bool Pager::isAnimating() const { return animation_->state() == QAbstractAnimation::Running; }

QEasingCurve Pager::easeIn()
{
    QEasingCurve curve(QEasingCurve::BezierSpline);
    // The second control point coincides with the end, so the curve starts flat and arrives
    // without slowing down.
    curve.addCubicBezierSegment(QPointF(0.42, 0.0), QPointF(1.0, 1.0), QPointF(1.0, 1.0));
    return curve;
}

void Pager::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    layoutPages_();
}

void Pager::wheelEvent(QWheelEvent *event)
{
    // Accepted even when ignored below, so that a scrolling parent does not move as well.
    event->accept();
    // Momentum after the fingers left would fling through several pages.
    if (event->phase() == Qt::ScrollMomentum || count() == 0)
        return;

    const QPoint pixels = event->pixelDelta();
    const bool horizontalDrag = !pixels.isNull() && std::abs(pixels.x()) > std::abs(pixels.y());
    if (event->phase() == Qt::ScrollBegin)
        swipeTurned_ = false;
    // A negative dragFrom_ means no drag is under way. Once one starts, vertical movement no
    // longer ends it; only ScrollEnd does.
    if (horizontalDrag && dragFrom_ < 0 && event->phase() != Qt::ScrollEnd) {
        animation_->stop();
        dragFrom_ = current_;
    }
    if (dragFrom_ >= 0 && event->phase() != Qt::ScrollEnd) {
        if (width() > 0) {
            // The page follows the fingers, never more than one page away.
            const qreal next = position_ - qreal(pixels.x()) / width();
            // At width 400, a pixel delta of -100 moves on by 0.25. A drag from page 2 of 5 stays
            // within 1 to 3, one from page 0 within 0 to 1.
            setPosition_(std::clamp(next, std::max<qreal>(0, dragFrom_ - 1),
                                    std::min<qreal>(count() - 1, dragFrom_ + 1)));
        }
        return;
    }
    if (event->phase() == Qt::ScrollEnd) {
        wheelAngle_ = 0;
        if (dragFrom_ >= 0) {
            // Short of dragTurn either way, the page slides back to where the drag began.
            const qreal moved = position_ - dragFrom_;
            int target = dragFrom_;
            if (moved >= dragTurn)
                target = dragFrom_ + 1;
            else if (moved <= -dragTurn)
                target = dragFrom_ - 1;
            dragFrom_ = -1;
            animateToPage(target, gestureDurationMs, QEasingCurve::OutCubic);
        }
        return;
    }

    // A wheel: one page per notch and no further page until this one is shown,
    // so a hasty spin does not race past the pages; a touchpad swipe turns one
    // page however long it goes on.
    const QPoint angle = event->angleDelta();
    const int delta = std::abs(angle.x()) > std::abs(angle.y()) ? angle.x() : angle.y();
    const bool inSwipe = event->phase() == Qt::ScrollUpdate;
    // Movement during an animation is dropped, not saved up, or it would turn another page as soon
    // as this one arrives.
    if (isAnimating() || delta == 0 || (inSwipe && swipeTurned_)) {
        wheelAngle_ = 0;
        return;
    }
    // A change of direction starts counting afresh, so small deltas add up only while they point
    // the same way.
    if ((wheelAngle_ < 0) != (delta < 0))
        wheelAngle_ = 0;
    wheelAngle_ += delta;
    if (std::abs(wheelAngle_) >= wheelStep) {
        // Down or left on the wheel reads on, as in a scrolled document.
        step_(wheelAngle_ < 0 ? 1 : -1);
        wheelAngle_ = 0;
        // Blocks the rest of this swipe until the next ScrollBegin; a plain wheel leaves it false.
        swipeTurned_ = inSwipe;
    }
}

void Pager::step_(int direction)
{
    // Stepping past either end is harmless, as animateToPage() clamps the target.
    animateToPage(current_ + direction, gestureDurationMs, QEasingCurve::OutCubic);
}

void Pager::setPosition_(qreal position)
{
    position_ = position;
    layoutPages_();
    // The page changes at the halfway point, so an animation from 0 to 2 can report page 1 on its
    // way. Pages are placed and current_ is updated before the signal, so its receivers see the
    // new state.
    const int nearest = std::clamp(int(std::lround(position_)), 0, std::max(0, count() - 1));
    if (nearest != current_) {
        current_ = nearest;
        Q_EMIT currentPageChanged(current_);
    }
}

void Pager::layoutPages_()
{
    const int w = width();
    for (int i = 0; i < count(); ++i) {
        QWidget *page = pages_.at(i);
        if (!page)
            continue;
        // At position 1.25 and width 400, page 1 lies at -100 and page 2 at 300; page 0, at -500,
        // is hidden.
        const int x = int(std::lround((i - position_) * w));
        page->setGeometry(x, 0, w, height());
        // Pages out of view take no paint and no focus.
        page->setVisible(x > -w && x < w);
    }
}

} // namespace vesk
