// Reply decoding throughput: the same 1 MB reply of realistic update objects
// delivered in blocks of 1 B, 16 B, 1 KiB and 64 KiB. Linear decoding keeps
// the 1 B figure within a small factor of the 64 KiB one.

#include "vesk_app_utils/core/number_text.h"
#include "vesk_open_ai/vesk_gpt_api/reply_decoder.h"

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

namespace {

std::string makeReply(std::size_t size)
{
    const char *words[] = {"Конечно", ", ", "вот ", "пример ", "кода", ":\n", "```python\n", "def ", "hello", "():\n",
                           "    print(\"Привет, мир!\")\n", "```", "\n\n", "Это ", "простая ", "функция ", "— ",
                           "она ", "печатает ", "строку", ". ", "😀 ", "{json}", " #1"};
    std::string out;
    std::size_t i = 0;
    while (out.size() < size) {
        nlohmann::ordered_json o = nlohmann::ordered_json::object();
        o["message"] = {{"role", "assistant"}, {"content", words[i % std::size(words)]}, {"type", "ok"}};
        o["mode"] = i % 500 == 1 ? "replace" : "append";
        // The back-end writes "#" as \u0023 so the separator never shows inside.
        std::string text = vesk::jsonText(o).toStdString();
        for (std::size_t at; (at = text.find('#')) != std::string::npos;)
            text.replace(at, 1, "\\u0023");
        out += text;
        out += "###data_split###";
        ++i;
    }
    return out;
}

const std::string &reply()
{
    static const std::string r = makeReply(1024 * 1024);
    return r;
}

void BM_ReplyDecoding(benchmark::State &state)
{
    const std::string &text = reply();
    const auto block = std::size_t(state.range(0));
    std::size_t updates = 0;
    for (auto _ : state) {
        vesk::VeskReplyDecoder decoder;
        std::vector<vesk::VeskSdkChatUpdate> out;
        out.reserve(64);
        for (std::size_t at = 0; at < text.size(); at += block) {
            decoder.feed(std::string_view(text).substr(at, block), out);
            updates += out.size();
            out.clear();
        }
        decoder.finish(out);
        benchmark::DoNotOptimize(updates);
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(text.size()));
    state.counters["updates"] = double(updates) / double(state.iterations());
}
BENCHMARK(BM_ReplyDecoding)->Arg(1)->Arg(16)->Arg(1024)->Arg(65536)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
