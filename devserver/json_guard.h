#pragma once
// Request bodies are read with a bound on how deep and how many their values
// go: the JSON library spends memory per value and recursion per level, so a
// few megabytes of "[" or of "[]," would otherwise cost gigabytes. Objects are
// built without the library's own member look-up, which scans every earlier
// member for each new one: a 200,000-member object would take the best part of
// a minute of one core. Here a member costs the same however many came before.

#include "devserver/json_text.h"

#include <cstddef>
#include <string_view>

namespace vesk::devserver {

struct JsonBounds {
    int maxDepth = 512;
    std::size_t maxValues = 200'000;
    // Far above anything the wire carries (a plan lists a handful of models,
    // a token a dozen claims), far below what would cost a noticeable time.
    std::size_t maxMembers = 10'000;
};

// Whether the text stays within the depth and value bounds; a scan of the raw
// text that allocates nothing, so it is safe on any input. Strings count as
// one value whatever their length, and brackets inside them count for nothing.
bool jsonWithinBounds(std::string_view text, const JsonBounds &bounds = {});

// Json::parse for untrusted text: a discarded value when the text is not
// JSON or goes beyond the bounds (an object with more members than allowed
// is given up as soon as its first member too many is read). A member named
// twice keeps its first place and its last value, as Json::parse does.
Json parseBounded(std::string_view text, const JsonBounds &bounds = {});

} // namespace vesk::devserver
