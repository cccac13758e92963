#include "platform/widgets/async_view.h"

#include "platform/widgets/circular_progress.h"
#include "platform/widgets/error_view.h"
#include "platform/widgets/metrics.h"

#include <QVBoxLayout>

namespace vesk {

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

QWidget *AsyncView::errorView_(const QString &printed) const
{
    auto *view = new ErrorView(errorPrefix_ + printed);
    view->setObjectName(QStringLiteral("asyncError"));
    return view;
}

void AsyncView::settle_(quint64 generation, QWidget *shown, Phase phase)
{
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
    phase_ = phase;
    settled_ = generation;
    Q_EMIT settled();
}

} // namespace vesk
