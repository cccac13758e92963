/*
 * Keeps the current service for the widgets below the holder. A lookup either tolerates a missing
 * holder (maybeOf) or throws (of), and a replacement is announced only when the API key differs.
 */
#include "vesk_gpt_app/widgets/service_data.h"

#include "platform/core/errors.h"
#include "platform/core/log.h"

#include <utility>

namespace vesk {

VeskServiceData::VeskServiceData(VeskService service, VeskRootAppState *rootState, QWidget *parent)
    : DataHolder(parent), service_(std::move(service)), rootState_(rootState)
{
}

VeskServiceData *VeskServiceData::maybeOf(const QWidget *view) { return nearest<VeskServiceData>(view); }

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
    // service_ already holds the new value when notified() is emitted, so a slot that calls
    // service() reads the new one. A change in other fields is stored without a signal.
    const VeskService old = std::exchange(service_, std::move(service));
    if (updateShouldNotify(service_, old))
        Q_EMIT notified();
}

} // namespace vesk
