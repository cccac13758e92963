// How the devserver's JSON reading grows with the members of one object: a
// member must cost the same however many came before it (the JSON library's
// own ordered objects scan every earlier member for each new one), and an
// object far past the member cap must be given up at once.

#include "devserver/json_guard.h"

#include <benchmark/benchmark.h>

#include <string>

namespace {

std::string object(int members)
{
    std::string text = "{";
    for (int i = 0; i < members; ++i)
        text += (i ? ",\"m" : "\"m") + std::to_string(i) + "\":" + std::to_string(i);
    return text + "}";
}

// Read in full, up to the cap: time per member should stay flat.
void BM_ObjectMembers(benchmark::State &state)
{
    const std::string text = object(int(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(vesk::devserver::parseBounded(text));
    state.SetItemsProcessed(state.iterations() * state.range(0));
    state.SetBytesProcessed(state.iterations() * std::int64_t(text.size()));
}
BENCHMARK(BM_ObjectMembers)->Arg(1'000)->Arg(10'000)->Unit(benchmark::kMicrosecond);

// Past the cap: a 1,000,000-member object (about 15 MB) is refused.
void BM_MillionMemberObjectRefused(benchmark::State &state)
{
    const std::string text = object(1'000'000);
    for (auto _ : state) {
        const auto read = vesk::devserver::parseBounded(text);
        if (!read.is_discarded())
            state.SkipWithError("a million-member object was read");
    }
    state.SetBytesProcessed(state.iterations() * std::int64_t(text.size()));
}
BENCHMARK(BM_MillionMemberObjectRefused)->Unit(benchmark::kMillisecond);

// The same refusal without the value cap's scan in front: the member cap
// alone gives up after its 10,001st member.
void BM_MillionMemberObjectRefusedByMemberCap(benchmark::State &state)
{
    const std::string text = object(1'000'000);
    vesk::devserver::JsonBounds bounds;
    bounds.maxValues = 10'000'000;
    for (auto _ : state) {
        const auto read = vesk::devserver::parseBounded(text, bounds);
        if (!read.is_discarded())
            state.SkipWithError("a million-member object was read");
    }
}
BENCHMARK(BM_MillionMemberObjectRefusedByMemberCap)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
