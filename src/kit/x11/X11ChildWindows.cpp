// SPDX-License-Identifier: MIT
// The child X windows that views of both kinds get in their window, and their placement: each
// follows its view's frame (turned top-down), and is unmapped while the view has no area.
#include "kit/x11/X11Backend.h"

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

// Creates the child window of rec's view in parent at the view's frame: black, with
// rec's visual and depth, mapped when it has an area.
void X11Backend::makeChild(ViewRec &rec, XWindow parent) {
    XSetWindowAttributes a{};
    unsigned long mask = CWBorderPixel | CWBackPixel | CWEventMask;
    if (rec.colormap) {
        a.colormap = rec.colormap;
        mask |= CWColormap;
    }
    a.border_pixel = 0;
    a.background_pixel = 0;
    // StructureNotify: a child window destroyed by another client is noticed.
    a.event_mask = ExposureMask | StructureNotifyMask;
    Geometry geo = geometryOf(rec.view, rec.window);
    rec.xid = XCreateWindow(events_, parent, geo.x, geo.y, static_cast<unsigned>(std::max(geo.w, 1)),
                            static_cast<unsigned>(std::max(geo.h, 1)), 0, rec.depth, InputOutput, rec.visual,
                            mask, &a);
    xerrors::track(rec.xid);
    rec.placed = geo;
    if (geo.w > 0 && geo.h > 0) {
        XMapWindow(events_, rec.xid);
        rec.mapped = true;
    }
}

// Takes a view's child window away, whichever kind it is. `gone`: the server has destroyed the
// window already (another client did), so only kit's side of it is let go of.
void X11Backend::detach(View *v, bool gone) {
    ViewRec rec;
    {
        std::lock_guard<std::mutex> g(m_);
        auto it = views_.find(v);
        if (it == views_.end()) return;
        rec = it->second;
        views_.erase(it);
        children_.erase(rec.xid);
    }
    // The context takes its drawable back: it draws into a framebuffer object of its own from
    // here on (a view shown through shared memory keeps the one it had, with its picture), and
    // the window surface goes once the context is no longer bound to it. A present under way
    // holds the lock, so none uses the window after this.
    if (rec.gl) {
        OpenGLContext *ctx = rec.gl->openGLContext();
        ContextLock lk(ctx);
        if (lk.ok() && rec.drawable && ctx->drawable() == rec.drawable.get()) ctx->setDrawable(nullptr);
        rec.shared.reset();
        rec.drawable = nullptr;
    }
    rec.screen.reset(); // a layer shown in a window of its own inside this one lets it go first
    if (rec.gc) XFreeGC(events_, rec.gc);
    if (!gone) {
        xerrors::untrack(rec.xid);
        XDestroyWindow(events_, rec.xid);
    }
    if (rec.colormap) XFreeColormap(events_, rec.colormap);
    XSync(events_, False); // the child window is gone for every client once this returns
    afterRoundTrip();
}

// Where a view's child window goes: its frame in window coordinates, turned top-down.
X11Backend::Geometry X11Backend::geometryOf(View *v, Window *w) {
    Point o = v->convertPointToWindow(Point{0, 0});
    Rect f = v->frame();
    Geometry g;
    g.w = extentPixels(f.size.width);
    g.h = extentPixels(f.size.height);
    g.x = coordPixels(o.x);
    g.y = coordPixels(w->height() - (o.y + f.size.height));
    return g;
}

// Geometry changes come from the main thread's view tree; from elsewhere they are
// handed to it.
void X11Backend::requestPlacement() {
    if (isMainThread()) {
        placeAllViews();
    } else if (RunLoop *m = RunLoop::main()) {
        m->wake(); // the next pump places the views
    }
}

void X11Backend::placeAllViews() {
    std::vector<std::pair<View *, ViewRec>> recs;
    {
        std::lock_guard<std::mutex> g(m_);
        for (auto &[v, rec] : views_) recs.emplace_back(v, rec);
    }
    bool changed = false;
    for (auto &[v, rec] : recs) {
        Geometry geo = geometryOf(v, rec.window);
        bool show = geo.w > 0 && geo.h > 0;
        if (geo == rec.placed && show == rec.mapped) continue;
        if (show) {
            XMoveResizeWindow(events_, rec.xid, geo.x, geo.y, static_cast<unsigned>(geo.w),
                              static_cast<unsigned>(geo.h));
            if (!rec.mapped) XMapWindow(events_, rec.xid);
        } else if (rec.mapped) {
            XUnmapWindow(events_, rec.xid);
        }
        changed = true;
        if (rec.shared) setSharedMapped(*rec.shared, show);
        std::lock_guard<std::mutex> g(m_);
        if (auto it = views_.find(v); it != views_.end()) {
            it->second.placed = geo;
            it->second.mapped = show;
        }
    }
    // EGL's connection sizes the next frame from what the server has now.
    if (changed) {
        XSync(events_, False);
        afterRoundTrip();
    }
}

unsigned long X11Backend::viewNativeHandle(View *v) {
    std::lock_guard<std::mutex> g(m_);
    auto it = views_.find(v);
    return it == views_.end() ? 0 : it->second.xid;
}

} // namespace kit
