// Local date-times without a zone, read under a fixed zone with summer time
// (ctest sets TZ=Europe/Berlin): the night the clocks jump forward must not
// make a record unreadable.

#include "vesk_app_utils/core/iso8601.h"

#include <gtest/gtest.h>

namespace vesk {
namespace {

TEST(LocalTime, ReadsTimesAroundTheSpringGapAsTheSystemDoes)
{
    // The zone this test needs, or every case below would prove nothing.
    ASSERT_EQ(QDateTime(QDate(2025, 1, 15), QTime(12, 0), Qt::LocalTime).offsetFromUtc(), 3600);
    ASSERT_EQ(QDateTime(QDate(2025, 7, 15), QTime(12, 0), Qt::LocalTime).offsetFromUtc(), 7200);

    struct Case {
        const char *local;
        const char *utc;
    };
    const std::vector<Case> cases = {
        {"2025-03-30T01:59:59", "2025-03-30T00:59:59Z"},
        // Inside the gap: moved forward by the hour the clocks skipped.
        {"2025-03-30T02:00:00", "2025-03-30T01:00:00Z"},
        {"2025-03-30T02:30:00", "2025-03-30T01:30:00Z"},
        {"2025-03-30T02:59:59.250", "2025-03-30T01:59:59.250Z"},
        {"2025-03-30T03:00:00", "2025-03-30T01:00:00Z"},
        {"2025-03-30T03:30:00", "2025-03-30T01:30:00Z"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.local);
        const std::optional<DateTimeUs> local = iso8601::parseLenient(QString::fromLatin1(c.local));
        ASSERT_TRUE(local.has_value());
        EXPECT_FALSE(local->isUtc());
        EXPECT_EQ(local->dateTime.toUTC(), iso8601::parseStrict(QString::fromLatin1(c.utc)).dateTime);
    }
}

} // namespace
} // namespace vesk
