#pragma once
// Reading JSON that came from the network. nlohmann's parser itself keeps its
// own stack, but nearly everything done with the result afterwards (writing
// it out again, redacting it for the log, describing a value in an error,
// copying it) recurses once per level; an answer of a hundred thousand "["
// would overflow the stack there. So nesting is bounded before parsing,
// far above anything a real answer holds, and every later walk stays safe.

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
