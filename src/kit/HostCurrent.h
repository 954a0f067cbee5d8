/* SPDX-License-Identifier: MIT */
// What a host's thread has current when it calls in, left as it was when the call returns.
//
// kit makes its own contexts current on whatever thread draws, and its outermost context
// unlock releases them; a host that had an EGL context of its own current on that thread (or
// another bound API) would otherwise find none current after the call. With glvnd a thread has
// one window-system API's context current at a time: while a host's GLX context is current
// there, EGL refuses to make any context current (EGL_BAD_ACCESS), so the GLX context is
// released for the call and made current again as it returns. libGLX is never linked: its
// functions are looked up in the process only once a host has loaded it.
#pragma once

#include <epoxy/egl.h>

namespace kit {

// Binds the OpenGL API on the calling thread, as kit's contexts need when they are made. Within
// a call of the C interface the host's binding is noted first and bound again as the call
// returns. False when EGL has no OpenGL API.
bool bindOpenGLAPI();

// The GL context current on the calling thread, a host's or kit's: its EGL context, or else
// its GLX one (looked for only once the host has loaded GLX; kit never loads it). Both null
// when none is current. For work done in a host's own context, to tell one from another.
struct CurrentGLContext {
    void *egl = nullptr;
    void *glx = nullptr;
};
CurrentGLContext currentGLContext();

class HostCurrentState {
public:
    HostCurrentState() noexcept;
    ~HostCurrentState();
    HostCurrentState(const HostCurrentState &) = delete;
    HostCurrentState &operator=(const HostCurrentState &) = delete;

private:
    EGLContext context_;
    EGLDisplay display_ = EGL_NO_DISPLAY;
    EGLSurface draw_ = EGL_NO_SURFACE, read_ = EGL_NO_SURFACE;
    void *glxDisplay_ = nullptr; // the host's GLX context: its Display, drawables and context
    unsigned long glxDraw_ = 0, glxRead_ = 0;
    void *glxContext_ = nullptr;
};

} // namespace kit
