// SPDX-License-Identifier: MIT
#include "Window.h"

#include "Backend.h"
#include "Extents.h"

#include <algorithm>
#include <cmath>
#include <mutex>

namespace kit {
namespace {
// Guards g_windows, whose entries are plain pointers that hold no reference: made() adds each
// window and the destructor takes it out.
std::mutex g_windowsMutex;
std::vector<Window *> g_windows;

// Set while setSize moves the content view; followingNativeSize() reports it.
bool g_followingNativeSize = false; // main thread

bool validSize(int width, int height) {
    return width >= 1 && height >= 1 && width <= kMaxWindowSize && height <= kMaxWindowSize;
}
} // namespace

Window::Window(int width, int height, const char *title, unsigned long host)
    : content_(make<View>(Rect(0, 0, width, height))), width_(width), height_(height), title_(title ? title : ""),
      host_(host) {}

Ref<Window> Window::create(int width, int height, const char *title) {
    if (!validSize(width, height)) return nullptr;
    return made(Ref<Window>::adopt(new Window(width, height, title, 0)));
}

Ref<Window> Window::createForNative(unsigned long host) {
    Backend *b = backend();
    int width = 0, height = 0;
    if (!host || !b || !b->nativeWindowSize(host, width, height)) return nullptr;
    // A host's window beyond kit's window sizes is followed only up to them.
    width = std::clamp(width, 1, kMaxWindowSize);
    height = std::clamp(height, 1, kMaxWindowSize);
    // made() runs the backend's windowCreated before the handle is checked below. On failure the
    // local reference goes, and the destructor undoes the registration.
    Ref<Window> w = made(Ref<Window>::adopt(new Window(width, height, nullptr, host)));
    // No window of kit's own could be made inside the host's: the window is none.
    if (!w->nativeHandle()) return nullptr;
    return w;
}

Ref<Window> Window::made(Ref<Window> w) {
    {
        std::lock_guard<std::mutex> g(g_windowsMutex);
        g_windows.push_back(w.get());
    }
    if (Backend *b = backend()) b->windowCreated(w.get());
    w->content_->setAutoresizingMask(ViewWidthSizable | ViewHeightSizable);
    // Comes after windowCreated, so the backend hears of the window before its content view joins
    // it.
    w->content_->setWindowRecursive(w.get());
    return w;
}

Window::~Window() {
    {
        std::lock_guard<std::mutex> g(g_windowsMutex);
        g_windows.erase(std::remove(g_windows.begin(), g_windows.end(), this), g_windows.end());
    }
    // The content view can outlive the window if someone else holds a reference, so its tree must
    // drop its pointers to the window first.
    content_->setWindowRecursive(nullptr);
    if (Backend *b = backend()) b->windowDestroyed(this);
}

std::vector<Window *> Window::all() {
    // Returns a copy taken under the lock, so windows may come and go while a caller iterates; the
    // pointers keep no window alive.
    std::lock_guard<std::mutex> g(g_windowsMutex);
    return g_windows;
}

void Window::setSize(int width, int height) {
    if (width < 1 || height < 1) return;
    if (width == width_ && height == height_) return;
    // Stored before the backend and the views are told, so both read the new size.
    width_ = width;
    height_ = height;
    if (Backend *b = backend()) b->windowResized(this);
    // A setSize nested in another leaves the flag set; only the outermost call clears it.
    const bool outer = !g_followingNativeSize;
    g_followingNativeSize = true;
    content_->setFrame(Rect(0, 0, width, height));
    if (outer) g_followingNativeSize = false;
}

void Window::setBackingScale(double scale) {
    // NaN, infinities and anything below 1 become 1; 12 is cut to 8.
    if (!std::isfinite(scale) || scale < 1) scale = 1;
    scale = std::min(scale, 8.0);
    // Comes before the early return, since setDesktopScale may have changed it while the backing
    // scale stayed equal.
    desktopScale_ = scale;
    if (scale == backingScale_.load(std::memory_order_acquire)) return;
    backingScale_.store(scale, std::memory_order_release);
    // Holds the content view through the walk, even if a hook releases the window.
    Ref<View> keep(content_);
    keep->backingScaleDidChangeRecursive();
}

bool Window::followingNativeSize() { return g_followingNativeSize; }

bool Window::readPixels(unsigned char *rgba, int stride) {
    // Four bytes per pixel: a window 100 wide needs a stride of at least 400.
    if (!rgba || stride < width_ * 4) return false;
    Backend *b = backend();
    if (b && b->readWindowScreen(this, rgba, stride)) return true;
    return composeView(content_.get(), rgba, stride, width_, height_, b ? b->windowBackgroundAlpha(this) : 255);
}

void Window::setEventHandler(EventHandler h) {
    {
        std::lock_guard<std::mutex> g(handlerMutex_);
        handler_ = h;
    }
    // Called with handlerMutex_ released, because a backend that asks for eventHandler() here
    // would otherwise deadlock.
    if (Backend *b = backend()) b->windowEventHandlerChanged(this);
}

Window::EventHandler Window::eventHandler() const {
    std::lock_guard<std::mutex> g(handlerMutex_);
    // Copied under the lock, so function and context come from the same setEventHandler call.
    return handler_;
}

} // namespace kit
