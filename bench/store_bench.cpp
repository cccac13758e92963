// The conversation store: reading a kept conversation of 10,000 messages
// (about 20 MB), searching 100,000 messages (about 50 MB) for a 4-letter
// Cyrillic fragment, and streaming a 100 KB reply in 20,000 appends with
// and without saving, with the bytes SQLite writes (WAL, database and the
// checkpoint at close) counted by a VFS shim.

#include "tests/support/sqlite_shim_vfs.h"
#include "vesk_gpt_app/store/conversation_store.h"

#include <benchmark/benchmark.h>
#include <QTemporaryDir>

#include <array>
#include <memory>
#include <optional>

using namespace vesk::store;

namespace {

vesk::testing::ShimVfs &shim() { return vesk::testing::ShimVfs::install(); }

const QString kWords[] = {
    QStringLiteral("Съешь"),   QStringLiteral("же"),          QStringLiteral("ещё"),       QStringLiteral("этих"),
    QStringLiteral("мягких"),  QStringLiteral("французских"), QStringLiteral("булок"),     QStringLiteral("да"),
    QStringLiteral("выпей"),   QStringLiteral("чаю."),        QStringLiteral("Настройка"), QStringLiteral("сборки"),
    QStringLiteral("проекта"), QStringLiteral("требует"),     QStringLiteral("времени,"),  QStringLiteral("терпения"),
    QStringLiteral("и"),       QStringLiteral("внимания."),   QStringLiteral("The"),       QStringLiteral("quick"),
    QStringLiteral("brown"),   QStringLiteral("fox"),         QStringLiteral("jumps"),     QStringLiteral("over"),
    QStringLiteral("lazy"),    QStringLiteral("dog."),        QStringLiteral("int"),       QStringLiteral("main()"),
    QStringLiteral("{"),       QStringLiteral("return"),      QStringLiteral("0;"),        QStringLiteral("}\n"),
    QStringLiteral("ответ"),   QStringLiteral("модели"),      QStringLiteral("значение"),  QStringLiteral("функции"),
    QStringLiteral("пример"),  QStringLiteral("данных"),      QStringLiteral("вопрос"),    QStringLiteral("система"),
};

// Text of about `bytes` UTF-8 bytes, different for every seed.
QString text(quint32 seed, int bytes)
{
    QString out;
    int size = 0;
    quint32 x = seed * 2654435761u + 1;
    while (size < bytes) {
        x = x * 1664525u + 1013904223u;
        const QString &w = kWords[(x >> 8) % std::size(kWords)];
        out += w;
        out += QLatin1Char(' ');
        size += int(w.toUtf8().size()) + 1;
    }
    return out;
}

struct Filled {
    QTemporaryDir dir;
    qint64 conversation = 0;
    qint64 bytes = 0;
};

// Fills a store through its own API; syncs are skipped only while filling.
std::unique_ptr<Filled> fill(int conversations, int messages, int meanBytes, int rareEvery, bool streamReplies)
{
    auto f = std::make_unique<Filled>();
    shim().skipSync = true;
    auto opened = ConversationStore::open(f->dir.path(), QStringLiteral("bench"));
    ConversationStore &store = *opened.store;
    QList<qint64> ids;
    for (int c = 0; c < conversations; ++c)
        ids.append(store.createConversation("{}").id);
    f->conversation = ids.front();
    for (int i = 0; i < messages; ++i) {
        // Mixed lengths: a tenth to nearly twice the mean.
        const int bytes = meanBytes / 10 + int((quint32(i) * 2246822519u) % quint32(meanBytes * 18 / 10));
        MessageRecord m;
        m.role = i % 2 ? Role::assistant : Role::user;
        m.text = text(quint32(i), bytes);
        if (rareEvery && i % rareEvery == 0)
            m.text += QStringLiteral(" щавель");
        f->bytes += m.text.toUtf8().size();
        if (streamReplies && m.role == Role::assistant) {
            // As replies are kept: their text in parts, written while they arrived.
            const QString all = m.text;
            m.text.clear();
            m.state = MessageState::streaming;
            ReplyWriter writer(store, store.addMessage(ids[i % conversations], m));
            for (qsizetype at = 0; at < all.size(); at += 3)
                writer.append(QStringView(all).mid(at, 3));
            writer.finish(MessageState::complete);
            continue;
        }
        store.addMessage(ids[i % conversations], m);
    }
    opened.store.reset();
    shim().skipSync = false;
    return f;
}

const Filled &conversation10k()
{
    static const auto filled = fill(1, 10000, 2000, 0, true);
    return *filled;
}

// Opening the account's database (checks, recovery) and closing it again.
void BM_OpenStore(benchmark::State &state)
{
    const Filled &filled = conversation10k();
    for (auto _ : state) {
        auto opened = ConversationStore::open(filled.dir.path(), QStringLiteral("bench"));
        benchmark::DoNotOptimize(opened.store.get());
    }
    state.counters["MB"] = double(filled.bytes) / 1e6;
}
BENCHMARK(BM_OpenStore)->Unit(benchmark::kMillisecond);

// Reading the conversation from an open store: all 10,000 messages
// (range(0) == 0), or only its last range(0) messages, what a first frame
// needs.
void BM_ReadConversation10k(benchmark::State &state)
{
    const Filled &filled = conversation10k();
    auto opened = ConversationStore::open(filled.dir.path(), QStringLiteral("bench"));
    const int last = int(state.range(0));
    qsizetype count = 0;
    for (auto _ : state) {
        const auto messages = last ? opened.store->messages(filled.conversation, 0, last)
                                   : opened.store->messages(filled.conversation);
        count = messages.size();
        benchmark::DoNotOptimize(messages.constData());
    }
    state.counters["messages"] = double(count);
    state.counters["MB"] = double(filled.bytes) / 1e6;
}
BENCHMARK(BM_ReadConversation10k)->Arg(0)->Arg(200)->Unit(benchmark::kMillisecond);

void BM_Search100k(benchmark::State &state)
{
    static const auto filled = fill(200, 100000, 500, 1000, false);
    auto opened = ConversationStore::open(filled->dir.path(), QStringLiteral("bench"));
    // A fragment inside common words, one in a word only every 1000th message
    // has, and the same two as two-letter queries (below the trigram index).
    static const QString queries[] = {QStringLiteral("ягки"), QStringLiteral("ЩАВЕ"), QStringLiteral("яг"),
                                      QStringLiteral("ЩА")};
    const QString query = queries[state.range(0)];
    qsizetype hits = 0;
    for (auto _ : state) {
        const auto found = opened.store->search(query);
        hits = found.size();
        benchmark::DoNotOptimize(found.constData());
    }
    state.counters["hits"] = double(hits);
    state.counters["MB"] = double(filled->bytes) / 1e6;
}
BENCHMARK(BM_Search100k)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);

constexpr int kAppends = 20000;

// 100 KB of reply in pieces of about 5 bytes, as a fast stream delivers it.
const QList<QString> &pieces()
{
    static const QList<QString> list = [] {
        const QString all = text(7, 100 * 1024);
        QList<QString> out;
        const qsizetype step = all.size() / kAppends;
        for (int i = 0; i < kAppends; ++i)
            out.append(all.mid(i * step, i + 1 == kAppends ? -1 : step));
        return out;
    }();
    return list;
}

// range(0): 0 no saving, 1 saving. range(1): a flush every that many
// appends, as a caller's 250 ms timer does on a slow stream (0: never).
void BM_StreamReply(benchmark::State &state)
{
    const bool saving = state.range(0) != 0;
    const int flushEvery = int(state.range(1));
    const auto &list = pieces();
    qint64 replyBytes = 0;
    for (const QString &p : list)
        replyBytes += p.toUtf8().size();
    long long written = 0;
    std::array<long long, 3> parts{};
    for (auto _ : state) {
        state.PauseTiming();
        QTemporaryDir dir;
        auto opened = ConversationStore::open(dir.path(), QStringLiteral("bench"));
        ConversationStore &store = *opened.store;
        const qint64 c = store.createConversation("{}").id;
        MessageRecord r;
        r.role = Role::assistant;
        r.state = MessageState::streaming;
        const qint64 id = store.addMessage(c, r);
        std::optional<ReplyWriter> writer;
        if (saving)
            writer.emplace(store, id);
        QString shown; // the conversation's own copy, kept either way
        const long long before = shim().bytesWritten;
        state.ResumeTiming();

        int n = 0;
        for (const QString &p : list) {
            shown += p;
            if (writer) {
                writer->append(p);
                if (flushEvery && ++n % flushEvery == 0)
                    writer->flush();
            }
        }
        const long long streamed = shim().bytesWritten;
        if (writer)
            writer->finish(MessageState::complete);

        state.PauseTiming();
        const long long finished = shim().bytesWritten;
        benchmark::DoNotOptimize(shown.constData());
        writer.reset();
        opened.store.reset(); // closing checkpoints the WAL into the database
        written = shim().bytesWritten - before;
        parts = {streamed - before, finished - streamed, shim().bytesWritten - finished};
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kAppends);
    state.counters["written_x_reply"] = double(written) / double(replyBytes);
    // Where the bytes go: WAL while streaming, finishing (final state and
    // the search index), and the checkpoint at close (which also carries
    // the few pages of setting up the conversation, the whole no-saving figure).
    state.counters["stream_x"] = double(parts[0]) / double(replyBytes);
    state.counters["finish_x"] = double(parts[1]) / double(replyBytes);
    state.counters["close_x"] = double(parts[2]) / double(replyBytes);
    state.counters["reply_KB"] = double(replyBytes) / 1024.0;
}
BENCHMARK(BM_StreamReply)
    ->Args({0, 0})
    ->Args({1, 0})
    ->Args({1, 20})
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime();

} // namespace

BENCHMARK_MAIN();
