// SPDX-License-Identifier: MIT
#include "HostCurrent.h"

#include "Log.h"

#include <dlfcn.h>
#include <link.h>

#include <cstddef>

#include <atomic>
#include <mutex>

namespace kit {
namespace {

// The few GLX functions kit needs, with GLX's types reduced to what they are underneath.
struct Glx {
    void *(*getCurrentContext)();
    void *(*getCurrentDisplay)();
    unsigned long (*getCurrentDrawable)();
    unsigned long (*getCurrentReadDrawable)();
    int (*makeContextCurrent)(void *display, unsigned long draw, unsigned long read, void *context);
};

// How many objects the process has loaded so far (glibc counts them).
int countLoads(dl_phdr_info *info, size_t size, void *loads) {
    if (size < offsetof(dl_phdr_info, dlpi_adds) + sizeof info->dlpi_adds) return 1;
    *static_cast<unsigned long long *>(loads) = info->dlpi_adds;
    return 1; // the first object tells
}

// GLX as loaded by the host, or null while it has not been. Looked for again whenever the
// process has loaded a library since the last look (a host may load GLX after kit started: a
// failed look is a search of the library path, too slow for every call); never unloaded once
// found.
const Glx *hostGlx() {
    static std::atomic<const Glx *> found{nullptr};
    static std::atomic<unsigned long long> lookedAt{~0ull};
    static std::mutex filling;
    static Glx table{};
    if (const Glx *g = found.load(std::memory_order_acquire)) return g;
    unsigned long long loads = 0;
    dl_iterate_phdr(countLoads, &loads);
    if (lookedAt.exchange(loads, std::memory_order_acq_rel) == loads) return nullptr;
    void *lib = dlopen("libGLX.so.0", RTLD_LAZY | RTLD_NOLOAD);
    if (!lib) lib = dlopen("libGL.so.1", RTLD_LAZY | RTLD_NOLOAD);
    if (!lib) return nullptr;
    std::lock_guard<std::mutex> g(filling);
    if (const Glx *f = found.load(std::memory_order_acquire)) {
        dlclose(lib); // another thread got there first
        return f;
    }
    table.getCurrentContext = reinterpret_cast<void *(*)()>(dlsym(lib, "glXGetCurrentContext"));
    table.getCurrentDisplay = reinterpret_cast<void *(*)()>(dlsym(lib, "glXGetCurrentDisplay"));
    table.getCurrentDrawable = reinterpret_cast<unsigned long (*)()>(dlsym(lib, "glXGetCurrentDrawable"));
    table.getCurrentReadDrawable = reinterpret_cast<unsigned long (*)()>(dlsym(lib, "glXGetCurrentReadDrawable"));
    table.makeContextCurrent =
        reinterpret_cast<int (*)(void *, unsigned long, unsigned long, void *)>(dlsym(lib, "glXMakeContextCurrent"));
    if (!table.getCurrentContext || !table.getCurrentDisplay || !table.getCurrentDrawable ||
        !table.getCurrentReadDrawable || !table.makeContextCurrent) {
        dlclose(lib);
        return nullptr;
    }
    found.store(&table, std::memory_order_release);
    return &table;
}

// The calls of the C interface under way on this thread, and the API the host had bound before
// kit first bound its own in them (asking is as dear as the context query: only done then).
struct CallsUnderWay {
    int depth = 0;
    bool apiNoted = false;
    EGLenum api = EGL_NONE;
};
thread_local CallsUnderWay t_calls;

} // namespace

CurrentGLContext currentGLContext() {
    CurrentGLContext c;
    const EGLContext egl = eglGetCurrentContext();
    if (egl != EGL_NO_CONTEXT) {
        c.egl = egl;
        return c;
    }
    if (const Glx *glx = hostGlx()) c.glx = glx->getCurrentContext();
    return c;
}

bool bindOpenGLAPI() {
    const EGLenum now = eglQueryAPI();
    if (t_calls.depth > 0 && !t_calls.apiNoted) {
        t_calls.api = now;
        t_calls.apiNoted = true;
    }
    return now == EGL_OPENGL_API || eglBindAPI(EGL_OPENGL_API);
}

HostCurrentState::HostCurrentState() noexcept : context_(eglGetCurrentContext()) {
    ++t_calls.depth;
    if (context_ != EGL_NO_CONTEXT) {
        display_ = eglGetCurrentDisplay();
        draw_ = eglGetCurrentSurface(EGL_DRAW);
        read_ = eglGetCurrentSurface(EGL_READ);
        return; // a thread with an EGL context current has no GLX one
    }
    const Glx *glx = hostGlx();
    if (!glx) return;
    glxContext_ = glx->getCurrentContext();
    if (!glxContext_) return;
    glxDisplay_ = glx->getCurrentDisplay();
    glxDraw_ = glx->getCurrentDrawable();
    glxRead_ = glx->getCurrentReadDrawable();
    if (!glxDisplay_ || !glx->makeContextCurrent(glxDisplay_, 0, 0, nullptr)) {
        glxContext_ = nullptr; // left as it is; kit's own draws on this thread fail
        log(LogLevel::Warning, "kit: the host's GLX context could not be released for the call");
    }
}

HostCurrentState::~HostCurrentState() {
    const EGLContext now = eglGetCurrentContext();
    if (context_ != EGL_NO_CONTEXT) {
        if (now != context_ || eglGetCurrentDisplay() != display_ || eglGetCurrentSurface(EGL_DRAW) != draw_ ||
            eglGetCurrentSurface(EGL_READ) != read_) {
            if (!eglMakeCurrent(display_, draw_, read_, context_))
                log(LogLevel::Warning, "kit: the host's EGL context could not be made current again (0x%x)",
                    eglGetError());
        }
    } else if (now != EGL_NO_CONTEXT) {
        eglMakeCurrent(eglGetCurrentDisplay(), EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    }
    if (--t_calls.depth == 0 && t_calls.apiNoted) {
        t_calls.apiNoted = false;
        if (t_calls.api != EGL_OPENGL_API) eglBindAPI(t_calls.api);
    }
    if (glxContext_) {
        const Glx *glx = hostGlx();
        if (!glx->makeContextCurrent(glxDisplay_, glxDraw_, glxRead_, glxContext_))
            log(LogLevel::Warning, "kit: the host's GLX context could not be made current again");
    }
}

} // namespace kit
