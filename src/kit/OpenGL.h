// Pixel formats and OpenGL contexts on EGL, with a re-entrant context lock.
#pragma once

#include "Object.h"

#include <epoxy/egl.h>
#include <epoxy/gl.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

namespace kit {

class View;

// Attribute constants of a pixel format attribute list (terminated by 0).
enum PixelFormatAttribute : uint32_t {
    PFADoubleBuffer = 5,
    PFAColorSize = 8,   // followed by a value
    PFAAlphaSize = 11,  // followed by a value
    PFADepthSize = 12,  // followed by a value
    PFANoRecovery = 72,
    PFAAccelerated = 73,
    PFAWindow = 80,
};

class PixelFormat : public Object {
public:
    // Null when the list names an unknown attribute or EGL has no config that satisfies it.
    static Ref<PixelFormat> create(const uint32_t *attributes);
    EGLConfig config() const { return config_; }
    bool doubleBuffered() const { return doubleBuffer_; }
    int depthBits() const { return depth_; }

private:
    PixelFormat() = default;
    EGLConfig config_ = nullptr;
    bool doubleBuffer_ = false;
    int depth_ = 0;
};

// Context parameters.
enum ContextParameter { CPSwapInterval = 222 };

class OpenGLContext : public Object {
public:
    static Ref<OpenGLContext> create(PixelFormat *format);
    ~OpenGLContext() override;

    // Re-entrant lock; 0 on success. The outermost unlock releases the context from the
    // calling thread (EGL allows a context to be current on one thread only).
    int lock();
    int unlock();
    bool isLockedByCurrentThread() const;

    // Binds the context and its drawable on the calling thread. Call with the lock held.
    void makeCurrentContext();
    // Presents: swaps the drawable's buffers.
    void flushBuffer();
    void setParameter(ContextParameter p, int value);
    int swapInterval() const { return swapInterval_; }

    // The drawable: a view whose bounds give its size. Headless drawables are two
    // framebuffer objects (RGBA8 colour, 24-bit depth) made in this context.
    void setView(View *view) { view_ = view; }
    View *view() const { return view_; }
    // Resizes the drawable to (w, h) pixels; sizes below 1 leave no drawable. Needs the
    // context locked and current.
    void resizeDrawable(int w, int h);
    int drawableWidth() const { return width_; }
    int drawableHeight() const { return height_; }
    // Reads the front (presented) buffer as RGBA8, top row first, with its size. Locks the
    // context, so the size and the pixels belong together. A window surface is read when its
    // swaps preserve the back buffer (what the last swap presented); otherwise false.
    bool readFront(std::vector<unsigned char> &rgba, int &width, int &height);
    // Framebuffer object names (headless) of the back and front buffers; 0 when none.
    GLuint backFramebuffer() const { return fbo_[back_]; }
    GLuint frontFramebuffer() const { return fbo_[1 - back_]; }

    EGLContext eglContext() const { return ctx_; }

private:
    OpenGLContext() = default;
    void deleteDrawable();
    void releaseCurrent();

    EGLDisplay dpy_ = EGL_NO_DISPLAY;
    EGLContext ctx_ = EGL_NO_CONTEXT;
    Ref<PixelFormat> format_;
    View *view_ = nullptr;

    std::recursive_mutex mutex_;
    std::atomic<std::thread::id> owner_{};
    int depth_ = 0;
    int checkedDepth_ = 0; // holds that the lock-order checker saw

    int swapInterval_ = 1;
    int width_ = 0, height_ = 0;
    GLuint fbo_[2] = {0, 0};
    GLuint color_[2] = {0, 0};
    GLuint depthRb_[2] = {0, 0};
    int back_ = 0;
    bool viewportSet_ = false;
    EGLSurface surface_ = EGL_NO_SURFACE;
};

// RAII hold of a context lock that also makes the context current.
class ContextLock {
public:
    explicit ContextLock(OpenGLContext *c) : c_(c) {
        ok_ = c_ && c_->lock() == 0;
        if (ok_) c_->makeCurrentContext();
    }
    ~ContextLock() { if (ok_) c_->unlock(); }
    bool ok() const { return ok_; }
    ContextLock(const ContextLock &) = delete;
    ContextLock &operator=(const ContextLock &) = delete;

private:
    OpenGLContext *c_;
    bool ok_ = false;
};

// Remembers the calling thread's current EGL context and its draw and read surfaces, kit's or
// a host's own, and makes them current again when it goes (unless that context is current
// already). Put around work that locks, and so makes current, a context on a thread that may
// have another one current, such as a view's or a layer's destruction, which can run on any
// thread that drops the last reference. Nothing is restored when no context was current.
class SavedCurrentContext {
public:
    SavedCurrentContext();
    ~SavedCurrentContext();
    SavedCurrentContext(const SavedCurrentContext &) = delete;
    SavedCurrentContext &operator=(const SavedCurrentContext &) = delete;

private:
    EGLDisplay display_;
    EGLContext context_;
    EGLSurface draw_, read_;
};

} // namespace kit
