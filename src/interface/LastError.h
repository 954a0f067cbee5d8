/* SPDX-License-Identifier: MIT */
// The library's side of the per-thread last error (KSGetLastError()): the exported functions of
// kestal.h set it when they fail or refuse, with a KS_ERROR_* code and a text that says why.
// One slot per thread, shared with kit's (kit/LastError.h); success leaves it alone.
#pragma once

#include "kit/LastError.h"

#include <cstdarg>
#include <cstdint>

namespace ks {

// Sets this thread's last error: code is a KS_ERROR_* value, the text printf-formatted.
inline void setLastError(int32_t code, const char *format, ...) noexcept __attribute__((format(printf, 2, 3)));
inline void setLastError(int32_t code, const char *format, ...) noexcept {
    va_list ap;
    va_start(ap, format);
    kit::setLastErrorV(code, format, ap);
    va_end(ap);
}

inline void clearLastError() noexcept { kit::clearLastError(); }

} // namespace ks
