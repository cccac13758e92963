#include "vesk_gpt_app/widgets/service_data.h"

#include "platform/core/errors.h"
#include "platform/core/log.h"

#include <QVBoxLayout>

namespace vesk {

VeskServiceData::VeskServiceData(VeskService service, VeskRootAppState *rootState, QWidget *parent)
    : QWidget(parent), service_(std::move(service)), rootState_(rootState)
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
}

VeskServiceData *VeskServiceData::maybeOf(const QWidget *view)
{
    for (const QWidget *w = view; w; w = w->parentWidget()) {
        if (auto *holder = qobject_cast<VeskServiceData *>(const_cast<QWidget *>(w)))
            return holder;
    }
    return nullptr;
}

VeskServiceData &VeskServiceData::of(const QWidget *view)
{
    if (auto *holder = maybeOf(view))
        return *holder;
    throw StateError(
        QStringLiteral("VeskServiceData.of() called with a context that does not contain a VeskServiceData."));
}

bool VeskServiceData::updateShouldNotify(const VeskService &next, const VeskService &old)
{
    // The key is a secret: the line says that the check ran, never what it compared.
    qCDebug(log::chat).noquote() << "DEBUG. VeskServiceData updateShouldNotify";
    return next.apiKey != old.apiKey;
}

void VeskServiceData::replace(VeskService service)
{
    const VeskService old = std::exchange(service_, std::move(service));
    if (updateShouldNotify(service_, old))
        Q_EMIT notified();
}

void VeskServiceData::setChild(QWidget *child)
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
