// Top-level windows of the X11 backend: made, titled, resized and destroyed with their kit
// windows.
#include "kit/x11/X11Backend.h"

#include "kit/Log.h"
#include "kit/RunLoop.h"
#include "kit/Window.h"

#include <X11/Xatom.h>

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>

namespace kit {

void X11Backend::windowCreated(Window *w) {
    const int screen = DefaultScreen(events_);
    XSetWindowAttributes a{};
    a.background_pixel = BlackPixel(events_, screen);
    a.border_pixel = 0;
    a.event_mask = ExposureMask | StructureNotifyMask | KeyPressMask | ButtonPressMask;
    XWindow xid = XCreateWindow(events_, RootWindow(events_, screen), 0, 0, static_cast<unsigned>(w->width()),
                                static_cast<unsigned>(w->height()), 0, CopyFromParent, InputOutput,
                                CopyFromParent, CWBackPixel | CWBorderPixel | CWEventMask, &a);
    if (!xid) {
        log(LogLevel::Error, "kit: no X window could be made for \"%s\"", w->title().c_str());
        return;
    }
    XSetWMProtocols(events_, xid, &wmDelete_, 1);
    long pid = static_cast<long>(::getpid());
    XChangeProperty(events_, xid, netWmPid_, XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<unsigned char *>(&pid), 1);
    XClassHint hint{const_cast<char *>("kestal"), const_cast<char *>("Kestal")};
    XSetClassHint(events_, xid, &hint);
    setTitle(xid, w->title().c_str());
    {
        std::lock_guard<std::mutex> g(m_);
        windows_[xid] = WindowRec{w, w->width(), w->height()};
    }
    w->setNativeHandle(reinterpret_cast<void *>(static_cast<uintptr_t>(xid)));
    XMapWindow(events_, xid);
    waitForMap(xid);
}

void X11Backend::windowDestroyed(Window *w) {
    XWindow xid = xidOf(w);
    if (!xid) return;
    std::vector<View *> orphans;
    {
        std::lock_guard<std::mutex> g(m_);
        windows_.erase(xid);
        for (auto &[v, rec] : views_)
            if (rec.window == w) orphans.push_back(v);
    }
    for (View *v : orphans) detach(v);
    w->setNativeHandle(nullptr);
    XDestroyWindow(events_, xid);
    // Done by the server when this returns: a flush only queues the request, and another
    // client (the host's own connection) could still see the window afterwards.
    XSync(events_, False);
    afterOffMainCall();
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

} // namespace kit
