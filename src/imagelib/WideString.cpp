// SPDX-License-Identifier: MIT
#include "imagelib/WideString.h"

#include <cstdint>

namespace kestal::imagelib {

// Encodes a wide string as UTF-8, taking each character as a whole code point; the 4-byte size
// matters because surrogates are refused, not paired.
static_assert(sizeof(wchar_t) == 4, "wide strings are expected to hold one code point per character");

bool wideToUtf8(const wchar_t *s, std::string &out) {
    out.clear();
    if (!s) return false;
    for (; *s; ++s) {
        // In 64 bits the range tests hold whether wchar_t is signed or unsigned.
        const int64_t c = int64_t(*s);
        if (c < 0 || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return false;
        if (c < 0x80) {
            out += char(c);
        } else if (c < 0x800) {
            out += char(0xC0 | (c >> 6));
            out += char(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            // For example, 0x20AC becomes E2 82 AC.
            out += char(0xE0 | (c >> 12));
            out += char(0x80 | ((c >> 6) & 0x3F));
            out += char(0x80 | (c & 0x3F));
        } else {
            out += char(0xF0 | (c >> 18));
            out += char(0x80 | ((c >> 12) & 0x3F));
            out += char(0x80 | ((c >> 6) & 0x3F));
            out += char(0x80 | (c & 0x3F));
        }
    }
    return true;
}

} // namespace kestal::imagelib
