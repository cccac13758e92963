// The conversation's message list, shown in a window (offscreen) and painted
// after every change, as the chat screen drives it: a reply streamed in
// 20-character appends up to 40,000 characters with the view kept at the
// end, and one message added to a conversation of 5,000.

#include "platform/localization/catalogue.h"
#include "vesk_app_utils/ui/theme.h"
#include "vesk_gpt_app/screens/chat_screen/chat_message_list.h"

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

} // namespace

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
