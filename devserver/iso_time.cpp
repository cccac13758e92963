#include "devserver/iso_time.h"

#include <ctime>
#include <cstdio>
#include <regex>

namespace vesk::devserver {

using namespace std::chrono;

TimePoint nowUtc() { return time_point_cast<microseconds>(Clock::now()); }

std::string isoUtc(TimePoint t)
{
    const auto ms = time_point_cast<milliseconds>(t);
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

std::optional<TimePoint> parseIso(std::string_view text)
{
    static const std::regex pattern(
        R"(^([+-]?\d{4,6})-?(\d\d)-?(\d\d))"
        R"((?:[T ](\d\d)(?::?(\d\d)(?::?(\d\d)(?:[.,](\d+))?)?)?)"
        R"(( ?[zZ]| ?([-+])(\d\d)(?::?(\d\d))?)?)?$)");
    std::match_results<std::string_view::const_iterator> m;
    if (!std::regex_match(text.begin(), text.end(), m, pattern))
        return std::nullopt;
    const auto number = [&](int group, int fallback) {
        return m[group].matched ? std::stoi(m[group].str()) : fallback;
    };
    const year_month_day date{year{number(1, 0)}, month{unsigned(number(2, 0))}, day{unsigned(number(3, 0))}};
    if (!date.ok())
        return std::nullopt;
    const int hour = number(4, 0), minute = number(5, 0), second = number(6, 0);
    if (hour > 23 || minute > 59 || second > 59)
        return std::nullopt;
    long long micros = 0;
    if (m[7].matched) {
        std::string digits = m[7].str().substr(0, 6);
        digits.resize(6, '0');
        micros = std::stoll(digits);
    }
    const auto timeOfDay = hours{hour} + minutes{minute} + seconds{second} + microseconds{micros};

    if (m[8].matched) {
        auto instant = TimePoint{sys_days{date}} + timeOfDay;
        if (m[9].matched) {
            const auto offset = hours{number(10, 0)} + minutes{number(11, 0)};
            instant += m[9].str() == "-" ? offset : -offset;
        }
        return instant;
    }
    // Local time: let the C library apply this machine's zone rules,
    // daylight saving included.
    std::tm local{};
    local.tm_year = int(date.year()) - 1900;
    local.tm_mon = int(unsigned(date.month())) - 1;
    local.tm_mday = int(unsigned(date.day()));
    local.tm_hour = hour;
    local.tm_min = minute;
    local.tm_sec = second;
    local.tm_isdst = -1;
    const std::time_t seconds = std::mktime(&local);
    if (seconds == std::time_t(-1))
        return std::nullopt;
    return TimePoint{std::chrono::seconds{seconds}} + microseconds{micros};
}

} // namespace vesk::devserver
