// SPDX-License-Identifier: MIT
// The subsurfaces that views of both kinds get in their window, and their placement: each
// follows its view's frame (turned top-down) within the window's surface.
#include "kit/wayland/WaylandBackend.h"

#include "kit/Extents.h"
#include "kit/OpenGLView.h"
#include "kit/RunLoop.h"
#include "kit/Window.h"

#include <algorithm>
#include <cmath>

namespace kit {
namespace {

int extentPixels(double d) { return nativeExtentPixels(d); }
int coordPixels(double d) { return nativeCoordinate(d); }

} // namespace

std::shared_ptr<WaylandBackend::ViewRec> WaylandBackend::viewRec(View *v) {
    std::lock_guard<std::mutex> g(m_);
    auto it = views_.find(v);
    return it == views_.end() ? nullptr : it->second;
}

WaylandBackend::Geometry WaylandBackend::geometryOf(View *v, Window *w) {
    Point o = v->convertPointToWindow(Point{0, 0});
    Rect f = v->frame();
    Geometry g;
    g.w = extentPixels(f.size.width);
    g.h = extentPixels(f.size.height);
    g.x = coordPixels(o.x);
    g.y = coordPixels(w->height() - (o.y + f.size.height));
    return g;
}

// A view's surface, a desynchronised subsurface of its window's surface at the view's frame,
// above the ones made before it. Input goes where the window's own goes.
bool WaylandBackend::makeSubsurface(ViewRec &rec, WindowRec &parent) {
    rec.surface = wl_compositor_create_surface(compositor_);
    rec.subsurface = wl_subcompositor_get_subsurface(subcompositor_, rec.surface, parent.surface);
    if (!rec.surface || !rec.subsurface) return false;
    wl_subsurface_set_desync(rec.subsurface);
    // Stacked explicitly above the window's surface and the views' made before (weston may put
    // a new subsurface under its parent otherwise).
    {
        std::lock_guard<std::mutex> g(m_);
        wl_subsurface_place_above(rec.subsurface, parent.stack.empty() ? parent.surface : parent.stack.back());
        parent.stack.push_back(rec.surface);
    }
    rec.placed = geometryOf(rec.view, rec.window);
    wl_subsurface_set_position(rec.subsurface, rec.placed.x, rec.placed.y);
    setInputRegion(rec.surface, parent.takesInput);
    return true;
}

// Takes a view's subsurface away, whichever kind it is.
void WaylandBackend::detach(View *v) {
    std::shared_ptr<ViewRec> rec;
    {
        std::lock_guard<std::mutex> g(m_);
        auto it = views_.find(v);
        if (it == views_.end()) return;
        rec = it->second;
        views_.erase(it);
    }
    // The context takes its drawable back (it draws into a framebuffer object of its own from
    // here on) and the EGL surface and window go, once the context is bound to neither; the
    // lock waits for a swap under way.
    if (rec->gl) {
        OpenGLContext *ctx = rec->gl->openGLContext();
        ContextLock lk(ctx);
        if (lk.ok()) dropPresented(*rec);
        if (lk.ok() && rec->drawable && ctx->drawable() == rec->drawable.get()) ctx->setDrawable(nullptr);
        if (rec->drawable) rec->drawable->destroy();
        rec->drawable = nullptr;
        if (rec->frame) wl_callback_destroy(rec->frame);
        rec->frame = nullptr;
        if (rec->frameSurface) wl_proxy_wrapper_destroy(rec->frameSurface);
        if (rec->frameQueue) wl_event_queue_destroy(rec->frameQueue);
    }
    if (rec->layerFrame) wl_callback_destroy(rec->layerFrame);
    rec->layerFrame = nullptr;
    {
        std::lock_guard<std::mutex> g(m_);
        if (auto it = windows_.find(rec->window); it != windows_.end()) {
            auto &stack = it->second->stack;
            stack.erase(std::remove(stack.begin(), stack.end(), rec->surface), stack.end());
        }
    }
    if (rec->subsurface) wl_subsurface_destroy(rec->subsurface);
    if (rec->surface) wl_surface_destroy(rec->surface);
    rec->buffers.clear();
    if (isMainThread()) {
        // The parent's commit takes the subsurface out of its list for the compositor.
        if (WindowRec *w = recOf(rec->window)) wl_surface_commit(w->surface);
        roundTrip();
    } else {
        wl_display_flush(display_);
    }
}

void WaylandBackend::requestPlacement() {
    if (isMainThread()) placeAllViews();
    else if (RunLoop *m = RunLoop::main()) m->wake(); // the next pump places the views
}

// Moves each view's subsurface to its frame, sizes OpenGL views' EGL windows (done by the
// drawing thread before it next draws) and layer-backed views' pictures (redrawn), brings the
// windows' backgrounds to their sizes, and commits the windows whose subsurfaces moved.
void WaylandBackend::placeAllViews() {
    if (!isMainThread() || !alive()) return;
    std::vector<std::shared_ptr<ViewRec>> recs;
    std::vector<WindowRec *> wins;
    {
        std::lock_guard<std::mutex> g(m_);
        for (auto &[v, rec] : views_) recs.push_back(rec);
        for (auto &[w, rec] : windows_) wins.push_back(rec.get());
    }
    std::vector<WindowRec *> moved;
    for (WindowRec *w : wins)
        if (w->configured && !w->hidden && (w->width != w->window->width() || w->height != w->window->height())) {
            commitBackground(*w);
        }
    for (auto &rec : recs) {
        Geometry geo = geometryOf(rec->view, rec->window);
        Geometry was;
        {
            std::lock_guard<std::mutex> g(m_);
            was = rec->placed;
            rec->placed = geo;
        }
        if (geo == was) continue;
        if (geo.x != was.x || geo.y != was.y) {
            wl_subsurface_set_position(rec->subsurface, geo.x, geo.y);
            if (WindowRec *w = recOf(rec->window); w && std::find(moved.begin(), moved.end(), w) == moved.end())
                moved.push_back(w);
        }
        if (geo.w != was.w || geo.h != was.h) rec->view->setNeedsDisplay(true);
    }
    for (WindowRec *w : moved) wl_surface_commit(w->surface);
    if (!moved.empty()) wl_display_flush(display_);
}

unsigned long WaylandBackend::viewNativeHandle(View *v) {
    std::lock_guard<std::mutex> g(m_);
    auto it = views_.find(v);
    return it == views_.end() ? 0 : reinterpret_cast<unsigned long>(it->second->surface);
}

} // namespace kit
