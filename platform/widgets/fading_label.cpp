#include "platform/widgets/fading_label.h"

#include <QEvent>
#include <QFontMetricsF>
#include <QHelpEvent>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QTextOption>
#include <QToolTip>
#include <cmath>

namespace vesk {
namespace {

// Long enough that no real text reaches it: the last line is laid out on it.
constexpr qreal kUnbounded = 1.0e6;

} // namespace

FadingLabel::FadingLabel(const QString &text, int maxLines, QWidget *parent)
    : QWidget(parent), maxLines_(std::max(1, maxLines))
{
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    setText(text);
}

FadingLabel::~FadingLabel() = default;

void FadingLabel::setText(const QString &text)
{
    if (text == text_ && cache_.layout)
        return;
    text_ = text;
    setAccessibleName(text_);
    invalidate_();
}

void FadingLabel::setMaxLines(int maxLines)
{
    maxLines_ = std::max(1, maxLines);
    invalidate_();
}

void FadingLabel::setAlignment(Qt::Alignment alignment)
{
    alignment_ = alignment;
    update();
}

QColor FadingLabel::color() const
{
    return color_.isValid() ? color_ : palette().color(foregroundRole());
}

void FadingLabel::setColor(const QColor &color)
{
    color_ = color;
    update();
}

void FadingLabel::invalidate_()
{
    cache_ = Laid{};
    updateGeometry();
    update();
}

bool FadingLabel::event(QEvent *event)
{
    // A faded text is still the person's to read: hovering shows all of it,
    // unless the owner gave a tool tip of its own.
    if (event->type() == QEvent::ToolTip && toolTip().isEmpty() && isFaded()) {
        QToolTip::showText(static_cast<QHelpEvent *>(event)->globalPos(), text_, this);
        return true;
    }
    return QWidget::event(event);
}

void FadingLabel::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange)
        invalidate_();
    QWidget::changeEvent(event);
}

const FadingLabel::Laid &FadingLabel::laidOut(int width) const
{
    width = std::max(width, 1);
    if (cache_.layout && cache_.width == width)
        return cache_;

    QString shown = text_;
    // QTextLayout only breaks lines at the Unicode line separator.
    shown.replace(QLatin1Char('\n'), QChar::LineSeparator);
    auto layout = std::make_unique<QTextLayout>(shown, font());
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout->setTextOption(option);

    Laid laid;
    laid.width = width;
    qreal y = 0;
    layout->beginLayout();
    while (laid.lines < maxLines_) {
        QTextLine line = layout->createLine();
        if (!line.isValid())
            break;
        line.setLineWidth(width);
        const bool last = laid.lines + 1 == maxLines_;
        const bool restFollows = line.textStart() + line.textLength() < shown.size();
        if (last && restFollows) {
            // The last line takes the rest of the text on one line; what is
            // wider than the widget fades out when painted.
            line.setLineWidth(kUnbounded);
            laid.overflow = line.naturalTextWidth() > width ||
                            line.textStart() + line.textLength() < shown.size();
        }
        line.setPosition(QPointF(0, y));
        y += line.height();
        ++laid.lines;
    }
    layout->endLayout();
    if (laid.lines == 0)
        y = QFontMetricsF(font()).height();
    laid.height = y;
    laid.layout = std::move(layout);
    cache_ = std::move(laid);
    return cache_;
}

int FadingLabel::lineCount() const
{
    return laidOut(width()).lines;
}

bool FadingLabel::isFaded() const
{
    return laidOut(width()).overflow;
}

int FadingLabel::fadeWidth() const
{
    // About three average characters: enough to read as a fade, little
    // enough to keep most of the last word legible.
    return int(std::ceil(QFontMetricsF(font()).averageCharWidth() * 3));
}

int FadingLabel::heightForWidth(int width) const
{
    return int(std::ceil(laidOut(width).height));
}

QSize FadingLabel::sizeHint() const
{
    // The natural width is that of the longest hard line, unwrapped.
    QFontMetricsF metrics(font());
    qreal natural = 0;
    for (const QString &part : text_.split(QLatin1Char('\n')))
        natural = std::max(natural, metrics.horizontalAdvance(part));
    const int width = int(std::ceil(natural)) + 1;
    return {width, heightForWidth(width)};
}

QSize FadingLabel::minimumSizeHint() const
{
    return {fadeWidth(), int(std::ceil(QFontMetricsF(font()).height()))};
}

void FadingLabel::paintEvent(QPaintEvent *)
{
    const Laid &laid = laidOut(width());
    if (laid.lines == 0)
        return;

    qreal top = 0;
    if (alignment_ & Qt::AlignVCenter)
        top = (height() - laid.height) / 2;
    else if (alignment_ & Qt::AlignBottom)
        top = height() - laid.height;
    top = std::max<qreal>(0, top);

    const auto drawLines = [&](QPainter &painter) {
        painter.setPen(color());
        for (int i = 0; i < laid.lines; ++i) {
            const QTextLine line = laid.layout->lineAt(i);
            qreal x = 0;
            const qreal free = width() - line.naturalTextWidth();
            const bool fading = laid.overflow && i == laid.lines - 1;
            if (!fading && free > 0) {
                if (alignment_ & Qt::AlignHCenter)
                    x = free / 2;
                else if (alignment_ & Qt::AlignRight)
                    x = free;
            }
            line.draw(&painter, QPointF(x, top));
        }
    };

    QPainter painter(this);
    if (!laid.overflow) {
        drawLines(painter);
        return;
    }

    // Paint off-screen so the fade takes away only the text's own pixels,
    // never what lies under the label.
    const qreal ratio = devicePixelRatioF();
    QImage canvas(size() * ratio, QImage::Format_ARGB32_Premultiplied);
    canvas.setDevicePixelRatio(ratio);
    canvas.fill(Qt::transparent);
    {
        QPainter offscreen(&canvas);
        offscreen.setRenderHint(QPainter::TextAntialiasing);
        offscreen.setFont(font());
        offscreen.setClipRect(rect());
        drawLines(offscreen);

        const QTextLine last = laid.layout->lineAt(laid.lines - 1);
        // A line cut by a hard break fades at the end of its own text.
        const qreal fadeEnd = std::min<qreal>(width(), last.naturalTextWidth());
        const qreal fadeStart = std::max<qreal>(0, fadeEnd - fadeWidth());
        QLinearGradient gradient(fadeStart, 0, fadeEnd, 0);
        gradient.setColorAt(0, Qt::black);
        gradient.setColorAt(1, Qt::transparent);
        offscreen.setCompositionMode(QPainter::CompositionMode_DestinationIn);
        offscreen.fillRect(QRectF(fadeStart, top + last.y(), fadeEnd - fadeStart, last.height()), gradient);
    }
    painter.drawImage(QPointF(0, 0), canvas);
}

} // namespace vesk
