/*
 * Makes a sideways-scrolling area that sets its own height from its content. One event filter
 * watches the content and the scroll bar; their events, and the area's own resizes, all end in
 * followContentHeight_(), which measures and fixes the height. The size hints then report that
 * height to the outer layout.
 */
#include "platform/widgets/sideways_scroll.h"

#include <QEvent>
#include <QScrollBar>

#include <algorithm>

namespace vesk {

SidewaysScroll::SidewaysScroll(QWidget *content, QWidget *parent) : QScrollArea(parent)
{
    setFrameShape(QFrame::NoFrame);
    setWidgetResizable(true);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    // The card or page behind shows through, as if the content sat there directly.
    viewport()->setAutoFillBackground(false);
    setWidget(content);
    content->setAutoFillBackground(false); // setWidget() turns it on
    content->installEventFilter(this);
    horizontalScrollBar()->installEventFilter(this);
}

QSize SidewaysScroll::sizeHint() const
{
    const QWidget *content = widget();
    return content ? QSize(content->minimumWidth(), height()) : QScrollArea::sizeHint();
}

QSize SidewaysScroll::minimumSizeHint() const { return QSize(0, height()); }

void SidewaysScroll::resizeEvent(QResizeEvent *event)
{
    QScrollArea::resizeEvent(event);
    followContentHeight_();
}

bool SidewaysScroll::eventFilter(QObject *watched, QEvent *event)
{
    const QEvent::Type type = event->type();
    if (type == QEvent::LayoutRequest || type == QEvent::Show || type == QEvent::Hide || type == QEvent::Resize)
        followContentHeight_();
    return QScrollArea::eventFilter(watched, event);
}

void SidewaysScroll::followContentHeight_()
{
    QWidget *content = widget();
    if (!content)
        return;
    // The content can be wider than the viewport: with a viewport of 300 and a minimum width of
    // 500, wrapped text is measured at 500.
    const int width = std::max(viewport()->width(), content->minimumWidth());
    const int contentHeight = content->hasHeightForWidth() ? content->heightForWidth(width)
                                                           : content->sizeHint().height();
    const QScrollBar *bar = horizontalScrollBar();
    // isVisibleTo() also answers before the area itself is on screen, where isVisible() would be
    // false.
    const int barHeight = bar->isVisibleTo(this) ? bar->sizeHint().height() : 0;
    const int wanted = contentHeight + barHeight;
    // setFixedHeight() causes a resize that leads back here; equal heights end the loop.
    if (height() != wanted)
        setFixedHeight(wanted);
}

} // namespace vesk
