// SPDX-License-Identifier: MIT
// Headless backend: Mesa's surfaceless EGL platform; every drawable is its context's own
// framebuffer drawable (one framebuffer object: one colour buffer, depth only when its context
// asks).
#include "kit/HostCurrent.h"
#include "kit/Backend.h"
#include "kit/Log.h"

#include <cstring>

namespace kit {
namespace {

class HeadlessBackend final : public Backend {
public:
    explicit HeadlessBackend(EGLDisplay d) : dpy_(d) {}
    BackendKind kind() const override { return BackendKind::Headless; }
    EGLDisplay eglDisplay() const override { return dpy_; }
    EGLint windowSurfaceBit() const override { return 0; }

private:
    EGLDisplay dpy_;
};

} // namespace

Backend *createHeadlessBackend() {
    const char *exts = eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS);
    EGLDisplay dpy = EGL_NO_DISPLAY;
    if (exts && std::strstr(exts, "EGL_MESA_platform_surfaceless"))
        dpy = eglGetPlatformDisplayEXT(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
    if (dpy == EGL_NO_DISPLAY) return nullptr;
    EGLint major = 0, minor = 0;
    if (!eglInitialize(dpy, &major, &minor)) return nullptr;
    if (!bindOpenGLAPI()) return nullptr;
    return new HeadlessBackend(dpy);
}

} // namespace kit
