#include "Log.h"

#include <kestal/kit.h>

#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <string>

namespace kit {
namespace {
std::mutex g_logMutex;
void (*g_handler)(const char *, void *) = nullptr;
void *g_context = nullptr;
} // namespace

void log(const char *format, ...) {
    char stackBuf[512];
    va_list ap;
    va_start(ap, format);
    va_list ap2;
    va_copy(ap2, ap);
    int n = std::vsnprintf(stackBuf, sizeof stackBuf, format, ap);
    va_end(ap);
    std::string heap;
    const char *line = stackBuf;
    if (n >= static_cast<int>(sizeof stackBuf)) {
        heap.resize(static_cast<size_t>(n) + 1);
        std::vsnprintf(heap.data(), heap.size(), format, ap2);
        line = heap.c_str();
    }
    va_end(ap2);
    if (n < 0) line = format;

    std::lock_guard<std::mutex> g(g_logMutex);
    if (g_handler) {
        g_handler(line, g_context);
    } else {
        std::fprintf(stderr, "%s\n", line);
    }
}

} // namespace kit

extern "C" void KitLogSetHandler(void (*handler)(const char *, void *), void *context) {
    std::lock_guard<std::mutex> g(kit::g_logMutex);
    kit::g_handler = handler;
    kit::g_context = context;
}
