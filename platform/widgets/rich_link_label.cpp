/*
 * Lays out and paints two runs of text, the second acting as a link. place_() computes both
 * rectangles for a given width, starting at y 0; the size hints, painting and hit testing go
 * through it, so they agree. linkRect() adds the vertical shift, and paintEvent() reads that shift
 * back from it. A left press and release on the link, or Return, Enter or Space with focus, emits
 * linkActivated().
 */
#include "platform/widgets/rich_link_label.h"

#include "platform/widgets/widget_colors.h"

#include <QEvent>
#include <QFontMetricsF>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <cmath>

namespace vesk {

RichLinkLabel::RichLinkLabel(const QString &lead, const QString &link, QWidget *parent)
    : QWidget(parent), lead_(lead), link_(link)
{
    // Without tracking, moves arrive only while a button is held, and the link would not react to
    // hovering.
    setMouseTracking(true);
    setFocusPolicy(Qt::TabFocus);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    setAccessibleName(lead_ + QLatin1Char(' ') + link_);
}

void RichLinkLabel::setTexts(const QString &lead, const QString &link)
{
    lead_ = lead;
    link_ = link;
    setAccessibleName(lead_ + QLatin1Char(' ') + link_);
    // Both size hints depend on the texts, so the layout has to ask again.
    updateGeometry();
    update();
}

void RichLinkLabel::setAlignment(Qt::Alignment alignment)
{
    alignment_ = alignment;
    // Alignment moves the texts but not the height place_() reports, so the size hints stay valid.
    update();
}

QFont RichLinkLabel::linkFont_() const
{
    QFont bold = font();
    bold.setWeight(QFont::Medium);
    return bold;
}

RichLinkLabel::Placement RichLinkLabel::place_(int width) const
{
    const QFontMetricsF leadMetrics(font());
    const QFontMetricsF linkMetrics(linkFont_());
    const qreal gap = leadMetrics.horizontalAdvance(QLatin1Char(' '));
    const qreal leadWidth = leadMetrics.horizontalAdvance(lead_);
    const qreal linkWidth = linkMetrics.horizontalAdvance(link_);
    const qreal lineHeight = std::max(leadMetrics.height(), linkMetrics.height());

    // A text wider than the widget starts at 0, so its beginning stays visible.
    const auto startFor = [&](qreal used) {
        if (alignment_ & Qt::AlignHCenter)
            return std::max<qreal>(0, (width - used) / 2);
        if (alignment_ & Qt::AlignRight)
            return std::max<qreal>(0, width - used);
        return qreal(0);
    };

    Placement placement;
    // With a lead of 100, a gap of 4 and a link of 60, one line takes 164. Centred in 200 it
    // starts at 18 and the link at 122; a width of 150 gives two lines, starting at 25 and 45. An
    // empty lead keeps one line even when too narrow, so no blank line appears above the link.
    const qreal oneLine = leadWidth + (lead_.isEmpty() ? 0 : gap) + linkWidth;
    if (oneLine <= width || lead_.isEmpty()) {
        const qreal x = startFor(oneLine);
        placement.lead = QRectF(x, 0, leadWidth, lineHeight);
        placement.link = QRectF(x + oneLine - linkWidth, 0, linkWidth, lineHeight);
    } else {
        placement.lead = QRectF(startFor(leadWidth), 0, leadWidth, lineHeight);
        placement.link = QRectF(startFor(linkWidth), lineHeight, linkWidth, lineHeight);
    }
    return placement;
}

QRect RichLinkLabel::linkRect() const
{
    const Placement placement = place_(width());
    const qreal used = placement.link.bottom();
    qreal top = 0;
    if (alignment_ & Qt::AlignVCenter)
        top = std::max<qreal>(0, (height() - used) / 2);
    return placement.link.translated(0, top).toAlignedRect();
}

int RichLinkLabel::heightForWidth(int width) const
{
    return int(std::ceil(place_(width).link.bottom()));
}

QSize RichLinkLabel::sizeHint() const
{
    const QFontMetricsF leadMetrics(font());
    const int width = int(std::ceil(leadMetrics.horizontalAdvance(lead_ + QLatin1Char(' ')) +
                                    QFontMetricsF(linkFont_()).horizontalAdvance(link_)));
    // place_() measures the lead and the gap separately, here they are one string; the spare pixel
    // can absorb a small difference that would otherwise wrap the link.
    return {width + 1, heightForWidth(width + 1)};
}

QSize RichLinkLabel::minimumSizeHint() const
{
    // The wider of the two texts is enough, since the link may take its own line.
    const int width = int(std::ceil(std::max(QFontMetricsF(font()).horizontalAdvance(lead_),
                                             QFontMetricsF(linkFont_()).horizontalAdvance(link_))));
    return {width + 1, heightForWidth(width + 1)};
}

void RichLinkLabel::paintEvent(QPaintEvent *)
{
    const Placement placement = place_(width());
    // Recovers the shift linkRect() applied, so the painted link stays on its click area and the
    // lead moves with it.
    const QPointF offset(0, QRectF(linkRect()).top() - placement.link.top());
    QPainter painter(this);
    painter.setRenderHint(QPainter::TextAntialiasing);

    painter.setFont(font());
    painter.setPen(palette().color(foregroundRole()));
    painter.drawText(placement.lead.translated(offset), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, lead_);

    QFont linkFont = linkFont_();
    linkFont.setUnderline(hovered_ || hasFocus());
    painter.setFont(linkFont);
    painter.setPen(widgets::roleColor(this, ColorRole::primary));
    painter.drawText(placement.link.translated(offset), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, link_);
}

void RichLinkLabel::setHovered_(bool hovered)
{
    if (hovered == hovered_)
        return;
    hovered_ = hovered;
    if (hovered_)
        setCursor(Qt::PointingHandCursor);
    else
        unsetCursor();
    update();
}

void RichLinkLabel::mouseMoveEvent(QMouseEvent *event)
{
    setHovered_(linkRect().contains(event->position().toPoint()));
    QWidget::mouseMoveEvent(event);
}

void RichLinkLabel::leaveEvent(QEvent *event)
{
    setHovered_(false);
    QWidget::leaveEvent(event);
}

void RichLinkLabel::mousePressEvent(QMouseEvent *event)
{
    // A press on the link skips the base handler, which would ignore the event and pass it to the
    // parent.
    pressedOnLink_ = event->button() == Qt::LeftButton && linkRect().contains(event->position().toPoint());
    if (!pressedOnLink_)
        QWidget::mousePressEvent(event);
}

void RichLinkLabel::mouseReleaseEvent(QMouseEvent *event)
{
    // Press and release must both land on the link, so dragging off it before letting go cancels
    // the click.
    const bool activated = pressedOnLink_ && event->button() == Qt::LeftButton &&
                           linkRect().contains(event->position().toPoint());
    pressedOnLink_ = false;
    if (activated)
        Q_EMIT linkActivated();
    else
        QWidget::mouseReleaseEvent(event);
}

void RichLinkLabel::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter || event->key() == Qt::Key_Space) {
        Q_EMIT linkActivated();
        return;
    }
    QWidget::keyPressEvent(event);
}

void RichLinkLabel::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::FontChange)
        updateGeometry();
    QWidget::changeEvent(event);
}

} // namespace vesk
