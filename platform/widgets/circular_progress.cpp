#include "platform/widgets/circular_progress.h"

#include "platform/widgets/widget_colors.h"

#include <QEasingCurve>
#include <QPainter>
#include <QPainterPath>
#include <cmath>

namespace vesk {
namespace {

// Timings of Material's indeterminate spinner: one full sweep cycle (grow then
// shrink) takes 1333 ms, and the whole arc turns once every 1568 ms.
constexpr double kSweepCycleMs = 1333.0 * 2;
constexpr double kRotationMs = 1568.0;
constexpr double kMinSweepDeg = 10.0;
constexpr double kMaxSweepDeg = 270.0;
// The first frame already shows a readable arc, not a dot.
constexpr double kStartOffsetMs = 500.0;

} // namespace

CircularProgress::CircularProgress(int size, QWidget *parent)
    : QWidget(parent), size_(size), strokeWidth_(std::max(2, size / 9))
{
    setFixedSize(size_, size_);
    setAttribute(Qt::WA_TranslucentBackground);
    // Animations only run while the indicator is on screen.
    ticker_.setInterval(16);
    connect(&ticker_, &QTimer::timeout, this, qOverload<>(&QWidget::update));
    clock_.start();
}

QColor CircularProgress::color() const
{
    return color_.isValid() ? color_ : widgets::roleColor(this, ColorRole::primary);
}

void CircularProgress::setColor(const QColor &color)
{
    color_ = color;
    update();
}

void CircularProgress::setStrokeWidth(int width)
{
    strokeWidth_ = std::max(1, width);
    update();
}

void CircularProgress::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    ticker_.start();
}

void CircularProgress::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    ticker_.stop();
}

void CircularProgress::paintEvent(QPaintEvent *)
{
    const double t = double(clock_.elapsed()) + kStartOffsetMs;
    static const QEasingCurve ease(QEasingCurve::InOutCubic);

    // The head leads in the first half of the cycle, the tail catches up in
    // the second: the sweep grows, then shrinks, while both keep moving.
    const double phase = std::fmod(t, kSweepCycleMs) / kSweepCycleMs;
    const double range = kMaxSweepDeg - kMinSweepDeg;
    double head = 0;
    double tail = 0;
    if (phase < 0.5) {
        head = ease.valueForProgress(phase * 2) * range;
    } else {
        head = range;
        tail = ease.valueForProgress((phase - 0.5) * 2) * range;
    }
    const double cycles = std::floor(t / kSweepCycleMs);
    const double spin = std::fmod(t / kRotationMs * 360.0 + cycles * range, 360.0);
    const double start = spin + tail;
    const double sweep = head - tail + kMinSweepDeg;

    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPen pen(color(), strokeWidth_);
    pen.setCapStyle(Qt::RoundCap);
    painter.setPen(pen);
    const double inset = strokeWidth_ / 2.0 + 0.5;
    const QRectF box = QRectF(rect()).adjusted(inset, inset, -inset, -inset);
    // Qt angles run anticlockwise from 3 o'clock in 1/16 degree; Material's
    // spinner turns clockwise from 12 o'clock.
    painter.drawArc(box, int((90.0 - start) * 16), int(-sweep * 16));
}

} // namespace vesk
