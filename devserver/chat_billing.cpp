#include "devserver/chat_billing.h"

#include <cmath>
#include <limits>

namespace vesk::devserver {

std::int64_t estimateTokens(std::string_view utf8)
{
    std::int64_t points = 0;
    for (const char c : utf8) {
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80)
            ++points;
    }
    return (points + 3) / 4;
}

std::int64_t chatCostKopecks(const Model &model, std::int64_t inputTokens, std::int64_t outputTokens)
{
    // Micro-roubles per 1,000 tokens; 10^7 of those make one kopeck per token.
    const auto micro = [](double roubles) { return std::int64_t(std::llround(roubles * 1e6)); };
    constexpr std::int64_t kPerKopeck = 10'000'000;
    // Both factors are bounded (a body of at most 32 MiB, prices of a plan),
    // yet the product is checked rather than trusted to fit.
    const auto part = [&](std::int64_t tokens, std::int64_t price) -> std::int64_t {
        if (tokens <= 0 || price <= 0)
            return 0;
        if (tokens > std::numeric_limits<std::int64_t>::max() / price)
            return std::numeric_limits<std::int64_t>::max() / 2;
        return tokens * price;
    };
    const std::int64_t in = part(inputTokens, micro(model.inPrice));
    const std::int64_t out = part(outputTokens, micro(model.outPrice));
    const std::int64_t total = in > std::numeric_limits<std::int64_t>::max() - out ? std::numeric_limits<std::int64_t>::max()
                                                                                    : in + out;
    return total / kPerKopeck + (total % kPerKopeck != 0 ? 1 : 0);
}

const Model *chatModel(const RatePlan &plan, std::string_view requested)
{
    for (const auto &model : plan.models) {
        if (model.gptUid == requested)
            return &model;
    }
    return plan.models.empty() ? nullptr : &plan.models.front();
}

} // namespace vesk::devserver
