// SPDX-License-Identifier: MIT
// OpenGL views of the Wayland backend: a subsurface each, presented from whichever thread
// pushes, one of two ways decided when the view enters its window:
//
// - kit's own buffers, where the compositor has wl_shm (always, in practice): the view's
//   context draws into its framebuffer object as off screen, and each present reads the picture
//   top row first straight into a free XRGB8888 shared-memory buffer (three at most; the
//   compositor releases each when done with it), which is attached, damaged and committed on
//   the view's subsurface. The buffer's format has no alpha, and the framebuffer object stays
//   the presented picture, which read-backs read: no alpha fill, no copy for reads.
// - Otherwise: a wl_egl_window and an EGL window surface that the view's context draws to and
//   swaps. Mesa 22.3 gives its Wayland configs no preserved swaps, so the back buffer is copied
//   before each swap into a framebuffer object kept for reads, and its alpha set to one first.
//
// Frame callbacks tell a shown surface from a hidden one. A present asks for the surface's next
// frame callback when none is under way (on a queue of the view's, dispatched by the presenting
// thread, with the buffers' releases), and an EGL swap has EGL's own wait for it turned off: EGL
// would wait without a bound, and the compositor sends no frame callbacks for a surface it does
// not show (a hidden window). A frame callback not done kHiddenAfter after it was asked means
// just that, and the view's frames are withheld from then on: drawn, kept for reads, not sent.
// The first frame callback that comes sends the next present through again, and the main loop
// sends the last frame withheld then, so that a window shown again shows the latest picture
// without another push. EGL's swaps on Wayland's software path make a round trip each, which
// paces a pushing thread by the compositor already.
#include "kit/wayland/WaylandBackend.h"
#include "kit/wayland/WaylandPresentSteps.h"

#include "kit/Log.h"
#include "kit/OpenGLView.h"
#include "kit/PixelRows.h"
#include "kit/RunLoop.h"
#include "kit/Window.h"
#include "kit/Extents.h"

#include <poll.h>

#include <algorithm>
#include <cstring>

namespace kit {
namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kHiddenAfter = std::chrono::milliseconds(100);

std::atomic<bool> g_opaqueFill{true}, g_keepCopy{true}, g_shared{true};
std::atomic<uint64_t> g_sent{0}, g_withheld{0};

void frameDone(void *data, wl_callback *callback, uint32_t) {
    auto *rec = static_cast<WaylandBackend::ViewRec *>(data);
    if (rec->frame == callback) rec->frame = nullptr;
    wl_callback_destroy(callback);
}
const wl_callback_listener kFrameListener = {frameDone};

} // namespace

bool WaylandBackend::unitScalesOnly(const WindowRec &window) const {
    if (fractionalScales() || window.window->backingScale() != 1.0 || scaleOf(window) != 1.0) return false;
    for (const auto &o : outputs_)
        if (o->scale != 1) return false;
    return true;
}

void WaylandBackend::glViewAttached(View *v) {
    auto *glv = dynamic_cast<OpenGLView *>(v);
    if (!glv || !glv->openGLContext() || !glv->pixelFormat() || !isMainThread() || !alive()) return;
    Window *w = v->window();
    WindowRec *parent = recOf(w);
    if (!parent || parent->hidden) return;
    if (viewRec(v)) return;
    auto rec = std::make_shared<ViewRec>();
    rec->view = v;
    rec->gl = glv;
    rec->window = w;
    rec->windowId = parent->id;
    if (!makeSubsurface(*rec, *parent)) return;
    OpenGLContext *ctx = glv->openGLContext();
    // kit's buffers where every output is of scale 1 (so that the window's scale, which may
    // not be settled yet when the view enters it, stays 1 wherever the window goes); on a
    // desktop with a HiDPI output the EGL window surface, whose buffer scale and viewport
    // follow the window's scale as it changes.
    if (shm_ && g_shared.load() && unitScalesOnly(*parent)) {
        // Buffers of device pixels on an output of a higher scale, shown as they are: at that
        // buffer scale, or at a fractional scale through a viewport whose destination is the
        // view's size in points.
        if (fractionalScales()) rec->viewport = wp_viewporter_get_viewport(viewporter_, rec->surface);
        rec->frameQueue = wl_display_create_queue(display_);
        rec->frameSurface = static_cast<wl_surface *>(wl_proxy_create_wrapper(rec->surface));
        if (!rec->frameSurface) {
            log(LogLevel::Error, "kit: no surface wrapper could be made on Wayland; the OpenGL view stays off screen");
            wl_event_queue_destroy(rec->frameQueue);
            if (rec->viewport) wp_viewport_destroy(rec->viewport);
            wl_subsurface_destroy(rec->subsurface);
            wl_surface_destroy(rec->surface);
            return;
        }
        wl_proxy_set_queue(reinterpret_cast<wl_proxy *>(rec->frameSurface), rec->frameQueue);
        auto d = make<SharedDrawable>();
        d->backend = this;
        d->rec = rec.get();
        rec->shared = d;
        setOpaque(*rec);
        addViewRec(rec);
        giveDrawable(glv, d);               // the context's framebuffer object, with what it shows
        wl_surface_commit(parent->surface); // the subsurface's place
        wl_display_flush(display_);
        v->setNeedsDisplay(true);
        return;
    }
    auto d = make<ViewDrawable>();
    d->backend = this;
    d->rec = rec.get();
    // Buffers of device pixels on an output of a higher scale, which the compositor shows as
    // they are: of that buffer scale, or at a fractional scale at buffer scale 1 through a
    // viewport whose destination is the view's size in points.
    if (fractionalScales()) rec->viewport = wp_viewporter_get_viewport(viewporter_, rec->surface);
    rec->frameQueue = wl_display_create_queue(display_);
    rec->frameSurface = static_cast<wl_surface *>(wl_proxy_create_wrapper(rec->surface));
    if (rec->frameSurface) wl_proxy_set_queue(reinterpret_cast<wl_proxy *>(rec->frameSurface), rec->frameQueue);
    if (!d->make(ctx->depthBufferEnabled() && ctx->configless()) || !rec->frameSurface) {
        log(LogLevel::Error,
            "kit: no EGL window surface could be made on Wayland (0x%x); the OpenGL view stays off screen",
            eglGetError());
        d->destroy();
        if (rec->frameSurface) wl_proxy_wrapper_destroy(rec->frameSurface);
        wl_event_queue_destroy(rec->frameQueue);
        if (rec->viewport) wp_viewport_destroy(rec->viewport);
        wl_subsurface_destroy(rec->subsurface);
        wl_surface_destroy(rec->surface);
        return;
    }
    rec->drawable = d;
    setOpaque(*rec);
    addViewRec(rec);
    giveDrawable(glv, d);               // in place of the context's framebuffer object, at its size
    wl_surface_commit(parent->surface); // the subsurface's place
    wl_display_flush(display_);
    v->setNeedsDisplay(true);
}

// What an OpenGL view presents is opaque, whatever alpha its drawing leaves (the YUV program
// writes none): the compositor is told so, or it would blend the picture away.
void WaylandBackend::setOpaque(ViewRec &rec) {
    wl_region *opaque = wl_compositor_create_region(compositor_);
    wl_region_add(opaque, 0, 0, kMaxNativeViewSize, kMaxNativeViewSize);
    wl_surface_set_opaque_region(rec.surface, opaque);
    wl_region_destroy(opaque);
}

WaylandBackend::ViewDrawable::~ViewDrawable() { destroy(); }

// The EGL surface of the EGL window: of the view's pixel format, with a depth buffer only when
// its context asks for one (and can draw to a config other than its own).
bool WaylandBackend::ViewDrawable::makeSurface(bool withDepth) {
    OpenGLContext *ctx = rec->gl->openGLContext();
    const EGLConfig cfg = rec->gl->pixelFormat()->drawableConfig(withDepth && ctx->configless());
    surface_ = eglCreatePlatformWindowSurfaceEXT(backend->egl_, cfg, eglWindow, nullptr);
    if (surface_ == EGL_NO_SURFACE) return false;
    ++surfaceSerial_;
    depth = withDepth;
    return true;
}

bool WaylandBackend::ViewDrawable::make(bool withDepth) {
    scale = backend->scaleForView(*rec);
    backend->viewPixels(*rec, rec->placed, eglWidth, eglHeight);
    viewportW = std::max(rec->placed.w, 1);
    viewportH = std::max(rec->placed.h, 1);
    if (rec->viewport) wp_viewport_set_destination(rec->viewport, viewportW, viewportH);
    if (scale > 1) wl_surface_set_buffer_scale(rec->surface, scale);
    eglWindow = wl_egl_window_create(rec->surface, eglWidth, eglHeight);
    return eglWindow && makeSurface(withDepth);
}

// The surface and the EGL window go (the context bound to neither).
void WaylandBackend::ViewDrawable::destroy() {
    if (surface_ != EGL_NO_SURFACE) {
        GLLock gl;
        eglDestroySurface(backend->egl_, surface_);
        surface_ = EGL_NO_SURFACE;
    }
    if (eglWindow) wl_egl_window_destroy(eglWindow);
    eglWindow = nullptr;
}

// An EGL window has one surface at a time, and EGL frees a surface only once it is no longer
// current: the context lets go of it first, then it goes, then the new one is made (or one
// like the old if that fails).
void WaylandBackend::ViewDrawable::remakeSurface(OpenGLContext &context, bool withDepth) {
    if (!eglWindow) return;
    if (surface_ != EGL_NO_SURFACE) {
        if (eglGetCurrentSurface(EGL_DRAW) == surface_)
            eglMakeCurrent(backend->egl_, EGL_NO_SURFACE, EGL_NO_SURFACE, context.eglContext());
        GLLock gl;
        eglDestroySurface(backend->egl_, surface_);
        surface_ = EGL_NO_SURFACE;
    }
    const bool had = depth;
    if (!makeSurface(withDepth)) {
        log(LogLevel::Error, "kit: no window surface %s a depth buffer (0x%x)", withDepth ? "with" : "without",
            eglGetError());
        makeSurface(had);
    }
}

// The EGL window takes the view's new size (in device pixels, at its window's scale) before
// anything is drawn at it, and the view gets a new EGL surface: Mesa's software path on Wayland
// takes a window's new size only at the surface's next swap, so the frame drawn right after a
// resize would be drawn at the old size (and the part of the view beyond it shown black until
// the next frame). A surface made after the resize has the new size from its first frame. A new
// buffer scale, or viewport destination, goes with the first buffer of the new size (the next
// swap's commit), which is a whole multiple of the scale.
void WaylandBackend::ViewDrawable::resize(OpenGLContext &context, int width, int height) {
    WindowDrawable::resize(context, width, height);
    if (!eglWindow) return;
    const Geometry geo = geometryOf(rec->view, rec->window);
    const int s = backend->scaleForView(*rec);
    int w = 0, h = 0;
    backend->viewPixels(*rec, geo, w, h);
    const int pw = std::max(geo.w, 1), ph = std::max(geo.h, 1);
    const bool points = rec->viewport && (pw != viewportW || ph != viewportH);
    if (w == eglWidth && h == eglHeight && s == scale && !points) return;
    eglWidth = w;
    eglHeight = h;
    wl_egl_window_resize(eglWindow, w, h, 0, 0);
    if (s != scale) {
        scale = s;
        wl_surface_set_buffer_scale(rec->surface, scale);
    }
    if (points) {
        viewportW = pw;
        viewportH = ph;
        wp_viewport_set_destination(rec->viewport, pw, ph);
    }
    remakeSurface(context, depth);
}

void WaylandBackend::ViewDrawable::depthChanged(OpenGLContext &context) {
    const bool want = context.depthBufferEnabled() && context.configless();
    if (want != depth && surface_ != EGL_NO_SURFACE) remakeSurface(context, want);
}

bool WaylandBackend::ViewDrawable::present(OpenGLContext &context) {
    backend->swapBuffers(rec->view, context.eglDisplay(), surface_, context.swapInterval());
    return true;
}

void WaylandBackend::ViewDrawable::letGo(OpenGLContext &) { destroy(); }

void WaylandBackend::swapBuffers(View *v, EGLDisplay display, EGLSurface surface, int interval) {
    std::shared_ptr<ViewRec> rec = viewRec(v);
    if (!rec || !rec->drawable || rec->drawable->surface() != surface) {
        eglSwapBuffers(display, surface);
        return;
    }
    if (g_opaqueFill.load(std::memory_order_relaxed)) makeOpaque();
    if (g_keepCopy.load(std::memory_order_relaxed)) keepPresented(*rec);
    readFrameQueue(*rec);
    if (rec->frame && Clock::now() - rec->frameAsked >= kHiddenAfter) {
        rec->withheld = true; // not shown: kept for reads, sent once a frame callback comes
        g_withheld.fetch_add(1, std::memory_order_relaxed);
        wakeMainIfQueued();
        return;
    }
    sendFrame(*rec, display, surface);
    wakeMainIfQueued();
}

// Dispatches the view's frame callback and its buffers' releases if they have come. EGL reads the connection at each swap it
// makes, but a withheld frame makes none, and the main loop may not be reading either (pictures
// pushed on the main thread): what the socket holds is read here, without waiting, or the
// frame callback would never be seen and every later frame withheld. Context locked.
void WaylandBackend::readFrameQueue(ViewRec &rec) {
    bool held = false;
    for (auto &b : rec.buffers) held = held || b->busy;
    if ((rec.frame || held) && wl_display_prepare_read_queue(display_, rec.frameQueue) == 0) {
        pollfd in{wl_display_get_fd(display_), POLLIN, 0};
        if (::poll(&in, 1, 0) > 0) wl_display_read_events(display_);
        else wl_display_cancel_read(display_);
    }
    wl_display_dispatch_queue_pending(display_, rec.frameQueue);
}

// Swaps the back buffer to the compositor, with a frame callback asked for when none is under
// way. Context locked.
void WaylandBackend::sendFrame(ViewRec &rec, EGLDisplay display, EGLSurface surface) {
    rec.withheld = false;
    // EGL would wait for the frame callback itself, without a bound.
    eglSwapInterval(display, 0);
    // One frame callback at a time: unpaced swaps (interval 0) go on while it is under way.
    if (!rec.frame) {
        rec.frame = wl_surface_frame(rec.frameSurface);
        wl_callback_add_listener(rec.frame, &kFrameListener, &rec);
        rec.frameAsked = Clock::now();
    }
    eglSwapBuffers(display, surface);
    sent(rec);
}

// Asks for the surface's next frame callback when none is under way. Context locked.
void WaylandBackend::askFrame(ViewRec &rec) {
    if (rec.frame) return;
    rec.frame = wl_surface_frame(rec.frameSurface);
    wl_callback_add_listener(rec.frame, &kFrameListener, &rec);
    rec.frameAsked = Clock::now();
}

// After a frame went to the compositor (a swap, or one of kit's buffers committed), on the
// thread that drew it: sent now, whatever the main thread does; the view's first frame has the
// main thread commit its window's surface once more (commitParentsOfNewViews).
void WaylandBackend::sent(ViewRec &rec) {
    g_sent.fetch_add(1, std::memory_order_relaxed);
    wl_display_flush(display_);
    if (!rec.sentOnce) {
        rec.sentOnce = true;
        rec.parentCommitDue = true;
        if (RunLoop *m = RunLoop::main()) m->wake();
    }
}

void WaylandBackend::SharedDrawable::presented(GLuint framebuffer, int width, int height) {
    backend->presentShared(*rec, framebuffer, width, height);
}

// A view shown through kit's own buffers: the picture in its framebuffer object goes into a
// buffer the compositor does not hold, or is withheld while the surface is not shown (or the
// compositor holds every buffer: the main loop sends it once one comes back).
void WaylandBackend::presentShared(ViewRec &rec, GLuint framebuffer, int width, int height) {
    if (dead_ || !framebuffer || width < 1 || height < 1) return;
    readFrameQueue(rec);
    if ((rec.frame && Clock::now() - rec.frameAsked >= kHiddenAfter) || !sendBuffer(rec, framebuffer, width, height)) {
        rec.withheld = true;
        g_withheld.fetch_add(1, std::memory_order_relaxed);
    }
    wakeMainIfQueued();
}

// Reads the framebuffer object top row first (GL_MESA_pack_invert, else a flip of the rows)
// straight into a free XRGB8888 buffer, and attaches, damages and commits it. The X bytes are
// set to 255 on the way: weston's CPU renderer shows an XRGB8888 buffer whose X bytes are 0
// as black, and the YUV program leaves alpha 0. Context locked and current; the caller's
// bindings and pack state are left as they were. False when every buffer is held.
bool WaylandBackend::sendBuffer(ViewRec &rec, GLuint framebuffer, int width, int height) {
    ShmBuffer *b = freeBuffer(rec.buffers, width, height, 3);
    if (!b) return false;
    if (!b->queued) {
        // Its release is dispatched by the threads that present, as the frame callbacks are.
        wl_proxy_set_queue(reinterpret_cast<wl_proxy *>(b->buffer), rec.frameQueue);
        b->queued = true;
    }
    GLint prevRead = 0, prevPack = 0, prevRow = 0, prevPbo = 0;
    glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &prevRead);
    glGetIntegerv(GL_PACK_ALIGNMENT, &prevPack);
    glGetIntegerv(GL_PACK_ROW_LENGTH, &prevRow);
    glGetIntegerv(GL_PIXEL_PACK_BUFFER_BINDING, &prevPbo);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, framebuffer);
    if (prevPbo) glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    glPixelStorei(GL_PACK_ROW_LENGTH, 0);
    const bool invert = readsRowsTopDown();
    if (invert) glPixelStorei(GL_PACK_INVERT_MESA, GL_TRUE);
    glReadPixels(0, 0, width, height, GL_BGRA, GL_UNSIGNED_BYTE, b->data);
    if (invert) glPixelStorei(GL_PACK_INVERT_MESA, GL_FALSE);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, static_cast<GLuint>(prevRead));
    if (prevPbo) glBindBuffer(GL_PIXEL_PACK_BUFFER, static_cast<GLuint>(prevPbo));
    glPixelStorei(GL_PACK_ALIGNMENT, prevPack);
    glPixelStorei(GL_PACK_ROW_LENGTH, prevRow);
    if (!invert) flipRowsInPlace(b->data, static_cast<size_t>(b->stride), height);
    makeRowsOpaque(b->data, static_cast<size_t>(b->stride), width, height);
    rec.withheld = false;
    askFrame(rec);
    b->busy = true;
    // Shown at the view's size in points: the viewport's destination, or the buffer scale that
    // divides the buffer's size (a buffer scale that does not is a protocol error: 1 then).
    // The view's size as the main thread's placement last put it (the view's own geometry is
    // the main thread's to read).
    SharedDrawable &d = *rec.shared;
    Geometry geo;
    {
        std::lock_guard<std::mutex> g(m_);
        geo = rec.placed;
    }
    if (rec.viewport) {
        const int pw = std::max(geo.w, 1), ph = std::max(geo.h, 1);
        if (pw != d.viewportW || ph != d.viewportH) {
            d.viewportW = pw;
            d.viewportH = ph;
            wp_viewport_set_destination(rec.viewport, pw, ph);
        }
    } else {
        int s = std::max(1, width / std::max(geo.w, 1));
        if (width % s != 0 || height % s != 0) s = 1;
        if (s != d.scale) {
            d.scale = s;
            wl_surface_set_buffer_scale(rec.surface, s);
        }
    }
    wl_surface_attach(rec.surface, b->buffer, 0, 0);
    wl_surface_damage_buffer(rec.surface, 0, 0, width, height);
    wl_surface_commit(rec.surface);
    sent(rec);
    return true;
}

// Main thread: the window's surface of each view whose first buffer went on its subsurface is
// committed once more. Weston 10 makes a subsurface's view, and so shows it, only when the
// output is repainted for something else; a parent's commit has it repainted.
void WaylandBackend::commitParentsOfNewViews() {
    std::vector<uint64_t> due;
    {
        std::lock_guard<std::mutex> g(m_);
        for (auto &[view, rec] : views_)
            if (rec->parentCommitDue.exchange(false)) due.push_back(rec->windowId);
    }
    for (uint64_t id : due)
        if (WindowRec *w = recById(id)) wl_surface_commit(w->surface);
}

// Main thread, after the connection was read: a view whose last frame was withheld sends it
// once its frame callback has come (its window shown again), so that the last picture shows
// without waiting for another push. The view's context is locked for it, as for a swap.
void WaylandBackend::sendWithheldFrames() {
    std::vector<std::shared_ptr<ViewRec>> waiting;
    {
        std::lock_guard<std::mutex> g(m_);
        for (auto &[view, rec] : views_)
            if (rec->gl && rec->withheld) waiting.push_back(rec);
    }
    if (waiting.empty()) return;
    SavedCurrentContext saved;
    for (auto &rec : waiting) {
        ContextLock lk(rec->gl->openGLContext());
        // Detached meanwhile: its queue and surface are gone or going.
        if (!lk.ok() || !rec->withheld.load() || viewRec(rec->view) != rec) continue;
        wl_display_dispatch_queue_pending(display_, rec->frameQueue);
        if (rec->shared) {
            // The framebuffer object holds what was withheld, while it is the context's drawable
            // (a resize keeps the picture only until the next drawing, which presents anyway).
            SharedDrawable &d = *rec->shared;
            if (rec->frame || rec->gl->openGLContext()->drawable() != &d || !d.framebuffer() || !d.presentedSince())
                continue;
            sendBuffer(*rec, d.framebuffer(), d.width(), d.height());
            continue;
        }
        const EGLSurface surface = rec->drawable ? rec->drawable->surface() : EGL_NO_SURFACE;
        if (rec->frame || surface == EGL_NO_SURFACE || eglGetCurrentSurface(EGL_DRAW) != surface) continue;
        // The back buffer is what was withheld, unless the surface was made again since (a
        // resize): the copy kept for reads has it too.
        if (rec->shownFbo && rec->shownWidth == rec->drawable->eglWidth &&
            rec->shownHeight == rec->drawable->eglHeight) {
            GLint prevRead = 0, prevDraw = 0;
            glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &prevRead);
            glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &prevDraw);
            const GLboolean scissor = glIsEnabled(GL_SCISSOR_TEST);
            if (scissor) glDisable(GL_SCISSOR_TEST);
            glBindFramebuffer(GL_READ_FRAMEBUFFER, rec->shownFbo);
            glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
            glBlitFramebuffer(0, 0, rec->shownWidth, rec->shownHeight, 0, 0, rec->shownWidth, rec->shownHeight,
                              GL_COLOR_BUFFER_BIT, GL_NEAREST);
            if (scissor) glEnable(GL_SCISSOR_TEST);
            glBindFramebuffer(GL_READ_FRAMEBUFFER, static_cast<GLuint>(prevRead));
            glBindFramebuffer(GL_DRAW_FRAMEBUFFER, static_cast<GLuint>(prevDraw));
        }
        sendFrame(*rec, egl_, surface);
    }
}

// What an OpenGL view presents is opaque, whatever alpha its drawing left (the YUV program
// writes none): the back buffer's alpha is set to one before the swap, as compositors blend
// by it (weston's CPU renderer even where the surface says it is opaque). The caller's state
// is left as it was.
void WaylandBackend::makeOpaque() {
    GLboolean mask[4] = {GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE};
    GLfloat clear[4] = {0, 0, 0, 0};
    GLint prevDraw = 0;
    glGetBooleanv(GL_COLOR_WRITEMASK, mask);
    glGetFloatv(GL_COLOR_CLEAR_VALUE, clear);
    glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &prevDraw);
    const GLboolean scissor = glIsEnabled(GL_SCISSOR_TEST);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
    if (scissor) glDisable(GL_SCISSOR_TEST);
    glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_TRUE);
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    glColorMask(mask[0], mask[1], mask[2], mask[3]);
    glClearColor(clear[0], clear[1], clear[2], clear[3]);
    if (scissor) glEnable(GL_SCISSOR_TEST);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, static_cast<GLuint>(prevDraw));
}

// Copies the back buffer, about to be presented (or withheld), into the view's framebuffer
// object of what it presented, at the EGL window's size. The caller's bindings and scissor are
// left as they were.
void WaylandBackend::keepPresented(ViewRec &rec) {
    if (!rec.drawable) return;
    const int w = rec.drawable->eglWidth, h = rec.drawable->eglHeight;
    if (w < 1 || h < 1) return;
    if (!rec.shownFbo || rec.shownWidth != w || rec.shownHeight != h) {
        dropPresented(rec);
        glGenFramebuffers(1, &rec.shownFbo);
        glGenRenderbuffers(1, &rec.shownColour);
        GLint prevRb = 0, prevDraw = 0;
        glGetIntegerv(GL_RENDERBUFFER_BINDING, &prevRb);
        glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &prevDraw);
        glBindRenderbuffer(GL_RENDERBUFFER, rec.shownColour);
        glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, w, h);
        glBindFramebuffer(GL_DRAW_FRAMEBUFFER, rec.shownFbo);
        glFramebufferRenderbuffer(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, rec.shownColour);
        const bool complete = glCheckFramebufferStatus(GL_DRAW_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
        glBindRenderbuffer(GL_RENDERBUFFER, static_cast<GLuint>(prevRb));
        glBindFramebuffer(GL_DRAW_FRAMEBUFFER, static_cast<GLuint>(prevDraw));
        if (!complete) {
            dropPresented(rec);
            return;
        }
        rec.shownWidth = w;
        rec.shownHeight = h;
    }
    GLint prevRead = 0, prevDraw = 0, prevBuffer = 0;
    glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &prevRead);
    glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &prevDraw);
    const GLboolean scissor = glIsEnabled(GL_SCISSOR_TEST);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    glGetIntegerv(GL_READ_BUFFER, &prevBuffer);
    glReadBuffer(GL_BACK);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, rec.shownFbo);
    if (scissor) glDisable(GL_SCISSOR_TEST);
    glBlitFramebuffer(0, 0, w, h, 0, 0, w, h, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    if (scissor) glEnable(GL_SCISSOR_TEST);
    glReadBuffer(static_cast<GLenum>(prevBuffer));
    glBindFramebuffer(GL_READ_FRAMEBUFFER, static_cast<GLuint>(prevRead));
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, static_cast<GLuint>(prevDraw));
}

void WaylandBackend::dropPresented(ViewRec &rec) {
    if (rec.shownFbo) glDeleteFramebuffers(1, &rec.shownFbo);
    if (rec.shownColour) glDeleteRenderbuffers(1, &rec.shownColour);
    rec.shownFbo = rec.shownColour = 0;
    rec.shownWidth = rec.shownHeight = 0;
}

// What an OpenGL view presented last, from its copy: opaque RGBA, top row first.
bool WaylandBackend::readViewScreen(View *v, std::vector<unsigned char> &rgba, int &width, int &height) {
    std::shared_ptr<ViewRec> rec = viewRec(v);
    // A view shown through kit's buffers is read from its framebuffer object, which holds what
    // it presented, by the view itself.
    if (!rec || !rec->gl || rec->shared) return false;
    ContextLock lk(rec->gl->openGLContext());
    if (!lk.ok() || !rec->shownFbo || viewRec(v) != rec) return false;
    const int w = rec->shownWidth, h = rec->shownHeight;
    const size_t stride = static_cast<size_t>(w) * 4;
    rgba.resize(stride * static_cast<size_t>(h));
    GLint prevRead = 0, prevPack = 0, prevRow = 0;
    glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &prevRead);
    glGetIntegerv(GL_PACK_ALIGNMENT, &prevPack);
    glGetIntegerv(GL_PACK_ROW_LENGTH, &prevRow);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, rec->shownFbo);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glPixelStorei(GL_PACK_ROW_LENGTH, 0);
    glReadPixels(0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
    glBindFramebuffer(GL_READ_FRAMEBUFFER, static_cast<GLuint>(prevRead));
    glPixelStorei(GL_PACK_ALIGNMENT, prevPack);
    glPixelStorei(GL_PACK_ROW_LENGTH, prevRow);
    // GL's rows are bottom-up; what an OpenGL view presents is opaque on screen.
    flipRowsInPlace(rgba.data(), stride, h);
    kit::makeOpaque(rgba);
    width = w;
    height = h;
    return true;
}

// A thread other than the main one may have read events for kit's queue from the connection
// (waiting for a frame callback, or EGL for a buffer): the descriptor no longer shows them, so
// the main loop is woken to dispatch them.
void WaylandBackend::wakeMainIfQueued() {
    if (isMainThread() || dead_) return;
    if (wl_display_prepare_read_queue(display_, queue_) == 0) {
        wl_display_cancel_read(display_);
        if (!decorQueued()) return;
    }
    if (RunLoop *m = RunLoop::main()) m->wake();
}

void setWaylandSharedBuffers(bool shared) { g_shared.store(shared); }

void setWaylandPresentSteps(bool opaqueFill, bool keepCopy) {
    g_opaqueFill.store(opaqueFill);
    g_keepCopy.store(keepCopy);
}

WaylandPresentCounts waylandPresentCounts() {
    WaylandPresentCounts c;
    c.sent = g_sent.load();
    c.withheld = g_withheld.load();
    return c;
}

} // namespace kit
