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
    // drawable follows the bounds), then reshape.
    virtual void update();
    virtual void reshape() {}
    // The view's position in its window changed.
    virtual void renewGState() {}

    bool readPresented(std::vector<unsigned char> &rgba, int &width, int &height) override;
    bool readPresentedInto(unsigned char *rgba, int stride, int width, int height) override;

    void frameSizeDidChange(Size oldSize) override;
    void frameDidChange() override;
    void windowDidChange(Window *oldWindow) override;

private:
    Ref<PixelFormat> format_;
    Ref<OpenGLContext> context_;
};

} // namespace kit
