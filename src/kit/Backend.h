// The backend that kit runs on: headless (framebuffer objects, surfaceless EGL) or X11
// (real windows, EGL window surfaces). Chosen once by KitInit.
#pragma once

#include <epoxy/egl.h>

namespace kit {

class View;
class Window;
class OpenGLContext;

enum class BackendKind { None = 0, Headless = 1, X11 = 2 };

class Backend {
public:
    virtual ~Backend() = default;
    virtual BackendKind kind() const = 0;
    virtual EGLDisplay eglDisplay() const = 0;
    // The EGL surface type that a pixel format must offer for the "window" attribute, or 0
    // when drawables are framebuffer objects.
    virtual EGLint windowSurfaceBit() const = 0;

    // Main-thread event pump (X11 events); headless has none.
    virtual void pumpEvents(double maxWaitSeconds) {}
    // Whether the main run loop waits in waitForEvents (on the X connection) instead of in
    // timed slices of its own.
    virtual bool hasEventWait() const { return false; }
    // Main thread: returns when an event is pending, when wakeFd becomes readable, or after
    // `seconds`, whichever comes first.
    virtual void waitForEvents(int wakeFd, double seconds) {}

    // Per-window and per-view native resources (X11 windows); headless needs none.
    virtual void windowCreated(Window *) {}
    virtual void windowDestroyed(Window *) {}
    virtual void windowResized(Window *) {}
    virtual void windowTitle(Window *, const char *) {}
    // An OpenGL view entered or left a window, or moved or resized in it.
    virtual void glViewAttached(View *) {}
    virtual void glViewDetached(View *) {}
    virtual void glViewGeometryChanged(View *) {}
    // The EGL surface an OpenGL view's context draws to, or EGL_NO_SURFACE for FBOs.
    virtual EGLSurface glViewSurface(View *) { return EGL_NO_SURFACE; }
    // Reads a window's or a view's on-screen pixels, when the backend has a screen.
    // rgba: top row first. Returns false when the backend does not read a screen.
    virtual bool readWindowScreen(Window *, unsigned char *rgba, int stride) { return false; }
    virtual bool readViewScreen(View *, unsigned char *rgba, int stride) { return false; }
};

// The process's backend, or null before KitInit.
Backend *backend();
bool initBackend(int requested); // KitInit

// The headless backend on Mesa's surfaceless platform.
Backend *createHeadlessBackend();
// The X11 backend, or null when no display can be opened.
Backend *createX11Backend();

} // namespace kit
