// SPDX-License-Identifier: MIT
// Layer-backed views of the Wayland backend. Each layer-backed view in a window gets a
// subsurface at its frame, and after every display pass that redrew the view or any layer of
// its tree, the composited tree is put into a shared-memory buffer and committed on it. A
// picture whose previous one the compositor has not shown yet for a while (a hidden window) is
// withheld, and the next frame callback sends the latest. Main thread; called elsewhere these do
// nothing.
#include "kit/wayland/WaylandBackend.h"

#include "kit/OpenGLView.h"
#include "kit/RunLoop.h"
#include "kit/Window.h"

#include <libyuv/convert_argb.h>

#include <algorithm>

namespace kit {
namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kHiddenAfter = std::chrono::milliseconds(100);

} // namespace

void WaylandBackend::attachLayerView(View *v) {
    if (!alive()) return;
    WindowRec *parent = recOf(v->window());
    if (!parent || parent->hidden) return;
    auto rec = std::make_shared<ViewRec>();
    rec->view = v;
    rec->window = v->window();
    rec->windowId = parent->id;
    if (!makeSubsurface(*rec, *parent)) {
        if (rec->subsurface) wl_subsurface_destroy(rec->subsurface);
        if (rec->surface) wl_surface_destroy(rec->surface);
        return;
    }
    addViewRec(rec);
    wl_surface_commit(parent->surface); // the subsurface's place
    v->setNeedsDisplay(true);
}

// Composites the view's layer tree into a free buffer and commits it on the view's surface.
void WaylandBackend::presentLayerView(View *v) {
    std::shared_ptr<ViewRec> rec = viewRec(v);
    if (!rec || rec->gl) return;
    if (rec->layerFrame) {
        if (Clock::now() - rec->layerFrameAsked >= kHiddenAfter) {
            rec->layerWithheld = true; // the frame callback sends it, when it comes
            return;
        }
    }
    std::vector<unsigned char> px;
    int width = 0, height = 0;
    if (!v->readPresented(px, width, height) || width < 1 || height < 1) return;
    ShmBuffer *b = freeBuffer(rec->buffers, width, height, 3);
    if (!b) {
        rec->layerWithheld = true;
        return;
    }
    // RGBA in memory is libyuv's ABGR; XRGB8888 little-endian is its ARGB (B, G, R, X).
    libyuv::ABGRToARGB(px.data(), width * 4, b->data, b->stride, width, height);
    b->busy = true;
    rec->layerWithheld = false;
    wl_surface_attach(rec->surface, b->buffer, 0, 0);
    wl_surface_damage_buffer(rec->surface, 0, 0, width, height);
    if (!rec->layerFrame) {
        // Dispatched on kit's queue, main thread; detach destroys it before the record goes.
        static const wl_callback_listener listener = {[](void *data, wl_callback *callback, uint32_t) {
            auto *r = static_cast<ViewRec *>(data);
            wl_callback_destroy(callback);
            if (r->layerFrame != callback) return;
            r->layerFrame = nullptr;
            if (r->layerWithheld) r->view->setNeedsDisplay(true); // the latest picture goes now
        }};
        rec->layerFrame = wl_surface_frame(rec->surface);
        wl_callback_add_listener(rec->layerFrame, &listener, rec.get());
        rec->layerFrameAsked = Clock::now();
    }
    wl_surface_commit(rec->surface);
    if (!rec->sentOnce) {
        rec->sentOnce = true; // the window's commit has the new subsurface shown
        if (WindowRec *w = recOf(rec->window)) wl_surface_commit(w->surface);
    }
    wl_display_flush(display_);
}

} // namespace kit
