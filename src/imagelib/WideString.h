/* SPDX-License-Identifier: MIT */
// Zero-terminated wide-character strings (4-byte characters) to UTF-8.
#pragma once

#include <string>

namespace kestal::imagelib {

// Encodes s as UTF-8 into out. False (out then holds no useful text) for a null string, a negative
// value, a surrogate (0xD800..0xDFFF) or a value above 0x10FFFF.
bool wideToUtf8(const wchar_t *s, std::string &out);

} // namespace kestal::imagelib
