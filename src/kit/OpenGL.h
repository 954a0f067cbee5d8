/* SPDX-License-Identifier: MIT */
// Pixel formats and OpenGL contexts on EGL, with a re-entrant context lock.
#pragma once

#include "Drawable.h"
#include "Object.h"

#include <epoxy/egl.h>
#include <epoxy/gl.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace kit {

class View;

// Attribute constants of a pixel format attribute list (terminated by 0).
enum PixelFormatAttribute : uint32_t {
    PFADoubleBuffer = 5,
    PFAColorSize = 8,  // followed by a value
    PFAAlphaSize = 11, // followed by a value
    PFADepthSize = 12, // followed by a value
    PFANoRecovery = 72,
    PFAAccelerated = 73,
    PFAWindow = 80,
};

class PixelFormat : public Object {
public:
    // Null when the list names an unknown attribute or EGL has no config that satisfies it.
    static Ref<PixelFormat> create(const uint32_t *attributes);
    // The EGL config with every attribute the list asks for, its depth size included.
    EGLConfig config() const { return config_; }
    // The config a drawable of this format is made with: config() when the drawable has depth
    // storage, otherwise the same colour and alpha (and, on a window system, the same visual)
    // without depth or stencil buffers; config() when EGL has no such config.
    EGLConfig drawableConfig(bool depth) const { return depth ? config_ : colourOnly_; }
    bool doubleBuffered() const { return doubleBuffer_; }
    // The depth size the list asks for, in bits (0 when it names none). A drawable gets depth
    // storage of this size only when its context asks for it (setDepthBufferEnabled).
    int depthBits() const { return depth_; }

private:
    PixelFormat() = default;
    EGLConfig config_ = nullptr;
    EGLConfig colourOnly_ = nullptr;
    bool doubleBuffer_ = false;
    int depth_ = 0;
};

// Turns at a lock: threads get it in the order they asked for it (a ticket lock), except that
// an urgent one (the main thread) goes before those waiting. A plain mutex favours the thread
// that has just let it go: a thread that draws in a loop takes it again before a waiting thread
// has woken, and a main thread that needs the lock now and then can wait for seconds. With
// turns, a thread waits at most for the holds asked for before its own, and the main thread for
// the hold under way.
class LockTurns {
public:
    // Waits until the calling thread's turn has come; it lasts until leave().
    void enter(bool urgent);
    // Ends the current turn: the next thread in line has its turn.
    void leave();
    // Whether a thread holds a turn or waits for one.
    bool busy() const { return busy_.load(std::memory_order_acquire); }

private:
    std::mutex m_;
    std::condition_variable cv_;
    bool held_ = false;
    int urgent_ = 0;                  // urgent threads waiting
    uint64_t taken_ = 0, served_ = 0; // tickets of the others
    std::atomic<bool> busy_{false};
    void updateBusy() { busy_.store(held_ || urgent_ > 0 || taken_ != served_, std::memory_order_release); }
};

// Context parameters.
enum ContextParameter { CPSwapInterval = 222 };

// The process-wide GL lock. Mesa's llvmpipe before 25.0 reads the scenes of every one of its
// contexts (to tell whether a texture being mapped is still drawn from) while their own
// threads free them, without the scenes' lock: two threads, each with its own context, crash
// it. While kit runs on such a driver every context lock takes this lock first, so that kit's
// GL work runs on one thread at a time; a context's own work still needs its context lock.
// Decided once, when kit makes its first context, from that context's GL_RENDERER and
// GL_VERSION; KESTAL_GL_LOCK=1 or =0 in the environment then turns it on or off whatever the
// driver. Re-entrant; ranked just below the context locks ("GL", lockorder::kGLLockRank).
namespace gllock {
// 1 on, 0 off, -1 not decided yet (no context made).
int state();
// Whether a driver of these GL_RENDERER and GL_VERSION strings needs the lock.
bool neededFor(const char *renderer, const char *version);
} // namespace gllock

// RAII hold of the GL lock (nothing while it is off), for GL or EGL work that runs outside any
// context lock: a context's creation and destruction, a window surface's destruction.
class GLLock {
public:
    GLLock();
    ~GLLock();
    GLLock(const GLLock &) = delete;
    GLLock &operator=(const GLLock &) = delete;

private:
    bool held_ = false;
    bool checked_ = false;
};

class OpenGLContext : public Object {
public:
    // A context for the format's drawables. Where EGL offers contexts without a config
    // (EGL_KHR_no_config_context, as Mesa does) the context is made without one, so that it
    // can draw to a surface of any config of the display; otherwise with the format's
    // colour-only config.
    static Ref<OpenGLContext> create(PixelFormat *format);
    ~OpenGLContext() override;

    // Re-entrant lock; 0 on success. The outermost unlock releases the context from the
    // calling thread (EGL allows a context to be current on one thread only).
    int lock();
    int unlock();
    bool isLockedByCurrentThread() const;
    // Whether another thread holds the lock or waits for it (a hint: it may change at once).
    // Holds are granted in the order they were asked for, the main thread's first, so a thread
    // that takes the lock waits at most for the holds asked for before its own, and the main
    // thread for the hold under way.
    bool lockedElsewhere() const { return !isLockedByCurrentThread() && turns_.busy(); }

    // Binds the context and its drawable on the calling thread. Call with the lock held.
    void makeCurrentContext();
    // Presents through the drawable: a window surface's buffers swapped, or what the
    // framebuffer object holds made the presented picture (and shown where its backend shows
    // it). Call with the lock held and the context current.
    void flushBuffer();
    void setParameter(ContextParameter p, int value);
    int swapInterval() const { return swapInterval_; }
    // Presents made so far (any thread): a reader can tell whether anything new was presented
    // since it last looked.
    uint64_t presentCount() const { return presents_.load(std::memory_order_acquire); }

    // The view whose bounds give the drawable's size, if any.
    void setView(View *view) { view_ = view; }
    View *view() const { return view_; }
    // The drawable (Drawable.h): the context's own framebuffer object until a backend gives it
    // another. Its size, its storage and how it presents are the drawable's; the context binds
    // it in makeCurrentContext and calls it. With the lock held (it may be replaced otherwise),
    // as for framebuffer() and windowSurface().
    Drawable *drawable() const { return drawable_.get(); }
    // Gives the context a drawable (a backend's, when its view enters a window), or takes it
    // back (null): the context then draws into a framebuffer object of its own of the same
    // size, black. The one before may hand over its storage (Drawable::takeOver) and lets go of
    // the rest; the new one is bound at once. Needs the context locked.
    void setDrawable(Ref<Drawable> drawable);
    // Resizes the drawable to (w, h) pixels; sizes below 1 leave no drawable. Needs the
    // context locked and current. A new framebuffer object is black, and reads give black
    // until something is presented into it.
    void resizeDrawable(int w, int h);
    // The drawable's size as the context last left it: any thread, without the lock (a reader
    // that needs the size and the pixels together reads with readFront).
    int drawableWidth() const { return width_.load(std::memory_order_acquire); }
    int drawableHeight() const { return height_.load(std::memory_order_acquire); }
    // Depth storage for the drawable: off until asked for, whatever depth the pixel format
    // names, since nothing kit or the library draws tests or writes depth; on, the drawable
    // has a depth buffer of the format's depth size (none when the format names none). Needs
    // the context locked; a framebuffer object is made again at once (black), and so is a
    // window surface.
    void setDepthBufferEnabled(bool flag);
    bool depthBufferEnabled() const { return depthWanted_; }
    PixelFormat *pixelFormat() const { return format_.get(); }
    // Reads the presented picture as RGBA8, top row first, with its size. Locks the context,
    // so the size and the pixels belong together. From a framebuffer object: what the last
    // present left in it (what a hold that drew without presenting left, if such a hold came
    // after it), black before the first present. A window surface is read when its swaps
    // preserve the back buffer (what the last swap presented); otherwise false.
    bool readFront(std::vector<unsigned char> &rgba, int &width, int &height);
    // The same into the caller's rows (`stride` bytes apart, at least width * 4), when the
    // drawable is width x height pixels; false, with nothing written, otherwise.
    bool readFrontInto(unsigned char *rgba, size_t stride, int width, int height);
    // The framebuffer object that the context draws to and presents from; 0 when the drawable
    // is a window surface or has no size. Back and front are the same object.
    GLuint framebuffer() const { return drawable_->framebuffer(); }
    GLuint backFramebuffer() const { return framebuffer(); }
    GLuint frontFramebuffer() const { return framebuffer(); }
    // The drawable's window surface, or EGL_NO_SURFACE.
    EGLSurface windowSurface() const { return drawable_->surface(); }
    // Whether the context has no EGL config of its own (see create).
    bool configless() const { return configless_; }
    EGLDisplay eglDisplay() const { return dpy_; }

    EGLContext eglContext() const { return ctx_; }

private:
    OpenGLContext() = default;
    void releaseCurrent();
    // As on a window system, a context's viewport starts as its first drawable's size.
    void setFirstViewport(int w, int h);
    // After anything that may change the drawable or its size: the size readers see.
    void noteSize();

    EGLDisplay dpy_ = EGL_NO_DISPLAY;
    EGLContext ctx_ = EGL_NO_CONTEXT;
    Ref<PixelFormat> format_;
    View *view_ = nullptr;
    bool configless_ = false;

    LockTurns turns_; // outermost holds, in order
    std::recursive_mutex mutex_;
    std::atomic<std::thread::id> owner_{};
    int depth_ = 0;
    int checkedDepth_ = 0;   // holds that the lock-order checker saw
    int glDepth_ = 0;        // holds that took the GL lock
    int glCheckedDepth_ = 0; // of them, those the lock-order checker saw

    int swapInterval_ = 1;
    std::atomic<uint64_t> presents_{0};
    Ref<Drawable> drawable_; // replaced with the lock held; read with it held
    std::atomic<int> width_{0}, height_{0};
    bool depthWanted_ = false;
    bool viewportSet_ = false;
    EGLSurface surface_ = EGL_NO_SURFACE; // the surface bound last
    unsigned surfaceSerial_ = 0;          // the drawable's surface serial when it was bound
    bool rebind_ = false;                 // a new drawable, or its storage made again
};

// RAII hold of a context lock that also makes the context current.
class ContextLock {
public:
    explicit ContextLock(OpenGLContext *c) : c_(c) {
        ok_ = c_ && c_->lock() == 0;
        if (ok_) c_->makeCurrentContext();
    }
    ~ContextLock() {
        if (ok_) c_->unlock();
    }
    bool ok() const { return ok_; }
    ContextLock(const ContextLock &) = delete;
    ContextLock &operator=(const ContextLock &) = delete;

private:
    OpenGLContext *c_;
    bool ok_ = false;
};

// Read-backs' shortcuts (on by default; off for comparisons, as kit read before them): GL gives
// rows top row first (GL_MESA_pack_invert) instead of the CPU flipping them after the read, and a
// view alone is read straight into the caller's image (View::readPresentedInto) instead of into
// a buffer of its own and then copied over black. Any thread; the next read follows it.
void setReadBackShortcuts(bool allowed);
bool readBackShortcuts();
// Whether reads ask GL for rows top row first: the shortcuts are on and the driver has
// GL_MESA_pack_invert (asked the first time, with a context current on the calling thread).
bool readsRowsTopDown();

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
