#include "Window.h"

#include "Backend.h"

#include <algorithm>
#include <mutex>

namespace kit {
namespace {
std::mutex g_windowsMutex;
std::vector<Window *> g_windows;
} // namespace

Window::Window(int width, int height, const char *title)
    : content_(make<View>(Rect(0, 0, width, height))), width_(width), height_(height),
      title_(title ? title : "") {}

Ref<Window> Window::create(int width, int height, const char *title) {
    if (width < 1 || height < 1 || width > 16384 || height > 16384) return nullptr;
    auto w = Ref<Window>::adopt(new Window(width, height, title));
    {
        std::lock_guard<std::mutex> g(g_windowsMutex);
        g_windows.push_back(w.get());
    }
    if (Backend *b = backend()) b->windowCreated(w.get());
    w->content_->setAutoresizingMask(ViewWidthSizable | ViewHeightSizable);
    w->content_->setWindowRecursive(w.get());
    return w;
}

Window::~Window() {
    {
        std::lock_guard<std::mutex> g(g_windowsMutex);
        g_windows.erase(std::remove(g_windows.begin(), g_windows.end(), this), g_windows.end());
    }
    content_->setWindowRecursive(nullptr);
    if (Backend *b = backend()) b->windowDestroyed(this);
}

std::vector<Window *> Window::all() {
    std::lock_guard<std::mutex> g(g_windowsMutex);
    return g_windows;
}

void Window::setSize(int width, int height) {
    if (width < 1 || height < 1) return;
    if (width == width_ && height == height_) return;
    width_ = width;
    height_ = height;
    if (Backend *b = backend()) b->windowResized(this);
    content_->setFrame(Rect(0, 0, width, height));
}

bool Window::readPixels(unsigned char *rgba, int stride) {
    if (!rgba || stride < width_ * 4) return false;
    if (Backend *b = backend(); b && b->readWindowScreen(this, rgba, stride)) return true;
    return composeView(content_.get(), rgba, stride, width_, height_);
}

} // namespace kit
