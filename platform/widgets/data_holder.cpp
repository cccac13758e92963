/*
 * Keeps one current child in a layout without margins and swaps it on request; null just removes
 * it.
 */
#include "platform/widgets/data_holder.h"

#include <QVBoxLayout>

namespace vesk {

DataHolder::DataHolder(QWidget *parent) : QWidget(parent)
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
}

void DataHolder::setChild(QWidget *child)
{
    if (child_ == child)
        return;
    // Deferred deletion lets the old child finish a handler that led here.
    if (child_)
        child_->deleteLater();
    child_ = child;
    if (child) {
        child->setParent(this);
        layout()->addWidget(child);
        child->show();
    }
}

} // namespace vesk
