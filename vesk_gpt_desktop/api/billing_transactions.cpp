/*
 * Checks that "data" is an array of objects and keeps those objects unread; the first element of
 * another type throws with its index.
 */
#include "vesk_gpt_desktop/api/billing_transactions.h"

#include "vesk_gpt_desktop/api/json_read.h"

namespace vesk {

ApiBillingTransactions ApiBillingTransactions::fromJson(const nlohmann::ordered_json &json)
{
    static constexpr const char *kRecord = "ApiBillingTransactions";
    const auto &o = jsonread::requireObject(json, kRecord);
    const auto &data = jsonread::array(o, kRecord, "data");
    ApiBillingTransactions t;
    t.data_.reserve(data.size());
    for (std::size_t i = 0; i < data.size(); ++i) {
        if (!data[i].is_object())
            jsonread::fail(kRecord, ("data[" + std::to_string(i) + "]").c_str(), "an object", &data[i]);
        // A deep copy, because data refers into the caller's json; the result stays valid after
        // that answer is destroyed.
        t.data_.push_back(data[i]);
    }
    return t;
}

} // namespace vesk
