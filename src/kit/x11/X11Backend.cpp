// SPDX-License-Identifier: MIT
// The X11 backend's connections: opening the display (one connection for windows and events,
// one for EGL), X errors, and the main run loop's wait and event pump.
#include "kit/x11/X11Backend.h"

#include "kit/HostCurrent.h"
#include "kit/Log.h"
#include "kit/RunLoop.h"

#include <X11/XKBlib.h>
#include <X11/keysym.h>

#include <poll.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>

// Xlib's own I/O error handler (ends the process), which a handler can pass the connections
// that are not kit's on to.
extern "C" int _XDefaultIOError(Display *dpy);
// Xlib's own error handler (ends the process), which kit's stands in for when the host has none.
extern "C" int _XDefaultError(Display *dpy, XErrorEvent *event);

namespace kit {
namespace {

std::atomic<int> g_xErrors{0};

// kit's own connections, and the host's own error handler that was in force before kit's (null
// when it was Xlib's default): errors on other connections (the host's own) are the host's,
// and go to it.
std::atomic<Display *> g_kitEvents{nullptr}, g_kitGl{nullptr};
std::atomic<XErrorHandler> g_hostErrorHandler{nullptr};

bool kitConnection(Display *dpy) { return dpy && (dpy == g_kitEvents.load() || dpy == g_kitGl.load()); }

// A broken connection. Xlib calls the process's I/O error handler first, then the connection's
// exit handler; Xlib's default I/O handler ends the process itself. kit's returns for kit's own
// connections, so that their exit handler (connectionBroke) runs instead, and does what Xlib's
// default does for any other.
XIOErrorHandler g_hostIOHandler = nullptr;

int onXIOError(Display *dpy) {
    if (kitConnection(dpy)) return 0;
    return g_hostIOHandler ? g_hostIOHandler(dpy) : 0;
}

void onConnectionExit(Display *dpy, void *backend) { static_cast<X11Backend *>(backend)->connectionBroke(dpy); }

// The bookkeeping of X errors about kit's windows. Never held while Xlib is called: the error
// handler takes it, on whatever thread Xlib reads the error.
struct HeldError {
    XErrorEvent error;
    Display *display;
    std::chrono::steady_clock::time_point when;
};
struct ErrorBook {
    std::mutex m;
    std::set<XWindow> tracked; // windows kit made and has not destroyed itself
    std::set<XWindow> gone;    // of those, the ones the server destroyed
    std::vector<HeldError> held;
    Display *trapDisplay = nullptr;
    XWindow trapWindow = 0;
    bool trapCaught = false;
};
ErrorBook &book() {
    static auto *b = new ErrorBook; // errors may still come while the process ends
    return *b;
}

void report(Display *dpy, const XErrorEvent &e) {
    if (g_xErrors.fetch_add(1) < 20) {
        char text[128] = {0};
        XGetErrorText(dpy, e.error_code, text, sizeof text - 1);
        // Maybe inside Xlib's error handler: delivered once this thread is out of Xlib.
        logLater(LogLevel::Warning, "kit: X error %s (request %d.%d)", text, e.request_code, e.minor_code);
    }
}

// The errors that a window destroyed by another client brings to requests about it.
bool aboutAMissingWindow(const XErrorEvent &e) {
    return e.error_code == BadWindow || e.error_code == BadDrawable || e.error_code == BadMatch;
}

// Xlib's default handler ends the process; kit reports and goes on (a read of a window that
// went away, a surface of a window being destroyed). This runs inside Xlib, which other
// threads cannot use meanwhile: the line waits on this thread until it is out of Xlib (the
// next lock or hold it lets go, afterRoundTrip, the end of the event pump). Errors about
// kit's windows that another client destroyed are held back and dropped (review). Errors on a
// connection that is not kit's go to the handler the host had installed before kit's, untouched;
// without one they are reported as kit's are (Xlib's default handler would end the process).
int onXError(Display *dpy, XErrorEvent *e) {
    if (!kitConnection(dpy)) {
        if (XErrorHandler host = g_hostErrorHandler.load()) return host(dpy, e);
    }
    {
        ErrorBook &b = book();
        std::lock_guard<std::mutex> g(b.m);
        const XWindow id = e->resourceid;
        if (b.trapWindow && b.trapDisplay == dpy && id == b.trapWindow) {
            b.trapCaught = true;
            return 0;
        }
        if (b.gone.count(id)) return 0;
        if (b.tracked.count(id) && aboutAMissingWindow(*e)) {
            if (b.held.size() < 256) b.held.push_back(HeldError{*e, dpy, std::chrono::steady_clock::now()});
            return 0;
        }
    }
    report(dpy, *e);
    return 0;
}

} // namespace

namespace xerrors {

void track(XWindow xid) {
    ErrorBook &b = book();
    std::lock_guard<std::mutex> g(b.m);
    b.tracked.insert(xid);
}

void untrack(XWindow xid) {
    ErrorBook &b = book();
    std::lock_guard<std::mutex> g(b.m);
    b.tracked.erase(xid);
}

void destroyedFromOutside(XWindow xid) {
    ErrorBook &b = book();
    std::lock_guard<std::mutex> g(b.m);
    b.tracked.erase(xid);
    if (b.gone.size() > 4096) b.gone.erase(b.gone.begin()); // ids of long ago
    b.gone.insert(xid);
}

void review() {
    std::vector<HeldError> stand;
    {
        ErrorBook &b = book();
        std::lock_guard<std::mutex> g(b.m);
        if (b.held.empty()) return;
        // The main thread has handled the events that came before these errors; a window still
        // not known destroyed a while later was not, and its error stands.
        const auto now = std::chrono::steady_clock::now();
        std::vector<HeldError> keep;
        for (const HeldError &h : b.held) {
            if (b.gone.count(h.error.resourceid)) continue;
            if (now - h.when >= std::chrono::seconds(2)) stand.push_back(h);
            else keep.push_back(h);
        }
        b.held.swap(keep);
    }
    for (const HeldError &h : stand) report(h.display, h.error);
}

Trap::Trap(Display *display, XWindow xid) {
    ErrorBook &b = book();
    std::lock_guard<std::mutex> g(b.m);
    b.trapDisplay = display;
    b.trapWindow = xid;
    b.trapCaught = false;
}

Trap::~Trap() {
    ErrorBook &b = book();
    std::lock_guard<std::mutex> g(b.m);
    b.trapDisplay = nullptr;
    b.trapWindow = 0;
}

bool Trap::caught() const {
    ErrorBook &b = book();
    std::lock_guard<std::mutex> g(b.m);
    return b.trapCaught;
}

} // namespace xerrors

X11Backend::X11Backend(Display *events, Display *gl, EGLDisplay egl) : events_(events), gl_(gl), egl_(egl) {
    wmProtocols_ = XInternAtom(events_, "WM_PROTOCOLS", False);
    wmDelete_ = XInternAtom(events_, "WM_DELETE_WINDOW", False);
    netWmName_ = XInternAtom(events_, "_NET_WM_NAME", False);
    netWmPid_ = XInternAtom(events_, "_NET_WM_PID", False);
    utf8String_ = XInternAtom(events_, "UTF8_STRING", False);
    netWmState_ = XInternAtom(events_, "_NET_WM_STATE", False);
    netWmStateFullScreen_ = XInternAtom(events_, "_NET_WM_STATE_FULLSCREEN", False);
    netSupported_ = XInternAtom(events_, "_NET_SUPPORTED", False);
    netSupportingWmCheck_ = XInternAtom(events_, "_NET_SUPPORTING_WM_CHECK", False);
    netWorkArea_ = XInternAtom(events_, "_NET_WORKAREA", False);
    netCurrentDesktop_ = XInternAtom(events_, "_NET_CURRENT_DESKTOP", False);
    // A held key repeats as presses alone, without a release between them, so that a repeat can
    // be told from a new press.
    Bool detectable = False;
    XkbSetDetectableAutoRepeat(events_, True, &detectable);
    readModifierMap();
}

// Which of the modifiers Mod1 to Mod5 are Alt, Super and Num Lock on this server.
void X11Backend::readModifierMap() {
    XModifierKeymap *map = XGetModifierMapping(events_);
    if (!map) return;
    unsigned alt = 0, super = 0, num = 0;
    for (int mod = Mod1MapIndex; mod <= Mod5MapIndex; ++mod) {
        for (int k = 0; k < map->max_keypermod; ++k) {
            KeyCode code = map->modifiermap[mod * map->max_keypermod + k];
            if (!code) continue;
            KeySym sym = XkbKeycodeToKeysym(events_, code, 0, 0);
            const unsigned bit = 1u << mod;
            if (sym == XK_Alt_L || sym == XK_Alt_R || sym == XK_Meta_L || sym == XK_Meta_R) alt |= bit;
            if (sym == XK_Super_L || sym == XK_Super_R) super |= bit;
            if (sym == XK_Num_Lock) num |= bit;
        }
    }
    XFreeModifiermap(map);
    if (alt) altMask_ = alt;
    if (super) superMask_ = super;
    if (num) numLockMask_ = num;
}

void X11Backend::connectionBroke(Display *dpy) {
    if (lost_.exchange(true, std::memory_order_acq_rel)) return;
    logLater(LogLevel::Warning, "kit: the connection to the X server %s broke; the views draw off screen from now on",
             DisplayString(dpy));
    if (RunLoop *m = RunLoop::main()) m->wake();
}

void X11Backend::waitForEvents(int wakeFd, double seconds) {
    double ms = std::ceil(std::clamp(seconds, 0.0, 86400.0) * 1000.0);
    if (displayLost()) {
        // The connection's descriptor stays readable once broken: only the wake is waited on.
        if (!lostHandled_) return;
        pollfd wake = {wakeFd, POLLIN, 0};
        ::poll(&wake, wakeFd >= 0 ? 1 : 0, static_cast<int>(std::min(ms, 1e9)));
        return;
    }
    // XPending also flushes requests still in Xlib's buffer before the sleep.
    if (XPending(events_) > 0 || displayLost()) return;
    pollfd fds[2] = {{ConnectionNumber(events_), POLLIN, 0}, {wakeFd, POLLIN, 0}};
    ::poll(fds, wakeFd >= 0 ? 2 : 1, static_cast<int>(std::min(ms, 1e9)));
}

void X11Backend::pumpEvents(double) {
    // The events the connection has now, and no more: events that come while these are handled
    // (a host resizing its window a thousand times a second) wait for the next pass, so that
    // one pass always ends.
    if (!displayLost()) {
        std::vector<XEvent> batch(static_cast<size_t>(std::max(0, XPending(events_))));
        for (XEvent &ev : batch) XNextEvent(events_, &ev);
        coalesce(batch);
        for (XEvent &ev : batch)
            if (ev.type != 0 && !displayLost()) handle(ev);
    }
    if (displayLost()) {
        if (!lostHandled_) letGoOfServer();
        return;
    }
    placeAllViews();
    xerrors::review();
}

// Within one batch, the last size of a window is the one that counts: a configure is dropped
// when a later one of the same window follows, and so is a motion followed at once by another
// of the same window. A window's exposes come to one, over the area of them all, in the place
// of its last, whose count says whether more are to come. Dropped events get type 0.
void X11Backend::coalesce(std::vector<XEvent> &batch) {
    std::map<XWindow, size_t> lastConfigure, lastExpose;
    for (size_t i = batch.size(); i-- > 0;) {
        XEvent &ev = batch[i];
        if (ev.type == ConfigureNotify) {
            if (!lastConfigure.emplace(ev.xconfigure.window, i).second) ev.type = 0;
        } else if (ev.type == Expose) {
            auto [it, first] = lastExpose.emplace(ev.xexpose.window, i);
            if (first) continue;
            XExposeEvent &into = batch[it->second].xexpose;
            const int x0 = std::min(into.x, ev.xexpose.x), y0 = std::min(into.y, ev.xexpose.y);
            const int x1 = std::max(into.x + into.width, ev.xexpose.x + ev.xexpose.width);
            const int y1 = std::max(into.y + into.height, ev.xexpose.y + ev.xexpose.height);
            into.x = x0;
            into.y = y0;
            into.width = x1 - x0;
            into.height = y1 - y0;
            ev.type = 0;
        } else if (ev.type == MotionNotify && i + 1 < batch.size() && batch[i + 1].type == MotionNotify &&
                   batch[i + 1].xmotion.window == ev.xmotion.window) {
            ev.type = 0;
        }
    }
}

bool x11ConnectionLost() {
    Backend *b = backend();
    return b && b->kind() == BackendKind::X11 && b->displayLost();
}

Display *eventConnection() {
    Backend *b = backend();
    return b && b->kind() == BackendKind::X11 ? static_cast<X11Backend *>(b)->eventsDisplay() : nullptr;
}

bool X11Backend::prepareToWait() {
    if (displayLost()) return !lostHandled_;
    // Flushes, and takes in what the connection has read already without waiting.
    return XPending(events_) > 0 || displayLost();
}

// Xlib may have read events for the main thread while a thread waited for a reply: another
// thread's, or the main thread's outside the event pump. The main loop's sleep, or a host's
// wait on the connection's descriptor, must not miss them.
void X11Backend::afterRoundTrip() {
    flushLog(); // X errors of the call just made
    RunLoop *m = RunLoop::main();
    if (!m) return;
    if (!isMainThread() || XEventsQueued(events_, QueuedAfterReading) > 0) m->wake();
}

Backend *createX11Backend() {
    // EGL swaps from the threads that push pictures while the main thread reads events.
    XInitThreads();
    Display *events = XOpenDisplay(nullptr);
    if (!events) return nullptr;
    Display *gl = XOpenDisplay(DisplayString(events));
    if (!gl) {
        XCloseDisplay(events);
        return nullptr;
    }
    g_kitEvents.store(events);
    g_kitGl.store(gl);
    XErrorHandler before = XSetErrorHandler(onXError);
    if (before != onXError && before != _XDefaultError) g_hostErrorHandler.store(before);
    // Xlib's default I/O error handler ends the process: replaced, for kit's connections only,
    // unless the host has one of its own, which is left in force (and decides).
    XIOErrorHandler beforeIO = XSetIOErrorHandler(onXIOError);
    if (beforeIO == _XDefaultIOError) g_hostIOHandler = beforeIO;
    else if (beforeIO != onXIOError) XSetIOErrorHandler(beforeIO);
    const char *exts = eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS);
    EGLDisplay egl = EGL_NO_DISPLAY;
    if (exts && (std::strstr(exts, "EGL_KHR_platform_x11") || std::strstr(exts, "EGL_EXT_platform_x11")))
        egl = eglGetPlatformDisplayEXT(EGL_PLATFORM_X11_KHR, gl, nullptr);
    EGLint major = 0, minor = 0;
    if (egl == EGL_NO_DISPLAY || !eglInitialize(egl, &major, &minor) || !bindOpenGLAPI()) {
        log(LogLevel::Warning, "kit: EGL cannot run on the X display %s", DisplayString(events));
        XCloseDisplay(gl);
        XCloseDisplay(events);
        return nullptr;
    }
    auto *backend = new X11Backend(events, gl, egl);
    XSetIOErrorExitHandler(events, onConnectionExit, backend);
    XSetIOErrorExitHandler(gl, onConnectionExit, backend);
    return backend;
}

} // namespace kit
