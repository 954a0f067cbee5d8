// Events of the X11 backend's connection: exposes, size changes, key presses, right clicks and
// the window manager's close requests, all on the main thread inside the event pump.
#include "kit/x11/X11Backend.h"

#include "kit/View.h"
#include "kit/Window.h"
#include "kit/WindowInput.h"

namespace kit {
namespace {

void markTree(View *v) {
    v->setNeedsDisplay(true);
    for (auto &s : v->subviews()) markTree(s.get());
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

void X11Backend::handle(XEvent &ev) {
    switch (ev.type) {
    case Expose: onExpose(ev.xexpose); break;
    case ConfigureNotify: onConfigure(ev.xconfigure); break;
    case KeyPress: onKeyPress(ev.xkey); break;
    case ButtonPress: onButtonPress(ev.xbutton); break;
    case ClientMessage: onClientMessage(ev.xclient); break;
    default: break;
    }
}

void X11Backend::onExpose(const XExposeEvent &e) {
    if (View *v = childView(e.window)) {
        if (!putShown(v, e.x, e.y, e.width, e.height)) v->setNeedsDisplay(true);
    } else if (Window *w = windowOf(e.window); w && e.count == 0) {
        markTree(w->contentView());
    }
}

void X11Backend::onConfigure(const XConfigureEvent &e) {
    Window *w = windowOf(e.window);
    if (!w) return;
    {
        std::lock_guard<std::mutex> g(m_);
        auto it = windows_.find(e.window);
        if (it == windows_.end()) return;
        it->second.width = e.width;
        it->second.height = e.height;
    }
    Ref<Window> keep(w);
    w->setSize(e.width, e.height);
    placeAllViews();
}

void X11Backend::onKeyPress(XKeyEvent &e) {
    Window *w = windowOf(e.window);
    if (!w) return;
    char buf[32] = {0};
    KeySym sym = 0;
    int n = XLookupString(&e, buf, sizeof buf - 1, &sym, nullptr);
    WindowKey key;
    key.window = w;
    key.keysym = static_cast<unsigned long>(sym);
    for (int i = 0; i < n; ++i) { // Latin-1 to UTF-8
        auto c = static_cast<unsigned char>(buf[i]);
        if (c < 0x80) {
            key.text += static_cast<char>(c);
        } else {
            key.text += static_cast<char>(0xc0 | (c >> 6));
            key.text += static_cast<char>(0x80 | (c & 0x3f));
        }
    }
    Ref<Window> keep(w);
    deliverKeyPress(key);
}

void X11Backend::onButtonPress(const XButtonEvent &e) {
    if (e.button != Button3) return;
    Window *w = windowOf(e.window);
    if (!w) return;
    // Window coordinates: origin at the lower-left corner, y up.
    deliverRightMouseDown(w, Point{static_cast<double>(e.x), static_cast<double>(w->height() - e.y)});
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
