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
                            static_cast<unsigned>(std::max(geo.h, 1)), 0, rec.depth, InputOutput, rec.visual, mask, &a);
    xerrors::track(rec.xid);
    rec.placed = geo;
    if (geo.w > 0 && geo.h > 0) {
        XMapWindow(events_, rec.xid);
        rec.mapped = true;
    }
}

// Takes a view's child window away, whichever kind it is. `gone`: the server has destroyed the
// window already (another client did), so only kit's side of it is let go of.
void X11Backend::letGoOfView(View *v, bool gone) {
    std::shared_ptr<ViewRec> taken = takeViewRec(v);
    if (!taken) return;
    ViewRec rec = *taken;
    taken = nullptr;
    {
        std::lock_guard<std::mutex> g(m_);
        children_.erase(rec.xid);
    }
    // The context takes its drawable back: it draws into a framebuffer object of its own from
    // here on (a view shown through shared memory keeps the one it had, with its picture), and
    // the window surface goes once the context is no longer bound to it. A present under way
    // holds the lock, so none uses the window after this.
    if (rec.gl) {
        takeDrawableBack(rec.gl, rec.drawable.get(), [] {});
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

// Moves, resizes, maps or unmaps the view's child window to its geometry.
bool X11Backend::placeView(ViewRec &rec, const Geometry &geo) {
    const bool show = geo.w > 0 && geo.h > 0;
    if (geo == rec.placed && show == rec.mapped) return false;
    if (show) {
        XMoveResizeWindow(events_, rec.xid, geo.x, geo.y, static_cast<unsigned>(geo.w), static_cast<unsigned>(geo.h));
        if (!rec.mapped) XMapWindow(events_, rec.xid);
    } else if (rec.mapped) {
        XUnmapWindow(events_, rec.xid);
    }
    if (rec.shared) setSharedMapped(*rec.shared, show);
    std::lock_guard<std::mutex> g(m_);
    rec.placed = geo;
    rec.mapped = show;
    return true;
}

// EGL's connection sizes the next frame from what the server has now.
void X11Backend::afterPlacement(bool changed) {
    if (!changed) return;
    XSync(events_, False);
    afterRoundTrip();
}

} // namespace kit
