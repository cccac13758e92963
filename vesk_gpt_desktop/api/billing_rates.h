#pragma once
// Every rate plan on offer, in the back-end's order.

#include "vesk_gpt_desktop/api/rate_plan.h"

#include <QList>

#include <nlohmann/json.hpp>

namespace vesk {

class ApiBillingRates {
public:
    ApiBillingRates() = default;
    // Any element that is not an object or fails its own read fails the list.
    static ApiBillingRates fromJson(const nlohmann::ordered_json &json);

    const QList<ApiRatePlan> &data() const { return data_; }

private:
    QList<ApiRatePlan> data_;
};

} // namespace vesk
