// SPDX-License-Identifier: MIT
#include "GLCheck.h"

#include "kit/Log.h"

#include <atomic>

namespace kestal {

namespace {

// Atomic so that counts from several threads are not lost; relaxed order is enough because no
// other data depends on the value.
std::atomic<unsigned long> g_errorsSeen{0};

const char *errorName(GLenum e) {
    switch (e) {
    case GL_INVALID_ENUM: return "GL_INVALID_ENUM";
    case GL_INVALID_VALUE: return "GL_INVALID_VALUE";
    case GL_INVALID_OPERATION: return "GL_INVALID_OPERATION";
    case GL_STACK_OVERFLOW: return "GL_STACK_OVERFLOW";
    case GL_STACK_UNDERFLOW: return "GL_STACK_UNDERFLOW";
    case GL_OUT_OF_MEMORY: return "GL_OUT_OF_MEMORY";
    case GL_INVALID_FRAMEBUFFER_OPERATION: return "GL_INVALID_FRAMEBUFFER_OPERATION";
    case GL_CONTEXT_LOST: return "GL_CONTEXT_LOST";
    default: return "unknown GL error";
    }
}

// Both public reporting functions end here, so each error is counted once and logged once. onEntry
// changes only the wording, not the count.
void report(GLenum error, const char *site, bool onEntry, const char *file, int line) {
    g_errorsSeen.fetch_add(1, std::memory_order_relaxed);
    if (onEntry)
        kit::log(kit::LogLevel::Error, "GL error %s (0x%04X) left by earlier work, found before %s (%s:%d)",
                 errorName(error), error, site, file, line);
    else
        kit::log(kit::LogLevel::Error, "GL error %s (0x%04X) after %s (%s:%d)", errorName(error), error, site, file,
                 line);
}

} // namespace

unsigned long glErrorsSeen() { return g_errorsSeen.load(std::memory_order_relaxed); }

void resetGLErrorsSeen() { g_errorsSeen.store(0, std::memory_order_relaxed); }

void checkGLErrors(const char *site, bool onEntry, const char *file, int line) {
    // A lost context may keep answering with errors: a bounded number of reads.
    for (int i = 0; i < 16; ++i) {
        // Each glGetError call returns one recorded error and clears it, hence the loop until
        // GL_NO_ERROR. After sixteen errors the rest are left for the next check.
        const GLenum e = glGetError();
        if (e == GL_NO_ERROR) return;
        report(e, site, onEntry, file, line);
    }
}

// Reading an error clears it in GL, so a later check would not find it; passing it here still gets
// it counted, worded as following the site.
void reportGLError(GLenum error, const char *site, const char *file, int line) {
    report(error, site, false, file, line);
}

} // namespace kestal
