#pragma once
// The person's transactions. Each stays the raw JSON object it was: a row
// is read only when it is shown, so one odd row cannot hide the others.

#include <nlohmann/json.hpp>

#include <vector>

namespace vesk {

class ApiBillingTransactions {
public:
    ApiBillingTransactions() = default;
    // Every element must be an object; its members are not checked here.
    static ApiBillingTransactions fromJson(const nlohmann::ordered_json &json);

    const std::vector<nlohmann::ordered_json> &data() const { return data_; }

private:
    std::vector<nlohmann::ordered_json> data_;
};

} // namespace vesk
