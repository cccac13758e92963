// Searching kept conversations off the interface thread: hits come back on
// the asking thread, only for the newest query, and never to a receiver that
// is gone.

#include "tests/unit/store_support.h"
#include "vesk_gpt_app/store/store_searcher.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QThread>

using namespace vesk::store;
using namespace vesk::store::testing;

namespace {

struct Delivery {
    quint64 query = 0;
    QList<SearchHit> hits;
    QThread *thread = nullptr;
};

// Runs the event loop until `done` or `ms` pass.
template <typename F>
bool spinUntil(F done, int ms = 10000)
{
    QDeadlineTimer deadline(ms);
    while (!done() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return done();
}

class StoreSearchTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        store = openOk(dir.path() + QStringLiteral("/conversations"), QStringLiteral("lena"));
        const qint64 c = store->createConversation("{}").id;
        for (int i = 0; i < 3000; ++i) {
            MessageRecord m;
            m.text = QStringLiteral("строка номер %1 про погоду и прочее").arg(i);
            if (i == 1234)
                m.text += QStringLiteral(" редкийзверь");
            store->addMessage(c, m);
        }
    }
    QTemporaryDir dir;
    std::unique_ptr<ConversationStore> store;
};

TEST_F(StoreSearchTest, OnlyTheNewestQueryIsDeliveredOnTheAskingThread)
{
    QObject receiver;
    QList<Delivery> deliveries;
    StoreSearcher searcher(store->path(), &receiver, [&](quint64 query, const QList<SearchHit> &hits) {
        deliveries.append({query, hits, QThread::currentThread()});
    });
    // Keystrokes: each query replaces the one before.
    searcher.search(QStringLiteral("по"));
    searcher.search(QStringLiteral("пог"));
    const quint64 last = searcher.search(QStringLiteral("редкийзверь"));
    ASSERT_TRUE(spinUntil([&] { return !deliveries.isEmpty(); }));
    // Give any stale one a chance to arrive, wrongly.
    spinUntil([] { return false; }, 300);
    ASSERT_EQ(deliveries.size(), 1);
    EXPECT_EQ(deliveries[0].query, last);
    EXPECT_EQ(deliveries[0].thread, QThread::currentThread());
    ASSERT_EQ(deliveries[0].hits.size(), 1);
    EXPECT_EQ(deliveries[0].hits[0].position, 1234);

    // The store writes while the searcher reads: the next search sees it.
    MessageRecord added;
    added.text = QStringLiteral("ещё один редкийзверь");
    store->addMessage(store->conversations().front().id, added);
    deliveries.clear();
    searcher.search(QStringLiteral("редкийзверь"));
    ASSERT_TRUE(spinUntil([&] { return !deliveries.isEmpty(); }));
    EXPECT_EQ(deliveries[0].hits.size(), 2);
}

TEST_F(StoreSearchTest, NothingArrivesAfterCancelOrWithoutItsReceiver)
{
    int delivered = 0;
    {
        QObject receiver;
        StoreSearcher searcher(store->path(), &receiver, [&](quint64, const QList<SearchHit> &) { ++delivered; });
        searcher.search(QStringLiteral("погоду"));
        searcher.cancel();
        spinUntil([] { return false; }, 300);
        EXPECT_EQ(delivered, 0);
    }
    {
        auto receiver = std::make_unique<QObject>();
        StoreSearcher searcher(store->path(), receiver.get(), [&](quint64, const QList<SearchHit> &) { ++delivered; });
        searcher.search(QStringLiteral("погоду"));
        receiver.reset();
        spinUntil([] { return false; }, 300);
        EXPECT_EQ(delivered, 0);
    }
    {
        // Destroyed while a search runs: it waits for the worker and drops the hits.
        QObject receiver;
        auto searcher = std::make_unique<StoreSearcher>(store->path(), &receiver,
                                                        [&](quint64, const QList<SearchHit> &) { ++delivered; });
        searcher->search(QStringLiteral("ро"));
        searcher.reset();
        spinUntil([] { return false; }, 300);
        EXPECT_EQ(delivered, 0);
    }
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
