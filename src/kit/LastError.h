/* SPDX-License-Identifier: MIT */
// The per-thread last error: the code and text of the last exported call of this thread that
// failed or refused, readable by the host through KSGetLastError() and KitGetLastError() (one
// slot for both headers). A call that succeeds leaves the slot alone, as errno does; the host
// clears it with KSClearLastError() or KitClearLastError() before a call it wants to check.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>

namespace kit {

// The codes are kestal.h's KS_ERROR_* and kit.h's KIT_ERROR_* (the same numbers).
constexpr int32_t kOk = 0;
constexpr int32_t kErrorInvalidArgument = -1;
constexpr int32_t kErrorBadHandle = -2;
constexpr int32_t kErrorUnsupported = -3;
constexpr int32_t kErrorTooLarge = -4;
constexpr int32_t kErrorNoMemory = -5;
constexpr int32_t kErrorWrongThread = -6;
constexpr int32_t kErrorIo = -7;
constexpr int32_t kErrorGl = -8;
constexpr int32_t kErrorNothingToShow = -9;

// Sets this thread's last error; the text is formatted into the slot (at most 511 bytes, cut
// at a character boundary). Never fails, never allocates.
void setLastError(int32_t code, const char *format, ...) noexcept __attribute__((format(printf, 2, 3)));
void setLastErrorV(int32_t code, const char *format, va_list ap) noexcept;
// As setLastError, and writes the same text as a warning line to the log.
void refuse(int32_t code, const char *format, ...) noexcept __attribute__((format(printf, 2, 3)));
void clearLastError() noexcept;

// This thread's last error code (0: none), and its text copied into message (size bytes,
// zero-terminated, cut at a character boundary; nothing written for a null message or size 0).
int32_t lastError(char *message, size_t size) noexcept;
// Counts this thread's setLastError calls: a call compares it before and after to learn whether
// something on the way has said why it failed.
uint64_t lastErrorSerial() noexcept;

} // namespace kit
