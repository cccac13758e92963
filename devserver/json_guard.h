#pragma once
// Request bodies are read with a bound on how deep and how many their values
// go: the JSON library spends memory per value and recursion per level, so a
// few megabytes of "[" or of "[]," would otherwise cost gigabytes.

#include "devserver/json_text.h"

#include <cstddef>
#include <string_view>

namespace vesk::devserver {

struct JsonBounds {
    int maxDepth = 512;
    std::size_t maxValues = 200'000;
};

// Whether the text stays within the bounds; a scan of the raw text that
// allocates nothing, so it is safe on any input. Strings count as one value
// whatever their length, and brackets inside them count for nothing.
bool jsonWithinBounds(std::string_view text, const JsonBounds &bounds = {});

// Json::parse for untrusted text: a discarded value when the text is not
// JSON or goes beyond the bounds.
Json parseBounded(std::string_view text, const JsonBounds &bounds = {});

} // namespace vesk::devserver
