#include "WindowInput.h"

#include "Window.h"

#include <mutex>

namespace kit {
namespace {
std::mutex g_handlerMutex;
std::function<void(const WindowKey &)> g_keyHandler;
std::function<void(Window *)> g_closeHandler;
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

} // namespace kit
