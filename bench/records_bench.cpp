// Reading the answer of "/user/rates" with 1,000 plans of three models each:
// JSON decoding alone, and decoding plus the strict record readers. Then one
// object of N members ({"k0":1,...}), the shape a hostile answer uses against
// a reader that looks each new member up among the ones before it: the
// client's bounded reader, and nlohmann's own parser for comparison.

#include "platform/core/json_bounds.h"
#include "vesk_app_utils/core/number_text.h"
#include "vesk_gpt_desktop/api/billing_rates.h"

#include <benchmark/benchmark.h>

#include <string>

namespace {

using Json = nlohmann::ordered_json;

std::string makeRates(int plans)
{
    Json data = Json::array();
    for (int p = 0; p < plans; ++p) {
        Json models = Json::object();
        for (int m = 0; m < 3; ++m) {
            const std::string uid = "model-" + std::to_string(p) + "-" + std::to_string(m);
            models[uid] = {{"uid", uid},
                           {"gpt_uid", m == 0 ? "openai/gpt-4o" : "openai/gpt-3.5-turbo"},
                           {"name", "Модель " + std::to_string(m)},
                           {"in_price", 0.15 * (m + 1)},
                           {"out_price", 0.6 * (m + 1)},
                           {"max_tokens", 4096 * (m + 1)},
                           {"comment", m == 2 ? Json(nullptr) : Json("Быстрая и недорогая")}};
        }
        data.push_back({{"uid", "plan-" + std::to_string(p)},
                        {"name", "Тариф " + std::to_string(p)},
                        {"price", 990.0 + p},
                        {"currency", "RUB"},
                        {"duration", 30},
                        {"models", std::move(models)}});
    }
    return vesk::jsonText(Json{{"data", std::move(data)}}).toStdString();
}

const std::string &rates()
{
    static const std::string r = makeRates(1000);
    return r;
}

void BM_RatesJsonOnly(benchmark::State &state)
{
    for (auto _ : state) {
        Json json = Json::parse(rates());
        benchmark::DoNotOptimize(json);
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(rates().size()));
}
BENCHMARK(BM_RatesJsonOnly)->Unit(benchmark::kMillisecond);

void BM_RatesRead(benchmark::State &state)
{
    for (auto _ : state) {
        const auto records = vesk::ApiBillingRates::fromJson(Json::parse(rates()));
        benchmark::DoNotOptimize(records.data().size());
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(rates().size()));
    state.counters["plans"] = 1000;
}
BENCHMARK(BM_RatesRead)->Unit(benchmark::kMillisecond);

std::string manyMembers(int count)
{
    std::string out = "{";
    for (int i = 0; i < count; ++i)
        out += (i ? ",\"k" : "\"k") + std::to_string(i) + "\":1";
    return out + "}";
}

void BM_ObjectMembers(benchmark::State &state)
{
    const std::string text = manyMembers(int(state.range(0)));
    for (auto _ : state) {
        Json json = vesk::jsonbounds::parse(text, QStringLiteral("bench"));
        benchmark::DoNotOptimize(json);
    }
    state.SetItemsProcessed(std::int64_t(state.iterations()) * state.range(0));
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(text.size()));
}
BENCHMARK(BM_ObjectMembers)->Arg(10000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);

// Quadratic: a million members would take minutes, so only the small sizes.
void BM_ObjectMembersLibraryParser(benchmark::State &state)
{
    const std::string text = manyMembers(int(state.range(0)));
    for (auto _ : state) {
        Json json = Json::parse(text);
        benchmark::DoNotOptimize(json);
    }
    state.SetItemsProcessed(std::int64_t(state.iterations()) * state.range(0));
}
BENCHMARK(BM_ObjectMembersLibraryParser)->Arg(10000)->Arg(20000)->Arg(40000)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
