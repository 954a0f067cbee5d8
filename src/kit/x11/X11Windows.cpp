// SPDX-License-Identifier: MIT
// Windows of the X11 backend: top-level windows, and kit's windows inside host windows
// (embedding), made, titled, resized and destroyed with their kit windows; the screen's work
// area, and windows over the whole screen.
#include "kit/x11/X11Backend.h"

#include "kit/Log.h"
#include "kit/RunLoop.h"
#include "kit/Window.h"
#include "kit/Extents.h"

#include <X11/Xatom.h>
#include <X11/extensions/scrnsaver.h>

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>

namespace kit {

// What kit selects on a window's native window. Right clicks reach the views' context menus in
// kit's own windows; an embedded window leaves the pointer and keys to the host's window unless
// the host asked for them with an event handler.
long X11Backend::eventMaskFor(Window *w) const {
    long mask = ExposureMask | StructureNotifyMask;
    if (!w->hostWindow()) mask |= ButtonPressMask;
    if (w->hasEventHandler())
        mask |= KeyPressMask | KeyReleaseMask | ButtonPressMask | ButtonReleaseMask | PointerMotionMask |
                FocusChangeMask;
    return mask;
}

void X11Backend::windowEventHandlerChanged(Window *w) {
    if (XWindow xid = xidOf(w); xid && isMainThread()) {
        XSelectInput(events_, xid, eventMaskFor(w));
        XSync(events_, False); // in force for every client's events from now on
        afterRoundTrip();
    }
}

bool X11Backend::nativeWindowSize(unsigned long host, int &width, int &height) {
    if (displayLost()) return false;
    if (!isMainThread()) return false;
    {
        std::lock_guard<std::mutex> g(m_);
        if (windows_.count(host) || children_.count(host)) {
            log(LogLevel::Warning, "kit: 0x%lx is one of kit's own windows, not a host's", host);
            return false;
        }
        if (hosts_.count(host)) {
            log(LogLevel::Warning, "kit: the X window 0x%lx has a kit window in it already", host);
            return false;
        }
    }
    XWindowAttributes a{};
    bool ok = false;
    {
        xerrors::Trap trap(events_, static_cast<XWindow>(host));
        ok = XGetWindowAttributes(events_, static_cast<XWindow>(host), &a) != 0 && !trap.caught();
    }
    if (!ok) {
        log(LogLevel::Warning, "kit: 0x%lx is not a window on the X display %s", host, DisplayString(events_));
        return false;
    }
    if (a.c_class == InputOnly) {
        log(LogLevel::Warning, "kit: the X window 0x%lx is input-only: nothing can be shown in it", host);
        return false;
    }
    width = a.width;
    height = a.height;
    return true;
}

// kit's own window inside the host's: the screen's visual, black, at the host window's size,
// mapped. Its size follows the host window's from then on (StructureNotify on the host window,
// selected on kit's connection alone). 0 when the host's window went away meanwhile.
XWindow X11Backend::makeEmbedded(Window *w) {
    const XWindow host = static_cast<XWindow>(w->hostWindow());
    const int screen = DefaultScreen(events_);
    XSetWindowAttributes a{};
    a.background_pixel = BlackPixel(events_, screen);
    a.border_pixel = 0;
    a.colormap = DefaultColormap(events_, screen);
    a.event_mask = eventMaskFor(w);
    xerrors::Trap trap(events_, host);
    XSelectInput(events_, host, StructureNotifyMask);
    XWindow xid = XCreateWindow(events_, host, 0, 0, static_cast<unsigned>(w->width()),
                                static_cast<unsigned>(w->height()), 0, DefaultDepth(events_, screen), InputOutput,
                                DefaultVisual(events_, screen), CWBackPixel | CWBorderPixel | CWColormap | CWEventMask,
                                &a);
    XWindowAttributes now{};
    const bool there = XGetWindowAttributes(events_, host, &now) != 0; // a round trip: errors are in
    if (!xid || !there || trap.caught()) {
        log(LogLevel::Error, "kit: no X window could be made inside 0x%lx", static_cast<unsigned long>(host));
        if (there) {
            if (xid) XDestroyWindow(events_, xid);
            XSelectInput(events_, host, NoEventMask);
        }
        XSync(events_, False);
        return 0;
    }
    // The host window's size may have changed before kit watched it.
    if (now.width != w->width() || now.height != w->height())
        XResizeWindow(events_, xid, static_cast<unsigned>(std::clamp(now.width, 1, kMaxWindowSize)),
                      static_cast<unsigned>(std::clamp(now.height, 1, kMaxWindowSize)));
    return xid;
}

// A window embedded in a host's: kit no longer watches the host's window (if it is still
// there), which is otherwise left as it was.
void X11Backend::letGoOfHost(Window *w) {
    XWindow host = 0;
    bool alive = false;
    {
        std::lock_guard<std::mutex> g(m_);
        for (auto it = hosts_.begin(); it != hosts_.end(); ++it) {
            if (it->second.window != w) continue;
            host = it->first;
            alive = it->second.alive;
            hosts_.erase(it);
            break;
        }
    }
    if (!host || !alive) return;
    xerrors::Trap trap(events_, host);
    XSelectInput(events_, host, NoEventMask);
    XSync(events_, False);
}

void X11Backend::windowCreated(Window *w) {
    if (displayLost()) return; // no server: the window is none
    if (w->hostWindow()) {
        if (!isMainThread()) return;
        XWindow xid = makeEmbedded(w);
        if (!xid) return;
        xerrors::track(xid);
        {
            std::lock_guard<std::mutex> g(m_);
            windows_[xid] = WindowRec{w, w->width(), w->height(), OwnFullScreen{}};
            hosts_[static_cast<XWindow>(w->hostWindow())] = HostRec{w, xid, true};
        }
        w->setDesktopScale(desktopScale());
        w->setNativeHandle(reinterpret_cast<void *>(static_cast<uintptr_t>(xid)));
        XMapWindow(events_, xid);
        waitForMap(xid);
        afterRoundTrip();
        return;
    }
    const int screen = DefaultScreen(events_);
    XSetWindowAttributes a{};
    a.background_pixel = BlackPixel(events_, screen);
    a.border_pixel = 0;
    a.event_mask = eventMaskFor(w);
    XWindow xid = XCreateWindow(events_, RootWindow(events_, screen), 0, 0, static_cast<unsigned>(w->width()),
                                static_cast<unsigned>(w->height()), 0, CopyFromParent, InputOutput, CopyFromParent,
                                CWBackPixel | CWBorderPixel | CWEventMask, &a);
    if (!xid) {
        log(LogLevel::Error, "kit: no X window could be made for \"%s\"", w->title().c_str());
        return;
    }
    xerrors::track(xid);
    XSetWMProtocols(events_, xid, &wmDelete_, 1);
    long pid = static_cast<long>(::getpid());
    XChangeProperty(events_, xid, netWmPid_, XA_CARDINAL, 32, PropModeReplace, reinterpret_cast<unsigned char *>(&pid),
                    1);
    XClassHint hint{const_cast<char *>("kestal"), const_cast<char *>("Kestal")};
    XSetClassHint(events_, xid, &hint);
    setTitle(xid, w->title().c_str());
    {
        std::lock_guard<std::mutex> g(m_);
        windows_[xid] = WindowRec{w, w->width(), w->height(), OwnFullScreen{}};
    }
    w->setDesktopScale(desktopScale());
    w->setNativeHandle(reinterpret_cast<void *>(static_cast<uintptr_t>(xid)));
    XMapWindow(events_, xid);
    waitForMap(xid);
    afterRoundTrip();
}

void X11Backend::windowDestroyed(Window *w) {
    XWindow xid = xidOf(w);
    if (!xid) {
        letGoOfHost(w); // its window inside went already, destroyed from outside
        return;
    }
    if (idleInhibitors_.count(xid)) setWindowIdleInhibited(w, false);
    std::vector<View *> orphans;
    {
        std::lock_guard<std::mutex> g(m_);
        windows_.erase(xid);
        for (auto &[v, rec] : views_)
            if (rec->window == w) orphans.push_back(v);
    }
    for (View *v : orphans) detach(v);
    w->setNativeHandle(nullptr);
    xerrors::untrack(xid);
    XDestroyWindow(events_, xid);
    letGoOfHost(w);
    // Done by the server when this returns: a flush only queues the request, and another
    // client (the host's own connection) could still see the window afterwards.
    XSync(events_, False);
    afterRoundTrip();
}

void X11Backend::windowResized(Window *w) {
    XWindow xid = xidOf(w);
    if (!xid) return;
    bool differs = false;
    {
        std::lock_guard<std::mutex> g(m_);
        auto it = windows_.find(xid);
        if (it == windows_.end()) return;
        differs = it->second.width != w->width() || it->second.height != w->height();
        it->second.width = w->width();
        it->second.height = w->height();
    }
    // A resize asked for by the host; one that came from the server is already there.
    if (differs && isMainThread()) {
        XResizeWindow(events_, xid, static_cast<unsigned>(w->width()), static_cast<unsigned>(w->height()));
        XFlush(events_);
    }
    requestPlacement();
}

void X11Backend::windowTitle(Window *w, const char *title) {
    if (XWindow xid = xidOf(w); xid && isMainThread()) setTitle(xid, title ? title : "");
}

XWindow X11Backend::xidOf(Window *w) const {
    return w ? static_cast<XWindow>(reinterpret_cast<uintptr_t>(w->nativeHandle())) : 0;
}

void X11Backend::setTitle(XWindow xid, const char *title) {
    XStoreName(events_, xid, title);
    XChangeProperty(events_, xid, netWmName_, utf8String_, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char *>(title), static_cast<int>(std::strlen(title)));
}

// Waits (a bounded time) until the server or the window manager has mapped the window,
// so that it can be read right away. Other events stay queued.
void X11Backend::waitForMap(XWindow xid) {
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    XEvent ev;
    while (!XCheckTypedWindowEvent(events_, xid, MapNotify, &ev)) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        if (left.count() <= 0) return;
        XFlush(events_);
        pollfd fd{ConnectionNumber(events_), POLLIN, 0};
        ::poll(&fd, 1, static_cast<int>(std::min<long long>(left.count(), 50)));
        XEventsQueued(events_, QueuedAfterReading);
    }
    XPutBackEvent(events_, &ev);
}

// A property of 32-bit items (CARDINAL, WINDOW, ATOM) of a window, at most `most` of them;
// empty when the window has none of that type, or is not there (a window manager's window
// that went away).
std::vector<long> X11Backend::cardinals(XWindow xid, Atom property, Atom type, long most) {
    std::vector<long> out;
    Atom got = 0;
    int format = 0;
    unsigned long n = 0, after = 0;
    unsigned char *data = nullptr;
    xerrors::Trap trap(events_, xid);
    if (XGetWindowProperty(events_, xid, property, 0, most, False, type, &got, &format, &n, &after, &data) == Success &&
        data && got == type && format == 32) {
        // Xlib hands 32-bit items out as longs.
        const long *items = reinterpret_cast<const long *>(data);
        out.assign(items, items + n);
    }
    if (data) XFree(data);
    if (trap.caught()) out.clear();
    return out;
}

void X11Backend::workAreaTopDown(long &x, long &y, long &w, long &h) {
    const int screen = DefaultScreen(events_);
    const XWindow root = RootWindow(events_, screen);
    const long sw = DisplayWidth(events_, screen), sh = DisplayHeight(events_, screen);
    x = 0;
    y = 0;
    w = sw;
    h = sh;
    // The window manager's work area of each desktop, four items a desktop; the current one's.
    const std::vector<long> all = cardinals(root, netWorkArea_, XA_CARDINAL, 4 * 64);
    const std::vector<long> current = cardinals(root, netCurrentDesktop_, XA_CARDINAL, 1);
    const size_t desk = current.size() == 1 && current[0] >= 0 && current[0] < 64 ? static_cast<size_t>(current[0]) : 0;
    const size_t at = all.size() >= 4 * (desk + 1) ? 4 * desk : 0;
    if (all.size() >= at + 4) {
        const long ax = all[at], ay = all[at + 1], aw = all[at + 2], ah = all[at + 3];
        // One that does not lie on the screen is someone's mistake: the screen it is then.
        if (aw > 0 && ah > 0 && ax >= 0 && ay >= 0 && ax + aw <= sw && ay + ah <= sh) {
            x = ax;
            y = ay;
            w = aw;
            h = ah;
        }
    }
}

bool X11Backend::screenWorkArea(double area[4]) {
    if (!isMainThread() || displayLost()) return false;
    const long sh = DisplayHeight(events_, DefaultScreen(events_));
    long x = 0, y = 0, w = 0, h = 0;
    workAreaTopDown(x, y, w, h);
    afterRoundTrip();
    area[0] = static_cast<double>(x);
    area[1] = static_cast<double>(sh - (y + h)); // X counts from the top
    area[2] = static_cast<double>(w);
    area[3] = static_cast<double>(h);
    return true;
}

// The monitor's part of the screen's work area: the window manager's area spans every monitor
// (panels on one of them cut it).
bool X11Backend::windowWorkArea(Window *win, double area[4]) {
    if (!isMainThread() || displayLost()) return false;
    const XWindow xid = xidOf(win);
    if (!xid) return false;
    long x = 0, y = 0, w = 0, h = 0;
    workAreaTopDown(x, y, w, h);
    long mx = 0, my = 0, mw = 0, mh = 0;
    if (monitorOf(xid, mx, my, mw, mh)) {
        const long left = std::max(x, mx), top = std::max(y, my);
        const long right = std::min(x + w, mx + mw), bottom = std::min(y + h, my + mh);
        // A work area that leaves nothing of the monitor (a stale one): the monitor's own.
        if (right > left && bottom > top) {
            x = left;
            y = top;
            w = right - left;
            h = bottom - top;
        } else {
            x = mx;
            y = my;
            w = mw;
            h = mh;
        }
    }
    afterRoundTrip();
    const long sh = DisplayHeight(events_, DefaultScreen(events_));
    area[0] = static_cast<double>(x);
    area[1] = static_cast<double>(sh - (y + h));
    area[2] = static_cast<double>(w);
    area[3] = static_cast<double>(h);
    return true;
}

// Whether a window manager that does full screen (EWMH) runs: the root window names its check
// window, which names itself (a window manager that went away leaves a stale name behind), and
// the root window lists _NET_WM_STATE_FULLSCREEN among what it supports.
bool X11Backend::windowManagerHasFullScreen() {
    const XWindow root = DefaultRootWindow(events_);
    const std::vector<long> check = cardinals(root, netSupportingWmCheck_, XA_WINDOW, 1);
    if (check.size() != 1 || check[0] == 0) return false;
    const XWindow wm = static_cast<XWindow>(check[0]);
    const std::vector<long> self = cardinals(wm, netSupportingWmCheck_, XA_WINDOW, 1);
    if (self.size() != 1 || static_cast<XWindow>(self[0]) != wm) return false;
    const std::vector<long> supported = cardinals(root, netSupported_, XA_ATOM, 4096);
    return std::find(supported.begin(), supported.end(), static_cast<long>(netWmStateFullScreen_)) != supported.end();
}

// The window's _NET_WM_STATE with the full-screen state added or taken out, its other states
// kept.
void X11Backend::setStateProperty(XWindow xid, bool fullScreen) {
    std::vector<long> states = cardinals(xid, netWmState_, XA_ATOM, 64);
    states.erase(std::remove(states.begin(), states.end(), static_cast<long>(netWmStateFullScreen_)), states.end());
    if (fullScreen) states.push_back(static_cast<long>(netWmStateFullScreen_));
    XChangeProperty(events_, xid, netWmState_, XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char *>(states.data()), static_cast<int>(states.size()));
}

// Without a window manager nobody else would do it: kit moves the window over the whole
// screen and raises it, and later puts it back where it was, at the size it had.
bool X11Backend::fullScreenByKit(OwnFullScreen &own, XWindow xid, bool fullScreen) {
    if (fullScreen == own.on) return true;
    if (fullScreen) {
        XWindowAttributes a{};
        if (!XGetWindowAttributes(events_, xid, &a)) return false;
        own = OwnFullScreen{true, a.x, a.y, a.width, a.height};
        // Over the monitor the window is on; the whole screen without RandR.
        const int screen = DefaultScreen(events_);
        long mx = 0, my = 0, mw = DisplayWidth(events_, screen), mh = DisplayHeight(events_, screen);
        if (!monitorOf(xid, mx, my, mw, mh)) {
            mx = my = 0;
            mw = DisplayWidth(events_, screen);
            mh = DisplayHeight(events_, screen);
        }
        XMoveResizeWindow(events_, xid, static_cast<int>(mx), static_cast<int>(my), static_cast<unsigned>(mw),
                          static_cast<unsigned>(mh));
        XRaiseWindow(events_, xid);
    } else {
        XMoveResizeWindow(events_, xid, own.x, own.y, static_cast<unsigned>(std::max(own.width, 1)),
                          static_cast<unsigned>(std::max(own.height, 1)));
        own.on = false;
    }
    setStateProperty(xid, fullScreen);
    return true;
}

bool X11Backend::setWindowFullScreen(Window *w, bool fullScreen) {
    if (!isMainThread() || w->hostWindow()) return false;
    const XWindow xid = xidOf(w);
    if (!xid) return false;
    bool asked = true;
    if (windowManagerHasFullScreen()) {
        // A mapped window's state is the window manager's to change, on request; a window that
        // is not mapped (hidden after a close request) carries the state it is to be mapped in.
        XWindowAttributes a{};
        if (XGetWindowAttributes(events_, xid, &a) && a.map_state == IsUnmapped) setStateProperty(xid, fullScreen);
        XEvent ev{};
        ev.xclient.type = ClientMessage;
        ev.xclient.window = xid;
        ev.xclient.message_type = netWmState_;
        ev.xclient.format = 32;
        ev.xclient.data.l[0] = fullScreen ? 1 : 0; // _NET_WM_STATE_ADD or _REMOVE
        ev.xclient.data.l[1] = static_cast<long>(netWmStateFullScreen_);
        ev.xclient.data.l[3] = 1; // the request comes from an application
        XSendEvent(events_, DefaultRootWindow(events_), False, SubstructureRedirectMask | SubstructureNotifyMask, &ev);
    } else {
        OwnFullScreen own;
        {
            std::lock_guard<std::mutex> g(m_);
            auto it = windows_.find(xid);
            if (it == windows_.end()) return false;
            own = it->second.own;
        }
        asked = fullScreenByKit(own, xid, fullScreen);
        std::lock_guard<std::mutex> g(m_);
        if (auto it = windows_.find(xid); it != windows_.end()) it->second.own = own;
    }
    XFlush(events_);
    afterRoundTrip();
    return asked;
}

bool X11Backend::windowFullScreen(Window *w) {
    if (!isMainThread()) return false;
    const XWindow xid = xidOf(w);
    if (!xid) return false;
    const std::vector<long> states = cardinals(xid, netWmState_, XA_ATOM, 64);
    afterRoundTrip();
    return std::find(states.begin(), states.end(), static_cast<long>(netWmStateFullScreen_)) != states.end();
}

// The suspension is the display's: it holds while any window asks for it.
bool X11Backend::setWindowIdleInhibited(Window *w, bool inhibit) {
    if (!isMainThread()) return false;
    const XWindow xid = xidOf(w);
    if (!xid) return false;
    int event = 0, error = 0, major = 0, minor = 0;
    if (!XScreenSaverQueryExtension(events_, &event, &error) || !XScreenSaverQueryVersion(events_, &major, &minor) ||
        major < 1 || (major == 1 && minor < 1))
        return false; // suspension came with version 1.1
    const bool before = !idleInhibitors_.empty();
    if (inhibit) idleInhibitors_.insert(xid);
    else idleInhibitors_.erase(xid);
    const bool after = !idleInhibitors_.empty();
    if (before != after) {
        XScreenSaverSuspend(events_, after ? True : False);
        XFlush(events_);
    }
    return true;
}

bool X11Backend::setWindowPointerHidden(Window *w, bool hidden) {
    if (!isMainThread()) return false;
    const XWindow xid = xidOf(w);
    if (!xid) return false;
    if (hidden) {
        if (!emptyCursor_) {
            // A cursor of a 1 x 1 pixmap with nothing in its mask draws nothing.
            const char bits = 0;
            Pixmap p = XCreateBitmapFromData(events_, xid, &bits, 1, 1);
            XColor black{};
            emptyCursor_ = XCreatePixmapCursor(events_, p, p, &black, &black, 0, 0);
            XFreePixmap(events_, p);
        }
        XDefineCursor(events_, xid, emptyCursor_);
    } else {
        XUndefineCursor(events_, xid);
    }
    XFlush(events_);
    return true;
}

} // namespace kit
