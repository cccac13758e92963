#pragma once
// What a harness does when a property fails: say which, and stop, so both
// libFuzzer and the replay runner report the input.

#include <cstdio>
#include <cstdlib>
#include <string>

namespace vesk::fuzz {

[[noreturn]] inline void fail(const char *what, const std::string &detail = {})
{
    std::fprintf(stderr, "property failed: %s\n%s\n", what, detail.c_str());
    std::abort();
}

inline void check(bool ok, const char *what, const std::string &detail = {})
{
    if (!ok)
        fail(what, detail);
}

} // namespace vesk::fuzz
