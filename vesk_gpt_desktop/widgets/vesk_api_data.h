#pragma once
// The shell's back-end client, reachable from every view below the shell (and
// from the dialogs those views open) without handing it through each
// constructor. A view finds the nearest holder among its ancestors.

#include "platform/widgets/data_holder.h"

#include <memory>

namespace vesk {

class VeskApi;

class VeskApiData : public DataHolder {
    Q_OBJECT
public:
    // The holder shares ownership of the client so that a dialog's own
    // holder keeps the same client alive for as long as the dialog is open.
    explicit VeskApiData(std::shared_ptr<VeskApi> api, QWidget *parent = nullptr);

    VeskApi &api() const { return *api_; }
    const std::shared_ptr<VeskApi> &sharedApi() const { return api_; }

    // The nearest holder at or above `view`; throws StateError when there is none.
    static VeskApiData &of(const QWidget *view);
    // The same, or nullptr.
    static VeskApiData *maybeOf(const QWidget *view);

    // Replacing the holder never rebuilds the views below it.
    static constexpr bool updateShouldNotify() { return false; }

private:
    std::shared_ptr<VeskApi> api_;
};

} // namespace vesk
