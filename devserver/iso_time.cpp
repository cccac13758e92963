/*
 * Writes instants as UTC text and reads date-time text back into instants. Reading goes in two
 * stages: a cursor collects the numbers from left to right, and only when the whole text is used
 * up are their ranges and the calendar day checked. The zone then decides the last step, plain
 * arithmetic on UTC or the C library's local time rules. Apart from this machine's clock and zone
 * settings, nothing is shared between calls.
 */
#include "devserver/iso_time.h"

#include <ctime>
#include <cstdio>

namespace vesk::devserver {

using namespace std::chrono;

// The system clock may tick finer than a microsecond; the cast drops the excess to fit TimePoint.
TimePoint nowUtc() { return time_point_cast<microseconds>(Clock::now()); }

std::string isoUtc(TimePoint t)
{
    // Digits below the millisecond are cut, not rounded: 1999 microseconds become 1 ms. Text read
    // back can therefore be slightly earlier than the original.
    const auto ms = time_point_cast<milliseconds>(t);
    // floor keeps the time of day from going negative before 1970: -1 ms falls on the day before,
    // at 23:59:59.999.
    const auto days = floor<std::chrono::days>(ms);
    const year_month_day ymd{days};
    const hh_mm_ss hms{ms - days};
    char buffer[48];
    std::snprintf(buffer, sizeof buffer, "%04d-%02u-%02uT%02ld:%02ld:%02lld.%03lldZ", int(ymd.year()),
                  unsigned(ymd.month()), unsigned(ymd.day()), long(hms.hours().count()),
                  long(hms.minutes().count()), static_cast<long long>(hms.seconds().count()),
                  static_cast<long long>(hms.subseconds().count()));
    return buffer;
}

namespace {

// A cursor over the text: every step reads a fixed number of characters, so
// the work is bounded by the text's length, which is itself bounded.
struct Cursor {
    std::string_view text;
    // Never passes text.size(), so the subtraction in digits() cannot wrap.
    std::size_t at = 0;

    bool done() const { return at == text.size(); }
    // Moves on only when c is next. Callers that ignore the result make the character optional.
    bool take(char c)
    {
        if (at < text.size() && text[at] == c) {
            ++at;
            return true;
        }
        return false;
    }
    static bool digit(char c) { return c >= '0' && c <= '9'; }
    // Exactly count digits, as a number.
    std::optional<int> digits(int count)
    {
        if (text.size() - at < std::size_t(count))
            return std::nullopt;
        int value = 0;
        for (int i = 0; i < count; ++i) {
            const char c = text[at + std::size_t(i)];
            if (!digit(c))
                return std::nullopt;
            value = value * 10 + (c - '0');
        }
        // Moves only after every digit was read, so a failed call leaves the cursor where it was.
        at += std::size_t(count);
        return value;
    }
    bool digitAhead() const { return at < text.size() && digit(text[at]); }
};

// Longer than any date-time we accept: the longest has nine fraction digits
// and a full offset.
constexpr std::size_t kMaxIsoLength = 40;
constexpr int kMaxFractionDigits = 9;

} // namespace

std::optional<TimePoint> parseIso(std::string_view text)
{
    if (text.size() > kMaxIsoLength)
        return std::nullopt;
    Cursor in{text};
    const auto y = in.digits(4);
    if (!y)
        return std::nullopt;
    // The dashes are optional, so "2026-12-15" and "20261215" read the same.
    in.take('-');
    const auto mo = in.digits(2);
    if (!mo)
        return std::nullopt;
    in.take('-');
    const auto d = in.digits(2);
    if (!d)
        return std::nullopt;

    // A date alone keeps these values and means midnight, local time.
    int hour = 0, minute = 0, second = 0;
    long long micros = 0;
    bool zoned = false;
    bool west = false;
    int offsetHours = 0, offsetMinutes = 0;
    // A zone is read only after a time: "2026-12-15Z" skips this block and fails at the end for
    // its leftover "Z".
    if (in.take('T') || in.take(' ')) {
        const auto h = in.digits(2);
        if (!h)
            return std::nullopt;
        hour = *h;
        // Remembered to tell "10", an hour alone, from "10:", where the colon moved the cursor but
        // no minutes follow.
        const std::size_t beforeMinutes = in.at;
        in.take(':');
        if (in.digitAhead()) {
            const auto mi = in.digits(2);
            if (!mi)
                return std::nullopt;
            minute = *mi;
            const std::size_t beforeSeconds = in.at;
            in.take(':');
            if (in.digitAhead()) {
                const auto s = in.digits(2);
                if (!s)
                    return std::nullopt;
                second = *s;
                if (in.take('.') || in.take(',')) {
                    int count = 0;
                    long long scaled = 0;
                    while (in.digitAhead()) {
                        if (++count > kMaxFractionDigits)
                            return std::nullopt;
                        // Digits after the sixth are counted against the limit but dropped, so
                        // ".1234567" gives 123456 microseconds.
                        const int digit = in.text[in.at++] - '0';
                        if (count <= 6)
                            scaled = scaled * 10 + digit;
                    }
                    if (count == 0)
                        return std::nullopt;
                    // Pads short fractions to microseconds: ".5" has one digit, so 5 is multiplied
                    // by ten five times, to 500000.
                    for (int i = count; i < 6; ++i)
                        scaled *= 10;
                    micros = scaled;
                }
            } else if (in.at != beforeSeconds) {
                return std::nullopt; // a ":" with no seconds after it
            }
        } else if (in.at != beforeMinutes) {
            return std::nullopt;
        }
        // A space may stand before the zone, but with no zone after it the text is refused.
        const bool spaced = in.take(' ');
        if (in.take('Z') || in.take('z')) {
            zoned = true;
        } else if (in.take('+') || (west = in.take('-'))) {
            zoned = true;
            const auto oh = in.digits(2);
            if (!oh)
                return std::nullopt;
            offsetHours = *oh;
            // The offset may be written "+02", "+0200" or "+02:00".
            in.take(':');
            if (in.digitAhead()) {
                const auto om = in.digits(2);
                if (!om)
                    return std::nullopt;
                offsetMinutes = *om;
            }
        } else if (spaced) {
            return std::nullopt;
        }
    }
    if (!in.done())
        return std::nullopt;

    // ok() knows month lengths and leap years, so 30 February is refused here.
    const year_month_day date{year{*y}, month{unsigned(*mo)}, day{unsigned(*d)}};
    if (!date.ok())
        return std::nullopt;
    // Hour 24 and second 60 are refused rather than carried into the next day or minute.
    if (hour > 23 || minute > 59 || second > 59 || offsetHours > 23 || offsetMinutes > 59)
        return std::nullopt;
    const auto timeOfDay = hours{hour} + minutes{minute} + seconds{second} + microseconds{micros};

    if (zoned) {
        const auto offset = hours{offsetHours} + minutes{offsetMinutes};
        // Zones east of UTC are ahead of it, so their offset is taken off: 10:41+02:00 is 08:41Z,
        // and 10:41-05:00 is 15:41Z. The result may fall on a neighbouring day.
        return TimePoint{sys_days{date}} + timeOfDay + (west ? offset : -offset);
    }
    // Local time: let the C library apply this machine's zone rules,
    // daylight saving included.
    std::tm local{};
    // tm counts years from 1900 and months from 0, so December 2026 becomes 126 and 11.
    local.tm_year = int(date.year()) - 1900;
    local.tm_mon = int(unsigned(date.month())) - 1;
    local.tm_mday = int(unsigned(date.day()));
    local.tm_hour = hour;
    local.tm_min = minute;
    local.tm_sec = second;
    // A negative value lets mktime find out whether daylight saving applies; 0 would claim
    // standard time even in summer.
    local.tm_isdst = -1;
    const std::time_t seconds = std::mktime(&local);
    if (seconds == std::time_t(-1))
        return std::nullopt;
    // tm has no field for fractions, so the microseconds are added afterwards.
    return TimePoint{std::chrono::seconds{seconds}} + microseconds{micros};
}

} // namespace vesk::devserver
