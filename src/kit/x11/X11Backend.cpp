// The X11 backend's connections: opening the display (one connection for windows and events,
// one for EGL), X errors, and the main run loop's wait and event pump.
#include "kit/x11/X11Backend.h"

#include "kit/Log.h"
#include "kit/RunLoop.h"

#include <poll.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>

namespace kit {
namespace {

std::atomic<int> g_xErrors{0};

// Xlib's default handler ends the process; kit reports and goes on (a read of a window that
// went away, a surface of a window being destroyed). This runs inside Xlib, which other
// threads cannot use meanwhile: the line waits on this thread until it is out of Xlib (the
// next lock or hold it lets go, afterOffMainCall, the end of the event pump).
int onXError(Display *dpy, XErrorEvent *e) {
    if (g_xErrors.fetch_add(1) < 20) {
        char text[128] = {0};
        XGetErrorText(dpy, e->error_code, text, sizeof text - 1);
        logLater(LogLevel::Warning, "kit: X error %s (request %d.%d)", text, e->request_code, e->minor_code);
    }
    return 0;
}

} // namespace

X11Backend::X11Backend(Display *events, Display *gl, EGLDisplay egl) : events_(events), gl_(gl), egl_(egl) {
    wmProtocols_ = XInternAtom(events_, "WM_PROTOCOLS", False);
    wmDelete_ = XInternAtom(events_, "WM_DELETE_WINDOW", False);
    netWmName_ = XInternAtom(events_, "_NET_WM_NAME", False);
    netWmPid_ = XInternAtom(events_, "_NET_WM_PID", False);
    utf8String_ = XInternAtom(events_, "UTF8_STRING", False);
}

void X11Backend::waitForEvents(int wakeFd, double seconds) {
    // XPending also flushes requests still in Xlib's buffer before the sleep.
    if (XPending(events_) > 0) return;
    pollfd fds[2] = {{ConnectionNumber(events_), POLLIN, 0}, {wakeFd, POLLIN, 0}};
    double ms = std::ceil(std::clamp(seconds, 0.0, 86400.0) * 1000.0);
    ::poll(fds, wakeFd >= 0 ? 2 : 1, static_cast<int>(std::min(ms, 1e9)));
}

void X11Backend::pumpEvents(double) {
    while (XPending(events_) > 0) {
        XEvent ev;
        XNextEvent(events_, &ev);
        handle(ev);
    }
    placeAllViews();
}

// Xlib may have read events for the main thread while another thread waited for a
// reply; the main loop's sleep must not miss them.
void X11Backend::afterOffMainCall() {
    flushLog(); // X errors of the call just made
    if (!isMainThread())
        if (RunLoop *m = RunLoop::main()) m->wake();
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
    XSetErrorHandler(onXError);
    const char *exts = eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS);
    EGLDisplay egl = EGL_NO_DISPLAY;
    if (exts && (std::strstr(exts, "EGL_KHR_platform_x11") || std::strstr(exts, "EGL_EXT_platform_x11")))
        egl = eglGetPlatformDisplayEXT(EGL_PLATFORM_X11_KHR, gl, nullptr);
    EGLint major = 0, minor = 0;
    if (egl == EGL_NO_DISPLAY || !eglInitialize(egl, &major, &minor) || !eglBindAPI(EGL_OPENGL_API)) {
        log(LogLevel::Warning, "kit: EGL cannot run on the X display %s", DisplayString(events));
        XCloseDisplay(gl);
        XCloseDisplay(events);
        return nullptr;
    }
    return new X11Backend(events, gl, egl);
}

} // namespace kit
