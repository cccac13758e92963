/*
 * Reads a plan and its nested models strictly; one bad model throws and discards the whole plan.
 */
#include "vesk_gpt_desktop/api/rate_plan.h"

#include "vesk_gpt_desktop/api/json_read.h"

namespace vesk {

ApiRatePlan ApiRatePlan::fromJson(const nlohmann::ordered_json &json)
{
    static constexpr const char *kRecord = "ApiRatePlan";
    const auto &o = jsonread::requireObject(json, kRecord);
    ApiRatePlan p;
    p.uid_ = jsonread::string(o, kRecord, "uid");
    p.name_ = jsonread::string(o, kRecord, "name");
    p.price_ = jsonread::floating(o, kRecord, "price");
    p.currency_ = jsonread::string(o, kRecord, "currency");
    p.duration_ = jsonread::integer(o, kRecord, "duration");
    const auto &models = jsonread::object(o, kRecord, "models");
    p.models_.reserve(qsizetype(models.size()));
    // ordered_json iterates in insertion order, which keeps the models as the back-end wrote them.
    for (auto it = models.begin(); it != models.end(); ++it) {
        // Names the member in the error, for example "models.abc"; errors inside the model name
        // ApiGptModel instead.
        if (!it.value().is_object())
            jsonread::fail(kRecord, ("models." + it.key()).c_str(), "an object", &it.value());
        p.models_.append(ApiGptModel::fromJson(it.value()));
    }
    return p;
}

} // namespace vesk
