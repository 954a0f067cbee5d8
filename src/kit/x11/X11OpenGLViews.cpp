// SPDX-License-Identifier: MIT
// OpenGL views of the X11 backend. Two ways to a window:
//
// - Shared memory, where the server takes kit's segments (MIT-SHM on a local server): the
//   view's child window has the screen's default visual, its context draws into its framebuffer
//   object as off screen, and each present reads the picture top row first (Mesa's
//   GL_MESA_pack_invert; a flipped blit where GL lacks it) straight into a shared segment in the
//   window's pixel layout and puts it with XShmPutImage. Two segments take turns: one is filled
//   while the server may still be reading the other, and a segment is filled again only once
//   the server has read it (its completion event, or a round trip). The framebuffer object
//   stays the presented picture, which read-backs read without asking the server.
// - Otherwise (no extension, a server on another machine, or shared memory switched off when
//   the view enters its window): a child window of the visual of the view's pixel format, with
//   an EGL window surface that the view's context draws to and swaps (Mesa's software path then
//   sends every frame through the socket).
#include "kit/x11/X11Backend.h"

#include "kit/Log.h"
#include "kit/OpenGLView.h"
#include "kit/RunLoop.h"
#include "kit/Window.h"
#include "kit/x11/XImagePixels.h"
#include "kit/Extents.h"

#include <epoxy/gl.h>

#include <atomic>
#include <cstring>

namespace kit {

struct X11Backend::SharedPresenter {
    Display *dpy = nullptr; // gl_: the connection of the threads that draw
    XWindow xid = 0;
    Visual *visual = nullptr;
    int depth = 0;
    GC gc = nullptr;
    std::unique_ptr<ScreenImage> images[2];
    int next = 0;
    // In the view's context, where GL cannot read rows top down: the picture turned over.
    EGLContext context = EGL_NO_CONTEXT;
    GLuint fbo = 0, colour = 0;
    int width = 0, height = 0;
    std::vector<unsigned char> rgba; // layouts other than B, G, R, X bytes: read here, then converted
    std::atomic<bool> mapped{false}; // the window is mapped (the placement, main thread)

    ~SharedPresenter() {
        for (auto &i : images) i = nullptr;
        if (x11ConnectionLost()) {
            // The drawing threads' connection may have broken inside a present on one of
            // them, and Xlib then never lets go of its lock: no call is made on it again. The
            // GC's few bytes are kept, reachable, for the rest of the process.
            static auto *abandoned = new std::vector<GC>;
            static std::mutex m;
            std::lock_guard<std::mutex> g(m);
            if (gc) abandoned->push_back(gc);
            return;
        }
        if (gc) XFreeGC(dpy, gc);
        XFlush(dpy);
    }
    // With the context locked and current.
    void releaseGL() {
        if (context == eglGetCurrentContext()) {
            if (fbo) glDeleteFramebuffers(1, &fbo);
            if (colour) glDeleteRenderbuffers(1, &colour);
        }
        fbo = colour = 0;
        context = EGL_NO_CONTEXT;
        width = height = 0;
    }
    void present(GLuint source, int w, int h);
};

// Puts the picture of `source` (w x h) into the window. With the context locked and current.
void X11Backend::SharedPresenter::present(GLuint source, int w, int h) {
    if (w < 1 || h < 1 || w > kMaxCoordinate || h > kMaxCoordinate) return;
    dropCompletions(dpy);
    const EGLContext current = eglGetCurrentContext();
    if (current != context) {
        // Another context's objects went with it, or go with it.
        fbo = colour = 0;
        context = current;
        width = height = 0;
    }
    ScreenImage *image = images[next].get();
    if (!image || image->width() != w || image->height() != h) {
        // Both segments follow the new size; the old ones go before the new ones are made.
        for (auto &i : images) i = nullptr;
        for (auto &i : images) {
            i = ScreenImage::create(dpy, visual, depth, w, h);
            if (!i) return;
            i->setNotifyCompletion(true);
        }
        next = 0;
        image = images[0].get();
    }
    GLint prevRead = 0, prevDraw = 0, prevPack = 0, prevRow = 0;
    glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &prevRead);
    glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &prevDraw);
    glGetIntegerv(GL_PACK_ALIGNMENT, &prevPack);
    glGetIntegerv(GL_PACK_ROW_LENGTH, &prevRow);
    // GL's rows run bottom up, an X image's top down. Mesa reads them top down when asked
    // (GL_MESA_pack_invert), at no cost; elsewhere a flipped blit turns the picture over first.
    const bool invert = readsRowsTopDown();
    GLuint readFrom = source;
    if (!invert) {
        if (!fbo || width != w || height != h) {
            GLint prevRb = 0;
            glGetIntegerv(GL_RENDERBUFFER_BINDING, &prevRb);
            if (!fbo) glGenFramebuffers(1, &fbo);
            if (!colour) glGenRenderbuffers(1, &colour);
            glBindRenderbuffer(GL_RENDERBUFFER, colour);
            glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, w, h);
            glBindFramebuffer(GL_DRAW_FRAMEBUFFER, fbo);
            glFramebufferRenderbuffer(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, colour);
            glBindRenderbuffer(GL_RENDERBUFFER, static_cast<GLuint>(prevRb));
            width = w;
            height = h;
        }
        const GLboolean scissor = glIsEnabled(GL_SCISSOR_TEST);
        if (scissor) glDisable(GL_SCISSOR_TEST);
        glBindFramebuffer(GL_READ_FRAMEBUFFER, source);
        glBindFramebuffer(GL_DRAW_FRAMEBUFFER, fbo);
        glBlitFramebuffer(0, 0, w, h, 0, h, w, 0, GL_COLOR_BUFFER_BIT, GL_NEAREST);
        if (scissor) glEnable(GL_SCISSOR_TEST);
        readFrom = fbo;
    }
    glBindFramebuffer(GL_READ_FRAMEBUFFER, readFrom);
    if (invert) glPixelStorei(GL_PACK_INVERT_MESA, GL_TRUE);
    image->beginFill();
    XImage *img = image->image();
    const bool bgrx = img->bits_per_pixel == 32 && img->byte_order == LSBFirst && visual->red_mask == 0xff0000 &&
                      visual->green_mask == 0xff00 && visual->blue_mask == 0xff && img->bytes_per_line % 4 == 0;
    if (bgrx) {
        // Straight into the segment: the server's layout is GL's BGRA.
        glPixelStorei(GL_PACK_ALIGNMENT, 4);
        glPixelStorei(GL_PACK_ROW_LENGTH, img->bytes_per_line / 4);
        glReadPixels(0, 0, w, h, GL_BGRA, GL_UNSIGNED_BYTE, img->data);
    } else {
        rgba.resize(static_cast<size_t>(w) * h * 4);
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glPixelStorei(GL_PACK_ROW_LENGTH, 0);
        glReadPixels(0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
        fillImage(img, visual, rgba.data(), w * 4);
    }
    if (invert) glPixelStorei(GL_PACK_INVERT_MESA, GL_FALSE);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, static_cast<GLuint>(prevRead));
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, static_cast<GLuint>(prevDraw));
    glPixelStorei(GL_PACK_ALIGNMENT, prevPack);
    glPixelStorei(GL_PACK_ROW_LENGTH, prevRow);
    image->put(xid, gc, 0, 0, w, h);
    next ^= 1;
}

void X11Backend::releaseShared(SharedPresenter &p) { p.releaseGL(); }

void X11Backend::setSharedMapped(SharedPresenter &p, bool mapped) { p.mapped.store(mapped, std::memory_order_release); }

// Asked once, on the connection that puts: a server that cannot attach kit's segment (another
// machine's) keeps OpenGL views on EGL window surfaces, and so does a GPU's driver, whose window
// surfaces are presented without a copy through the CPU (only a software rasteriser's swap
// sends the frame through the socket). Main thread; the first time with a context of kit's
// locked and current.
bool X11Backend::sharedPresentAvailable() {
    if (!sharedMemoryImagesAllowed()) return false;
    if (sharedProbe_ < 0) {
        const char *renderer = reinterpret_cast<const char *>(glGetString(GL_RENDERER));
        const bool software = renderer && (std::strstr(renderer, "llvmpipe") || std::strstr(renderer, "softpipe") ||
                                           std::strstr(renderer, "swrast"));
        if (!software) {
            sharedProbe_ = 0;
            return false;
        }
        const int screen = DefaultScreen(gl_);
        auto probe = ScreenImage::create(gl_, DefaultVisual(gl_, screen), DefaultDepth(gl_, screen), 1, 1);
        sharedProbe_ = probe && probe->shared() ? 1 : 0;
        if (!sharedProbe_)
            log(LogLevel::Info, "kit: the X server takes no shared memory; OpenGL views present through EGL");
    }
    return sharedProbe_ == 1;
}

// An OpenGL view shown through shared memory: its context's framebuffer object (taken over,
// picture and all, when the view enters its window), each present put into the window.
struct X11Backend::SharedDrawable : FramebufferDrawable {
    X11Backend *backend = nullptr;
    std::shared_ptr<SharedPresenter> presenter;

    void presented(GLuint framebuffer, int width, int height) override {
        // A broken connection takes no more requests: the picture stays in the framebuffer
        // object, which is what the view shows off screen from now on.
        if (backend->displayLost() || !presenter->mapped.load(std::memory_order_acquire)) return;
        // The view's context lock is held: presents of one view never overlap.
        presenter->present(framebuffer, width, height);
    }
    void letGo(OpenGLContext &context) override {
        // A present under way held the lock: none uses the segments now.
        releaseShared(*presenter);
        FramebufferDrawable::letGo(context);
    }
};

// An OpenGL view with an EGL window surface on its window: of the view's pixel format, with a
// depth buffer only when its context asks for one (and can draw to a config other than its
// own). Swaps keep the back buffer, so that what a view presents can be read back through GL
// where the server cannot give it (a window partly off the screen). The surface follows the
// window, which the placement sizes.
struct X11Backend::SurfaceDrawable : WindowDrawable {
    EGLDisplay egl = EGL_NO_DISPLAY;
    OpenGLView *view = nullptr;
    XWindow xid = 0;
    bool depth = false; // the surface has a depth buffer

    ~SurfaceDrawable() override { destroySurface(); }
    bool make(bool withDepth) {
        OpenGLContext *ctx = view->openGLContext();
        const EGLConfig cfg = view->pixelFormat()->drawableConfig(withDepth && ctx->configless());
        XWindow window = xid;
        surface_ = eglCreatePlatformWindowSurfaceEXT(egl, cfg, &window, nullptr);
        if (surface_ == EGL_NO_SURFACE) return false;
        ++surfaceSerial_;
        eglSurfaceAttrib(egl, surface_, EGL_SWAP_BEHAVIOR, EGL_BUFFER_PRESERVED);
        depth = withDepth;
        return true;
    }
    void destroySurface() {
        if (surface_ == EGL_NO_SURFACE) return;
        GLLock gl;
        eglDestroySurface(egl, surface_);
        surface_ = EGL_NO_SURFACE;
    }
    // A context that changed its wish for a depth buffer gets a surface that has one, or has
    // none. A window has one surface at a time: the old one goes first (EGL frees it once it
    // is no longer current), then the new one is made, or one like the old if that fails.
    void depthChanged(OpenGLContext &context) override {
        const bool want = context.depthBufferEnabled() && context.configless();
        if (surface_ == EGL_NO_SURFACE || want == depth) return;
        if (eglGetCurrentSurface(EGL_DRAW) == surface_)
            eglMakeCurrent(egl, EGL_NO_SURFACE, EGL_NO_SURFACE, context.eglContext());
        const bool had = depth;
        destroySurface();
        if (!make(want)) {
            log(LogLevel::Error, "kit: no window surface %s a depth buffer (0x%x)", want ? "with" : "without",
                eglGetError());
            make(had);
        }
    }
    void letGo(OpenGLContext &) override { destroySurface(); }
};

void X11Backend::glViewAttached(View *v) {
    auto *glv = dynamic_cast<OpenGLView *>(v);
    if (!glv || !glv->openGLContext() || !glv->pixelFormat() || !isMainThread()) return;
    Window *w = v->window();
    XWindow parent = xidOf(w);
    if (!parent) return;
    if (hasViewRec(v)) return;
    bool shared = false;
    if (sharedProbe_ < 0 && sharedMemoryImagesAllowed()) {
        // The first time only: the renderer is asked in a context of kit's.
        SavedCurrentContext keep;
        ContextLock lk(glv->openGLContext());
        shared = lk.ok() && sharedPresentAvailable();
    } else {
        shared = sharedPresentAvailable();
    }
    if (shared && DefaultVisual(events_, DefaultScreen(events_))->c_class == TrueColor) {
        // The window has the top-level window's visual, so that reads of the window include it.
        const int screen = DefaultScreen(events_);
        ViewRec rec;
        rec.view = glv;
        rec.gl = glv;
        rec.window = w;
        rec.visual = DefaultVisual(events_, screen);
        rec.depth = DefaultDepth(events_, screen);
        makeChild(rec, parent); // black until the first present, like a new drawable
        XSync(events_, False);  // the window exists for the connection that puts
        auto p = std::make_shared<SharedPresenter>();
        p->dpy = gl_;
        p->xid = rec.xid;
        p->visual = rec.visual;
        p->depth = rec.depth;
        p->gc = XCreateGC(gl_, rec.xid, 0, nullptr);
        p->mapped = rec.mapped;
        rec.shared = p;
        auto d = make<SharedDrawable>();
        d->backend = this;
        d->presenter = p;
        rec.drawable = d;
        {
            std::lock_guard<std::mutex> g(m_);
            views_[v] = std::make_shared<ViewRec>(rec);
            children_[rec.xid] = v;
        }
        giveDrawable(glv, d); // the context's framebuffer object, with what it shows
        v->setNeedsDisplay(true);
        return;
    }
    EGLConfig cfg = glv->pixelFormat()->drawableConfig(false);
    EGLint visualId = 0;
    eglGetConfigAttrib(egl_, cfg, EGL_NATIVE_VISUAL_ID, &visualId);
    XVisualInfo want{};
    want.visualid = static_cast<VisualID>(visualId);
    want.screen = DefaultScreen(events_);
    int n = 0;
    XVisualInfo *vi = XGetVisualInfo(events_, VisualIDMask | VisualScreenMask, &want, &n);
    if (!vi || n < 1) {
        if (vi) XFree(vi);
        log(LogLevel::Warning, "kit: the pixel format has no X visual; the OpenGL view stays off screen");
        return;
    }
    ViewRec rec;
    rec.view = glv;
    rec.gl = glv;
    rec.window = w;
    rec.depth = vi->depth;
    rec.visual = vi->visual;
    rec.colormap = XCreateColormap(events_, RootWindow(events_, vi->screen), vi->visual, AllocNone);
    XFree(vi);
    makeChild(rec, parent); // black until the first swap, like a new drawable
    // EGL's connection must see the window before it makes a surface of it.
    XSync(events_, False);
    OpenGLContext *ctx = glv->openGLContext();
    auto d = make<SurfaceDrawable>();
    d->egl = egl_;
    d->view = glv;
    d->xid = rec.xid;
    if (!d->make(ctx->depthBufferEnabled() && ctx->configless())) {
        log(LogLevel::Error, "kit: eglCreatePlatformWindowSurface failed (0x%x)", eglGetError());
        xerrors::untrack(rec.xid);
        XDestroyWindow(events_, rec.xid);
        XFreeColormap(events_, rec.colormap);
        return;
    }
    rec.drawable = d;
    {
        std::lock_guard<std::mutex> g(m_);
        views_[v] = std::make_shared<ViewRec>(rec);
        children_[rec.xid] = v;
    }
    giveDrawable(glv, d); // in place of the context's framebuffer object, at its size
    v->setNeedsDisplay(true);
}

} // namespace kit
