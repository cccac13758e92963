/*
 * Reads a payment order strictly; the first member that does not fit throws and no order is
 * returned.
 */
#include "vesk_gpt_desktop/api/pay_order.h"

#include "vesk_gpt_desktop/api/json_read.h"

namespace vesk {

ApiPayOrder ApiPayOrder::fromJson(const nlohmann::ordered_json &json)
{
    static constexpr const char *kRecord = "ApiPayOrder";
    const auto &o = jsonread::requireObject(json, kRecord);
    ApiPayOrder p;
    p.uid_ = jsonread::string(o, kRecord, "uid");
    p.userEmail_ = jsonread::string(o, kRecord, "user_email");
    p.amount_ = jsonread::floating(o, kRecord, "amount");
    // An order without a "sign", or with null, is still accepted.
    p.sign_ = jsonread::optionalString(o, kRecord, "sign");
    return p;
}

} // namespace vesk
