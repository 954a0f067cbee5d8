// Top-level windows: a content view that fills the window.
#pragma once

#include "Object.h"
#include "View.h"

#include <string>
#include <vector>

namespace kit {

class Window : public Object {
public:
    static Ref<Window> create(int width, int height, const char *title);
    ~Window() override;

    View *contentView() const { return content_.get(); }
    int width() const { return width_; }
    int height() const { return height_; }
    const std::string &title() const { return title_; }

    // A resize of the window (from the backend or the host): the content view follows.
    void setSize(int width, int height);
    // Whole content, width x height, top row first.
    bool readPixels(unsigned char *rgba, int stride);

    // Backend data (the X11 window).
    void *nativeHandle() const { return native_; }
    void setNativeHandle(void *h) { native_ = h; }

    // Live windows, main thread.
    static std::vector<Window *> all();
    // Set when the user closed the window (X11).
    bool closeRequested() const { return closeRequested_; }
    void setCloseRequested() { closeRequested_ = true; }

private:
    Window(int width, int height, const char *title);
    Ref<View> content_;
    int width_, height_;
    std::string title_;
    void *native_ = nullptr;
    bool closeRequested_ = false;
};

} // namespace kit
