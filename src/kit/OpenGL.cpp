#include "OpenGL.h"

#include "Backend.h"
#include "Log.h"
#include "NamedLock.h"
#include "PixelRows.h"
#include "RunLoop.h"
#include "View.h"

#include <cstring>
#include <vector>

namespace kit {

namespace {

EGLint configAttrib(EGLDisplay dpy, EGLConfig cfg, EGLint attribute) {
    EGLint v = 0;
    eglGetConfigAttrib(dpy, cfg, attribute, &v);
    return v;
}

// The config of `want` (an attribute list whose depth and stencil sizes are to be 0) that has
// the colour, alpha, visual and surface types of `like`, with no depth or stencil buffer.
EGLConfig colourOnlyTwin(EGLDisplay dpy, std::vector<EGLint> want, EGLConfig like) {
    for (size_t i = 0; i + 1 < want.size(); i += 2)
        if (want[i] == EGL_DEPTH_SIZE) want[i + 1] = 0;
    want.insert(want.end() - 1, {EGL_STENCIL_SIZE, 0});
    EGLint n = 0;
    if (!eglChooseConfig(dpy, want.data(), nullptr, 0, &n) || n < 1) return nullptr;
    std::vector<EGLConfig> configs(static_cast<size_t>(n));
    if (!eglChooseConfig(dpy, want.data(), configs.data(), n, &n)) return nullptr;
    const EGLint same[] = {EGL_RED_SIZE, EGL_GREEN_SIZE, EGL_BLUE_SIZE, EGL_ALPHA_SIZE, EGL_NATIVE_VISUAL_ID};
    const EGLint surfaces = configAttrib(dpy, like, EGL_SURFACE_TYPE);
    for (int i = 0; i < n; ++i) {
        EGLConfig c = configs[static_cast<size_t>(i)];
        bool match = configAttrib(dpy, c, EGL_DEPTH_SIZE) == 0 && configAttrib(dpy, c, EGL_STENCIL_SIZE) == 0 &&
                     (configAttrib(dpy, c, EGL_SURFACE_TYPE) & surfaces) == surfaces;
        for (EGLint a : same) match = match && configAttrib(dpy, c, a) == configAttrib(dpy, like, a);
        if (match) return c;
    }
    return nullptr;
}

bool hasExtension(EGLDisplay dpy, const char *name) {
    const char *exts = eglQueryString(dpy, EGL_EXTENSIONS);
    if (!exts) return false;
    const size_t len = std::strlen(name);
    for (const char *p = exts; (p = std::strstr(p, name)) != nullptr; p += len)
        if ((p == exts || p[-1] == ' ') && (p[len] == ' ' || p[len] == '\0')) return true;
    return false;
}

// The depth renderbuffer format for a depth size in bits.
GLenum depthFormat(int bits) {
    if (bits <= 16) return GL_DEPTH_COMPONENT16;
    if (bits <= 24) return GL_DEPTH_COMPONENT24;
    return GL_DEPTH_COMPONENT32;
}

} // namespace

Ref<PixelFormat> PixelFormat::create(const uint32_t *attrs) {
    Backend *b = backend();
    if (!b || !attrs) return nullptr;
    int color = 0, alpha = 0, depth = 0;
    bool doubleBuffer = false, accelerated = false, window = false;
    for (const uint32_t *a = attrs; *a; ++a) {
        switch (*a) {
        case PFADoubleBuffer: doubleBuffer = true; break;
        case PFAAccelerated: accelerated = true; break;
        case PFANoRecovery: break; // EGL never falls back on its own
        case PFAWindow: window = true; break;
        case PFAColorSize: if (!*++a) return nullptr; color = static_cast<int>(*a); break;
        case PFAAlphaSize: if (!*++a) return nullptr; alpha = static_cast<int>(*a); break;
        case PFADepthSize: if (!*++a) return nullptr; depth = static_cast<int>(*a); break;
        default: return nullptr;
        }
    }
    int perChannel = color > 0 ? (color + 2) / 3 : 0;
    std::vector<EGLint> want = {
        EGL_RENDERABLE_TYPE, EGL_OPENGL_BIT,
        EGL_RED_SIZE, perChannel, EGL_GREEN_SIZE, perChannel, EGL_BLUE_SIZE, perChannel,
        EGL_ALPHA_SIZE, alpha, EGL_DEPTH_SIZE, depth,
    };
    if (accelerated) { want.push_back(EGL_CONFIG_CAVEAT); want.push_back(EGL_NONE); }
    EGLint surfaceBit = window ? b->windowSurfaceBit() : 0;
    want.push_back(EGL_SURFACE_TYPE);
    want.push_back(surfaceBit ? surfaceBit : EGL_DONT_CARE);
    want.push_back(EGL_NONE);

    EGLConfig cfg = nullptr;
    EGLint n = 0;
    if (!eglChooseConfig(b->eglDisplay(), want.data(), &cfg, 1, &n) || n < 1) return nullptr;
    auto pf = Ref<PixelFormat>::adopt(new PixelFormat);
    pf->config_ = cfg;
    EGLConfig twin = depth > 0 ? colourOnlyTwin(b->eglDisplay(), want, cfg) : nullptr;
    pf->colourOnly_ = twin ? twin : cfg;
    pf->doubleBuffer_ = doubleBuffer;
    pf->depth_ = depth;
    return pf;
}

Ref<OpenGLContext> OpenGLContext::create(PixelFormat *format) {
    Backend *b = backend();
    if (!b || !format) return nullptr;
    EGLDisplay dpy = b->eglDisplay();
    std::vector<EGLint> attribs = {EGL_CONTEXT_OPENGL_PROFILE_MASK,
                                   EGL_CONTEXT_OPENGL_COMPATIBILITY_PROFILE_BIT};
    // Releasing a context from a thread would otherwise flush it, once per push.
    if (hasExtension(dpy, "EGL_KHR_context_flush_control")) {
        attribs.push_back(EGL_CONTEXT_RELEASE_BEHAVIOR_KHR);
        attribs.push_back(EGL_CONTEXT_RELEASE_BEHAVIOR_NONE_KHR);
    }
    attribs.push_back(EGL_NONE);
    // Without a config of its own the context can draw to a window surface with a depth
    // buffer or without one, whichever its drawable needs.
    const bool configless = hasExtension(dpy, "EGL_KHR_no_config_context");
    const EGLConfig cfg = configless ? EGL_NO_CONFIG_KHR : format->drawableConfig(false);
    EGLContext ctx = eglCreateContext(dpy, cfg, EGL_NO_CONTEXT, attribs.data());
    if (ctx == EGL_NO_CONTEXT && attribs.size() > 3) {
        attribs.erase(attribs.end() - 3, attribs.end() - 1);
        ctx = eglCreateContext(dpy, cfg, EGL_NO_CONTEXT, attribs.data());
    }
    if (ctx == EGL_NO_CONTEXT) return nullptr;
    auto c = Ref<OpenGLContext>::adopt(new OpenGLContext);
    c->dpy_ = dpy;
    c->ctx_ = ctx;
    c->format_ = Ref<PixelFormat>(format);
    c->configless_ = configless;
    return c;
}

OpenGLContext::~OpenGLContext() {
    if (ctx_ != EGL_NO_CONTEXT) {
        // Framebuffer objects go with the context.
        eglDestroyContext(dpy_, ctx_);
    }
}

void LockTurns::enter(bool urgent) {
    std::unique_lock<std::mutex> lk(m_);
    if (urgent) {
        ++urgent_;
        updateBusy();
        cv_.wait(lk, [&] { return !held_; });
        --urgent_;
    } else {
        const uint64_t mine = taken_++;
        updateBusy();
        cv_.wait(lk, [&] { return !held_ && urgent_ == 0 && served_ == mine; });
        ++served_;
    }
    held_ = true;
    updateBusy();
}

void LockTurns::leave() {
    {
        std::lock_guard<std::mutex> g(m_);
        held_ = false;
        updateBusy();
    }
    cv_.notify_all();
}

int OpenGLContext::lock() {
    const bool checked = lockorder::enabled();
    if (checked) lockorder::willAcquire(lockorder::kContextLockName, this);
    // A thread that holds the lock already takes it again at once; others wait their turn, the
    // main thread before the rest.
    if (!isLockedByCurrentThread()) turns_.enter(isMainThread());
    mutex_.lock();
    if (depth_ == 0) checkedDepth_ = 0;
    if (checked) ++checkedDepth_;
    owner_.store(std::this_thread::get_id(), std::memory_order_relaxed);
    ++depth_;
    logLockTaken();
    return 0;
}

int OpenGLContext::unlock() {
    if (!isLockedByCurrentThread()) return -1;
    const bool checked = checkedDepth_ > 0;
    if (checked) --checkedDepth_;
    const bool outermost = --depth_ == 0;
    if (outermost) {
        releaseCurrent();
        owner_.store(std::thread::id(), std::memory_order_relaxed);
    }
    mutex_.unlock();
    if (outermost) turns_.leave();
    if (checked) lockorder::released(this);
    logLockReleased(); // the thread's last lock delivers its waiting log lines
    return 0;
}

bool OpenGLContext::isLockedByCurrentThread() const {
    return owner_.load(std::memory_order_relaxed) == std::this_thread::get_id() && depth_ > 0;
}

void OpenGLContext::releaseCurrent() {
    if (eglGetCurrentContext() == ctx_) eglMakeCurrent(dpy_, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
}

void OpenGLContext::makeCurrentContext() {
    EGLSurface surf = windowSurface_;
    if (view_ && backend()) surf = backend()->glViewSurface(view_);
    if (eglGetCurrentContext() != ctx_ || surf != surface_ ||
        eglGetCurrentSurface(EGL_DRAW) != surf) {
        if (surf != EGL_NO_SURFACE && fbo_) {
            // A window surface replaces the framebuffer object the context drew into before;
            // the drawable keeps its size. The object goes first, so that the surface's buffers
            // can take its memory (the process does not keep both).
            if (eglGetCurrentContext() == ctx_ || eglMakeCurrent(dpy_, EGL_NO_SURFACE, EGL_NO_SURFACE, ctx_)) {
                const int w = width_, h = height_;
                deleteDrawable();
                width_ = w;
                height_ = h;
            }
        }
        if (!eglMakeCurrent(dpy_, surf, surf, ctx_)) {
            log(LogLevel::Error, "kit: eglMakeCurrent failed (0x%x)", eglGetError());
            return;
        }
        const bool newSurface = surf != surface_;
        surface_ = surf;
        if (surf != EGL_NO_SURFACE && newSurface) {
            // A context made without a config took its draw buffer from the first drawable
            // it was bound to (none: the front); a double-buffered surface is drawn at the back.
            glBindFramebuffer(GL_FRAMEBUFFER, 0);
            EGLint rendered = EGL_BACK_BUFFER;
            eglQuerySurface(dpy_, surf, EGL_RENDER_BUFFER, &rendered);
            const GLenum buffer = rendered == EGL_SINGLE_BUFFER ? GL_FRONT : GL_BACK;
            glDrawBuffer(buffer);
            glReadBuffer(buffer);
            // The swap interval belongs to the surface: a new one gets the context's.
            eglSwapInterval(dpy_, swapInterval_);
        }
        if (surf != EGL_NO_SURFACE) {
            if (!viewportSet_) {
                EGLint w = 0, h = 0;
                eglQuerySurface(dpy_, surf, EGL_WIDTH, &w);
                eglQuerySurface(dpy_, surf, EGL_HEIGHT, &h);
                // Wayland's EGL knows a window surface's size only once it has drawn into it.
                if (w < 1 || h < 1) {
                    w = width_;
                    h = height_;
                }
                glViewport(0, 0, w, h);
                viewportSet_ = true;
            }
        }
    }
    // Draws go to the window surface's back buffer, or to the framebuffer object.
    glBindFramebuffer(GL_FRAMEBUFFER, surf == EGL_NO_SURFACE ? fbo_ : 0);
}

void OpenGLContext::deleteDrawable() {
    if (fbo_) glDeleteFramebuffers(1, &fbo_);
    if (color_) glDeleteRenderbuffers(1, &color_);
    if (depthRb_) glDeleteRenderbuffers(1, &depthRb_);
    fbo_ = color_ = depthRb_ = 0;
    width_ = height_ = 0;
}

void OpenGLContext::makeFramebuffer(int w, int h) {
    glGenFramebuffers(1, &fbo_);
    glGenRenderbuffers(1, &color_);
    glBindRenderbuffer(GL_RENDERBUFFER, color_);
    glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, w, h);
    glBindFramebuffer(GL_FRAMEBUFFER, fbo_);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, color_);
    const int depthBits = format_ ? format_->depthBits() : 0;
    if (depthWanted_ && depthBits > 0) {
        glGenRenderbuffers(1, &depthRb_);
        glBindRenderbuffer(GL_RENDERBUFFER, depthRb_);
        glRenderbufferStorage(GL_RENDERBUFFER, depthFormat(depthBits), w, h);
        glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, depthRb_);
    }
    glBindRenderbuffer(GL_RENDERBUFFER, 0);
    // A new drawable starts black, like a freshly mapped window.
    GLfloat clear[4];
    glGetFloatv(GL_COLOR_CLEAR_VALUE, clear);
    GLboolean scissor = glIsEnabled(GL_SCISSOR_TEST);
    glDisable(GL_SCISSOR_TEST);
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT | (depthRb_ ? GL_DEPTH_BUFFER_BIT : 0));
    // Done now: llvmpipe holds a clear it has not run yet, and the buffer with it, past the
    // buffer's deletion when the context is bound to another drawable before it runs (as when
    // a view resized before it entered a window takes its window surface).
    glFlush();
    glClearColor(clear[0], clear[1], clear[2], clear[3]);
    if (scissor) glEnable(GL_SCISSOR_TEST);
    fresh_ = true;
}

void OpenGLContext::resizeDrawable(int w, int h) {
    if (surface_ != EGL_NO_SURFACE || windowSurface_ != EGL_NO_SURFACE ||
        (backend() && view_ && backend()->glViewSurface(view_) != EGL_NO_SURFACE)) {
        // A window surface follows its X window; one that kit was given is told to follow.
        if (windowSurface_ != EGL_NO_SURFACE && surfaceResized_ && (w != width_ || h != height_) && w > 0 && h > 0)
            surfaceResized_(w, h);
        width_ = w;
        height_ = h;
        return;
    }
    if (w == width_ && h == height_ && (fbo_ || w < 1 || h < 1)) return;
    deleteDrawable();
    GLint maxSize = 0;
    glGetIntegerv(GL_MAX_RENDERBUFFER_SIZE, &maxSize);
    if (w < 1 || h < 1 || w > maxSize || h > maxSize) {
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        return;
    }
    makeFramebuffer(w, h);
    if (glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE) {
        deleteDrawable();
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        return;
    }
    width_ = w;
    height_ = h;
    if (!viewportSet_) {
        // As on a window system, a context's viewport starts as its first drawable's size.
        glViewport(0, 0, w, h);
        viewportSet_ = true;
    }
}

void OpenGLContext::setDepthBufferEnabled(bool flag) {
    if (flag == depthWanted_ || !isLockedByCurrentThread()) return;
    depthWanted_ = flag;
    // A view's window surface is made again by its backend when the context is made current.
    makeCurrentContext();
    if (!fbo_) return;
    const int w = width_, h = height_;
    deleteDrawable();
    resizeDrawable(w, h);
}

void OpenGLContext::setWindowSurface(EGLSurface surface, std::function<void(int, int)> resized) {
    if (!isLockedByCurrentThread()) return;
    surfaceResized_ = std::move(resized);
    if (surface == windowSurface_) return;
    windowSurface_ = surface;
    makeCurrentContext(); // binds the new surface, or none
    if (surface == EGL_NO_SURFACE && !fbo_) {
        const int w = width_, h = height_;
        width_ = height_ = 0;
        resizeDrawable(w, h);
    }
}

void OpenGLContext::flushBuffer() {
    if (!isLockedByCurrentThread() || eglGetCurrentContext() != ctx_) return;
    if (surface_ != EGL_NO_SURFACE) {
        if (Backend *b = backend()) b->swapBuffers(view_, dpy_, surface_, swapInterval_);
        else eglSwapBuffers(dpy_, surface_);
        presents_.fetch_add(1, std::memory_order_acq_rel);
        return;
    }
    glFlush();
    if (!fbo_) return;
    // The one colour buffer now holds the presented picture.
    fresh_ = false;
    presents_.fetch_add(1, std::memory_order_acq_rel);
}

void OpenGLContext::setParameter(ContextParameter p, int value) {
    if (p != CPSwapInterval) return;
    swapInterval_ = value;
    if (surface_ != EGL_NO_SURFACE && isLockedByCurrentThread()) eglSwapInterval(dpy_, value);
}

bool OpenGLContext::readFront(std::vector<unsigned char> &rgba, int &width, int &height) {
    ContextLock lk(this);
    if (!lk.ok() || width_ < 1 || height_ < 1) return false;
    const GLuint source = fbo_;
    const size_t stride = static_cast<size_t>(width_) * 4;
    if (!source) {
        // A window surface: readable when its swaps keep the back buffer, which then holds
        // what the last swap presented (the lock keeps a frame under way out).
        EGLint behaviour = 0, w = 0, h = 0;
        if (surface_ == EGL_NO_SURFACE || eglGetCurrentSurface(EGL_READ) != surface_ ||
            !eglQuerySurface(dpy_, surface_, EGL_SWAP_BEHAVIOR, &behaviour) || behaviour != EGL_BUFFER_PRESERVED ||
            !eglQuerySurface(dpy_, surface_, EGL_WIDTH, &w) || !eglQuerySurface(dpy_, surface_, EGL_HEIGHT, &h) ||
            w != width_ || h != height_)
            return false;
    } else if (fresh_) {
        // Nothing presented yet: what a new window shows, whatever was drawn since.
        width = width_;
        height = height_;
        rgba.resize(stride * height_);
        for (size_t i = 0; i < rgba.size(); i += 4) {
            rgba[i] = rgba[i + 1] = rgba[i + 2] = 0;
            rgba[i + 3] = 255;
        }
        return true;
    }
    width = width_;
    height = height_;
    rgba.resize(stride * height_);
    GLint prevRead = 0, prevPack = 0, prevRow = 0, prevBuffer = 0;
    glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &prevRead);
    glGetIntegerv(GL_PACK_ALIGNMENT, &prevPack);
    glGetIntegerv(GL_PACK_ROW_LENGTH, &prevRow);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, source);
    if (!source) {
        glGetIntegerv(GL_READ_BUFFER, &prevBuffer);
        glReadBuffer(GL_BACK);
    }
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glPixelStorei(GL_PACK_ROW_LENGTH, 0);
    glReadPixels(0, 0, width_, height_, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
    if (!source) glReadBuffer(static_cast<GLenum>(prevBuffer));
    glBindFramebuffer(GL_READ_FRAMEBUFFER, static_cast<GLuint>(prevRead));
    glPixelStorei(GL_PACK_ALIGNMENT, prevPack);
    glPixelStorei(GL_PACK_ROW_LENGTH, prevRow);
    flipRowsInPlace(rgba.data(), stride, height_);
    return true;
}

SavedCurrentContext::SavedCurrentContext()
    : display_(eglGetCurrentDisplay()), context_(eglGetCurrentContext()), draw_(eglGetCurrentSurface(EGL_DRAW)),
      read_(eglGetCurrentSurface(EGL_READ)) {}

SavedCurrentContext::~SavedCurrentContext() {
    if (context_ != EGL_NO_CONTEXT && context_ != eglGetCurrentContext())
        eglMakeCurrent(display_, draw_, read_, context_);
}

} // namespace kit
