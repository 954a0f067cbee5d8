/* SPDX-License-Identifier: MIT */
// An OpenGL context of the test's own, as a host that draws with GL besides Kestal has: made
// with EGL directly on Mesa's surfaceless platform, drawing into a small framebuffer object.
#pragma once

#include <epoxy/egl.h>
#include <epoxy/gl.h>

#include <array>

namespace testutil {

class HostGLContext {
public:
    HostGLContext();
    ~HostGLContext();
    HostGLContext(const HostGLContext &) = delete;
    HostGLContext &operator=(const HostGLContext &) = delete;

    // Makes the context current on the calling thread, with its framebuffer bound.
    bool makeCurrent();
    EGLContext context() const { return ctx_; }
    // Clears the framebuffer to a colour and reads one pixel back: what the host's own drawing
    // gives on this thread now.
    std::array<unsigned char, 4> clearAndRead(float r, float g, float b);

private:
    EGLDisplay dpy_ = EGL_NO_DISPLAY;
    EGLContext ctx_ = EGL_NO_CONTEXT;
    GLuint fbo_ = 0, rb_ = 0;
};

} // namespace testutil
