#pragma once
// Date-times on the wire: ISO 8601 texts. We always write UTC with
// milliseconds and "Z"; we read what the client sends, which for the
// transaction window is local time without any zone suffix.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace vesk::devserver {

using Clock = std::chrono::system_clock;
using TimePoint = std::chrono::time_point<Clock, std::chrono::microseconds>;

TimePoint nowUtc();

// 2026-12-15T10:41:24.000Z
std::string isoUtc(TimePoint t);

// Date, optional time (hour, minutes, seconds, fraction) and optional zone.
// With a zone the text is an instant; without one it is local time of this
// machine, which on the loopback-only devserver is the client's local time.
// Returns nothing for text that is not such a date-time or names no real day.
std::optional<TimePoint> parseIso(std::string_view text);

} // namespace vesk::devserver
