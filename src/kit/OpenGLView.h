/* SPDX-License-Identifier: MIT */
// A view that owns an OpenGL context whose drawable is sized to the view's bounds.
#pragma once

#include "OpenGL.h"
#include "View.h"

namespace kit {

class OpenGLView : public View {
public:
    OpenGLView();
    ~OpenGLView() override;

    // Sets the frame and the pixel format and makes the context and its drawable.
    // False when no context can be made for the format.
    bool initWithFrame(Rect frame, PixelFormat *format);

    OpenGLContext *openGLContext() const { return context_.get(); }
    PixelFormat *pixelFormat() const { return format_.get(); }

    // Called by kit on the main thread when the view's size changed: first update (the
    // drawable follows the bounds), then reshape, within one hold of the context lock. When the
    // size follows a native window's (Window::setSize) while another thread holds that lock or
    // waits for it (a host's thread drawing into the view), the two wait instead for the view's
    // next display pass, within the hold of its drawRect: the main thread does not queue behind
    // the drawing threads once for every size a resize passes through, and sizes that come
    // faster than the passes come to one, the last.
    virtual void update();
    virtual void reshape() {}
    // The view's position in its window changed.
    virtual void renewGState() {}

    // What the view presented, at its bounds' size: a drawable at device pixels (a backing
    // scale above 1) is averaged down to points.
    bool readPresented(std::vector<unsigned char> &rgba, int &width, int &height) override;
    // What the view presented at its drawable's own size (device pixels).
    bool readPresentedPixels(std::vector<unsigned char> &rgba, int &width, int &height);
    // The drawable's size for the bounds at the window's backing scale, in pixels.
    void drawableSizeFor(int &width, int &height) const;
    bool readPresentedInto(unsigned char *rgba, int stride, int width, int height) override;

    void frameSizeDidChange(Size oldSize) override;
    void display() override;
    void frameDidChange() override;
    void windowDidChange(Window *oldWindow) override;
    void backingScaleDidChange() override;

private:
    void followSize();

    Ref<PixelFormat> format_;
    Ref<OpenGLContext> context_;
    bool sizeWaits_ = false; // main thread: update and reshape wait for the display pass
};

} // namespace kit
