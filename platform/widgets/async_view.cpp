#include "platform/widgets/async_view.h"

#include "platform/widgets/circular_progress.h"
#include "platform/widgets/error_view.h"
#include "platform/widgets/metrics.h"

#include <QAbstractItemView>
#include <QAbstractScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include <algorithm>

namespace vesk {
namespace {

// The scroll areas of a view, the view itself first if it is one, in the
// order they were made: a content built again by the same code lists its
// areas in the same order.
QList<QAbstractScrollArea *> scrollAreasOf(QWidget *root)
{
    QList<QAbstractScrollArea *> areas;
    if (auto *self = qobject_cast<QAbstractScrollArea *>(root))
        areas.append(self);
    areas.append(root->findChildren<QAbstractScrollArea *>());
    return areas;
}

// Puts bar at wanted; when the new content has not measured itself yet the
// range is still short, so it waits for the range to grow, and gives up the
// moment the person scrolls on their own.
void keepAt(QScrollBar *bar, int wanted)
{
    bar->setValue(wanted);
    if (bar->value() == wanted || bar->maximum() >= wanted)
        return;
    auto *guard = new QObject(bar);
    QObject::connect(bar, &QScrollBar::rangeChanged, guard, [bar, guard, wanted](int, int maximum) {
        bar->setValue(std::min(wanted, maximum));
        if (maximum >= wanted)
            guard->deleteLater();
    });
    QObject::connect(bar, &QScrollBar::actionTriggered, guard, [guard] { guard->deleteLater(); });
}

} // namespace

AsyncView::AsyncView(QWidget *parent) : QWidget(parent), layout_(new QVBoxLayout(this))
{
    layout_->setContentsMargins(0, 0, 0, 0);
    layout_->setSpacing(0);
}

quint64 AsyncView::begin_()
{
    ++generation_;
    if (!current_) {
        auto *progress = new CircularProgress(metrics::iconL);
        progress->setObjectName(QStringLiteral("asyncProgress"));
        current_ = progress;
        layout_->addWidget(progress, 1, Qt::AlignCenter);
        progress->show();
    }
    return generation_;
}

void AsyncView::fail(const QString &printed)
{
    const quint64 generation = begin_();
    settle_(generation, errorView_(printed), Phase::error);
}

QWidget *AsyncView::errorView_(const QString &printed, std::exception_ptr thrown) const
{
    QString text = errorPrefix_ + printed;
    if (describe_ && thrown) {
        try {
            std::rethrow_exception(thrown);
        } catch (const std::exception &e) {
            text = describe_(e);
        }
    }
    auto *view = new ErrorView(text);
    view->setObjectName(QStringLiteral("asyncError"));
    return view;
}

void AsyncView::settle_(quint64 generation, QWidget *shown, Phase phase)
{
    // A reload that brings content again keeps the person where they had
    // scrolled to: the new content stands in for the old, it is not a new page.
    QList<QPoint> positions;
    if (current_ && phase_ == Phase::content && phase == Phase::content) {
        for (QAbstractScrollArea *area : scrollAreasOf(current_))
            positions.append({area->horizontalScrollBar()->value(), area->verticalScrollBar()->value()});
    }
    // The old view may be the very sender whose signal started this load
    // (a button of the content): it goes once control is back in the loop.
    if (QWidget *old = current_) {
        layout_->removeWidget(old);
        old->hide();
        old->deleteLater();
    }
    current_ = shown;
    layout_->addWidget(shown, 1);
    shown->show();
    if (!positions.isEmpty()) {
        // Measured now, so that the first frame is already at the old place.
        layout_->activate();
        const QList<QAbstractScrollArea *> areas = scrollAreasOf(shown);
        for (qsizetype i = 0; i < std::min(areas.size(), positions.size()); ++i) {
            if (auto *items = qobject_cast<QAbstractItemView *>(areas[i]))
                items->doItemsLayout();
            keepAt(areas[i]->horizontalScrollBar(), positions[i].x());
            keepAt(areas[i]->verticalScrollBar(), positions[i].y());
        }
    }
    phase_ = phase;
    settled_ = generation;
    Q_EMIT settled();
}

} // namespace vesk
