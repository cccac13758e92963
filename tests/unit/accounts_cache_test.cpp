// The expiring cache against a clock the test moves.

#include "vesk_app_utils/core/cache.h"

#include <gtest/gtest.h>

namespace vesk {
namespace {

// A fixed start, so no result depends on when the tests run.
const QDateTime kStart(QDate(2030, 5, 1), QTime(9, 30));

class CacheTest : public ::testing::Test {
protected:
    QDateTime now = kStart;
    // The cache asks this function for the time, so assigning `now` is all a test does to move its
    // clock.
    VeskCache cache{[this] { return now; }};
};

struct LifetimeCase {
    qint64 msAfterStoring;
    bool present;
};

TEST_F(CacheTest, AnEntryLivesJustUnder3000Seconds)
{
    // The cases close in on the limit by the millisecond: 2,999,999 ms is still live, 3,000,000 ms
    // is gone.
    const std::vector<LifetimeCase> cases = {
        {0, true}, {1, true}, {2999 * 1000, true}, {3000 * 1000 - 1, true},
        {3000 * 1000, false}, {3000 * 1000 + 1, false}, {86400 * 1000, false},
    };
    cache.set(QStringLiteral("authToken"), QStringLiteral("t1"));
    for (const LifetimeCase &c : cases) {
        SCOPED_TRACE(c.msAfterStoring);
        // Counted from the start each time, not from the previous case; the entry is stored just
        // once, before the loop.
        now = kStart.addMSecs(c.msAfterStoring);
        EXPECT_EQ(cache.get<QString>(QStringLiteral("authToken")).has_value(), c.present);
    }
}

TEST_F(CacheTest, GetYieldsNoneForAnythingButALiveValueOfTheAskedType)
{
    cache.set(QStringLiteral("text"), QStringLiteral("v"));
    // An invalid QVariant can be stored, but reading it looks the same as a key that was never
    // set.
    cache.set(QStringLiteral("none"), QVariant());
    cache.set(QStringLiteral("number"), 42);
    cache.set(QStringLiteral("bytes"), QByteArrayLiteral("v"));

    EXPECT_EQ(cache.get<QString>(QStringLiteral("text")), QStringLiteral("v"));
    EXPECT_EQ(cache.get<QString>(QStringLiteral("never stored")), std::nullopt);
    EXPECT_EQ(cache.get<QString>(QStringLiteral("none")), std::nullopt);
    // No conversion: a number or bytes are not text, even if Qt could convert them.
    EXPECT_EQ(cache.get<QString>(QStringLiteral("number")), std::nullopt);
    EXPECT_EQ(cache.get<QString>(QStringLiteral("bytes")), std::nullopt);
    // Shows the number was stored after all, so the empty answer above came from the type asked
    // for.
    EXPECT_EQ(cache.get<int>(QStringLiteral("number")), 42);
}

TEST_F(CacheTest, StoringAgainStartsANewLifetimeWhetherOrNotTheOldOneExpired)
{
    // Covers an old entry that is live (10, 2999), just expired (3000) and long expired (9000).
    // With 2999, the new value must still be there at 5998, well after the old one would have
    // ended at 3000, and be gone at 5999.
    for (const qint64 storedAgainAfter : {qint64(10), qint64(2999), qint64(3000), qint64(9000)}) {
        SCOPED_TRACE(storedAgainAfter);
        now = kStart;
        cache.set(QStringLiteral("k"), QStringLiteral("old"));
        now = kStart.addSecs(storedAgainAfter);
        cache.set(QStringLiteral("k"), QStringLiteral("new"));
        now = kStart.addSecs(storedAgainAfter + 2999);
        EXPECT_EQ(cache.get<QString>(QStringLiteral("k")), QStringLiteral("new"));
        now = kStart.addSecs(storedAgainAfter + 3000);
        EXPECT_EQ(cache.get<QString>(QStringLiteral("k")), std::nullopt);
    }
}

TEST_F(CacheTest, AnEntryNeverOutlivesItsOwnLimitNorTheCacheLifetime)
{
    struct Case {
        const char *what;
        QDateTime notAfter;
        // Seconds after storing at which the entry is last readable; -1 means it is not readable
        // at all.
        qint64 lastLiveSecond;
    };
    // The earlier of the two limits decides: 600 s ends the entry after second 599, while 5000 s
    // is cut to the cache's 3000 s. An invalid date stands for no limit.
    const std::vector<Case> cases = {
        {"no limit", {}, 2999},
        {"limit sooner", kStart.addSecs(600), 599},
        {"limit later", kStart.addSecs(5000), 2999},
        {"limit already past", kStart.addSecs(-1), -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        now = kStart;
        cache.set(QStringLiteral("k"), QStringLiteral("v"), c.notAfter);
        now = kStart.addSecs(c.lastLiveSecond);
        // For the limit already past, this reads one second before the time of storing, exactly at
        // the limit, and still expects nothing.
        EXPECT_EQ(cache.get<QString>(QStringLiteral("k")).has_value(), c.lastLiveSecond >= 0);
        now = kStart.addSecs(c.lastLiveSecond + 1);
        EXPECT_FALSE(cache.get<QString>(QStringLiteral("k")).has_value());
    }
}

TEST_F(CacheTest, CleanEmptiesEveryKey)
{
    cache.set(QStringLiteral("a"), QStringLiteral("1"));
    cache.set(QStringLiteral("b"), QStringLiteral("2"));
    cache.clean();
    EXPECT_EQ(cache.get<QString>(QStringLiteral("a")), std::nullopt);
    EXPECT_EQ(cache.get<QString>(QStringLiteral("b")), std::nullopt);
}

TEST_F(CacheTest, ExpiryFollowsTheWallClockAcrossZonesAndJumps)
{
    cache.set(QStringLiteral("k"), QStringLiteral("v"));
    // The same instant written in another zone is the same instant.
    now = kStart.toUTC().addSecs(2999);
    // Zone and clock change together here: 2999 s after the start, given in UTC, must still count
    // as inside the lifetime.
    EXPECT_TRUE(cache.get<QString>(QStringLiteral("k")).has_value());
    // The system clock set forward past the expiry: gone at once.
    now = kStart.addDays(1);
    EXPECT_FALSE(cache.get<QString>(QStringLiteral("k")).has_value());
    // ...and set back again: the entry was left in place and is live again,
    // since expiry is only ever a comparison with the clock.
    now = kStart.addSecs(5);
    // Fails if a lookup that finds an expired entry also removes it.
    EXPECT_TRUE(cache.get<QString>(QStringLiteral("k")).has_value());
}

TEST(CacheInstance, IsOneProcessWideCache)
{
    // Stores through one call of instance() and reads through another, so both must reach the same
    // object.
    VeskCache::instance().set(QStringLiteral("shared"), QStringLiteral("x"));
    EXPECT_EQ(VeskCache::instance().get<QString>(QStringLiteral("shared")), QStringLiteral("x"));
    // This cache outlives the test, so it is emptied to leave nothing behind for others in the
    // same process.
    VeskCache::instance().clean();
}

} // namespace
} // namespace vesk
