#pragma once
// JSON text as the client reads it: money is a floating number that always
// carries a fraction part (200.0, never 200), so the client's strict typing
// sees a floating value even when the amount is whole.

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>

namespace vesk::devserver {

using Json = nlohmann::ordered_json;

// Shortest text that reads back as the same double, ".0" after whole values,
// exponent form from 1e21 up and below 1e-6. Throws std::invalid_argument for
// NaN and infinities, which JSON cannot carry.
std::string floatText(double value);

// Compact JSON with member order kept and floats written by floatText.
// Invalid UTF-8 inside strings is replaced rather than thrown on.
std::string writeJson(const Json &value);

// Writes every "#" as \u0023. Only valid on JSON text: "#" can stand nowhere
// but inside a string there, where the escape means the same character.
std::string escapeHashes(std::string_view jsonText);

} // namespace vesk::devserver
