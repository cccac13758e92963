// The chat page over kept conversations: the first painted frame of a kept
// conversation of 10,000 messages (about 20 MB) opened anew (database opened,
// messages read, list shown and painted), and the process CPU from building
// the chat page to its first frame with a kept conversation of 1,000
// messages against an empty page.

#include "platform/localization/catalogue.h"
#include "tests/support/sqlite_shim_vfs.h"
#include "vesk_app_utils/ui/theme.h"
#include "vesk_gpt_app/models/chat_preferences.h"
#include "vesk_gpt_app/models/conversation_library.h"
#include "vesk_gpt_app/screens/apiGate/api_gate_screen.h"
#include "vesk_gpt_app/screens/chat_screen/chat_message_list.h"
#include "vesk_gpt_app/screens/chat_screen/chat_screen.h"
#include "vesk_gpt_app/store/conversation_store.h"
#include "vesk_gpt_app/vesk_gpt_app.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QVBoxLayout>
#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <memory>

using namespace vesk;

namespace {

const QString kHost = QStringLiteral("http://127.0.0.1:9");

QString text(int seed, int bytes)
{
    static const QString words[] = {QStringLiteral("Съешь же ещё этих мягких французских булок. "),
                                    QStringLiteral("The quick brown fox jumps over the lazy dog. "),
                                    QStringLiteral("int main() { return 0; }\n")};
    QString out;
    while (out.size() * 2 < bytes)
        out += words[(seed + out.size()) % 3];
    return out;
}

// A kept conversation of `count` messages for `account` in `folder`,
// mixed lengths around `meanBytes`.
void fill(const QString &folder, const QString &account, int count, int meanBytes)
{
    auto &shim = vesk::testing::ShimVfs::install();
    shim.skipSync = true;
    auto opened = store::ConversationStore::open(folder, account);
    const qint64 id = opened.store->createConversation("{}").id;
    for (int i = 0; i < count; ++i) {
        store::MessageRecord m;
        m.role = i % 2 ? store::Role::assistant : store::Role::user;
        m.text = text(i, meanBytes / 10 + int((quint32(i) * 2246822519u) % quint32(meanBytes * 18 / 10)));
        opened.store->addMessage(id, m);
    }
    opened.store.reset();
    shim.skipSync = false;
}

double cpuMs()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec * 1e3 + usage.ru_utime.tv_usec / 1e3 + usage.ru_stime.tv_sec * 1e3 +
           usage.ru_stime.tv_usec / 1e3;
}

// The chat page of `account` in `window`, shown and loaded.
VeskChatScreen *showChatPage(QWidget &window, const QString &account)
{
    auto *app = new VeskGptApp(VeskService{account, kHost}, &window);
    auto *layout = new QVBoxLayout(&window);
    layout->addWidget(app);
    window.resize(1000, 700);
    window.show();
    while (!app->state()->gate()->chatScreen() || !app->state()->gate()->chatScreen()->isLoaded())
        QApplication::processEvents();
    return app->state()->gate()->chatScreen();
}

void BM_OpenKeptConversation(benchmark::State &state)
{
    QTemporaryDir folder;
    const int count = int(state.range(0));
    fill(folder.path(), QStringLiteral("bench"), count, 2000);
    for (auto _ : state) {
        QElapsedTimer clock;
        clock.start();
        ConversationLibrary library(VeskService{QStringLiteral("bench"), kHost}, true, folder.path());
        VeskChatMessageList list;
        list.resize(900, 700);
        list.show();
        list.setSession(library.current());
        list.viewport()->repaint();
        state.SetIterationTime(clock.nsecsElapsed() / 1e9);
        benchmark::DoNotOptimize(list.count());
    }
    state.counters["messages"] = count;
}
BENCHMARK(BM_OpenKeptConversation)->Arg(10000)->UseManualTime()->Unit(benchmark::kMillisecond);

// The chat page built anew and painted: its database opened and, with
// range(0) > 0, a kept conversation of that many messages shown.
void BM_PageToFirstFrame(benchmark::State &state)
{
    VeskChatPreferences::keepConversations().set(true);
    const int count = int(state.range(0));
    const QString account = QStringLiteral("page-%1").arg(count);
    const QString folder = store::ConversationStore::defaultFolder();
    store::ConversationStore::removeAccountFiles(folder, account);
    if (count)
        fill(folder, account, count, 2000);
    double cpu = 0;
    for (auto _ : state) {
        const double before = cpuMs();
        QWidget window;
        showChatPage(window, account);
        window.repaint();
        cpu += cpuMs() - before;
    }
    state.counters["cpu_ms"] = cpu / double(state.iterations());
    state.counters["messages"] = count;
}
BENCHMARK(BM_PageToFirstFrame)->Arg(0)->Arg(1000)->Unit(benchmark::kMillisecond);

double pssMiB()
{
    QFile rollup(QStringLiteral("/proc/self/smaps_rollup"));
    if (!rollup.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : rollup.readAll().split('\n')) {
        if (line.startsWith("Pss:"))
            return line.mid(4).trimmed().split(' ').first().toDouble() / 1024.0;
    }
    return -1;
}

// The whole process's proportional memory with the chat page showing a kept
// conversation of 1,000 messages and a 100 KB reply streamed into it.
void BM_MemoryWithKeptConversation(benchmark::State &state)
{
    VeskChatPreferences::keepConversations().set(true);
    const QString account = QStringLiteral("memory");
    const QString folder = store::ConversationStore::defaultFolder();
    store::ConversationStore::removeAccountFiles(folder, account);
    fill(folder, account, 1000, 2000);
    double pss = 0;
    for (auto _ : state) {
        QWidget window;
        VeskChatScreen *chat = showChatPage(window, account);
        VeskChatMessage reply{VeskChatRole::bot, text(7, 100 * 1024), true};
        chat->session()->add({reply});
        for (int i = 0; i < 20; ++i) {
            chat->messageList()->animateToEnd(0);
            window.repaint();
            QApplication::processEvents();
        }
        pss = pssMiB();
    }
    state.counters["pss_mib"] = pss;
}
BENCHMARK(BM_MemoryWithKeptConversation)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    QStandardPaths::setTestModeEnabled(true);
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    VeskTheme::instance().apply(app);
    Catalogue::instance().load();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
