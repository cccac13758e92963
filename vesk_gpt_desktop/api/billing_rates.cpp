/*
 * Reads the list of rate plans from the "data" array of an answer, all or nothing: the first bad
 * element throws.
 */
#include "vesk_gpt_desktop/api/billing_rates.h"

#include "vesk_gpt_desktop/api/json_read.h"

namespace vesk {

ApiBillingRates ApiBillingRates::fromJson(const nlohmann::ordered_json &json)
{
    static constexpr const char *kRecord = "ApiBillingRates";
    const auto &o = jsonread::requireObject(json, kRecord);
    const auto &data = jsonread::array(o, kRecord, "data");
    ApiBillingRates r;
    r.data_.reserve(qsizetype(data.size()));
    for (std::size_t i = 0; i < data.size(); ++i) {
        // Checked here so that the error names the position, such as "data[2]" for the third
        // element; ApiRatePlan's own check knows no index.
        if (!data[i].is_object())
            jsonread::fail(kRecord, ("data[" + std::to_string(i) + "]").c_str(), "an object", &data[i]);
        r.data_.append(ApiRatePlan::fromJson(data[i]));
    }
    return r;
}

} // namespace vesk
