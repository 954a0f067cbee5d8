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
// The buffer scale of a view's surface: its window's backing scale (whole numbers only), or 1
// where the view's viewport scales its buffers instead.
int WaylandBackend::scaleForView(const ViewRec &rec) const {
    if (rec.viewport) return 1;
    const double s = rec.window ? rec.window->backingScale() : 1.0;
    return std::clamp(static_cast<int>(s), 1, 8);
}

// The drawable's size: the points' pixels times the buffer scale, or the view's points at its
// window's fractional scale where a viewport shows the buffer at the view's size.
void WaylandBackend::viewPixels(const ViewRec &rec, const Geometry &geo, int &width, int &height) const {
    if (rec.viewport && rec.gl) {
        rec.gl->drawableSizeFor(width, height);
        width = std::clamp(width, 1, 8 * kMaxNativeViewSize);
        height = std::clamp(height, 1, 8 * kMaxNativeViewSize);
        return;
    }
    const int scale = scaleForView(rec);
    width = std::max(geo.w, 1) * scale;
    height = std::max(geo.h, 1) * scale;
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
    std::shared_ptr<ViewRec> rec = takeViewRec(v);
    if (!rec) return;
    // The context takes its drawable back (it draws into a framebuffer object of its own from
    // here on) and the EGL surface and window go, once the context is bound to neither; the
    // lock waits for a swap under way.
    if (rec->gl) {
        Drawable *given = rec->drawable ? static_cast<Drawable *>(rec->drawable.get()) : rec->shared.get();
        takeDrawableBack(rec->gl, given, [&] { dropPresented(*rec); });
        if (rec->drawable) rec->drawable->destroy();
        rec->drawable = nullptr;
        rec->shared = nullptr;
        if (rec->frame) wl_callback_destroy(rec->frame);
        rec->frame = nullptr;
        rec->buffers.clear(); // on frameQueue: they go before it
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
    if (rec->viewport) wp_viewport_destroy(rec->viewport);
    rec->viewport = nullptr;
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

// The placement moves each view's subsurface to its frame and has views of a new size drawn
// again (an OpenGL view's EGL window follows its size through its drawable, a layer-backed
// view's picture is redrawn); first the windows' backgrounds are brought to their sizes, last
// the windows whose subsurfaces moved are committed.
void WaylandBackend::beforePlacement() {
    std::vector<WindowRec *> wins;
    {
        std::lock_guard<std::mutex> g(m_);
        for (auto &[w, rec] : windows_) wins.push_back(rec.get());
    }
    for (WindowRec *w : wins)
        if (w->configured && !w->hidden && (w->width != w->window->width() || w->height != w->window->height())) {
            commitBackground(*w);
        }
    moved_.clear();
}

bool WaylandBackend::placeView(ViewRec &rec, const Geometry &geo) {
    Geometry was;
    {
        std::lock_guard<std::mutex> g(m_);
        was = rec.placed;
        rec.placed = geo;
    }
    if (geo == was) return false;
    if (geo.x != was.x || geo.y != was.y) {
        wl_subsurface_set_position(rec.subsurface, geo.x, geo.y);
        if (WindowRec *w = recOf(rec.window); w && std::find(moved_.begin(), moved_.end(), w) == moved_.end())
            moved_.push_back(w);
    }
    if (geo.w != was.w || geo.h != was.h) rec.view->setNeedsDisplay(true);
    return true;
}

void WaylandBackend::afterPlacement(bool) {
    for (WindowRec *w : moved_) wl_surface_commit(w->surface);
    if (!moved_.empty()) wl_display_flush(display_);
    moved_.clear();
}

} // namespace kit
