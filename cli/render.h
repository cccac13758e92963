#pragma once
// vesk-cli's own JSON rendering of what the back-end records hold.

#include "vesk_gpt_desktop/api/billing_rates.h"
#include "vesk_gpt_desktop/api/billing_transactions.h"
#include "vesk_gpt_desktop/api/pay_order.h"
#include "vesk_gpt_desktop/api/user_service.h"

#include <nlohmann/json.hpp>

namespace vesk::cli {

// The service key is the person's chat credential: shown only when asked for.
nlohmann::ordered_json render(const UserApiService &service, bool showKey);
nlohmann::ordered_json render(const ApiRatePlan &plan);
nlohmann::ordered_json render(const ApiBillingRates &rates);
nlohmann::ordered_json render(const ApiBillingTransactions &transactions);
nlohmann::ordered_json render(const ApiPayOrder &order);

} // namespace vesk::cli
