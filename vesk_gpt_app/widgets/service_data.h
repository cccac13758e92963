#pragma once
// The current service of the chat page, reachable from every view below the
// page without handing it through each constructor. A view finds the nearest
// holder among its ancestors and listens to notified() to be built again when
// the service it depends on changes.

#include "vesk_gpt_app/models/service_data.h"

#include "platform/widgets/data_holder.h"

namespace vesk {

class VeskRootAppState;

class VeskServiceData : public DataHolder {
    Q_OBJECT
public:
    VeskServiceData(VeskService service, VeskRootAppState *rootState, QWidget *parent = nullptr);

    const VeskService &service() const { return service_; }
    VeskRootAppState *rootState() const { return rootState_; }

    // The nearest holder at or above `view`; throws StateError when there is none.
    static VeskServiceData &of(const QWidget *view);
    static VeskServiceData *maybeOf(const QWidget *view);

    // Whether dependents must be built again when `next` replaces `old`:
    // only a change of the key counts (two absent keys are equal).
    static bool updateShouldNotify(const VeskService &next, const VeskService &old);

    // The holder made anew with `service`; dependents hear of it when
    // updateShouldNotify says so.
    void replace(VeskService service);

Q_SIGNALS:
    void notified();

private:
    VeskService service_;
    VeskRootAppState *rootState_;
};

} // namespace vesk
