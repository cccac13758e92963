#pragma once
// Reading JSON that came from the network. nlohmann's parser itself keeps its
// own stack, but nearly everything done with the result afterwards (writing
// it out again, redacting it for the log, describing a value in an error,
// copying it) recurses once per level; an answer of a hundred thousand "["
// would overflow the stack there. So nesting is bounded before parsing,
// far above anything a real answer holds, and every later walk stays safe.
//
// Objects keep their members in order (ordered_json), and that container
// finds a key by looking at every member before it: nlohmann's own reader
// adds each member that way, so one object of N members cost N^2/2 key
// comparisons (seconds at 100,000 members, minutes at a million, all well
// inside the size cap). The reader here appends members as they come and
// looks for repeated names once per object, after sorting them, so reading
// stays linear in the text (up to a log factor) however the members are
// shaped. Repeated names read as nlohmann reads them: the last value, in the
// place of the first.

#include <QString>

#include <nlohmann/json.hpp>

#include <optional>
#include <string_view>

namespace vesk::jsonbounds {

inline constexpr int kMaxDepth = 512;

// Whether no array or object in the text is nested deeper than maxDepth
// (brackets inside strings do not count). Valid JSON or not, in one pass.
bool nestingWithin(std::string_view text, int maxDepth = kMaxDepth);

// The text as JSON, member order and number kinds kept. Throws FormatError
// when it nests too deep or is not JSON; what names where (what, e.g. "The
// answer from https://host/user/service").
nlohmann::ordered_json parse(std::string_view text, const QString &what);

// The same, giving nothing for text that nests too deep or is not JSON.
std::optional<nlohmann::ordered_json> tryParse(std::string_view text);

} // namespace vesk::jsonbounds
