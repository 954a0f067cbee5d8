/* SPDX-License-Identifier: MIT */
// X11 backend: a kit window is a top-level X window; an OpenGL view in a window is a child X
// window at the view's frame, into which each present is put from shared memory (MIT-SHM) where
// the server takes kit's segments, and which otherwise has an EGL window surface on Mesa's X11
// platform, so that the context's buffer swap presents it. A layer-backed view in a window is a child X window of the
// window's own visual into which the composited layer tree is put (through MIT-SHM where the
// server allows it) after each display pass that redrew it, or, when the tree is one OpenGL
// layer over the view's background, in which that layer presents itself through a window and
// EGL surface of its own. Window reads come from the screen (XGetImage).
//
// A kit window embedded in a host's X window (KitWindowCreateForNative) is a child window of
// kit's own inside the host's, which follows the host window's size (kit selects
// StructureNotify on it, on its own connection); the views' child windows go inside that one as
// in a top-level window. The host's window itself is never changed.
//
// A window kit made that another client destroys (DestroyNotify) is let go of: its views draw
// off screen, the host hears of it (KIT_EVENT_DESTROYED), and X errors about it, which requests
// already under way may still bring, are not reported (X11Backend.cpp holds errors about kit's
// windows back briefly for that).
//
// Two connections: `events_` is used by the main thread for windows, events and reads; EGL
// has a connection of its own (`gl_`), which Mesa uses from whatever thread swaps. Events for
// kit's windows therefore only ever arrive on `events_`, and the main run loop can sleep on its
// descriptor.
//
// The X server's death (the events connection or EGL's breaking) does not end the process, as
// Xlib's default would: kit's connections get an exit handler of their own, and, while the host
// has no I/O error handler of its own, kit's I/O error handler returns for kit's connections so
// that the exit handler is reached (the host's own connections still get Xlib's default). The
// main thread then lets go of every native window and view window (the views draw off screen),
// the host hears of it (KIT_EVENT_CONNECTION_LOST), and nothing more is asked of the server.
//
// On the windowed base (kit/WindowedBackend.h: the views' records, geometry, placement,
// layer-view sync, drawables handed to contexts). The backend's parts, one file each: the
// connection, event wait and pump (X11Backend.cpp), event handling (X11Events.cpp), top-level
// and embedded windows, the work area and full screen (X11Windows.cpp), the child windows that
// views of both kinds get and how they are placed (X11ChildWindows.cpp), OpenGL views and their
// drawables (X11OpenGLViews.cpp), layer-backed views (X11LayerViews.cpp), reads of the
// screen (X11ScreenReads.cpp), and the RandR monitors and the desktop's scale (X11Monitors.cpp).
#pragma once

#include "kit/WindowedBackend.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

namespace kit {

class OpenGLView;

using XWindow = ::Window;

struct X11ViewRec;

class X11Backend final : public WindowedBackend<X11ViewRec> {
public:
    X11Backend(Display *events, Display *gl, EGLDisplay egl);

    BackendKind kind() const override { return BackendKind::X11; }
    EGLDisplay eglDisplay() const override { return egl_; }
    EGLint windowSurfaceBit() const override { return EGL_WINDOW_BIT; }
    bool hasEventWait() const override { return true; }
    void waitForEvents(int wakeFd, double seconds) override;
    void pumpEvents(double) override;
    int eventDescriptor() const override { return displayLost() ? -1 : ConnectionNumber(events_); }
    bool prepareToWait() override;
    bool displayLost() const override { return lost_.load(std::memory_order_acquire); }
    Display *eventsDisplay() const { return events_; }
    // One of kit's connections broke (inside Xlib, on whatever thread noticed): from now on
    // nothing is asked of the server; the main thread lets go of it in its next event pump.
    void connectionBroke(Display *dpy);

    void windowCreated(Window *w) override;
    void windowDestroyed(Window *w) override;
    void windowResized(Window *w) override;
    void windowTitle(Window *w, const char *title) override;
    bool nativeWindowSize(unsigned long host, int &width, int &height) override;
    void windowEventHandlerChanged(Window *w) override;
    unsigned long windowNativeHandle(Window *w) override { return xidOf(w); }

    void glViewAttached(View *v) override;

    bool readWindowScreen(Window *w, unsigned char *rgba, int stride) override;
    bool readViewScreen(View *v, std::vector<unsigned char> &rgba, int &width, int &height) override;

    bool screenWorkArea(double area[4]) override;
    bool windowWorkArea(Window *w, double area[4]) override;
    bool setWindowFullScreen(Window *w, bool fullScreen) override;
    bool windowFullScreen(Window *w) override;
    bool setWindowIdleInhibited(Window *w, bool inhibit) override;
    bool setWindowPointerHidden(Window *w, bool hidden) override;

private:
    // Full screen made by kit itself, without a window manager: where the window was before.
    struct OwnFullScreen {
        bool on = false;
        int x = 0, y = 0, width = 0, height = 0;
    };
    struct WindowRec {
        Window *window = nullptr;
        int width = 0, height = 0; // as the server last had it
        OwnFullScreen own;
    };
    // A host's window that a kit window is embedded in.
    struct HostRec {
        Window *window = nullptr;
        XWindow inside = 0; // kit's window in it
        bool alive = true;  // false once the server destroyed it
    };
    // X coordinates in the top-level window: origin top left.
    using Geometry = ViewGeometry;
    // What a layer-backed view's window shows: the last composite, or its OpenGL layer
    // presented straight into a window of its own (X11LayerViews.cpp).
    struct LayerScreen;
    // What an OpenGL view shown through shared memory puts into its window, and the drawables
    // of OpenGL views: a framebuffer object put through it, or an EGL window surface on the
    // view's window (X11OpenGLViews.cpp).
    struct SharedPresenter;
    struct SharedDrawable;
    struct SurfaceDrawable;
    // The drawable of an OpenGL layer presented straight to the screen (X11LayerViews.cpp).
    struct LayerDrawable;
    using ViewRec = X11ViewRec;
    friend struct X11ViewRec;

    // Events (X11Events.cpp).
    void handle(XEvent &ev);
    void coalesce(std::vector<XEvent> &batch);
    void onExpose(const XExposeEvent &e);
    void onConfigure(const XConfigureEvent &e);
    void onKey(XKeyEvent &e);
    void onButton(const XButtonEvent &e);
    void onMotion(XMotionEvent e);
    void onDestroy(const XDestroyWindowEvent &e);
    void onClientMessage(const XClientMessageEvent &e);
    void onHostConfigure(const XConfigureEvent &e);
    Window *windowOf(XWindow xid);
    View *childView(XWindow xid);
    unsigned modifiersOf(unsigned state) const;
    void readModifierMap();
    // The native window of w was destroyed from outside: let go of it and of its views'.
    void windowGone(Window *w, XWindow xid);

    // Top-level and embedded windows (X11Windows.cpp).
    long eventMaskFor(Window *w) const;
    XWindow makeEmbedded(Window *w);
    void letGoOfHost(Window *w);

    XWindow xidOf(Window *w) const;
    void setTitle(XWindow xid, const char *title);
    void waitForMap(XWindow xid);

    // The screen and full screen (X11Windows.cpp).
    std::vector<long> cardinals(XWindow xid, Atom property, Atom type, long most);
    bool windowManagerHasFullScreen();
    void setStateProperty(XWindow xid, bool fullScreen);
    bool fullScreenByKit(OwnFullScreen &own, XWindow xid, bool fullScreen);
    // The screen's work area in X's coordinates (from the top).
    void workAreaTopDown(long &x, long &y, long &w, long &h);

    // Monitors and the desktop's scale (X11Monitors.cpp).
    // The RandR monitor that contains the window's centre (the nearest one when none does), in
    // root coordinates; false without RandR or monitors.
    bool monitorOf(XWindow xid, long &x, long &y, long &w, long &h);
    // Xft.dpi of the resource manager string over 96; 1 when it is not set.
    double desktopScale();

    // Child windows of views, either kind (X11ChildWindows.cpp).
    void makeChild(ViewRec &rec, XWindow parent);
    // Takes a view's child window away; `gone`: the server destroyed it already.
    void detach(View *v) override { letGoOfView(v, false); }
    void letGoOfView(View *v, bool gone);
    bool placeView(ViewRec &rec, const Geometry &geo) override;
    void afterPlacement(bool changed) override;

    // Layer-backed views (X11LayerViews.cpp).
    void presentLayerView(View *v) override;
    void attachLayerView(View *v) override;
    bool findLayerRec(View *v, ViewRec &rec);
    bool putShown(View *v, int x, int y, int width, int height);
    bool putComposite(View *v, const ViewRec &rec);
    bool presentDirectly(View *v, const ViewRec &rec);
    void placeDirectLayer(View *v, LayerDrawable &drawable, int width, int height);

    // OpenGL views (X11OpenGLViews.cpp): whether they may be shown through shared memory.
    bool sharedPresentAvailable();
    // Lets go of a presenter's GL objects, with its view's context locked and current.
    static void releaseShared(SharedPresenter &p);
    // Whether the presenter's window is mapped, as the placement left it (presents skip it
    // while it is not).
    static void setSharedMapped(SharedPresenter &p, bool mapped);

    // Screen reads (X11ScreenReads.cpp).
    bool readChildScreen(const ViewRec &rec, unsigned char *rgba, int stride, int dx, int dy, int dw, int dh);
    bool wholeOnScreen(XWindow xid, int w, int h);

    // After a round trip on the events connection: events it read are seen by the main loop.
    void afterRoundTrip();
    // Main thread, once the server is gone: every native window and view window let go of,
    // the views off screen, the hosts told (X11Events.cpp).
    void letGoOfServer();

    Display *events_;
    Display *gl_;
    EGLDisplay egl_;
    Atom wmProtocols_ = 0, wmDelete_ = 0, netWmName_ = 0, netWmPid_ = 0, utf8String_ = 0;
    Atom netWmState_ = 0, netWmStateFullScreen_ = 0, netSupported_ = 0, netSupportingWmCheck_ = 0, netWorkArea_ = 0,
         netCurrentDesktop_ = 0;
    unsigned altMask_ = Mod1Mask, superMask_ = Mod4Mask, numLockMask_ = Mod2Mask;
    int sharedProbe_ = -1;          // whether the server took a segment on gl_: -1 not asked yet
    std::set<unsigned> keysDown_;   // keycodes held, main thread: a press of one is a repeat
    std::atomic<bool> lost_{false}; // the server's connection broke
    bool lostHandled_ = false;      // main thread: letGoOfServer has run

    // Guarded by m_ (WindowedBackend's, beside the views' records); X calls themselves are
    // thread-safe (XInitThreads).
    std::map<XWindow, WindowRec> windows_;
    // The windows that hold the screen saver off (main thread), and the empty cursor.
    std::set<XWindow> idleInhibitors_;
    unsigned long emptyCursor_ = 0;
    std::map<XWindow, View *> children_;
    std::map<XWindow, HostRec> hosts_;
};

// A view's record: its child window, and what shows the view there (the part every windowed
// backend has, the geometry placed last among it, in WindowedViewRecord).
struct X11ViewRec : WindowedViewRecord {
    XWindow xid = 0;
    Colormap colormap = 0; // 0: the parent's
    Visual *visual = nullptr;
    int depth = 0;
    // OpenGL views: the drawable their context binds while they are in the window.
    Ref<Drawable> drawable;
    GC gc = nullptr; // layer-backed views: for XPutImage
    std::shared_ptr<X11Backend::LayerScreen> screen;
    // OpenGL views on a server that takes kit's shared memory: the context draws into its
    // framebuffer object (no EGL surface) and each present is put into the window from a
    // shared segment.
    std::shared_ptr<X11Backend::SharedPresenter> shared;
    bool mapped = false;

    unsigned long nativeHandle() const { return xid; }
};

// X errors about kit's own windows (X11Backend.cpp). An error about a window kit made may mean
// that another client destroyed it, which kit hears of only later (DestroyNotify): such errors
// are held back until the main thread has seen the events, and dropped for windows that turn
// out destroyed.
// The running X11 backend's connection for windows and events, or null when another backend
// runs. For tests that must make a request of kit's own connection.
Display *eventConnection();

namespace xerrors {
void track(XWindow xid);                // a window kit made
void untrack(XWindow xid);              // kit destroyed it itself
void destroyedFromOutside(XWindow xid); // the server destroyed it: its errors are expected
void review();                          // main thread, after events: reports held errors that stand

// While alive, an error about `xid` on `display` is caught here instead of being reported
// (asking about a host's window that may not exist). Main thread.
class Trap {
public:
    Trap(Display *display, XWindow xid);
    ~Trap();
    bool caught() const;
};
} // namespace xerrors

} // namespace kit
