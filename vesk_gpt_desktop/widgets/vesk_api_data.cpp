#include "vesk_gpt_desktop/widgets/vesk_api_data.h"

#include "platform/core/errors.h"
#include "vesk_gpt_desktop/api/server.h"

#include <QVBoxLayout>

namespace vesk {

VeskApiData::VeskApiData(std::shared_ptr<VeskApi> api, QWidget *parent) : QWidget(parent), api_(std::move(api))
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
}

VeskApiData *VeskApiData::maybeOf(const QWidget *view)
{
    for (const QWidget *w = view; w; w = w->parentWidget()) {
        if (auto *holder = qobject_cast<VeskApiData *>(const_cast<QWidget *>(w)))
            return holder;
    }
    return nullptr;
}

VeskApiData &VeskApiData::of(const QWidget *view)
{
    if (auto *holder = maybeOf(view))
        return *holder;
    throw StateError(QStringLiteral("VeskApiData.of() called with a context that does not contain a VeskApiData."));
}

void VeskApiData::setChild(QWidget *child)
{
    if (child_ == child)
        return;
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
