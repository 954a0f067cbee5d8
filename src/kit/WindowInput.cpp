// SPDX-License-Identifier: MIT
#include "WindowInput.h"

#include "Log.h"
#include "Menu.h"
#include "View.h"
#include "Window.h"

#include <kestal/kit.h>

#include <algorithm>
#include <cstring>
#include <exception>

namespace kit {
namespace {

// The deepest view under a point given in v's own coordinates; later subviews lie on top.
// `local` becomes the point in that view's coordinates.
View *hitTest(View *v, Point p, Point &local) {
    const auto &subs = v->subviews();
    for (auto it = subs.rbegin(); it != subs.rend(); ++it) {
        Rect f = (*it)->frame();
        Point q{p.x - f.origin.x, p.y - f.origin.y};
        if (q.x >= 0 && q.y >= 0 && q.x < f.size.width && q.y < f.size.height) return hitTest(it->get(), q, local);
    }
    local = p;
    return v;
}

// Hands an event to the window's handler, if it has one. The window (and the event's view)
// stay alive through the call even when the handler releases them; what the handler throws
// stays here.
bool deliver(Window *w, KitEvent &e, View *view = nullptr) {
    Window::EventHandler h = w->eventHandler();
    if (!h.fn) return false;
    Ref<Window> keepWindow(w);
    Ref<View> keepView(view);
    e.window = w->handle();
    e.view = view ? view->handle() : nullptr;
    try {
        h.fn(&e, h.context);
    } catch (const std::exception &x) {
        log(LogLevel::Warning, "kit: the host's event handler failed (%.200s); the event is dropped", x.what());
    } catch (...) {
        log(LogLevel::Warning, "kit: the host's event handler failed; the event is dropped");
    }
    return true;
}

// Copies UTF-8 into the event's text, cut at a character's start when it is too long.
void setText(KitEvent &e, const std::string &text) {
    size_t n = std::min(text.size(), sizeof e.text - 1);
    while (n > 0 && n < text.size() && (static_cast<unsigned char>(text[n]) & 0xc0) == 0x80) --n;
    std::memcpy(e.text, text.data(), n);
    e.text[n] = 0;
}

} // namespace

void deliverKey(Window *window, const KeyInput &key) {
    if (!window) return;
    KitEvent e{};
    e.type = key.down ? KIT_EVENT_KEY_DOWN : KIT_EVENT_KEY_UP;
    e.time = key.time;
    e.modifiers = key.modifiers;
    e.buttons = key.buttons;
    e.keysym = key.keysym;
    e.keycode = key.keycode;
    e.repeat = key.down && key.repeat ? 1 : 0;
    if (key.down) setText(e, key.text);
    deliver(window, e);
}

void deliverPointer(Window *window, const PointerInput &p) {
    if (!window || !window->contentView()) return;
    Ref<Window> keep(window);
    Point local;
    Ref<View> target(hitTest(window->contentView(), p.location, local));
    KitEvent e{};
    switch (p.kind) {
    case PointerInput::Kind::Down: e.type = KIT_EVENT_MOUSE_DOWN; break;
    case PointerInput::Kind::Up: e.type = KIT_EVENT_MOUSE_UP; break;
    case PointerInput::Kind::Moved: e.type = KIT_EVENT_MOUSE_MOVED; break;
    case PointerInput::Kind::Scroll: e.type = KIT_EVENT_SCROLL; break;
    }
    e.time = p.time;
    e.modifiers = p.modifiers;
    e.buttons = p.buttons;
    if (p.kind == PointerInput::Kind::Down || p.kind == PointerInput::Kind::Up) e.button = p.button;
    e.x = p.location.x;
    e.y = p.location.y;
    e.viewX = local.x;
    e.viewY = local.y;
    if (p.kind == PointerInput::Kind::Scroll) {
        e.scrollX = p.scrollX;
        e.scrollY = p.scrollY;
    }
    deliver(window, e, target.get());
    // The view's own answer to a right click (its context menu) comes after the host's, in the
    // view that was under the pointer; the handler may have taken the view out of the window.
    if (p.kind == PointerInput::Kind::Down && p.button == KIT_BUTTON_RIGHT && target->window() == window) {
        auto ev = make<Event>(Event::Type::RightMouseDown, p.location);
        target->rightMouseDown(ev.get());
    }
}

void deliverResize(Window *window) {
    if (!window) return;
    KitEvent e{};
    e.type = KIT_EVENT_RESIZE;
    e.width = window->width();
    e.height = window->height();
    deliver(window, e);
}

bool deliverCloseRequest(Window *window) {
    if (!window) return false;
    window->setCloseRequested();
    KitEvent e{};
    e.type = KIT_EVENT_CLOSE_REQUEST;
    return deliver(window, e);
}

void deliverExpose(Window *window, View *view, Rect area) {
    if (!window) return;
    KitEvent e{};
    e.type = KIT_EVENT_EXPOSE;
    e.x = area.origin.x;
    e.y = area.origin.y;
    e.width = area.size.width;
    e.height = area.size.height;
    deliver(window, e, view ? view : window->contentView());
}

void deliverDestroyed(Window *window) {
    if (!window) return;
    KitEvent e{};
    e.type = KIT_EVENT_DESTROYED;
    if (!deliver(window, e))
        log(LogLevel::Warning,
            "kit: the native window of the window \"%s\" was destroyed from outside; its views now draw off screen",
            window->title().c_str());
}

void deliverConnectionLost(Window *window) {
    if (!window) return;
    KitEvent e{};
    e.type = KIT_EVENT_CONNECTION_LOST;
    deliver(window, e);
}

} // namespace kit
