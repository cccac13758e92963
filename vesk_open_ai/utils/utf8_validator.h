#pragma once
// Strict UTF-8 checking over a byte stream cut anywhere: a letter whose bytes
// arrive in two blocks is fine, anything malformed (stray continuation byte,
// overlong form, surrogate, past U+10FFFF, C0/C1/F5..FF) is not. The bytes
// themselves are not copied or converted: the separator is ASCII, so the
// stream can be split on raw bytes once they are known to be good.

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace vesk {

class Utf8Validator {
public:
    static constexpr std::size_t npos = std::string_view::npos;

    // Offset in block of the first byte that makes the stream malformed, or
    // npos. A letter may stay open at the end of the block.
    std::size_t feed(std::string_view block);
    // True when no letter is open (the stream may end here).
    bool atBoundary() const { return need_ == 0; }
    // Bytes accepted so far, over all blocks.
    std::uint64_t offset() const { return offset_; }

private:
    int need_ = 0;
    unsigned char lower_ = 0x80;
    unsigned char upper_ = 0xBF;
    std::uint64_t offset_ = 0;
};

} // namespace vesk
