/* SPDX-License-Identifier: MIT */
// What the backends with windows on a screen (X11, Wayland) share: the record of each view
// that has a native window or surface of its own in its window, where that goes (the view's
// frame in the window, top down, in native pixels), its placement, a layer-backed view's
// native view following the view, and an OpenGL view's drawable handed to its context and
// taken back. Each backend keeps only what its window system needs: what a record holds
// beyond these, how a native view is made, moved and presented.
//
// Sealed as the backends are: nothing here names a window system, and only the backends
// include this.
#pragma once

#include "Backend.h"
#include "Drawable.h"
#include "Extents.h"
#include "Geometry.h"
#include "OpenGL.h"
#include "OpenGLView.h"
#include "RunLoop.h"
#include "View.h"
#include "Window.h"

#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace kit {

// Where a view's native window goes: its frame in window coordinates, turned top-down (origin
// at the window's top left), in native pixels; 0 x 0 while the view has no area.
struct ViewGeometry {
    int x = 0, y = 0, w = 0, h = 0;
    bool operator==(const ViewGeometry &o) const { return x == o.x && y == o.y && w == o.w && h == o.h; }
};

// The part of a view's record that every windowed backend has.
struct WindowedViewRecord {
    View *view = nullptr;
    OpenGLView *gl = nullptr; // null for a layer-backed view
    Window *window = nullptr;
    ViewGeometry placed; // where the placement put the native view last (main thread)
};

// Rec: the backend's record of a view, derived from WindowedViewRecord, with
// `unsigned long nativeHandle() const` (kit.h's handle of the view's native window).
template <class Rec> class WindowedBackend : public Backend {
public:
    void glViewDetached(View *v) override { detach(v); }
    void glViewGeometryChanged(View *) override { requestPlacement(); }
    void layerViewWindowChanged(View *v) override {
        if (v) syncLayerView(v);
    }
    // Main thread: the view's native view is made if the view gained its layer elsewhere, and
    // placed again if its frame changed on this pass, before the picture goes in.
    void layerViewDisplayed(View *v) override {
        if (!v || !isMainThread() || !canPlace()) return;
        bool placed = false;
        {
            std::shared_ptr<Rec> rec = viewRec(v);
            if (!rec) {
                syncLayerView(v); // a layer gained off the main thread
                rec = viewRec(v);
            }
            if (!rec || rec->gl) return;
            placed = geometryOf(v, rec->window) == rec->placed;
        }
        if (!placed) placeAllViews();
        presentLayerView(v);
    }
    unsigned long viewNativeHandle(View *v) override {
        std::lock_guard<std::mutex> g(m_);
        auto it = views_.find(v);
        return it == views_.end() ? 0 : it->second->nativeHandle();
    }

protected:
    static ViewGeometry geometryOf(View *v, Window *w) {
        Point o = v->convertPointToWindow(Point{0, 0});
        Rect f = v->frame();
        ViewGeometry g;
        g.w = nativeExtentPixels(f.size.width);
        g.h = nativeExtentPixels(f.size.height);
        g.x = nativeCoordinate(o.x);
        g.y = nativeCoordinate(w->height() - (o.y + f.size.height));
        return g;
    }

    // The records. Any thread; m_ also guards what a backend keeps beside them.
    std::shared_ptr<Rec> viewRec(View *v) const {
        std::lock_guard<std::mutex> g(m_);
        auto it = views_.find(v);
        return it == views_.end() ? nullptr : it->second;
    }
    std::vector<std::shared_ptr<Rec>> viewRecs() const {
        std::lock_guard<std::mutex> g(m_);
        std::vector<std::shared_ptr<Rec>> recs;
        recs.reserve(views_.size());
        for (auto &[v, rec] : views_) recs.push_back(rec);
        return recs;
    }
    // The views with a record in window w.
    std::vector<View *> viewsIn(Window *w) const {
        std::lock_guard<std::mutex> g(m_);
        std::vector<View *> views;
        for (auto &[v, rec] : views_)
            if (rec->window == w) views.push_back(v);
        return views;
    }
    bool hasViewRec(View *v) const {
        std::lock_guard<std::mutex> g(m_);
        return views_.count(v) > 0;
    }
    void addViewRec(std::shared_ptr<Rec> rec) {
        std::lock_guard<std::mutex> g(m_);
        View *v = rec->view;
        views_[v] = std::move(rec);
    }
    // The record taken out, or null when the view has none: from here on the view is the
    // caller's to let go of.
    std::shared_ptr<Rec> takeViewRec(View *v) {
        std::lock_guard<std::mutex> g(m_);
        auto it = views_.find(v);
        if (it == views_.end()) return nullptr;
        std::shared_ptr<Rec> rec = std::move(it->second);
        views_.erase(it);
        return rec;
    }

    // Geometry changes come from the main thread's view tree; from elsewhere they are handed
    // to it (the next event pump places the views).
    void requestPlacement() {
        if (isMainThread()) placeAllViews();
        else if (RunLoop *m = RunLoop::main()) m->wake();
    }
    // Main thread: each view's native view brought to its geometry (placeView), between
    // beforePlacement and afterPlacement (told whether any moved).
    void placeAllViews() {
        if (!isMainThread() || !canPlace()) return;
        beforePlacement();
        bool changed = false;
        for (const std::shared_ptr<Rec> &rec : viewRecs())
            if (placeView(*rec, geometryOf(rec->view, rec->window))) changed = true;
        afterPlacement(changed);
    }

    // A layer-backed view has a native view while it is in a window and loses it otherwise (or
    // when it moves to another window). Main thread.
    void syncLayerView(View *v) {
        if (!isMainThread()) return;
        const bool want = v->window() && v->wantsLayer() && !dynamic_cast<OpenGLView *>(v);
        bool has = false, sameWindow = false;
        {
            // No pointer to the record is kept past here: detach lets the record go.
            std::shared_ptr<Rec> rec = viewRec(v);
            if (rec && rec->gl) return;
            has = rec != nullptr;
            sameWindow = has && rec->window == v->window();
        }
        if (has && (!want || !sameWindow)) {
            detach(v);
            has = false;
        }
        if (want && !has) attachLayerView(v);
    }

    // An OpenGL view's context draws into d from now on (its own framebuffer object, and the
    // picture it holds, handed over where d is one too). Main thread.
    static void giveDrawable(OpenGLView *v, Ref<Drawable> d) {
        SavedCurrentContext keep;
        ContextLock lk(v->openGLContext());
        if (lk.ok()) v->openGLContext()->setDrawable(std::move(d));
    }
    // The view's context takes its own framebuffer drawable back from d (of d's size), d's
    // storage goes; `whileLocked` runs first, with the context locked and current. The lock
    // waits for a present under way, so none uses d's native window after this.
    template <class F> static void takeDrawableBack(OpenGLView *v, Drawable *d, F &&whileLocked) {
        OpenGLContext *ctx = v->openGLContext();
        ContextLock lk(ctx);
        if (!lk.ok()) return;
        whileLocked();
        if (d && ctx->drawable() == d) ctx->setDrawable(nullptr);
    }

    // The backend's own parts.
    // Takes a view's native view away, whichever kind it is.
    virtual void detach(View *v) = 0;
    // Whether native views can be placed now (the connection is alive).
    virtual bool canPlace() { return true; }
    virtual void beforePlacement() {}
    // Moves the record's native view to geo if it is not there; true when it moved.
    virtual bool placeView(Rec &rec, const ViewGeometry &geo) = 0;
    virtual void afterPlacement(bool changed) {}
    virtual void attachLayerView(View *v) = 0;
    // Puts the layer-backed view's picture into its native view, placed already.
    virtual void presentLayerView(View *v) = 0;

    mutable std::mutex m_; // views_, and the backend's own maps; the window system's calls are thread-safe
    std::map<View *, std::shared_ptr<Rec>> views_;
};

} // namespace kit
