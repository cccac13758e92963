// The record readers and the JSON writer over any bytes an answer may hold:
// nesting is refused past the bound, every reader either reads or fails with
// FormatError, and what the writer writes reads back as the same value. For
// small inputs the bounded reader must read what nlohmann's own parser reads
// (whose member-by-member search makes large objects too slow to compare).

#include "platform/core/errors.h"
#include "platform/core/json_bounds.h"
#include "tests/fuzz/fuzz_check.h"
#include "vesk_app_utils/core/number_text.h"
#include "vesk_gpt_desktop/api/billing_rates.h"
#include "vesk_gpt_desktop/api/billing_transactions.h"
#include "vesk_gpt_desktop/api/json_read.h"
#include "vesk_gpt_desktop/api/pay_order.h"
#include "vesk_gpt_desktop/api/user_service.h"

#include <cstdint>

namespace {

template <typename Read>
void tryRead(Read read)
{
    try {
        read();
    } catch (const vesk::FormatError &) {
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char *>(data), size);
    const auto json = vesk::jsonbounds::tryParse(text);
    if (size <= 4096 && vesk::jsonbounds::nestingWithin(text)) {
        const auto reference = nlohmann::ordered_json::parse(text.begin(), text.end(), nullptr, false);
        vesk::fuzz::check(json.has_value() != reference.is_discarded(), "reads where the library fails, or fails where it reads");
        if (json)
            vesk::fuzz::check(json->dump() == reference.dump(), "reads another value than the library", reference.dump());
    }
    if (!json)
        return 0;
    vesk::fuzz::check(vesk::jsonbounds::nestingWithin(json->dump()), "parsed a value nested past the bound");

    (void)vesk::jsonread::describe(&*json);
    tryRead([&] { (void)vesk::UserApiService::fromJson(*json); });
    tryRead([&] { (void)vesk::ApiRatePlan::fromJson(*json); });
    tryRead([&] { (void)vesk::ApiGptModel::fromJson(*json); });
    tryRead([&] { (void)vesk::ApiBillingRates::fromJson(*json); });
    tryRead([&] { (void)vesk::ApiBillingTransactions::fromJson(*json); });
    tryRead([&] { (void)vesk::ApiPayOrder::fromJson(*json); });

    QByteArray written;
    try {
        written = vesk::jsonText(*json);
    } catch (const vesk::FormatError &) {
        return 0; // a number JSON cannot hold (an overflow read as infinity)
    }
    const auto again = vesk::jsonbounds::tryParse(std::string_view(written.constData(), std::size_t(written.size())));
    vesk::fuzz::check(again.has_value(), "written JSON does not read", written.toStdString());
    vesk::fuzz::check(*again == *json, "written JSON reads as another value", written.toStdString());
    vesk::fuzz::check(vesk::jsonText(*again) == written, "writing is not stable", written.toStdString());
    return 0;
}
