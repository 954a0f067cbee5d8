// SPDX-License-Identifier: MIT
// Events of the X11 backend's connection, all on the main thread inside the event pump:
// exposes, size changes (of kit's windows and of the host windows kit is embedded in), keys,
// mouse buttons, motion and the wheel, the window manager's close requests, and windows
// destroyed from outside.
#include "kit/x11/X11Backend.h"

#include "kit/Log.h"
#include "kit/RunLoop.h"
#include "kit/View.h"
#include "kit/Window.h"
#include "kit/WindowInput.h"
#include "kit/Extents.h"

#include <kestal/kit.h>

#include <algorithm>

namespace kit {
namespace {

void markTree(View *v) {
    v->setNeedsDisplay(true);
    for (auto &s : v->subviews()) markTree(s.get());
}

double secondsOf(Time t) { return static_cast<double>(t) / 1000.0; }

unsigned buttonsOf(unsigned state) {
    unsigned b = 0;
    if (state & Button1Mask) b |= KIT_BUTTON_MASK(KIT_BUTTON_LEFT);
    if (state & Button2Mask) b |= KIT_BUTTON_MASK(KIT_BUTTON_MIDDLE);
    if (state & Button3Mask) b |= KIT_BUTTON_MASK(KIT_BUTTON_RIGHT);
    return b;
}

// X's buttons 1 to 3, then from 8 on (back, forward, the rest) as kit's 4 on; X's 4 to 7 are
// the wheel.
int kitButton(unsigned x) { return static_cast<int>(x <= 3 ? x : x - 4); }

void appendUtf8(std::string &out, unsigned long cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xc0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3f));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xe0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
        out += static_cast<char>(0x80 | (cp & 0x3f));
    } else if (cp < 0x110000) {
        out += static_cast<char>(0xf0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3f));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
        out += static_cast<char>(0x80 | (cp & 0x3f));
    }
}

} // namespace

Window *X11Backend::windowOf(XWindow xid) {
    std::lock_guard<std::mutex> g(m_);
    auto it = windows_.find(xid);
    return it == windows_.end() ? nullptr : it->second.window;
}

View *X11Backend::childView(XWindow xid) {
    std::lock_guard<std::mutex> g(m_);
    auto it = children_.find(xid);
    return it == children_.end() ? nullptr : it->second;
}

unsigned X11Backend::modifiersOf(unsigned state) const {
    unsigned m = 0;
    if (state & ShiftMask) m |= KIT_MOD_SHIFT;
    if (state & ControlMask) m |= KIT_MOD_CONTROL;
    if (state & altMask_) m |= KIT_MOD_ALT;
    if (state & superMask_) m |= KIT_MOD_SUPER;
    if (state & LockMask) m |= KIT_MOD_CAPS_LOCK;
    if (state & numLockMask_) m |= KIT_MOD_NUM_LOCK;
    return m;
}

void X11Backend::handle(XEvent &ev) {
    switch (ev.type) {
    case Expose: onExpose(ev.xexpose); break;
    case ConfigureNotify: onConfigure(ev.xconfigure); break;
    case KeyPress:
    case KeyRelease: onKey(ev.xkey); break;
    case ButtonPress:
    case ButtonRelease: onButton(ev.xbutton); break;
    case MotionNotify: onMotion(ev.xmotion); break;
    case FocusOut: keysDown_.clear(); break; // their releases go elsewhere now
    case DestroyNotify: onDestroy(ev.xdestroywindow); break;
    case ClientMessage: onClientMessage(ev.xclient); break;
    default: break;
    }
}

void X11Backend::onExpose(const XExposeEvent &e) {
    Window *w = nullptr;
    Geometry placed;
    View *v = nullptr;
    {
        std::lock_guard<std::mutex> g(m_);
        if (auto it = children_.find(e.window); it != children_.end()) {
            v = it->second;
            auto rec = views_.find(v);
            if (rec == views_.end()) return;
            w = rec->second->window;
            placed = rec->second->placed;
        } else if (auto win = windows_.find(e.window); win != windows_.end()) {
            w = win->second.window;
        }
    }
    if (!w) return;
    Ref<Window> keep(w);
    if (v) {
        if (!putShown(v, e.x, e.y, e.width, e.height)) v->setNeedsDisplay(true);
    } else if (e.count == 0) {
        markTree(w->contentView());
    }
    // For the host: the area in window coordinates, lower-left origin.
    const double top = placed.y + e.y;
    deliverExpose(w, v, Rect(placed.x + e.x, w->height() - (top + e.height), e.width, e.height));
}

void X11Backend::onConfigure(const XConfigureEvent &e) {
    Window *w = windowOf(e.window);
    if (!w) {
        onHostConfigure(e);
        return;
    }
    {
        std::lock_guard<std::mutex> g(m_);
        auto it = windows_.find(e.window);
        if (it == windows_.end()) return;
        it->second.width = e.width;
        it->second.height = e.height;
    }
    Ref<Window> keep(w);
    const bool sized = w->width() != e.width || w->height() != e.height;
    w->setSize(e.width, e.height);
    placeAllViews();
    if (sized) deliverResize(w);
}

// A host's window that a kit window is embedded in changed: kit's window inside follows its
// size (and, when the server has it, the kit window follows kit's).
void X11Backend::onHostConfigure(const XConfigureEvent &e) {
    XWindow inside = 0;
    int width = 0, height = 0;
    {
        std::lock_guard<std::mutex> g(m_);
        auto host = hosts_.find(e.window);
        if (host == hosts_.end() || !host->second.alive) return;
        inside = host->second.inside;
        auto it = windows_.find(inside);
        if (it == windows_.end()) return;
        width = it->second.width;
        height = it->second.height;
    }
    const int w = std::clamp(e.width, 1, kMaxWindowSize), h = std::clamp(e.height, 1, kMaxWindowSize);
    if (w == width && h == height) return;
    XResizeWindow(events_, inside, static_cast<unsigned>(w), static_cast<unsigned>(h));
    XFlush(events_);
}

void X11Backend::onKey(XKeyEvent &e) {
    Window *w = windowOf(e.window);
    if (!w) return;
    const bool down = e.type == KeyPress;
    char buf[32] = {0};
    KeySym sym = 0;
    int n = XLookupString(&e, buf, sizeof buf - 1, &sym, nullptr);
    KeyInput key;
    key.down = down;
    key.keysym = static_cast<unsigned long>(sym);
    key.keycode = e.keycode;
    key.modifiers = modifiersOf(e.state);
    key.buttons = buttonsOf(e.state);
    key.time = secondsOf(e.time);
    if (down) {
        key.repeat = !keysDown_.insert(e.keycode).second;
        for (int i = 0; i < n; ++i) appendUtf8(key.text, static_cast<unsigned char>(buf[i])); // Latin-1
        // Keysyms of the Unicode range carry their character.
        if (key.text.empty() && sym >= 0x1000100 && sym <= 0x110ffff) appendUtf8(key.text, sym & 0xffffff);
    } else {
        keysDown_.erase(e.keycode);
    }
    Ref<Window> keep(w);
    deliverKey(w, key);
}

void X11Backend::onButton(const XButtonEvent &e) {
    Window *w = windowOf(e.window);
    if (!w) return;
    const bool down = e.type == ButtonPress;
    PointerInput p;
    // Window coordinates: origin at the lower-left corner, y up.
    p.location = Point{static_cast<double>(e.x), static_cast<double>(w->height() - e.y)};
    p.modifiers = modifiersOf(e.state);
    p.buttons = buttonsOf(e.state);
    p.time = secondsOf(e.time);
    if (e.button >= 4 && e.button <= 7) {
        if (!down) return; // the wheel's releases say nothing more
        p.kind = PointerInput::Kind::Scroll;
        p.scrollY = e.button == 4 ? 1 : e.button == 5 ? -1 : 0;
        p.scrollX = e.button == 6 ? -1 : e.button == 7 ? 1 : 0;
    } else {
        p.kind = down ? PointerInput::Kind::Down : PointerInput::Kind::Up;
        p.button = kitButton(e.button);
    }
    deliverPointer(w, p);
}

void X11Backend::onMotion(XMotionEvent e) {
    // Motion right behind this one in the pump's batch was dropped already (coalesce): this
    // says where the pointer is now.
    Window *w = windowOf(e.window);
    if (!w) return;
    PointerInput p;
    p.kind = PointerInput::Kind::Moved;
    p.location = Point{static_cast<double>(e.x), static_cast<double>(w->height() - e.y)};
    p.modifiers = modifiersOf(e.state);
    p.buttons = buttonsOf(e.state);
    p.time = secondsOf(e.time);
    deliverPointer(w, p);
}

void X11Backend::onDestroy(const XDestroyWindowEvent &e) {
    if (Window *w = windowOf(e.window)) {
        windowGone(w, e.window);
        return;
    }
    View *v = nullptr;
    {
        std::lock_guard<std::mutex> g(m_);
        if (auto host = hosts_.find(e.window); host != hosts_.end()) {
            host->second.alive = false; // kit's window in it went with it, just before
            return;
        }
        if (auto it = children_.find(e.window); it != children_.end()) v = it->second;
    }
    if (v) {
        // A view's own window destroyed by another client: the view draws off screen.
        xerrors::destroyedFromOutside(e.window);
        letGoOfView(v, true);
    }
}

// Lets go of a window whose native window the server destroyed (with its children, the views'
// windows), then tells the host.
void X11Backend::windowGone(Window *w, XWindow xid) {
    Ref<Window> keep(w);
    std::vector<View *> orphans;
    {
        std::lock_guard<std::mutex> g(m_);
        windows_.erase(xid);
        for (auto &[v, rec] : views_)
            if (rec->window == w) orphans.push_back(v);
    }
    xerrors::destroyedFromOutside(xid);
    for (View *v : orphans) {
        ViewRec rec;
        {
            std::lock_guard<std::mutex> g(m_);
            auto it = views_.find(v);
            if (it == views_.end()) continue;
            rec = *it->second;
        }
        xerrors::destroyedFromOutside(rec.xid);
        letGoOfView(v, true);
    }
    w->setNativeHandle(nullptr);
    keysDown_.clear();
    deliverDestroyed(w);
}

void X11Backend::letGoOfServer() {
    lostHandled_ = true;
    // A host's loop waits on the main loop's descriptor, which must not stay readable for good.
    mainLoopForgetDescriptor(ConnectionNumber(events_));
    std::vector<Ref<Window>> windows;
    std::vector<View *> views;
    {
        std::lock_guard<std::mutex> g(m_);
        for (auto &[xid, rec] : windows_) windows.emplace_back(rec.window);
        for (auto &[v, rec] : views_) views.push_back(v);
        windows_.clear();
        for (auto &[xid, host] : hosts_) host.alive = false;
    }
    // Requests to a broken connection are dropped by Xlib: the views' windows and surfaces are
    // let go of as if the server had destroyed them, and their contexts draw off screen.
    for (View *v : views) letGoOfView(v, true);
    keysDown_.clear();
    for (auto &w : windows) w->setNativeHandle(nullptr);
    for (auto &w : windows) deliverConnectionLost(w.get());
}

void X11Backend::onClientMessage(const XClientMessageEvent &e) {
    if (e.message_type != wmProtocols_ || e.format != 32 || static_cast<Atom>(e.data.l[0]) != wmDelete_) return;
    Window *w = windowOf(e.window);
    if (!w) return;
    Ref<Window> keep(w);
    // Without a host's handler the window is hidden, as a window manager's close would do.
    if (!deliverCloseRequest(w)) {
        if (XWindow xid = xidOf(w)) {
            XUnmapWindow(events_, xid);
            XFlush(events_);
        }
    }
}

} // namespace kit
