/* SPDX-License-Identifier: MIT */
// The backend that kit runs on, chosen once by KitInit: headless (framebuffer objects on a
// surfaceless EGL display), X11 or Wayland (real windows, EGL window surfaces). Everything kit asks of
// a window system goes through this interface; no other part of kit, and nothing of the library
// or its hosts, sees a backend's own headers or asks which backend runs.
//
// A backend provides an initialised EGL display bound to desktop OpenGL, and may give windows,
// OpenGL views and layer-backed views native resources on a screen. Every operation has a
// default that suits a backend without a screen, which is all the headless backend is. The
// operations are called on the main thread unless they say otherwise.
#pragma once

#include <epoxy/egl.h>

#include <vector>

namespace kit {

class View;
class Window;

// The backends kit knows by name; a build has the headless one and those it was configured
// with (the table in Backend.cpp).
enum class BackendKind { Headless, X11, Wayland };

class Backend {
public:
    virtual ~Backend() = default;
    virtual BackendKind kind() const = 0;

    // EGL. The display is initialised, with OpenGL bound, for the life of the process.
    virtual EGLDisplay eglDisplay() const = 0;
    // The EGL surface type that a pixel format must offer for the "window" attribute, or 0
    // when drawables are framebuffer objects.
    virtual EGLint windowSurfaceBit() const { return 0; }

    // Whether the window system's connection was lost (its server died): native windows can no
    // longer be made, and those there were are gone. Any thread.
    virtual bool displayLost() const { return false; }

    // Main-thread event pump, run by the main run loop before each display pass.
    virtual void pumpEvents(double maxWaitSeconds) {}
    // Whether the main run loop waits in waitForEvents (on the window system's connection)
    // instead of in timed slices of its own.
    virtual bool hasEventWait() const { return false; }
    // Main thread: returns when an event is pending, when wakeFd becomes readable, or after
    // `seconds`, whichever comes first.
    virtual void waitForEvents(int wakeFd, double seconds) {}
    // For a host's own main loop. The descriptor that becomes readable when the window system
    // has events for the main thread, or -1 when there is none.
    virtual int eventDescriptor() const { return -1; }
    // Main thread, just before a host's loop waits on eventDescriptor: sends what is buffered
    // for the window system; true when events have already been read from the connection but
    // not handled, which the descriptor cannot show.
    virtual bool prepareToWait() { return false; }

    // Windows: made, about to go, resized (by the host, any thread, or by the window system),
    // retitled. A window with a hostWindow() is embedded in that native window of the host's:
    // windowCreated makes its native window inside it, or leaves it without one (nativeHandle
    // null) when it cannot; the host's window itself is never changed.
    virtual void windowCreated(Window *) {}
    virtual void windowDestroyed(Window *) {}
    virtual void windowResized(Window *) {}
    virtual void windowTitle(Window *, const char *) {}
    // The size of a host's native window, for a window embedded in it; false when the handle
    // names no native window this backend can embed in.
    virtual bool nativeWindowSize(unsigned long host, int &width, int &height) { return false; }
    // The host set or removed the window's event handler: the input the backend selects may
    // follow (motion and releases only while there is one).
    virtual void windowEventHandlerChanged(Window *) {}
    // Native handles for hosts (kit.h): a window's native window, and the one of its own an
    // OpenGL or layer-backed view has; 0 when there is none. Any thread.
    virtual unsigned long windowNativeHandle(Window *) { return 0; }
    virtual unsigned long viewNativeHandle(View *) { return 0; }
    // Embedding in a host's surface of a window system whose surfaces have no size kit can ask
    // for (Wayland): the host gives its connection, its surface and the surface's size. True
    // when a window can be made in it: the next Window::createForNative of that surface's
    // handle gets that size. False, with a log line, otherwise. Main thread.
    virtual bool prepareHostSurface(void *display, void *surface, int width, int height) { return false; }
    // The host's surface that an embedded window is in now has this size (main thread); false
    // when this backend follows its host windows itself, or the window is not embedded so.
    virtual bool hostSurfaceResized(Window *, int width, int height) { return false; }
    // The Wayland connection kit uses (a struct wl_display *), or null on other backends.
    virtual void *waylandDisplay() const { return nullptr; }

    // An OpenGL view entered or left a window, or moved or resized in it (any thread). A
    // backend that shows the view makes it a drawable of its own (Drawable.h) when it enters,
    // gives it to the view's context (OpenGLContext::setDrawable, with the context locked) and
    // takes it back when the view leaves; the view's resizes reach the drawable through the
    // context, its moves the placement here.
    virtual void glViewAttached(View *) {}
    virtual void glViewDetached(View *) {}
    virtual void glViewGeometryChanged(View *) {}

    // A layer-backed view entered or left a window, or gained or lost its backing layer.
    virtual void layerViewWindowChanged(View *) {}
    // The display pass has redrawn a layer-backed view or layers of its tree: a screen that
    // shows it gets the new composite.
    virtual void layerViewDisplayed(View *) {}

    // Reads what a window or an OpenGL view shows on the screen, RGBA8, top row first; any
    // thread. A window is read at its own size into rgba of `stride` bytes a row; a view at
    // its drawable's size, into rgba resized to width x height. False when the backend has no
    // screen or cannot read this one: kit then composes the picture from what the views
    // present.
    virtual bool readWindowScreen(Window *, unsigned char *rgba, int stride) { return false; }
    // The alpha of what a window's read gives where none of its views draws: 0 where the host's
    // own surface shows through instead (a window embedded on Wayland), else 255.
    virtual unsigned char windowBackgroundAlpha(Window *) { return 255; }
    virtual bool readViewScreen(View *, std::vector<unsigned char> &rgba, int &width, int &height) { return false; }

    // The screen and full screen (kit.h's KitScreenGetWorkArea, KitWindowSetFullScreen,
    // KitWindowIsFullScreen), main thread. The work area is the part of the screen where windows
    // go, panels and docks left out, in kit's coordinates: x, y, width, height in points with
    // the origin at the screen's lower-left corner; false when there is no screen.
    virtual bool screenWorkArea(double area[4]) { return false; }
    // The work area of the output (X11: the RandR monitor; Wayland: the wl_output) that the
    // window is on, in the same coordinates (KitWindowGetWorkArea); false when not known.
    virtual bool windowWorkArea(Window *, double area[4]) { return false; }
    // Asks the window system to show a window of kit's own (not an embedded one) over the whole
    // screen, or as it was before; it acts later, and the size change arrives as a resize.
    // False when nothing was asked (no native window, an embedded window, no screen).
    virtual bool setWindowFullScreen(Window *, bool fullScreen) { return false; }
    // Whether the window is over the whole screen now, as the window system has it.
    virtual bool windowFullScreen(Window *) { return false; }
    // The screen saver held off while the window asks (KitWindowSetIdleInhibited), and the
    // pointer hidden over it (KitWindowSetPointerHidden); main thread. False: not done.
    virtual bool setWindowIdleInhibited(Window *, bool) { return false; }
    virtual bool setWindowPointerHidden(Window *, bool) { return false; }
};

// The process's backend, or null before KitInit.
Backend *backend();
// KitInit's choice: one of the KIT_BACKEND_* values of kit.h. False when the value is not one
// of them, or (with a log line) when the backend it names cannot start; true at once when a
// backend runs already.
bool initBackend(int requested);
// What kit.h calls the running backend: its KIT_BACKEND_* value and its name ("headless",
// "x11", "wayland"); KIT_BACKEND_AUTO and "none" before KitInit.
int runningBackendValue();
const char *runningBackendName();

// Each backend's constructor: null when it cannot run here (no display, no EGL platform).
// Backend.cpp alone calls them; a backend left out of the build has no definition.
Backend *createHeadlessBackend();
Backend *createX11Backend();
// On libwayland's own choice of compositor (WAYLAND_SOCKET, WAYLAND_DISPLAY, else wayland-0);
// or on a connection a host made and keeps (never closed by kit).
Backend *createWaylandBackend();
Backend *createWaylandBackendOn(void *display);
// KitInitWithWaylandDisplay's choice: kit on the host's Wayland connection. False (with a log
// line) when it cannot start there; true at once when it runs on that connection already.
bool initBackendOnWaylandDisplay(void *display);

} // namespace kit
