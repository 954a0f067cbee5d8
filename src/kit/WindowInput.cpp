#include "WindowInput.h"

#include "Menu.h"
#include "View.h"
#include "Window.h"

#include <mutex>

namespace kit {
namespace {
std::mutex g_handlerMutex;
std::function<void(const WindowKey &)> g_keyHandler;
std::function<void(Window *)> g_closeHandler;

// The deepest view under a point given in v's own coordinates; later subviews lie on top.
View *hitTest(View *v, Point p) {
    const auto &subs = v->subviews();
    for (auto it = subs.rbegin(); it != subs.rend(); ++it) {
        Rect f = (*it)->frame();
        Point q{p.x - f.origin.x, p.y - f.origin.y};
        if (q.x >= 0 && q.y >= 0 && q.x < f.size.width && q.y < f.size.height) return hitTest(it->get(), q);
    }
    return v;
}
} // namespace

void setKeyPressHandler(std::function<void(const WindowKey &)> handler) {
    std::lock_guard<std::mutex> g(g_handlerMutex);
    g_keyHandler = std::move(handler);
}

void setCloseHandler(std::function<void(Window *)> handler) {
    std::lock_guard<std::mutex> g(g_handlerMutex);
    g_closeHandler = std::move(handler);
}

void deliverKeyPress(const WindowKey &key) {
    std::function<void(const WindowKey &)> handler;
    {
        std::lock_guard<std::mutex> g(g_handlerMutex);
        handler = g_keyHandler;
    }
    if (handler) handler(key);
}

bool deliverCloseRequest(Window *window) {
    if (!window) return false;
    window->setCloseRequested();
    std::function<void(Window *)> handler;
    {
        std::lock_guard<std::mutex> g(g_handlerMutex);
        handler = g_closeHandler;
    }
    if (!handler) return false;
    handler(window);
    return true;
}

void deliverRightMouseDown(Window *window, Point p) {
    if (!window || !window->contentView()) return;
    Ref<Window> keep(window);
    Ref<View> target(hitTest(window->contentView(), p));
    auto e = make<Event>(Event::Type::RightMouseDown, p);
    target->rightMouseDown(e.get());
}

} // namespace kit
