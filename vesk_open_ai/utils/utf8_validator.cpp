/*
 * Checks UTF-8 as a state machine that carries over block borders: a lead byte sets how many
 * continuation bytes are due and which range the next one may take, and each continuation byte
 * counts that down. The open letter and the running offset live in the object, so blocks must come
 * in stream order.
 */
#include "vesk_open_ai/utils/utf8_validator.h"

#include <cstring>

namespace vesk {

std::size_t Utf8Validator::feed(std::string_view block)
{
    const auto *p = reinterpret_cast<const unsigned char *>(block.data());
    const std::size_t n = block.size();
    std::size_t i = 0;
    while (i < n) {
        if (need_ == 0) {
            // Most of a reply is ASCII: step over it eight bytes at a time.
            while (i + 8 <= n) {
                std::uint64_t word;
                std::memcpy(&word, p + i, 8);
                // A set top bit in one of the eight bytes means non-ASCII; the single-byte steps
                // below then find it.
                if (word & 0x8080808080808080ull)
                    break;
                i += 8;
            }
            if (i >= n)
                break;
            const unsigned char b = p[i];
            if (b <= 0x7F) {
                ++i;
                continue;
            }
            if (b >= 0xC2 && b <= 0xDF) {
                need_ = 1;
            } else if (b >= 0xE0 && b <= 0xEF) {
                lower_ = b == 0xE0 ? 0xA0 : 0x80; // no overlong forms
                upper_ = b == 0xED ? 0x9F : 0xBF; // no surrogates
                need_ = 2;
            } else if (b >= 0xF0 && b <= 0xF4) {
                lower_ = b == 0xF0 ? 0x90 : 0x80;
                upper_ = b == 0xF4 ? 0x8F : 0xBF; // nothing past U+10FFFF
                need_ = 3;
            } else {
                offset_ += i;
                return i;
            }
            ++i;
            continue;
        }
        const unsigned char b = p[i];
        if (b < lower_ || b > upper_) {
            offset_ += i;
            return i;
        }
        // A lead byte narrows only the byte right after it: after E0, 9F fails and A0 passes, but
        // the third byte may be 80 to BF again.
        lower_ = 0x80;
        upper_ = 0xBF;
        --need_;
        ++i;
    }
    offset_ += n;
    return npos;
}

} // namespace vesk
