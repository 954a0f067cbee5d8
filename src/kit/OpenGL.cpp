#include "OpenGL.h"

#include "Backend.h"
#include "Log.h"
#include "NamedLock.h"
#include "View.h"

#include <cstring>
#include <vector>

namespace kit {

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
    const char *exts = eglQueryString(dpy, EGL_EXTENSIONS);
    if (exts && std::strstr(exts, "EGL_KHR_context_flush_control")) {
        attribs.push_back(EGL_CONTEXT_RELEASE_BEHAVIOR_KHR);
        attribs.push_back(EGL_CONTEXT_RELEASE_BEHAVIOR_NONE_KHR);
    }
    attribs.push_back(EGL_NONE);
    EGLContext ctx = eglCreateContext(dpy, format->config(), EGL_NO_CONTEXT, attribs.data());
    if (ctx == EGL_NO_CONTEXT) {
        attribs.erase(attribs.end() - 3, attribs.end() - 1);
        ctx = eglCreateContext(dpy, format->config(), EGL_NO_CONTEXT, attribs.data());
    }
    if (ctx == EGL_NO_CONTEXT) return nullptr;
    auto c = Ref<OpenGLContext>::adopt(new OpenGLContext);
    c->dpy_ = dpy;
    c->ctx_ = ctx;
    c->format_ = Ref<PixelFormat>(format);
    return c;
}

OpenGLContext::~OpenGLContext() {
    if (ctx_ != EGL_NO_CONTEXT) {
        // Framebuffer objects go with the context.
        eglDestroyContext(dpy_, ctx_);
    }
}

int OpenGLContext::lock() {
    const bool checked = lockorder::enabled();
    if (checked) lockorder::willAcquire(lockorder::kContextLockName, this);
    mutex_.lock();
    if (depth_ == 0) checkedDepth_ = 0;
    if (checked) ++checkedDepth_;
    owner_.store(std::this_thread::get_id(), std::memory_order_relaxed);
    ++depth_;
    return 0;
}

int OpenGLContext::unlock() {
    if (!isLockedByCurrentThread()) return -1;
    const bool checked = checkedDepth_ > 0;
    if (checked) --checkedDepth_;
    if (--depth_ == 0) {
        releaseCurrent();
        owner_.store(std::thread::id(), std::memory_order_relaxed);
    }
    mutex_.unlock();
    if (checked) lockorder::released(this);
    return 0;
}

bool OpenGLContext::isLockedByCurrentThread() const {
    return owner_.load(std::memory_order_relaxed) == std::this_thread::get_id() && depth_ > 0;
}

void OpenGLContext::releaseCurrent() {
    if (eglGetCurrentContext() == ctx_) eglMakeCurrent(dpy_, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
}

void OpenGLContext::makeCurrentContext() {
    EGLSurface surf = EGL_NO_SURFACE;
    if (view_ && backend()) surf = backend()->glViewSurface(view_);
    if (eglGetCurrentContext() != ctx_ || surf != surface_ ||
        eglGetCurrentSurface(EGL_DRAW) != surf) {
        if (!eglMakeCurrent(dpy_, surf, surf, ctx_)) {
            log("kit: eglMakeCurrent failed (0x%x)", eglGetError());
            return;
        }
        const bool newSurface = surf != surface_;
        surface_ = surf;
        if (surf != EGL_NO_SURFACE) {
            if (fbo_[0]) {
                // The window surface replaces the framebuffer objects the view drew into
                // before it entered a window; the drawable keeps its size.
                const int w = width_, h = height_;
                deleteDrawable();
                width_ = w;
                height_ = h;
            }
            // The swap interval belongs to the surface: a new one gets the context's.
            if (newSurface) eglSwapInterval(dpy_, swapInterval_);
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
    // Draws go to the window surface's back buffer, or to the back framebuffer object.
    glBindFramebuffer(GL_FRAMEBUFFER, surf == EGL_NO_SURFACE ? fbo_[back_] : 0);
}

void OpenGLContext::deleteDrawable() {
    if (fbo_[0]) {
        glDeleteFramebuffers(2, fbo_);
        glDeleteRenderbuffers(2, color_);
        glDeleteRenderbuffers(2, depthRb_);
    }
    fbo_[0] = fbo_[1] = color_[0] = color_[1] = depthRb_[0] = depthRb_[1] = 0;
    width_ = height_ = 0;
}

void OpenGLContext::resizeDrawable(int w, int h) {
    if (surface_ != EGL_NO_SURFACE || (backend() && view_ && backend()->glViewSurface(view_) != EGL_NO_SURFACE)) {
        width_ = w;
        height_ = h;
        return; // a window surface follows its X window
    }
    if (w == width_ && h == height_ && (fbo_[0] || w < 1 || h < 1)) return;
    deleteDrawable();
    GLint maxSize = 0;
    glGetIntegerv(GL_MAX_RENDERBUFFER_SIZE, &maxSize);
    if (w < 1 || h < 1 || w > maxSize || h > maxSize) {
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        return;
    }
    glGenFramebuffers(2, fbo_);
    glGenRenderbuffers(2, color_);
    glGenRenderbuffers(2, depthRb_);
    for (int i = 0; i < 2; ++i) {
        glBindRenderbuffer(GL_RENDERBUFFER, color_[i]);
        glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, w, h);
        glBindRenderbuffer(GL_RENDERBUFFER, depthRb_[i]);
        glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH_COMPONENT24, w, h);
        glBindFramebuffer(GL_FRAMEBUFFER, fbo_[i]);
        glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, color_[i]);
        glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, depthRb_[i]);
        // A new drawable starts black, like a freshly mapped window.
        glClearColor(0, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    }
    glBindRenderbuffer(GL_RENDERBUFFER, 0);
    if (glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE) {
        deleteDrawable();
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        return;
    }
    width_ = w;
    height_ = h;
    back_ = 0;
    glBindFramebuffer(GL_FRAMEBUFFER, fbo_[back_]);
    if (!viewportSet_) {
        // As on a window system, a context's viewport starts as its first drawable's size.
        glViewport(0, 0, w, h);
        viewportSet_ = true;
    }
}

void OpenGLContext::flushBuffer() {
    if (!isLockedByCurrentThread() || eglGetCurrentContext() != ctx_) return;
    if (surface_ != EGL_NO_SURFACE) {
        if (Backend *b = backend()) b->swapBuffers(view_, dpy_, surface_, swapInterval_);
        else eglSwapBuffers(dpy_, surface_);
        return;
    }
    if (!fbo_[0]) {
        glFlush();
        return;
    }
    glFlush();
    back_ = 1 - back_;
    glBindFramebuffer(GL_FRAMEBUFFER, fbo_[back_]);
}

void OpenGLContext::setParameter(ContextParameter p, int value) {
    if (p != CPSwapInterval) return;
    swapInterval_ = value;
    if (surface_ != EGL_NO_SURFACE && isLockedByCurrentThread()) eglSwapInterval(dpy_, value);
}

bool OpenGLContext::readFront(std::vector<unsigned char> &rgba, int &width, int &height) {
    ContextLock lk(this);
    if (!lk.ok() || width_ < 1 || height_ < 1) return false;
    const GLuint source = fbo_[1 - back_];
    if (!source) {
        // A window surface: readable when its swaps keep the back buffer, which then holds
        // what the last swap presented (the lock keeps a frame under way out).
        EGLint behaviour = 0, w = 0, h = 0;
        if (surface_ == EGL_NO_SURFACE || eglGetCurrentSurface(EGL_READ) != surface_ ||
            !eglQuerySurface(dpy_, surface_, EGL_SWAP_BEHAVIOR, &behaviour) || behaviour != EGL_BUFFER_PRESERVED ||
            !eglQuerySurface(dpy_, surface_, EGL_WIDTH, &w) || !eglQuerySurface(dpy_, surface_, EGL_HEIGHT, &h) ||
            w != width_ || h != height_)
            return false;
    }
    width = width_;
    height = height_;
    const size_t stride = static_cast<size_t>(width_) * 4;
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
    // GL rows are bottom-up; callers get the top row first. Flipped in place, a row pair at a
    // time, so that no second picture-sized buffer is needed.
    std::vector<unsigned char> line(stride);
    for (int y = 0, z = height_ - 1; y < z; ++y, --z) {
        unsigned char *top = rgba.data() + static_cast<size_t>(y) * stride;
        unsigned char *bottom = rgba.data() + static_cast<size_t>(z) * stride;
        std::memcpy(line.data(), top, stride);
        std::memcpy(top, bottom, stride);
        std::memcpy(bottom, line.data(), stride);
    }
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
