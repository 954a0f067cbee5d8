/* SPDX-License-Identifier: MIT */
// Top-level windows: a content view that fills the window. A window is either kit's own (a
// top-level window of the window system) or embedded in a window the host owns, given by its
// native handle.
#pragma once

#include "Object.h"
#include "View.h"

#include <kestal/kit.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

namespace kit {

class Window : public Object {
public:
    static Ref<Window> create(int width, int height, const char *title);
    // A window inside the host's native window `host` (the backend's handle; an X window id),
    // at its size. Null when the backend has no native windows or `host` is none of them.
    static Ref<Window> createForNative(unsigned long host);
    ~Window() override;

    View *contentView() const { return content_.get(); }
    int width() const { return width_; }
    int height() const { return height_; }
    const std::string &title() const { return title_; }

    // A resize of the window (from the backend or the host): the content view follows.
    void setSize(int width, int height);
    // Whether the main thread is inside setSize: the views' size changes follow a native
    // window's, which may come a thousand times a second, rather than a call of the host's.
    static bool followingNativeSize();
    // Whole content, width x height, top row first.
    bool readPixels(unsigned char *rgba, int stride);

    // Device pixels per point of the window's OpenGL views' drawables: 1 unless the backend
    // shows the window on an output of a higher scale (Wayland). Set by the backend on the main
    // thread, which tells the views (their drawables follow); read on any thread.
    double backingScale() const { return backingScale_.load(std::memory_order_acquire); }
    void setBackingScale(double scale);
    // The scale the window system asks of the window's content (KitWindowGetScale): the
    // backing scale on Wayland; X11's windows are in device pixels, and its desktop's scale
    // (Xft.dpi) is only told. Main thread.
    double desktopScale() const { return desktopScale_; }
    void setDesktopScale(double scale) { desktopScale_ = scale; }

    // Backend data (the X11 window). Set on the main thread, read on any.
    void *nativeHandle() const { return native_.load(std::memory_order_acquire); }
    void setNativeHandle(void *h) { native_.store(h, std::memory_order_release); }
    // The host's native window this one is embedded in, or 0 for a window of kit's own.
    unsigned long hostWindow() const { return host_; }

    // Live windows, main thread.
    static std::vector<Window *> all();
    // Set when the user closed the window (X11).
    bool closeRequested() const { return closeRequested_; }
    void setCloseRequested() { closeRequested_ = true; }

    // The host's event handler (kit.h), null when none. Set on the main thread; read there by
    // the event delivery, and by backends from any thread.
    struct EventHandler {
        KitEventHandler fn = nullptr;
        void *context = nullptr;
    };
    void setEventHandler(EventHandler h);
    EventHandler eventHandler() const;
    bool hasEventHandler() const { return eventHandler().fn != nullptr; }

private:
    Window(int width, int height, const char *title, unsigned long host);
    static Ref<Window> made(Ref<Window> w);
    Ref<View> content_;
    int width_, height_;
    std::string title_;
    unsigned long host_ = 0;
    std::atomic<void *> native_{nullptr};
    bool closeRequested_ = false;
    std::atomic<double> backingScale_{1.0};
    double desktopScale_ = 1.0;
    mutable std::mutex handlerMutex_;
    EventHandler handler_;
};

} // namespace kit
