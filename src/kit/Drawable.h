/* SPDX-License-Identifier: MIT */
// Drawables: what an OpenGL context draws into and presents. One object holds a drawable's
// size and its storage (a framebuffer object, or an EGL window surface on a window system);
// the context only binds it and calls it. A context starts with a framebuffer drawable of its
// own; a backend that shows a view on a screen makes the view a drawable of its own when the
// view gets a window, gives it to the context, and takes it back when the view leaves.
//
// Every operation here runs with the context locked and current on the calling thread: sizes
// come from the thread that sets the view's frame (the main thread, in the placement),
// presents from the thread that draws. Getters change nothing.
#pragma once

#include "Object.h"

#include <epoxy/egl.h>
#include <epoxy/gl.h>

namespace kit {

class OpenGLContext;

class Drawable : public Object {
public:
    // Pixels; 0 x 0 for none.
    int width() const { return width_; }
    int height() const { return height_; }
    // The window surface the context binds, or EGL_NO_SURFACE: it then draws into framebuffer().
    virtual EGLSurface surface() const { return EGL_NO_SURFACE; }
    // The framebuffer object drawn into when there is no surface; 0 when there is none.
    virtual GLuint framebuffer() const { return 0; }
    // Counts the window surfaces made for the drawable: a surface made again has a new number,
    // even where EGL gives it the handle of the one before.
    unsigned surfaceSerial() const { return surfaceSerial_; }
    // Whether a present has put a picture into the drawable since its storage was made (a
    // framebuffer object reads black before).
    virtual bool presentedSince() const { return true; }

    // A new size (below 1 each way: none). A window surface's native window may follow here or
    // have followed in the placement already; the surface may be made again.
    virtual void resize(OpenGLContext &context, int width, int height) = 0;
    // The context's wish for depth storage changed (OpenGLContext::depthBufferEnabled).
    virtual void depthChanged(OpenGLContext &context) {}
    // Presents what was drawn: true when something was presented.
    virtual bool present(OpenGLContext &context) = 0;
    // Takes the place of `previous` in the context, before it is bound: takes its size (a
    // window drawable's native window has it from the placement already), and may take over
    // its storage (a framebuffer object stays the same object, with its picture).
    virtual void takeOver(OpenGLContext &context, Drawable &previous) {
        width_ = previous.width();
        height_ = previous.height();
    }
    // No longer the context's drawable: its GL and EGL storage goes (what takeOver took stays).
    virtual void letGo(OpenGLContext &context) {}

protected:
    int width_ = 0, height_ = 0;
    unsigned surfaceSerial_ = 0; // subclasses count each surface they make
};

// A framebuffer object of one RGBA8 colour buffer (depth when the context asks), in the
// context. One colour buffer, not a front and a back: a frame is drawn and presented within one
// hold of the context lock, and reads take the lock, so no reader sees a frame while it is
// drawn. New storage is black. Sizes beyond GL's renderbuffer limit leave none.
class FramebufferDrawable : public Drawable {
public:
    ~FramebufferDrawable() override = default;
    GLuint framebuffer() const override { return fbo_; }
    bool presentedSince() const override { return !fresh_; }
    void resize(OpenGLContext &context, int width, int height) override;
    void depthChanged(OpenGLContext &context) override;
    bool present(OpenGLContext &context) override;
    void takeOver(OpenGLContext &context, Drawable &previous) override;
    void letGo(OpenGLContext &context) override;

protected:
    // After a present, with the picture in framebuffer(): a drawable that shows it somewhere
    // puts it there.
    virtual void presented(GLuint framebuffer, int width, int height) {}

private:
    void deleteStorage();
    bool makeStorage(OpenGLContext &context, int width, int height);

    GLuint fbo_ = 0, colour_ = 0, depth_ = 0;
    bool fresh_ = true;
};

// A drawable that is an EGL window surface: sizes are recorded, presents swap it. The surface
// is the subclass's to make and replace.
class WindowDrawable : public Drawable {
public:
    EGLSurface surface() const override { return surface_; }
    void resize(OpenGLContext &, int width, int height) override {
        width_ = width;
        height_ = height;
    }
    bool present(OpenGLContext &context) override;

protected:
    EGLSurface surface_ = EGL_NO_SURFACE;
};

} // namespace kit
