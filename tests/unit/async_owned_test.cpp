// Awaiting for an owner, and a value handed over once: what a coroutine sees
// after its await when the owner lives, when it went meanwhile, and when the
// work failed either way; and that a one-shot value wakes its waiter once,
// from the event loop, with the first value given.

#include "platform/core/one_shot.h"
#include "platform/core/owned_await.h"

#include <QCoro/QCoroTask>
#include <QtTest>

#include <memory>
#include <stdexcept>

using namespace vesk;

namespace {

// Work that finishes when the test says so: with a value, or failing for a
// negative one.
QCoro::Task<int> work(std::shared_ptr<OneShot<int>> done)
{
    OneShot<int>::Awaiter waiting = done->wait();
    const std::optional<int> value = co_await waiting;
    if (!value || *value < 0)
        throw std::runtime_error("the work failed");
    co_return *value;
}

QCoro::Task<> voidWork(std::shared_ptr<OneShot<int>> done)
{
    QCoro::Task<int> inner = work(std::move(done));
    co_await inner;
}

// What the coroutine after the await saw, in order.
QCoro::Task<> awaitFor(QObject *owner, std::shared_ptr<OneShot<int>> done, QStringList *seen)
{
    try {
        QCoro::Task<std::optional<int>> pending = forOwner(owner, work(std::move(done)));
        const std::optional<int> value = co_await pending;
        *seen << (value ? QStringLiteral("value %1").arg(*value) : QStringLiteral("nothing"));
        if (value)
            *seen << QStringLiteral("owner %1").arg(owner->objectName());
    } catch (const std::runtime_error &) {
        *seen << QStringLiteral("failure");
    }
}

QCoro::Task<> awaitVoidFor(QObject *owner, std::shared_ptr<OneShot<int>> done, QStringList *seen)
{
    try {
        QCoro::Task<bool> pending = forOwner(owner, voidWork(std::move(done)));
        *seen << (co_await pending ? QStringLiteral("finished") : QStringLiteral("nothing"));
    } catch (const std::runtime_error &) {
        *seen << QStringLiteral("failure");
    }
}

QStringList words(std::initializer_list<const char *> list)
{
    QStringList out;
    for (const char *word : list)
        out << QString::fromUtf8(word);
    return out;
}

} // namespace

class AsyncOwnedTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void theOutcomeReachesOnlyALivingOwner_data()
    {
        QTest::addColumn<bool>("ownerGoes");
        QTest::addColumn<int>("result");
        QTest::addColumn<bool>("voidWork");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("value, owner lives") << false << 7 << false << words({"value 7", "owner kept"});
        QTest::newRow("value, owner gone") << true << 7 << false << words({"nothing"});
        QTest::newRow("failure, owner lives") << false << -1 << false << words({"failure"});
        QTest::newRow("failure, owner gone") << true << -1 << false << words({"nothing"});
        QTest::newRow("no value, owner lives") << false << 1 << true << words({"finished"});
        QTest::newRow("no value, owner gone") << true << 1 << true << words({"nothing"});
        QTest::newRow("no value fails, owner lives") << false << -1 << true << words({"failure"});
        QTest::newRow("no value fails, owner gone") << true << -1 << true << words({"nothing"});
    }
    void theOutcomeReachesOnlyALivingOwner()
    {
        QFETCH(bool, ownerGoes);
        QFETCH(int, result);
        QFETCH(bool, voidWork);
        QFETCH(QStringList, expected);

        auto owner = std::make_unique<QObject>();
        owner->setObjectName(QStringLiteral("kept"));
        const auto done = OneShot<int>::make();
        QStringList seen;
        if (voidWork)
            awaitVoidFor(owner.get(), done, &seen);
        else
            awaitFor(owner.get(), done, &seen);
        QVERIFY(seen.isEmpty());
        if (ownerGoes)
            owner.reset();
        done->finish(result);
        QTRY_COMPARE(seen, expected);
    }

    void aOneShotWakesItsWaiterOnceFromTheEventLoopWithTheFirstValue()
    {
        const auto shot = OneShot<int>::make();
        QStringList events;
        [](std::shared_ptr<OneShot<int>> shot, QStringList *events) -> QCoro::Task<> {
            OneShot<int>::Awaiter waiting = shot->wait();
            const std::optional<int> value = co_await waiting;
            *events << QStringLiteral("resumed with %1").arg(value.value_or(-1));
        }(shot, &events);
        shot->finish(1);
        events << QStringLiteral("finish returned");
        shot->finish(2); // too late: the first value stands
        QVERIFY(shot->done());
        QTRY_COMPARE(events, words({"finish returned", "resumed with 1"}));

        // Awaited after it finished: at once, with the same value; and closed
        // without a value, it gives none.
        OneShot<int>::Awaiter again = shot->wait();
        QVERIFY(again.await_ready());
        QCOMPARE(again.await_resume(), std::optional<int>(1));
        const auto empty = OneShot<int>::make();
        empty->finish();
        QCOMPARE(empty->wait().await_resume(), std::nullopt);
    }
};

QTEST_GUILESS_MAIN(AsyncOwnedTest)
#include "async_owned_test.moc"
