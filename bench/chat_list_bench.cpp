// The conversation's message list, shown in a window (offscreen) and painted
// after every change, as the chat screen drives it: a reply streamed in
// 20-character appends up to 40,000 characters with the view kept at the
// end, and one message added to a conversation of 5,000. Formatted replies:
// a 100 KB Markdown reply streamed in 20,000 appends under 1,000 formatted
// messages, each append timed with its frame.

#include "platform/localization/catalogue.h"
#include "vesk_app_utils/ui/theme.h"
#include "vesk_gpt_app/models/chat_preferences.h"
#include "vesk_gpt_app/screens/chat_screen/chat_message_list.h"

#include <algorithm>
#include <chrono>
#include <vector>

#include <QApplication>
#include <QScrollBar>
#include <benchmark/benchmark.h>

using vesk::VeskChatMessage;
using vesk::VeskChatMessageList;
using vesk::VeskChatRole;

namespace {

constexpr int kChunk = 20;
constexpr int kReply = 40000;

// Mixed messages: a few words to about 5 KB, Cyrillic and Latin, some with
// paragraphs.
QList<VeskChatMessage> conversation(int count)
{
    const QString words[] = {QStringLiteral("Привет, как настроить сборку? "),
                             QStringLiteral("Lorem ipsum dolor sit amet, consectetur adipiscing elit. "),
                             QStringLiteral("Съешь же ещё этих мягких французских булок да выпей чаю. "),
                             QStringLiteral("int main() { return 0; }\n")};
    QList<VeskChatMessage> messages;
    messages.reserve(count);
    for (int i = 0; i < count; ++i) {
        const int repeats = 1 + (i * 37) % 90; // ~30 B .. ~5 KB
        QString text = words[i % 4].repeated(repeats);
        messages.append({i % 2 ? VeskChatRole::bot : VeskChatRole::user, text, i % 7 != 0});
    }
    return messages;
}

QString chunk(int i)
{
    static const QString text = QStringLiteral("Ответ модели: слово word ").repeated(4);
    QString piece = text.mid((i * 7) % 40, kChunk);
    if (i % 25 == 24)
        piece[kChunk - 1] = QLatin1Char('\n');
    return piece;
}

struct Window {
    explicit Window(int messages)
    {
        list.resize(900, 700);
        list.show();
        list.resetMessages(conversation(messages));
        QApplication::processEvents();
    }
    // What the screen shows after a change: the end in view, painted.
    void show()
    {
        list.animateToEnd(0);
        list.viewport()->repaint();
    }
    VeskChatMessageList list;
};

// One whole reply per iteration: 2,000 appends of 20 characters, each
// followed by a painted frame at the end of the list.
void BM_StreamReply(benchmark::State &state)
{
    Window window(int(state.range(0)));
    for (auto _ : state) {
        window.list.setStreaming(true);
        for (int i = 0; i * kChunk < kReply; ++i) {
            window.list.appendStreamed(chunk(i));
            window.show();
        }
        state.PauseTiming();
        window.list.setStreaming(false);
        state.ResumeTiming();
    }
    // Time per append and frame.
    state.counters["per_chunk"] = benchmark::Counter(double(state.iterations()) * (kReply / kChunk),
                                                     benchmark::Counter::kIsIterationInvariantRate |
                                                         benchmark::Counter::kInvert);
}

// One append and its frame when the reply already holds `offset` characters:
// the cost at the end of a long reply against the cost at its start.
void BM_StreamChunkAt(benchmark::State &state)
{
    Window window(100);
    const int offset = int(state.range(0));
    auto refill = [&] {
        window.list.setStreaming(false);
        window.list.setStreaming(true);
        for (int i = 0; i * kChunk < offset; ++i)
            window.list.appendStreamed(chunk(i));
        window.show();
    };
    refill();
    int i = 0;
    for (auto _ : state) {
        window.list.appendStreamed(chunk(i++));
        window.show();
        if (i * kChunk >= 2000) {
            state.PauseTiming();
            refill();
            i = 0;
            state.ResumeTiming();
        }
    }
}

// One message added at the end of a long conversation, then the frame.
void BM_AddMessage(benchmark::State &state)
{
    Window window(int(state.range(0)));
    const VeskChatMessage message{VeskChatRole::user, QStringLiteral("Новое сообщение в длинном разговоре. ").repeated(5),
                                  true};
    for (auto _ : state) {
        window.list.insertMessages(window.list.count(), {message});
        window.show();
        state.PauseTiming();
        window.list.removeMessage(window.list.count() - 1);
        window.list.viewport()->repaint();
        state.ResumeTiming();
    }
}

// Toggling and deleting a message in the middle of the view.
void BM_ToggleMessage(benchmark::State &state)
{
    Window window(int(state.range(0)));
    const qsizetype at = window.list.count() - 2;
    VeskChatMessage message = conversation(int(at + 1)).last();
    for (auto _ : state) {
        message.inContext = !message.inContext;
        window.list.updateMessage(at, message);
        window.list.viewport()->repaint();
    }
}

// Showing a whole conversation anew and its first frame.
void BM_ResetMessages(benchmark::State &state)
{
    Window window(0);
    const QList<VeskChatMessage> messages = conversation(int(state.range(0)));
    for (auto _ : state) {
        window.list.resetMessages(messages);
        window.list.viewport()->repaint();
    }
}

// A Markdown reply of about `size` characters: headings, paragraphs with
// emphasis and inline code, lists, a table, several code blocks and one of
// 20 KB.
QString markdownReply(int size)
{
    QString text;
    int section = 0;
    while (text.size() < size) {
        text += QStringLiteral("## Раздел %1\n\n").arg(++section);
        text += QStringLiteral("Текст с *курсивом*, **жирным** и `кодом`; ссылка на [документацию](https://example.com/%1).\n"
                               "Вторая строка абзаца.\n\n")
                    .arg(section);
        text += QStringLiteral("- пункт один\n- пункт два\n  - вложенный пункт\n- пункт три\n\n");
        if (section % 4 == 1)
            text += QStringLiteral("| ключ | значение | заметка |\n|---|---|---|\n| a | 1 | первое |\n| b | 2 | второе |\n\n");
        text += QStringLiteral("```python\n") + QStringLiteral("def step(x):\n    return x * 2  # удвоение\n").repeated(8) +
                QStringLiteral("```\n\n");
        if (section == 6) {
            text += QStringLiteral("```cpp\n");
            while (text.size() < 20000 + 6 * 900)
                text += QStringLiteral("for (int i = 0; i < n; ++i) total += values[i] * weights[i];\n");
            text += QStringLiteral("```\n\n");
        }
    }
    return text;
}

QList<VeskChatMessage> formattedConversation(int count)
{
    const QString reply = markdownReply(1200);
    QList<VeskChatMessage> messages;
    for (int i = 0; i < count; ++i)
        messages.append({i % 2 ? VeskChatRole::bot : VeskChatRole::user,
                         i % 2 ? reply : QStringLiteral("Как это сделать на Python?"), true});
    return messages;
}

double percentile(std::vector<double> values, double p)
{
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, size_t(p * double(values.size())))];
}

// The 100 KB reply in 20,000 appends, each followed by its frame; per-append
// times in milliseconds: median, 99th percentile, worst, and the medians of
// the first and the last tenth. range(0): formatting on (1) or off (0).
void BM_StreamMarkdownReply(benchmark::State &state)
{
    vesk::VeskChatPreferences::formattedReplies().set(state.range(0) != 0);
    const QString reply = markdownReply(100000);
    constexpr int appends = 20000;
    const qsizetype piece = (reply.size() + appends - 1) / appends;
    VeskChatMessageList list;
    list.resize(900, 700);
    list.show();
    list.resetMessages(formattedConversation(1000));
    QApplication::processEvents();
    std::vector<double> times;
    for (auto _ : state) {
        times.clear();
        list.setStreaming(true);
        for (qsizetype at = 0; at < reply.size(); at += piece) {
            const auto start = std::chrono::steady_clock::now();
            list.appendStreamed(reply.mid(at, piece));
            list.animateToEnd(0);
            list.viewport()->repaint();
            times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        }
        state.PauseTiming();
        list.setStreaming(false);
        state.ResumeTiming();
    }
    const size_t tenth = times.size() / 10;
    state.counters["median_ms"] = percentile(times, 0.5);
    state.counters["p99_ms"] = percentile(times, 0.99);
    state.counters["worst_ms"] = *std::max_element(times.begin(), times.end());
    state.counters["first_tenth_ms"] = percentile({times.begin(), times.begin() + long(tenth)}, 0.5);
    state.counters["last_tenth_ms"] = percentile({times.end() - long(tenth), times.end()}, 0.5);
    vesk::VeskChatPreferences::formattedReplies().set(true);
}

// 1,000 formatted messages shown anew, and the first frame.
void BM_ResetFormattedMessages(benchmark::State &state)
{
    vesk::VeskChatPreferences::formattedReplies().set(state.range(0) != 0);
    Window window(0);
    const QList<VeskChatMessage> messages = formattedConversation(1000);
    for (auto _ : state) {
        window.list.resetMessages(messages);
        window.list.viewport()->repaint();
    }
    vesk::VeskChatPreferences::formattedReplies().set(true);
}

} // namespace

BENCHMARK(BM_StreamMarkdownReply)->Arg(1)->Arg(0)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ResetFormattedMessages)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StreamReply)->Arg(100)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StreamChunkAt)->Arg(0)->Arg(38000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_AddMessage)->Arg(5000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ToggleMessage)->Arg(5000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ResetMessages)->Arg(5000)->Unit(benchmark::kMillisecond);

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    vesk::Catalogue::instance().load();
    vesk::VeskTheme::instance().apply(app);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
