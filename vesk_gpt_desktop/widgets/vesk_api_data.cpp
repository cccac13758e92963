/*
 * Gives views the holder of the shared back-end client: maybeOf does the search, and of builds on
 * it, turning an empty result into an exception so that callers get a reference.
 */
#include "vesk_gpt_desktop/widgets/vesk_api_data.h"

#include "platform/core/errors.h"
#include "vesk_gpt_desktop/api/server.h"

namespace vesk {

VeskApiData::VeskApiData(std::shared_ptr<VeskApi> api, QWidget *parent) : DataHolder(parent), api_(std::move(api)) {}

VeskApiData *VeskApiData::maybeOf(const QWidget *view) { return nearest<VeskApiData>(view); }

VeskApiData &VeskApiData::of(const QWidget *view)
{
    if (auto *holder = maybeOf(view))
        return *holder;
    throw StateError(QStringLiteral("VeskApiData.of() called with a context that does not contain a VeskApiData."));
}

} // namespace vesk
