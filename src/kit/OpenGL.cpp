// SPDX-License-Identifier: MIT
#include "OpenGL.h"

#include "Backend.h"
#include "HostCurrent.h"
#include "Log.h"
#include "NamedLock.h"
#include "PixelRows.h"
#include "RunLoop.h"
#include "View.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>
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
std::atomic<bool> g_readBackShortcuts{true};

} // namespace

namespace gllock {
namespace {

std::atomic<int> g_state{-1};
constinit const NamedLock kGLLock{lockorder::kGLLockName};

// Outcome of take(): not taken, taken, taken and seen by the lock-order checker.
enum Take { NotTaken = 0, Taken = 1, TakenChecked = 2 };

// The lock is granted in turns, as a context's lock is (LockTurns): in the order asked, the
// main thread before the rest, so that threads pushing in a loop into other views cannot keep
// the main thread out of its own views' contexts. A thread that holds it takes it again at once.
LockTurns &turns() {
    static auto *t = new LockTurns;
    return *t;
}
thread_local int t_held = 0;

Take take() {
    if (g_state.load(std::memory_order_acquire) != 1) return NotTaken;
    std::recursive_mutex &m = kGLLock.mutex();
    const bool checked = lockorder::enabled();
    if (checked) lockorder::willAcquire(lockorder::kGLLockName, &m);
    if (t_held++ == 0) turns().enter(isMainThread());
    m.lock();
    return checked ? TakenChecked : Taken;
}

void give(bool checked) {
    std::recursive_mutex &m = kGLLock.mutex();
    m.unlock();
    if (--t_held == 0) turns().leave();
    if (checked) lockorder::released(&m);
}

// "Mesa 22.3.6" in a GL_VERSION string: the major and minor numbers; false without them.
bool mesaVersion(const char *version, int &major, int &minor) {
    const char *p = version ? std::strstr(version, "Mesa ") : nullptr;
    if (!p) return false;
    char *end = nullptr;
    major = static_cast<int>(std::strtol(p + 5, &end, 10));
    if (end == p + 5 || *end != '.') return false;
    const char *q = end + 1;
    minor = static_cast<int>(std::strtol(q, &end, 10));
    return end != q;
}

// Decides from the first context, made current on this thread without a surface for the
// query; the thread gets back whatever context it had.
void decide(EGLDisplay dpy, EGLContext ctx) {
    static std::mutex *m = new std::mutex;
    std::lock_guard<std::mutex> g(*m);
    if (g_state.load(std::memory_order_relaxed) >= 0) return;
    const char *env = std::getenv("KESTAL_GL_LOCK");
    if (env && (std::strcmp(env, "0") == 0 || std::strcmp(env, "1") == 0)) {
        g_state.store(env[0] == '1' ? 1 : 0, std::memory_order_release);
        log(LogLevel::Debug, "kit: GL lock %s (KESTAL_GL_LOCK)", env[0] == '1' ? "on" : "off");
        return;
    }
    std::string renderer, version;
    {
        SavedCurrentContext keep;
        if (eglMakeCurrent(dpy, EGL_NO_SURFACE, EGL_NO_SURFACE, ctx)) {
            const auto *r = reinterpret_cast<const char *>(glGetString(GL_RENDERER));
            const auto *v = reinterpret_cast<const char *>(glGetString(GL_VERSION));
            renderer = r ? r : "";
            version = v ? v : "";
            eglMakeCurrent(dpy, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
        }
    }
    // A driver that cannot be asked is taken for one that needs the lock.
    const bool on = renderer.empty() || neededFor(renderer.c_str(), version.c_str());
    g_state.store(on ? 1 : 0, std::memory_order_release);
    log(LogLevel::Debug, "kit: GL lock %s (\"%s\", \"%s\")", on ? "on" : "off", renderer.c_str(), version.c_str());
}

} // namespace

int state() { return g_state.load(std::memory_order_acquire); }

bool neededFor(const char *renderer, const char *version) {
    if (!renderer || std::strncmp(renderer, "llvmpipe", 8) != 0) return false;
    int major = 0, minor = 0;
    // llvmpipe of a Mesa whose version cannot be read is taken for an old one.
    if (!mesaVersion(version, major, minor)) return true;
    return major < 25;
}

} // namespace gllock

GLLock::GLLock() {
    const gllock::Take t = gllock::take();
    held_ = t != gllock::NotTaken;
    checked_ = t == gllock::TakenChecked;
    if (held_) logLockTaken();
}

GLLock::~GLLock() {
    if (!held_) return;
    gllock::give(checked_);
    logLockReleased();
}

bool readsRowsTopDown() {
    // Mesa offers GL_MESA_pack_invert in every desktop context; the answer is the driver's.
    if (!readBackShortcuts()) return false;
    static const bool has = epoxy_has_gl_extension("GL_MESA_pack_invert");
    return has;
}

void setReadBackShortcuts(bool allowed) { g_readBackShortcuts.store(allowed); }

bool readBackShortcuts() { return g_readBackShortcuts.load(std::memory_order_relaxed); }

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
        // clang-format off
        case PFAColorSize: if (!*++a) return nullptr; color = static_cast<int>(*a); break;
        case PFAAlphaSize: if (!*++a) return nullptr; alpha = static_cast<int>(*a); break;
        case PFADepthSize: if (!*++a) return nullptr; depth = static_cast<int>(*a); break;
        // clang-format on
        default: return nullptr;
        }
    }
    int perChannel = color > 0 ? (color + 2) / 3 : 0;
    std::vector<EGLint> want = {
        EGL_RENDERABLE_TYPE, EGL_OPENGL_BIT, EGL_RED_SIZE,   perChannel, EGL_GREEN_SIZE, perChannel,
        EGL_BLUE_SIZE,       perChannel,     EGL_ALPHA_SIZE, alpha,      EGL_DEPTH_SIZE, depth,
    };
    if (accelerated) {
        want.push_back(EGL_CONFIG_CAVEAT);
        want.push_back(EGL_NONE);
    }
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
    std::vector<EGLint> attribs = {EGL_CONTEXT_OPENGL_PROFILE_MASK, EGL_CONTEXT_OPENGL_COMPATIBILITY_PROFILE_BIT};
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
    // The thread's bound API (a host's choice, kept for it by the C interface) decides the
    // kind of context EGL makes.
    bindOpenGLAPI();
    EGLContext ctx = EGL_NO_CONTEXT;
    {
        GLLock gl;
        ctx = eglCreateContext(dpy, cfg, EGL_NO_CONTEXT, attribs.data());
        if (ctx == EGL_NO_CONTEXT && attribs.size() > 3) {
            attribs.erase(attribs.end() - 3, attribs.end() - 1);
            ctx = eglCreateContext(dpy, cfg, EGL_NO_CONTEXT, attribs.data());
        }
    }
    if (ctx == EGL_NO_CONTEXT) return nullptr;
    if (gllock::state() < 0) gllock::decide(dpy, ctx);
    auto c = Ref<OpenGLContext>::adopt(new OpenGLContext);
    c->dpy_ = dpy;
    c->ctx_ = ctx;
    c->format_ = Ref<PixelFormat>(format);
    c->configless_ = configless;
    c->drawable_ = make<FramebufferDrawable>();
    return c;
}

OpenGLContext::~OpenGLContext() {
    if (ctx_ != EGL_NO_CONTEXT) {
        // Framebuffer objects go with the context.
        GLLock gl;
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


// The GL lock, where it is on, comes first: a thread waits for it holding no context lock.
int OpenGLContext::lock() {
    const gllock::Take gl = gllock::take();
    const bool checked = lockorder::enabled();
    if (checked) lockorder::willAcquire(lockorder::kContextLockName, this);
    // A thread that holds the lock already takes it again at once; others wait their turn, the
    // main thread before the rest.
    if (!isLockedByCurrentThread()) turns_.enter(isMainThread());
    mutex_.lock();
    if (depth_ == 0) checkedDepth_ = 0;
    if (checked) ++checkedDepth_;
    if (gl != gllock::NotTaken) ++glDepth_;
    if (gl == gllock::TakenChecked) ++glCheckedDepth_;
    owner_.store(std::this_thread::get_id(), std::memory_order_relaxed);
    ++depth_;
    logLockTaken();
    return 0;
}

int OpenGLContext::unlock() {
    if (!isLockedByCurrentThread()) return -1;
    const bool checked = checkedDepth_ > 0;
    if (checked) --checkedDepth_;
    const bool gl = glDepth_ > 0, glChecked = glCheckedDepth_ > 0;
    if (gl) --glDepth_;
    if (glChecked) --glCheckedDepth_;
    const bool outermost = --depth_ == 0;
    if (outermost) {
        releaseCurrent();
        owner_.store(std::thread::id(), std::memory_order_relaxed);
    }
    mutex_.unlock();
    if (outermost) turns_.leave();
    if (checked) lockorder::released(this);
    if (gl) gllock::give(glChecked);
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
    Drawable *d = drawable_.get();
    const EGLSurface surf = d->surface();
    const bool newSurface = rebind_ || surf != surface_ || d->surfaceSerial() != surfaceSerial_;
    if (newSurface || eglGetCurrentContext() != ctx_ || eglGetCurrentSurface(EGL_DRAW) != surf) {
        if (!eglMakeCurrent(dpy_, surf, surf, ctx_)) {
            log(LogLevel::Error, "kit: eglMakeCurrent failed (0x%x)", eglGetError());
            return;
        }
        surface_ = surf;
        surfaceSerial_ = d->surfaceSerial();
        rebind_ = false;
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
        if (surf != EGL_NO_SURFACE && !viewportSet_) {
            EGLint w = 0, h = 0;
            eglQuerySurface(dpy_, surf, EGL_WIDTH, &w);
            eglQuerySurface(dpy_, surf, EGL_HEIGHT, &h);
            // Wayland's EGL knows a window surface's size only once it has drawn into it.
            if (w < 1 || h < 1) {
                w = d->width();
                h = d->height();
            }
            setFirstViewport(w, h);
        }
    }
    // Draws go to the window surface's back buffer, or to the framebuffer object.
    glBindFramebuffer(GL_FRAMEBUFFER, surf == EGL_NO_SURFACE ? d->framebuffer() : 0);
}

void OpenGLContext::noteSize() {
    width_.store(drawable_->width(), std::memory_order_release);
    height_.store(drawable_->height(), std::memory_order_release);
}

void OpenGLContext::setFirstViewport(int w, int h) {
    if (viewportSet_ || w < 1 || h < 1) return;
    glViewport(0, 0, w, h);
    viewportSet_ = true;
}

void OpenGLContext::setDrawable(Ref<Drawable> next) {
    if (!isLockedByCurrentThread()) return;
    if (eglGetCurrentContext() != ctx_) makeCurrentContext();
    Ref<Drawable> before = drawable_;
    if (!next) {
        // Back to a framebuffer object of the context's own, of the drawable's size.
        const int w = before->width(), h = before->height();
        next = make<FramebufferDrawable>();
        next->takeOver(*this, *before);
        if (next->width() != w || next->height() != h || !next->framebuffer()) next->resize(*this, w, h);
    } else {
        if (next == before) return;
        next->takeOver(*this, *before);
    }
    // A framebuffer object goes before the window surface that replaces it is bound, so that
    // the surface's buffers can take its memory (the process does not keep both); a window
    // surface goes once it is no longer current (EGL frees it only then).
    const bool surfaceBefore = before->surface() != EGL_NO_SURFACE;
    if (!surfaceBefore) before->letGo(*this);
    drawable_ = std::move(next);
    rebind_ = true;
    makeCurrentContext();
    if (surfaceBefore) before->letGo(*this);
    noteSize();
    setFirstViewport(drawable_->width(), drawable_->height());
}

void OpenGLContext::resizeDrawable(int w, int h) {
    const Ref<Drawable> d = drawable_;
    d->resize(*this, w, h);
    // A drawable that could not follow may have given the context back its own.
    if (drawable_ != d) drawable_->resize(*this, w, h);
    noteSize();
    if (drawable_->surface() != surface_ || drawable_->surfaceSerial() != surfaceSerial_) rebind_ = true;
    if (isLockedByCurrentThread() && eglGetCurrentContext() == ctx_) {
        if (rebind_) makeCurrentContext();
        setFirstViewport(drawable_->width(), drawable_->height());
    }
}

void OpenGLContext::setDepthBufferEnabled(bool flag) {
    if (flag == depthWanted_ || !isLockedByCurrentThread()) return;
    depthWanted_ = flag;
    makeCurrentContext();
    // The drawable's storage is made again with depth or without; a window surface too.
    drawable_->depthChanged(*this);
    noteSize(); // a framebuffer object GL could not make again is none
    rebind_ = true;
    makeCurrentContext();
}

void OpenGLContext::flushBuffer() {
    if (!isLockedByCurrentThread() || eglGetCurrentContext() != ctx_) return;
    if (drawable_->present(*this)) presents_.fetch_add(1, std::memory_order_acq_rel);
}

void OpenGLContext::setParameter(ContextParameter p, int value) {
    if (p != CPSwapInterval) return;
    swapInterval_ = value;
    if (surface_ != EGL_NO_SURFACE && isLockedByCurrentThread()) eglSwapInterval(dpy_, value);
}

bool OpenGLContext::readFront(std::vector<unsigned char> &rgba, int &width, int &height) {
    ContextLock lk(this);
    const int w = drawable_->width(), h = drawable_->height();
    if (!lk.ok() || w < 1 || h < 1) return false;
    rgba.resize(static_cast<size_t>(w) * 4 * h);
    if (!readFrontInto(rgba.data(), static_cast<size_t>(w) * 4, w, h)) return false;
    width = w;
    height = h;
    return true;
}

bool OpenGLContext::readFrontInto(unsigned char *rgba, size_t stride, int width, int height) {
    ContextLock lk(this);
    const int dw = drawable_->width(), dh = drawable_->height();
    if (!lk.ok() || !rgba || dw < 1 || dh < 1 || width != dw || height != dh || stride < static_cast<size_t>(dw) * 4)
        return false;
    const GLuint source = drawable_->framebuffer();
    const size_t row = static_cast<size_t>(dw) * 4;
    if (!source) {
        // A window surface: readable when its swaps keep the back buffer, which then holds
        // what the last swap presented (the lock keeps a frame under way out).
        EGLint behaviour = 0, w = 0, h = 0;
        if (surface_ == EGL_NO_SURFACE || eglGetCurrentSurface(EGL_READ) != surface_ ||
            !eglQuerySurface(dpy_, surface_, EGL_SWAP_BEHAVIOR, &behaviour) || behaviour != EGL_BUFFER_PRESERVED ||
            !eglQuerySurface(dpy_, surface_, EGL_WIDTH, &w) || !eglQuerySurface(dpy_, surface_, EGL_HEIGHT, &h) ||
            w != dw || h != dh)
            return false;
    } else if (!drawable_->presentedSince()) {
        // Nothing presented yet: what a new window shows, whatever was drawn since.
        for (int y = 0; y < dh; ++y) {
            unsigned char *p = rgba + static_cast<size_t>(y) * stride;
            for (size_t i = 0; i < row; i += 4) {
                p[i] = p[i + 1] = p[i + 2] = 0;
                p[i + 3] = 255;
            }
        }
        return true;
    }
    GLint prevRead = 0, prevPack = 0, prevRow = 0, prevBuffer = 0;
    glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &prevRead);
    glGetIntegerv(GL_PACK_ALIGNMENT, &prevPack);
    glGetIntegerv(GL_PACK_ROW_LENGTH, &prevRow);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, source);
    if (!source) {
        glGetIntegerv(GL_READ_BUFFER, &prevBuffer);
        glReadBuffer(GL_BACK);
    }
    // Rows of the caller's stride where it is a whole number of pixels, else one at a time.
    const bool whole = stride % 4 == 0;
    glPixelStorei(GL_PACK_ALIGNMENT, whole ? 4 : 1);
    glPixelStorei(GL_PACK_ROW_LENGTH, whole ? static_cast<GLint>(stride / 4) : 0);
    // Top row first: GL turns the rows over as it reads where it can, else they are flipped here.
    const bool invert = readsRowsTopDown();
    if (invert) glPixelStorei(GL_PACK_INVERT_MESA, GL_TRUE);
    if (whole) {
        glReadPixels(0, 0, dw, dh, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
    } else {
        for (int y = 0; y < dh; ++y)
            glReadPixels(0, invert ? dh - 1 - y : y, dw, 1, GL_RGBA, GL_UNSIGNED_BYTE,
                         rgba + static_cast<size_t>(y) * stride);
    }
    if (invert) glPixelStorei(GL_PACK_INVERT_MESA, GL_FALSE);
    if (!source) glReadBuffer(static_cast<GLenum>(prevBuffer));
    glBindFramebuffer(GL_READ_FRAMEBUFFER, static_cast<GLuint>(prevRead));
    glPixelStorei(GL_PACK_ALIGNMENT, prevPack);
    glPixelStorei(GL_PACK_ROW_LENGTH, prevRow);
    if (!invert) flipRowsInPlace(rgba, stride, dh, row);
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
