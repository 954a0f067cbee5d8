// SPDX-License-Identifier: MIT
#include "LastError.h"

#include "Log.h"

#include <kestal/kestal.h>
#include <kestal/kit.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>

// Keeps one error record per thread, shared by kit's C++ code and the C functions at the end. The
// setters and refuse() all write through setLastErrorV(), and refuse() then logs the stored text.
// Readers copy the text into their own buffer, so a later error cannot change what they hold. The
// assertions stop the build if the public headers and kit's constants ever number a code
// differently.
static_assert(KIT_ERROR_INVALID_ARGUMENT == kit::kErrorInvalidArgument &&
              KIT_ERROR_BAD_HANDLE == kit::kErrorBadHandle && KIT_ERROR_UNSUPPORTED == kit::kErrorUnsupported &&
              KIT_ERROR_TOO_LARGE == kit::kErrorTooLarge && KIT_ERROR_NO_MEMORY == kit::kErrorNoMemory &&
              KIT_ERROR_WRONG_THREAD == kit::kErrorWrongThread && KIT_ERROR_IO == kit::kErrorIo &&
              KIT_ERROR_GL == kit::kErrorGl && KIT_ERROR_NOTHING_TO_SHOW == kit::kErrorNothingToShow);
// kestal.h and kit.h number the same codes alike.
static_assert(int(KS_ERROR_INVALID_ARGUMENT) == int(KIT_ERROR_INVALID_ARGUMENT));
static_assert(int(KS_ERROR_BAD_HANDLE) == int(KIT_ERROR_BAD_HANDLE));
static_assert(int(KS_ERROR_UNSUPPORTED) == int(KIT_ERROR_UNSUPPORTED));
static_assert(int(KS_ERROR_TOO_LARGE) == int(KIT_ERROR_TOO_LARGE));
static_assert(int(KS_ERROR_NO_MEMORY) == int(KIT_ERROR_NO_MEMORY));
static_assert(int(KS_ERROR_WRONG_THREAD) == int(KIT_ERROR_WRONG_THREAD));
static_assert(int(KS_ERROR_IO) == int(KIT_ERROR_IO));
static_assert(int(KS_ERROR_GL) == int(KIT_ERROR_GL));
static_assert(int(KS_ERROR_NOTHING_TO_SHOW) == int(KIT_ERROR_NOTHING_TO_SHOW));

namespace kit {
namespace {

struct Slot {
    int32_t code = 0;
    uint64_t serial = 0;
    char text[512] = {};
};
// Plain data with no destructor: usable from any thread, to its very end.
thread_local Slot t_slot;

// The length of text cut to fit in size - 1 bytes without splitting a UTF-8 character.
size_t fitUtf8(const char *text, size_t size) {
    size_t n = std::strlen(text);
    if (n < size) return n;
    // Needs size of at least 1, as 0 would wrap here. text[n] is the first byte cut off; while it
    // continues a character, the cut moves back. With size 4, "abé" has 4 bytes: n goes from 3 to
    // 2, leaving "ab".
    n = size - 1;
    while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
    return n;
}

} // namespace

void setLastErrorV(int32_t code, const char *format, va_list ap) noexcept {
    Slot &s = t_slot;
    s.code = code;
    ++s.serial;
    // Formatted aside first, because an argument may point into the slot's own text.
    char buf[sizeof s.text];
    const int n = std::vsnprintf(buf, sizeof buf, format, ap);
    // After a formatting failure the buffer is unspecified; the code and serial still stand.
    if (n < 0) buf[0] = '\0';
    const size_t len = fitUtf8(buf, sizeof s.text);
    std::memcpy(s.text, buf, len);
    s.text[len] = '\0';
}

void setLastError(int32_t code, const char *format, ...) noexcept {
    va_list ap;
    va_start(ap, format);
    setLastErrorV(code, format, ap);
    va_end(ap);
}

void refuse(int32_t code, const char *format, ...) noexcept {
    va_list ap;
    va_start(ap, format);
    setLastErrorV(code, format, ap);
    va_end(ap);
    // Passed through "%s" because the text may itself contain percent signs.
    log(LogLevel::Warning, "%s", t_slot.text);
}

void refuse(LogLevel level, int32_t code, const char *format, ...) noexcept {
    va_list ap;
    va_start(ap, format);
    setLastErrorV(code, format, ap);
    va_end(ap);
    log(level, "%s", t_slot.text);
}

void clearLastError() noexcept {
    // The serial stays as it is, so clearing does not look like a new error to a caller comparing
    // serials.
    t_slot.code = 0;
    t_slot.text[0] = '\0';
}

int32_t lastError(char *message, size_t size) noexcept {
    const Slot &s = t_slot;
    if (message && size > 0) {
        const size_t len = fitUtf8(s.text, size);
        std::memcpy(message, s.text, len);
        message[len] = '\0';
    }
    return s.code;
}

uint64_t lastErrorSerial() noexcept { return t_slot.serial; }

} // namespace kit

extern "C" {

KIT_API int KitGetLastError(char *message, size_t size) { return kit::lastError(message, size); }

KIT_API void KitClearLastError(void) { kit::clearLastError(); }

} // extern "C"
