// SPDX-License-Identifier: MIT
// Layer-backed views of the X11 backend. Each layer-backed view in a window gets a child X
// window at its frame (the window's own visual). After every display pass that redrew the view
// or any layer of its tree, the window is brought up to date in one of two ways:
//
// - In general, the tree is composited on the CPU and the composite is put into the window
//   (through shared memory where the server allows it, see ScreenImage); an expose puts the last
//   composite back.
// - When the tree is, in effect, one OpenGL layer over the root's background
//   (Compositor::findSoleOpenGLLayer) whose drawing may be shown without what lies behind it
//   (the background is black, or the layer says it is opaque), the layer is presented straight
//   to the screen: it gets a window of its own at its place inside the view's window, and its
//   context draws to an EGL window surface on it and swaps it, as an OpenGL view does. Nothing is
//   read back or composited; the view's window shows the background colour around it (the
//   window's background, which the server paints). The first frame after the tree starts to
//   qualify still goes through the compositor, and so does every frame after it stops.
//
// Main thread; called elsewhere these do nothing.
#include "kit/x11/X11Backend.h"

#include "kit/Compositor.h"
#include "kit/Layer.h"
#include "kit/Log.h"
#include "kit/OpenGLView.h"
#include "kit/RunLoop.h"
#include "kit/Window.h"
#include "kit/x11/XImagePixels.h"
#include "kit/Extents.h"

#include <algorithm>
#include <atomic>
#include <cmath>

namespace kit {

// The drawable of an OpenGL layer presented straight to the screen: an EGL window surface on a
// window of its own inside the view's. A new size moves and resizes that window first, at the
// layer's place (placeDirectLayer), and makes the surface again at it.
struct X11Backend::LayerDrawable : WindowDrawable {
    X11Backend *backend = nullptr;
    View *view = nullptr;
    XWindow xid = 0;
    EGLConfig config = nullptr; // the surface's

    ~LayerDrawable() override { destroySurface(); }
    bool make() {
        XWindow window = xid;
        surface_ = config ? eglCreatePlatformWindowSurfaceEXT(backend->egl_, config, &window, nullptr) : EGL_NO_SURFACE;
        if (surface_ == EGL_NO_SURFACE) return false;
        ++surfaceSerial_;
        // Swaps keep the back buffer: what the layer presented can be read back as its contents,
        // and shown again after an expose.
        eglSurfaceAttrib(backend->egl_, surface_, EGL_SWAP_BEHAVIOR, EGL_BUFFER_PRESERVED);
        return true;
    }
    void destroySurface() {
        if (surface_ == EGL_NO_SURFACE) return;
        GLLock gl;
        eglDestroySurface(backend->egl_, surface_);
        surface_ = EGL_NO_SURFACE;
    }
    void resize(OpenGLContext &context, int width, int height) override {
        const bool changed = (width != width_ || height != height_) && width > 0 && height > 0;
        WindowDrawable::resize(context, width, height);
        if (changed) backend->placeDirectLayer(view, *this, width, height);
    }
    void letGo(OpenGLContext &) override { destroySurface(); }
};

struct X11Backend::LayerScreen {
    X11Backend *backend = nullptr;
    // The last composite put into the view's window, in the window's pixel layout; `shown` when
    // it holds the window's present picture.
    std::unique_ptr<ScreenImage> image;
    bool shown = false;
    // The OpenGL layer presented straight to the screen, its context, its window, and the
    // drawable (the window's surface) its context binds meanwhile.
    Ref<OpenGLLayer> layer;
    Ref<OpenGLContext> context;
    XWindow xid = 0;
    Ref<LayerDrawable> drawable;
    Geometry placed;
    unsigned long background = 0;
    uint64_t presents = 0; // the context's present count when the screen was last brought up to date

    bool direct() const;
    void endDirect();
    ~LayerScreen() { endDirect(); }
};

bool X11Backend::LayerScreen::direct() const { return drawable && drawable->surface() != EGL_NO_SURFACE; }

namespace {

// The pixel of an opaque colour in a TrueColor visual, rounded as the compositor rounds.
unsigned long pixelOf(const Visual *v, Color c) {
    auto channel = [](unsigned long mask, double value) {
        if (!mask) return 0ul;
        int shift = 0, bits = 0;
        while (!((mask >> shift) & 1)) ++shift;
        while (shift + bits < 64 && ((mask >> (shift + bits)) & 1)) ++bits;
        const unsigned long top = bits >= 64 ? ~0ul : (1ul << bits) - 1;
        const double unit = std::isfinite(value) ? std::clamp(value, 0.0, 1.0) : 0.0;
        const auto level = static_cast<unsigned long>(std::lround(unit * 255.0));
        const unsigned long scaled = bits == 8 ? level : (level * top + 127) / 255;
        return (scaled << shift) & mask;
    };
    return channel(v->red_mask, c.r) | channel(v->green_mask, c.g) | channel(v->blue_mask, c.b);
}

bool isBlack(Color c) {
    auto level = [](double v) { return std::isfinite(v) ? std::lround(std::clamp(v, 0.0, 1.0) * 255.0) : 0L; };
    return level(c.r) == 0 && level(c.g) == 0 && level(c.b) == 0;
}

// An EGL config for a window of `visual` with RGB 8 (alpha 8 where there is one, so that what
// the layer drew is read back with its alpha) and the depth buffer asked for.
EGLConfig windowConfig(EGLDisplay egl, VisualID visual, int depth) {
    for (EGLint alpha : {8, 0}) {
        // clang-format off
        const EGLint want[] = {EGL_SURFACE_TYPE, EGL_WINDOW_BIT, EGL_RENDERABLE_TYPE, EGL_OPENGL_BIT,
                               EGL_RED_SIZE, 8, EGL_GREEN_SIZE, 8, EGL_BLUE_SIZE, 8, EGL_ALPHA_SIZE, alpha,
                               EGL_DEPTH_SIZE, depth, EGL_NONE};
        // clang-format on
        EGLint n = 0;
        if (!eglChooseConfig(egl, want, nullptr, 0, &n) || n < 1) continue;
        std::vector<EGLConfig> configs(static_cast<size_t>(n));
        if (!eglChooseConfig(egl, want, configs.data(), n, &n)) continue;
        for (EGLConfig c : configs) {
            EGLint id = 0, a = 0, d = 0;
            eglGetConfigAttrib(egl, c, EGL_NATIVE_VISUAL_ID, &id);
            eglGetConfigAttrib(egl, c, EGL_ALPHA_SIZE, &a);
            eglGetConfigAttrib(egl, c, EGL_DEPTH_SIZE, &d);
            if (static_cast<VisualID>(id) == visual && a == alpha && (depth > 0 ? d >= depth : d == 0)) return c;
        }
    }
    return nullptr;
}

} // namespace

// Gives the layer's context its framebuffer object back and takes the layer's window away.
void X11Backend::LayerScreen::endDirect() {
    if (!backend || (!context && !xid && !drawable)) return;
    {
        SavedCurrentContext keep;
        if (context) {
            // What the layer presented last stays its contents, read before the surface goes.
            if (layer && layer->cglContext() == context) (void)layer->contents();
            ContextLock lk(context.get());
            if (lk.ok() && drawable && context->drawable() == drawable.get()) context->setDrawable(nullptr);
        }
    }
    if (drawable) drawable->destroySurface(); // when the context could not let go of it
    if (xid) {
        {
            std::lock_guard<std::mutex> g(backend->m_);
            backend->children_.erase(xid);
        }
        if (!backend->displayLost()) {
            XSync(backend->gl_, False); // the swaps made so far have reached the server
            XDestroyWindow(backend->events_, xid);
            XSync(backend->events_, False);
        }
    }
    // Its next frame goes to its framebuffer object and through the compositor; the view's
    // window shows no composite of now until then.
    if (layer) layer->setNeedsDisplay();
    shown = false;
    layer = nullptr;
    context = nullptr;
    xid = 0;
    drawable = nullptr;
    placed = Geometry{};
}

// Brings the view's child window up to date: its OpenGL layer presented straight to the screen,
// or the composited tree put into it.
void X11Backend::presentLayerView(View *v) {
    ViewRec rec;
    if (!findLayerRec(v, rec) || !rec.mapped || !rec.screen) return;
    if (presentDirectly(v, rec)) return;
    putComposite(v, rec);
}

// Composites the view's layer tree and puts it into the view's child window.
bool X11Backend::putComposite(View *v, const ViewRec &rec) {
    LayerScreen &s = *rec.screen;
    std::vector<unsigned char> px;
    int width = 0, height = 0;
    if (!v->readPresented(px, width, height) || width < 1 || height < 1) return false;
    const int stride = width * 4;
    width = std::min(width, rec.placed.w);
    height = std::min(height, rec.placed.h);
    if (!s.image || s.image->width() != width || s.image->height() != height) {
        s.shown = false;
        s.image = nullptr; // a segment goes before the next one is made
        s.image = ScreenImage::create(events_, rec.visual, rec.depth, width, height);
        if (!s.image) return false;
    }
    s.image->beginFill();
    fillImage(s.image->image(), rec.visual, px.data(), stride);
    s.image->put(rec.xid, rec.gc, 0, 0, width, height);
    s.shown = true;
    return true;
}

// Presents the view's OpenGL layer straight to the screen when its tree allows it: true when
// the window is up to date that way. Otherwise it ends such a presentation, if one was under
// way, and the caller composites.
bool X11Backend::presentDirectly(View *v, const ViewRec &rec) {
    LayerScreen &s = *rec.screen;
    SoleOpenGLLayer sole;
    Layer *root = v->layer();
    const int W = rec.placed.w, H = rec.placed.h;
    bool qualifies = root && Compositor::findSoleOpenGLLayer(root, W, H, sole);
    Ref<OpenGLContext> ctx = qualifies ? sole.layer->cglContext() : nullptr;
    // A context with a config of its own cannot draw to the window's config; drawing that is
    // not opaque shows what lies behind it on the screen as over black.
    qualifies = qualifies && ctx && ctx->configless() && (isBlack(sole.background) || sole.layer->isOpaque());
    if (s.direct() && (!qualifies || s.layer != sole.layer || s.context != ctx)) s.endDirect();
    if (!qualifies) return false;

    const Geometry g{sole.x, H - (sole.y + sole.height), sole.width, sole.height};
    const unsigned long background = pixelOf(rec.visual, sole.background);
    if (s.direct()) {
        // The layer presented itself if it drew in this pass; the rest is the windows.
        if (background != s.background) {
            XSetWindowBackground(events_, rec.xid, background);
            XClearWindow(events_, rec.xid);
            s.background = background;
        }
        const bool moved = g.x != s.placed.x || g.y != s.placed.y;
        if (moved) {
            XMoveWindow(events_, s.xid, g.x, g.y);
            s.placed.x = g.x;
            s.placed.y = g.y;
        }
        // A new size is taken when the layer draws at it (placeDirectLayer).
        if (g.w != s.placed.w || g.h != s.placed.h) sole.layer->setNeedsDisplay();
        if (moved || ctx->presentCount() == s.presents) {
            // Shown again without a new frame (an expose, a move): the last one once more. The
            // surface keeps its back buffer, so a swap shows it again.
            if (moved) XSync(events_, False);
            SavedCurrentContext keep;
            ContextLock lk(ctx.get());
            if (lk.ok()) ctx->flushBuffer();
        }
        s.presents = ctx->presentCount();
        XFlush(events_);
        return true;
    }

    // The tree qualifies now: this frame goes through the compositor, the layer's next ones
    // to a window of its own over the picture just put, which it shows until the first swap.
    if (s.xid) s.endDirect(); // a window that lost its surface
    if (!putComposite(v, rec)) return true;
    XSetWindowAttributes a{};
    a.background_pixmap = None;
    a.border_pixel = 0;
    a.event_mask = ExposureMask;
    const XWindow xid = XCreateWindow(events_, rec.xid, g.x, g.y, static_cast<unsigned>(g.w),
                                      static_cast<unsigned>(g.h), 0, rec.depth, InputOutput, rec.visual,
                                      CWBackPixmap | CWBorderPixel | CWEventMask, &a);
    XMapWindow(events_, xid);
    XSync(events_, False); // EGL's connection must see the window before it makes a surface of it
    const EGLConfig cfg = windowConfig(egl_, XVisualIDFromVisual(rec.visual),
                                       ctx->depthBufferEnabled() && sole.layer->cglPixelFormat()
                                           ? sole.layer->cglPixelFormat()->depthBits()
                                           : 0);
    auto drawable = make<LayerDrawable>();
    drawable->backend = this;
    drawable->view = v;
    drawable->xid = xid;
    drawable->config = cfg;
    if (!drawable->make()) {
        static std::atomic<bool> said{false};
        if (!said.exchange(true))
            log(LogLevel::Warning, "kit: no window surface for an OpenGL layer (0x%x); it is composited",
                eglGetError());
        XDestroyWindow(events_, xid);
        XFlush(events_);
        return true;
    }
    {
        std::lock_guard<std::mutex> lk(m_);
        children_[xid] = v;
    }
    XSetWindowBackground(events_, rec.xid, background);
    s.background = background;
    s.layer = sole.layer;
    s.context = ctx;
    s.xid = xid;
    s.drawable = drawable;
    s.placed = g;
    {
        SavedCurrentContext keep;
        ContextLock lk(ctx.get());
        // At the size the layer drew last, so that the window moves only when it changes.
        if (lk.ok()) ctx->setDrawable(drawable);
    }
    s.presents = ctx->presentCount();
    sole.layer->setNeedsDisplay();
    // Exposes are answered by the layer from now on: the composite's image is not kept.
    s.image = nullptr;
    s.shown = false;
    return true;
}

// Called when the layer presented straight to the screen is about to draw at a new size (main
// thread, its context locked): its window takes that size, at the layer's place, before it draws.
void X11Backend::placeDirectLayer(View *v, LayerDrawable &d, int width, int height) {
    if (!isMainThread()) return;
    ViewRec rec;
    if (!findLayerRec(v, rec) || !rec.screen || rec.screen->drawable.get() != &d || !rec.screen->direct() ||
        !v->layer())
        return;
    LayerScreen &s = *rec.screen;
    const Rect b = v->layer()->bounds(), f = s.layer->frame();
    const int x = nativeCoordinate(f.origin.x - b.origin.x), y = nativeCoordinate(f.origin.y - b.origin.y);
    const Geometry g{x, rec.placed.h - (y + height), width, height};
    XMoveResizeWindow(events_, s.xid, g.x, g.y, static_cast<unsigned>(width), static_cast<unsigned>(height));
    XSync(events_, False); // EGL's connection sizes the frame from what the server has now
    s.placed = g;
    // Mesa's X11 drawables take their window's size when they are bound after a swap, which
    // for this frame has happened already (the context was locked, and so bound, before the
    // layer knew its size): the frame would be drawn at the old size, and the window show it
    // (black where it grew) until the next one. A surface made now for the resized window is
    // of its new size. EGL gives a window one surface at a time: the context lets the old one
    // go first.
    if (!s.context || !s.context->isLockedByCurrentThread()) return;
    {
        GLLock gl;
        eglMakeCurrent(egl_, EGL_NO_SURFACE, EGL_NO_SURFACE, s.context->eglContext());
        d.destroySurface();
        d.make();
    }
    if (d.surface() == EGL_NO_SURFACE) {
        // The layer draws to its framebuffer object again, and is composited.
        log(LogLevel::Warning, "kit: no window surface for a resized OpenGL layer (0x%x); it is composited",
            eglGetError());
        s.context->setDrawable(nullptr);
    }
}

// A layer-backed view's child window has the top-level window's visual (the screen's
// default), so that reads of the window include it.
void X11Backend::attachLayerView(View *v) {
    Window *w = v->window();
    XWindow parent = xidOf(w);
    if (!parent) return;
    if (hasViewRec(v)) return;
    const int screen = DefaultScreen(events_);
    Visual *visual = DefaultVisual(events_, screen);
    if (visual->c_class != TrueColor) {
        static std::atomic<bool> said{false};
        if (!said.exchange(true))
            log(LogLevel::Warning, "kit: the screen's visual is not TrueColor; layer-backed views stay off screen");
        return;
    }
    ViewRec rec;
    rec.view = v;
    rec.window = w;
    rec.visual = visual;
    rec.depth = DefaultDepth(events_, screen);
    makeChild(rec, parent);
    rec.gc = XCreateGC(events_, rec.xid, 0, nullptr);
    rec.screen = std::make_shared<LayerScreen>();
    rec.screen->backend = this;
    XSync(events_, False); // as for an OpenGL view: the child window exists once this returns
    {
        std::lock_guard<std::mutex> g(m_);
        views_[v] = std::make_shared<ViewRec>(rec);
        children_[rec.xid] = v;
    }
    v->setNeedsDisplay(true);
}

bool X11Backend::findLayerRec(View *v, ViewRec &rec) {
    std::lock_guard<std::mutex> g(m_);
    auto it = views_.find(v);
    if (it == views_.end() || it->second->gl) return false;
    rec = *it->second;
    return true;
}

// An expose of a layer-backed view's window (or of its OpenGL layer's): the part of the last
// composite put back, or the layer's last frame shown again. False when there is nothing of
// the window's present size to show.
bool X11Backend::putShown(View *v, int x, int y, int width, int height) {
    ViewRec rec;
    if (!findLayerRec(v, rec) || !rec.screen) return false;
    LayerScreen &s = *rec.screen;
    if (s.direct()) {
        SavedCurrentContext keep;
        ContextLock lk(s.context.get());
        if (!lk.ok()) return false;
        s.context->flushBuffer();
        s.presents = s.context->presentCount();
        return true;
    }
    if (!s.shown || !s.image || s.image->width() != rec.placed.w || s.image->height() != rec.placed.h) return false;
    s.image->put(rec.xid, rec.gc, x, y, width, height);
    return true;
}

} // namespace kit
