// SPDX-License-Identifier: MIT
// Windows of the Wayland backend: xdg-shell top-level surfaces, and kit's subsurfaces inside
// host surfaces (embedding): the top-level windows' black backgrounds, configures and close
// requests; the embedded windows' transparent surfaces.
#include "kit/wayland/WaylandBackend.h"

#include "kit/Log.h"
#include "kit/RunLoop.h"
#include "kit/View.h"
#include "kit/Window.h"
#include "kit/WindowInput.h"
#include "kit/Extents.h"

#include <libdecor.h>

#include <algorithm>
#include <cstring>

namespace kit {
namespace {

void surfaceConfigure(void *data, xdg_surface *, uint32_t serial);
void toplevelConfigure(void *data, xdg_toplevel *, int32_t width, int32_t height, wl_array *states);
void toplevelClose(void *data, xdg_toplevel *);

struct Listeners {
    static WaylandBackend *backend;
};
WaylandBackend *Listeners::backend = nullptr;

void surfaceConfigure(void *data, xdg_surface *, uint32_t serial) {
    Listeners::backend->onConfigure(static_cast<WaylandBackend::WindowRec *>(data), serial);
}
void toplevelConfigure(void *data, xdg_toplevel *, int32_t width, int32_t height, wl_array *states) {
    Listeners::backend->onToplevelConfigure(static_cast<WaylandBackend::WindowRec *>(data), width, height, states);
}
void toplevelClose(void *data, xdg_toplevel *) {
    Listeners::backend->onClose(static_cast<WaylandBackend::WindowRec *>(data));
}
const xdg_surface_listener kSurfaceListener = {surfaceConfigure};
// Events of later versions than kit binds (1).
void toplevelBounds(void *, xdg_toplevel *, int32_t, int32_t) {}
void toplevelCapabilities(void *, xdg_toplevel *, wl_array *) {}
const xdg_toplevel_listener kToplevelListener = {toplevelConfigure, toplevelClose, toplevelBounds,
                                                 toplevelCapabilities};

void surfaceEnter(void *data, wl_surface *, wl_output *output) {
    Listeners::backend->onSurfaceOutput(static_cast<WaylandBackend::WindowRec *>(data), output, true);
}
void surfaceLeave(void *data, wl_surface *, wl_output *output) {
    Listeners::backend->onSurfaceOutput(static_cast<WaylandBackend::WindowRec *>(data), output, false);
}
const wl_surface_listener kWindowSurfaceListener = {surfaceEnter, surfaceLeave};
void preferredScale(void *data, wp_fractional_scale_v1 *, uint32_t scale) {
    Listeners::backend->onPreferredScale(static_cast<WaylandBackend::WindowRec *>(data), scale);
}
const wp_fractional_scale_v1_listener kFractionalListener = {preferredScale};

// libdecor's calls: its context's errors, and each top-level window's frame.
void decorError(libdecor *, libdecor_error, const char *message) { Listeners::backend->onDecorError(message); }
libdecor_interface kDecorInterface = [] {
    libdecor_interface i{};
    i.error = decorError;
    return i;
}();
void frameConfigure(libdecor_frame *frame, libdecor_configuration *configuration, void *data) {
    Listeners::backend->onFrameConfigure(static_cast<WaylandBackend::WindowRec *>(data), frame, configuration);
}
void frameClose(libdecor_frame *, void *data) {
    Listeners::backend->onClose(static_cast<WaylandBackend::WindowRec *>(data));
}
// The decoration's subsurfaces are synchronised: what they drew shows with the window's commit.
void frameCommit(libdecor_frame *, void *data) {
    wl_surface_commit(static_cast<WaylandBackend::WindowRec *>(data)->surface);
}
void frameDismissPopup(libdecor_frame *, const char *, void *) {}
libdecor_frame_interface kFrameInterface = [] {
    libdecor_frame_interface i{};
    i.configure = frameConfigure;
    i.close = frameClose;
    i.commit = frameCommit;
    i.dismiss_popup = frameDismissPopup;
    return i;
}();

int clampSize(int v) { return std::clamp(v, 1, kMaxWindowSize); }

} // namespace

WaylandBackend::WindowRec *WaylandBackend::recOf(Window *w) {
    std::lock_guard<std::mutex> g(m_);
    auto it = windows_.find(w);
    return it == windows_.end() ? nullptr : it->second.get();
}

WaylandBackend::WindowRec *WaylandBackend::recById(uint64_t id) {
    if (!id) return nullptr;
    std::lock_guard<std::mutex> g(m_);
    for (auto &[w, rec] : windows_)
        if (rec->id == id) return rec.get();
    return nullptr;
}

Window *WaylandBackend::windowById(uint64_t id) {
    WindowRec *rec = recById(id);
    return rec ? rec->window : nullptr;
}

WaylandBackend::WindowRec *WaylandBackend::recOfSurface(wl_surface *surface) {
    if (!surface) return nullptr;
    std::lock_guard<std::mutex> g(m_);
    for (auto &[w, rec] : windows_)
        if (rec->surface == surface || (rec->host && rec->host == surface)) return rec.get();
    // A view's surface stands for its window.
    for (auto &[v, rec] : views_)
        if (rec->surface == surface)
            if (auto it = windows_.find(rec->window); it != windows_.end()) return it->second.get();
    return nullptr;
}

// Pointer and keyboard input on a surface, or none (an empty input region): an embedded window
// without an event handler leaves the input to the host's surface under it.
void WaylandBackend::setInputRegion(wl_surface *surface, bool takesInput) {
    if (takesInput) {
        wl_surface_set_input_region(surface, nullptr);
        return;
    }
    wl_region *none = wl_compositor_create_region(compositor_);
    wl_surface_set_input_region(surface, none);
    wl_region_destroy(none);
}

bool WaylandBackend::hostSurfaceInUse(wl_surface *surface) {
    std::lock_guard<std::mutex> g(m_);
    for (auto &[w, rec] : windows_)
        if (rec->host == surface || rec->surface == surface) return true;
    for (auto &[v, rec] : views_)
        if (rec->surface == surface) return true;
    return false;
}

bool WaylandBackend::prepareHostSurface(void *display, void *surface, int width, int height) {
    if (!isMainThread()) return false;
    if (display != display_) {
        log(LogLevel::Warning,
            "kit: the wl_display %p is not the connection kit uses (%p); a host's surface must be on kit's "
            "connection (KitWaylandDisplay, or KitInitWithWaylandDisplay)",
            display, static_cast<void *>(display_));
        return false;
    }
    auto *s = static_cast<wl_surface *>(surface);
    if (hostSurfaceInUse(s)) {
        log(LogLevel::Warning, "kit: the wl_surface %p is one of kit's own or has a kit window in it already", surface);
        return false;
    }
    preparedHost_ = s;
    preparedWidth_ = width;
    preparedHeight_ = height;
    return true;
}

bool WaylandBackend::nativeWindowSize(unsigned long host, int &width, int &height) {
    if (!isMainThread() || !preparedHost_ || host != reinterpret_cast<unsigned long>(preparedHost_)) {
        if (host)
            log(LogLevel::Warning,
                "kit: on Wayland a host's surface is embedded in with KitWindowCreateForWaylandSurface");
        return false;
    }
    width = preparedWidth_;
    height = preparedHeight_;
    return true;
}

void WaylandBackend::windowCreated(Window *w) {
    if (!isMainThread() || !alive()) return;
    auto owned = std::make_unique<WindowRec>();
    WindowRec &rec = *owned;
    rec.id = nextWindowId_++;
    rec.window = w;
    rec.width = w->width();
    rec.height = w->height();
    if (w->hostWindow()) {
        if (!preparedHost_ || w->hostWindow() != reinterpret_cast<unsigned long>(preparedHost_)) return;
        rec.host = preparedHost_;
        preparedHost_ = nullptr;
    }
    rec.surface = wl_compositor_create_surface(compositor_);
    Listeners::backend = this;
    wl_surface_add_listener(rec.surface, &kWindowSurfaceListener, &rec);
    if (fractionalScales()) {
        rec.fractional = wp_fractional_scale_manager_v1_get_fractional_scale(fractionalManager_, rec.surface);
        wp_fractional_scale_v1_add_listener(rec.fractional, &kFractionalListener, &rec);
    }
    {
        std::lock_guard<std::mutex> g(m_);
        windows_[w] = std::move(owned);
    }
    // No views yet: their drawables start at the scale the window most likely shows at.
    updateScale(rec);
    if (rec.host) makeEmbedded(rec);
    else makeToplevel(rec);
    w->setNativeHandle(rec.surface);
}

// libdecor on kit's connection: its context binds the shell (and the compositor's decoration
// manager) on the default queue, and its plugin draws decorations where the compositor draws
// none. Without a plugin libdecor says so and the windows have no decorations.
bool WaylandBackend::startDecorations() {
    Listeners::backend = this;
    decor_ = libdecor_new(display_, &kDecorInterface);
    if (!decor_) {
        log(LogLevel::Warning, "kit: libdecor could not start; windows have the compositor's decorations or none");
        return false;
    }
    roundTrip(); // its globals
    roundTrip(); // its plugin's
    return true;
}

void WaylandBackend::onDecorError(const char *message) {
    log(LogLevel::Error, "kit: libdecor: %s", message ? message : "an error");
}

// A top-level window: its role, title and app id, the first configure (which may give it a
// size), then its background; the compositor maps it with that commit. Through libdecor's frame
// on kit's own connection, else with kit's own xdg-shell objects, which ask the compositor for
// its decorations where it offers them.
void WaylandBackend::makeToplevel(WindowRec &rec) {
    Listeners::backend = this;
    if (decor_) rec.frame = libdecor_decorate(decor_, rec.surface, &kFrameInterface, &rec);
    if (rec.frame) {
        libdecor_frame_set_title(rec.frame, rec.window->title().c_str());
        libdecor_frame_set_app_id(rec.frame, "kestal");
        libdecor_frame_map(rec.frame);
    } else {
        rec.xdgSurface = xdg_wm_base_get_xdg_surface(wmBase_, rec.surface);
        xdg_surface_add_listener(rec.xdgSurface, &kSurfaceListener, &rec);
        rec.toplevel = xdg_surface_get_toplevel(rec.xdgSurface);
        xdg_toplevel_add_listener(rec.toplevel, &kToplevelListener, &rec);
        xdg_toplevel_set_title(rec.toplevel, rec.window->title().c_str());
        xdg_toplevel_set_app_id(rec.toplevel, "kestal");
        if (decorationManager_) {
            rec.decoration = zxdg_decoration_manager_v1_get_toplevel_decoration(decorationManager_, rec.toplevel);
            zxdg_toplevel_decoration_v1_set_mode(rec.decoration, ZXDG_TOPLEVEL_DECORATION_V1_MODE_SERVER_SIDE);
        }
        wl_surface_commit(rec.surface);
    }
    // The first configure comes in answer to the commit; a bounded number of round trips.
    for (int i = 0; i < 20 && !rec.configurePending && alive(); ++i) roundTrip();
    if (rec.frame) {
        rec.xdgSurface = libdecor_frame_get_xdg_surface(rec.frame);
        rec.toplevel = libdecor_frame_get_xdg_toplevel(rec.frame);
    }
    applyConfigure(rec);
    roundTrip(); // mapped by the compositor once this returns
}

// A window inside a host's surface: a subsurface of it at (0, 0), desynchronised so that its
// own commits (the views' places) show without the host's. It takes no input itself, whatever
// the handler: outside the views the pointer goes to the host's surface under it.
void WaylandBackend::makeEmbedded(WindowRec &rec) {
    rec.subsurface = wl_subcompositor_get_subsurface(subcompositor_, rec.surface, rec.host);
    wl_subsurface_set_position(rec.subsurface, 0, 0);
    wl_subsurface_set_desync(rec.subsurface);
    rec.takesInput = rec.window->hasEventHandler();
    setInputRegion(rec.surface, false);
    rec.configured = true;
    commitBackground(rec);
    roundTrip();
}

void WaylandBackend::onToplevelConfigure(WindowRec *rec, int32_t width, int32_t height, wl_array *states) {
    rec->askedWidth = width;
    rec->askedHeight = height;
    rec->askedFullScreen = false;
    if (!states) return;
    const auto *s = static_cast<const uint32_t *>(states->data);
    for (size_t i = 0; i < states->size / sizeof(uint32_t); ++i)
        if (s[i] == XDG_TOPLEVEL_STATE_FULLSCREEN) rec->askedFullScreen = true;
}

// Where the window shows decides its scale (the views' drawables follow, outside the dispatch).
void WaylandBackend::onSurfaceOutput(WindowRec *rec, wl_output *output, bool entered) {
    {
        std::lock_guard<std::mutex> g(m_);
        auto &list = rec->entered;
        list.erase(std::remove(list.begin(), list.end(), output), list.end());
        if (entered) list.push_back(output);
    }
    const uint64_t id = rec->id;
    later([this, id] {
        if (WindowRec *r = recById(id)) updateScale(*r);
    });
}

void WaylandBackend::onPreferredScale(WindowRec *rec, uint32_t scale120) {
    rec->preferred120 = scale120;
    const uint64_t id = rec->id;
    later([this, id] {
        if (WindowRec *r = recById(id)) updateScale(*r);
    });
}

void WaylandBackend::onConfigure(WindowRec *rec, uint32_t serial) {
    rec->configureSerial = serial;
    rec->configurePending = true;
    const uint64_t id = rec->id;
    later([this, id] {
        if (WindowRec *r = recById(id)) applyConfigure(*r);
    });
}

// libdecor's configure: the content size it asks for (the decorations' taken off) and the
// full-screen state. libdecor acknowledges a configure as the frame's state is committed, which
// has to be within this call (the configuration lives only as long): the size is decided and
// committed here, and the window takes it after the dispatch.
void WaylandBackend::onFrameConfigure(WindowRec *rec, libdecor_frame *frame, libdecor_configuration *configuration) {
    int w = 0, h = 0;
    if (!libdecor_configuration_get_content_size(configuration, frame, &w, &h)) w = h = 0;
    libdecor_window_state state = LIBDECOR_WINDOW_STATE_NONE;
    rec->askedFullScreen = libdecor_configuration_get_window_state(configuration, &state) &&
                           (state & LIBDECOR_WINDOW_STATE_FULLSCREEN);
    rec->askedWidth = w;
    rec->askedHeight = h;
    int width = 0, height = 0;
    decideConfigure(*rec, width, height);
    if (width <= 0 || height <= 0) {
        width = clampSize(rec->window->width());
        height = clampSize(rec->window->height());
    }
    rec->decidedWidth = width;
    rec->decidedHeight = height;
    libdecor_state *st = libdecor_state_new(width, height);
    libdecor_frame_commit(frame, st, configuration);
    libdecor_state_free(st);
    rec->configurePending = true;
    const uint64_t id = rec->id;
    later([this, id] {
        if (WindowRec *r = recById(id)) applyConfigure(*r);
    });
}

// The size a configure asks for, full screen accounted for: the size before it is kept, to go
// back to when the compositor leaves the size to kit as it ends (weston does); a compositor that
// leaves the size to kit in full screen gets the output's (the one the window is on). 0: the
// window keeps its size.
void WaylandBackend::decideConfigure(WindowRec &rec, int &width, int &height) {
    Window *w = rec.window;
    int askedWidth = rec.askedWidth, askedHeight = rec.askedHeight;
    const bool wasFullScreen = rec.fullScreen;
    rec.fullScreen = rec.askedFullScreen;
    if (rec.fullScreen && !wasFullScreen) {
        rec.windowedWidth = w->width();
        rec.windowedHeight = w->height();
    }
    if (askedWidth <= 0 || askedHeight <= 0) {
        const Output *on = rec.fullScreen ? windowOutput(rec) : nullptr;
        if (rec.fullScreen && !(on ? outputSizeOf(*on, askedWidth, askedHeight) : outputSize(askedWidth, askedHeight)))
            askedWidth = askedHeight = 0;
        if (!rec.fullScreen && wasFullScreen) {
            askedWidth = rec.windowedWidth;
            askedHeight = rec.windowedHeight;
        }
    }
    width = height = 0;
    if (askedWidth > 0 && askedHeight > 0) {
        width = clampSize(askedWidth);
        height = clampSize(askedHeight);
    }
}

// Acknowledges the last configure (libdecor's frame did already) and takes the size it asks
// for, then commits the background at the window's size. Main thread.
void WaylandBackend::applyConfigure(WindowRec &rec) {
    if (!rec.configurePending || (!rec.toplevel && !rec.frame)) return;
    rec.configurePending = false;
    int width = 0, height = 0;
    if (rec.frame) {
        width = rec.decidedWidth;
        height = rec.decidedHeight;
    } else {
        xdg_surface_ack_configure(rec.xdgSurface, rec.configureSerial);
        decideConfigure(rec, width, height);
    }
    Window *w = rec.window;
    const bool first = !rec.configured;
    rec.configured = true;
    bool resized = false;
    if (width > 0 && height > 0 && (width != w->width() || height != w->height())) {
        rec.width = width;
        rec.height = height;
        Ref<Window> keep(w);
        w->setSize(width, height);
        resized = true;
    }
    if (!rec.hidden || first) commitBackground(rec);
    if (resized && !first) {
        const uint64_t id = rec.id;
        later([this, id] {
            if (Window *win = windowById(id)) deliverResize(win);
        });
    }
}

// The window's own surface: black at the window's size, committed with the views'
// subsurfaces' positions. (A 1 x 1 buffer scaled by the viewporter would do with less memory,
// but weston's CPU renderer blends the scaled edges with what lies under the window.)
//
// An embedded window's surface has one pixel of alpha 0 instead, whatever the window's size:
// the host's surface shows through everywhere but in the views. Attached once, then only
// committed (with the views' places).
void WaylandBackend::commitBackground(WindowRec &rec) {
    const int width = clampSize(rec.window->width()), height = clampSize(rec.window->height());
    rec.width = width;
    rec.height = height;
    if (rec.host) {
        if (!rec.clearPixel) {
            rec.clearPixel = makeBuffer(1, 1, WL_SHM_FORMAT_ARGB8888);
            if (!rec.clearPixel) return;
            std::memset(rec.clearPixel->data, 0, rec.clearPixel->size); // ARGB: transparent
        }
        if (!rec.clearAttached) {
            wl_surface_attach(rec.surface, rec.clearPixel->buffer, 0, 0);
            wl_surface_damage_buffer(rec.surface, 0, 0, 1, 1);
            rec.clearAttached = true;
        }
        wl_surface_commit(rec.surface);
        return;
    }
    ShmBuffer *b = freeBuffer(rec.backgrounds, width, height, 2);
    if (!b) return;
    std::memset(b->data, 0, b->size); // XRGB: black
    b->busy = true;
    wl_surface_attach(rec.surface, b->buffer, 0, 0);
    wl_surface_damage_buffer(rec.surface, 0, 0, width, height);
    if (rec.frame) {
        // The decorations follow the size, and the window's geometry takes them in.
        libdecor_state *st = libdecor_state_new(width, height);
        libdecor_frame_commit(rec.frame, st, nullptr);
        libdecor_state_free(st);
    } else if (rec.xdgSurface) {
        xdg_surface_set_window_geometry(rec.xdgSurface, 0, 0, width, height);
    }
    wl_surface_commit(rec.surface);
}

void WaylandBackend::onClose(WindowRec *rec) {
    const uint64_t id = rec->id;
    later([this, id] {
        WindowRec *r = recById(id);
        if (!r) return;
        Window *w = r->window;
        Ref<Window> keep(w);
        // Without a host's handler the window is unmapped, as a window manager's close would
        // hide it; its views go on drawing, their frames withheld.
        if (!deliverCloseRequest(w)) {
            if (WindowRec *now = recById(id); now && !now->hidden) {
                now->hidden = true;
                // Its views draw off screen from now on, as in a window that is not shown.
                for (View *v : viewsIn(w)) detach(v);
                wl_surface_attach(now->surface, nullptr, 0, 0);
                wl_surface_commit(now->surface);
                wl_display_flush(display_);
            }
        }
    });
}

// Full screen is asked of the shell on the output the window is on (the compositor's choice
// before it is on one); what it does comes as a configure.
bool WaylandBackend::setWindowFullScreen(Window *w, bool fullScreen) {
    if (!isMainThread() || !alive()) return false;
    WindowRec *rec = recOf(w);
    if (!rec || !rec->toplevel) return false;
    const Output *on = windowOutput(*rec);
    if (rec->frame) {
        if (fullScreen) libdecor_frame_set_fullscreen(rec->frame, on ? on->output : nullptr);
        else libdecor_frame_unset_fullscreen(rec->frame);
    } else {
        if (fullScreen) xdg_toplevel_set_fullscreen(rec->toplevel, on ? on->output : nullptr);
        else xdg_toplevel_unset_fullscreen(rec->toplevel);
    }
    wl_display_flush(display_);
    return true;
}

bool WaylandBackend::setWindowIdleInhibited(Window *w, bool inhibit) {
    if (!isMainThread() || !alive() || !idleInhibitManager_) return false;
    WindowRec *rec = recOf(w);
    if (!rec || !rec->surface) return false;
    if (inhibit && !rec->idleInhibitor) {
        rec->idleInhibitor = zwp_idle_inhibit_manager_v1_create_inhibitor(idleInhibitManager_, rec->surface);
    } else if (!inhibit && rec->idleInhibitor) {
        zwp_idle_inhibitor_v1_destroy(rec->idleInhibitor);
        rec->idleInhibitor = nullptr;
    }
    wl_display_flush(display_);
    return true;
}

// Hidden: no cursor image from now on while the pointer is over the window (each entry sets
// none again). Shown again: kit has no cursor image of its own to set, so the compositor's
// comes back at the pointer's next entry.
bool WaylandBackend::setWindowPointerHidden(Window *w, bool hidden) {
    if (!isMainThread() || !alive()) return false;
    WindowRec *rec = recOf(w);
    if (!rec) return false;
    rec->pointerHidden = hidden;
    if (hidden)
        for (auto &seat : seats_)
            if (seat->pointer && seat->pointerWindow == rec->id)
                wl_pointer_set_cursor(seat->pointer, seat->pointerSerial, nullptr, 0, 0);
    wl_display_flush(display_);
    return true;
}

bool WaylandBackend::windowFullScreen(Window *w) {
    if (!isMainThread()) return false;
    WindowRec *rec = recOf(w);
    return rec && rec->toplevel && rec->fullScreen;
}

void WaylandBackend::windowDestroyed(Window *w) {
    std::unique_ptr<WindowRec> rec;
    for (View *v : viewsIn(w)) detach(v);
    {
        std::lock_guard<std::mutex> g(m_);
        auto it = windows_.find(w);
        if (it == windows_.end()) return;
        rec = std::move(it->second);
        windows_.erase(it);
    }
    w->setNativeHandle(nullptr);
    forgetWindow(rec->id);
    if (rec->idleInhibitor) zwp_idle_inhibitor_v1_destroy(rec->idleInhibitor);
    if (rec->fractional) wp_fractional_scale_v1_destroy(rec->fractional);
    if (rec->decoration) zxdg_toplevel_decoration_v1_destroy(rec->decoration);
    if (rec->frame) {
        libdecor_frame_unref(rec->frame); // its xdg-shell objects and decorations with it
    } else {
        if (rec->toplevel) xdg_toplevel_destroy(rec->toplevel);
        if (rec->xdgSurface) xdg_surface_destroy(rec->xdgSurface);
    }
    if (rec->subsurface) wl_subsurface_destroy(rec->subsurface);
    wl_surface_destroy(rec->surface);
    rec->backgrounds.clear();
    rec->clearPixel.reset();
    // Gone for the compositor once this returns; events still on their way to it are dropped.
    roundTrip();
}

void WaylandBackend::windowResized(Window *w) {
    WindowRec *rec = recOf(w);
    if (!rec) return;
    if (isMainThread() && (rec->width != w->width() || rec->height != w->height()) && !rec->hidden)
        commitBackground(*rec);
    requestPlacement();
}

void WaylandBackend::windowTitle(Window *w, const char *title) {
    WindowRec *rec = recOf(w);
    if (!rec || !isMainThread()) return;
    if (rec->frame) libdecor_frame_set_title(rec->frame, title ? title : ""); // drawn in its title bar
    else if (rec->toplevel) xdg_toplevel_set_title(rec->toplevel, title ? title : "");
}

void WaylandBackend::windowEventHandlerChanged(Window *w) {
    WindowRec *rec = recOf(w);
    if (!rec || !rec->host || !isMainThread()) return;
    const bool takes = w->hasEventHandler();
    if (takes == rec->takesInput) return;
    rec->takesInput = takes; // the views' surfaces; the window's own never takes input
    std::vector<std::shared_ptr<ViewRec>> inside;
    {
        std::lock_guard<std::mutex> g(m_);
        for (auto &[v, vr] : views_)
            if (vr->window == w) inside.push_back(vr);
    }
    for (auto &vr : inside) {
        setInputRegion(vr->surface, takes);
        wl_surface_commit(vr->surface);
    }
    wl_surface_commit(rec->surface);
    roundTrip(); // in force for the compositor's next events
}

unsigned char WaylandBackend::windowBackgroundAlpha(Window *w) {
    WindowRec *rec = recOf(w);
    return rec && rec->host ? 0 : 255;
}

unsigned long WaylandBackend::windowNativeHandle(Window *w) {
    std::lock_guard<std::mutex> g(m_);
    auto it = windows_.find(w);
    return it == windows_.end() ? 0 : reinterpret_cast<unsigned long>(it->second->surface);
}

bool WaylandBackend::hostSurfaceResized(Window *w, int width, int height) {
    WindowRec *rec = recOf(w);
    if (!rec || !rec->host) return false;
    if (width == w->width() && height == w->height()) return true;
    Ref<Window> keep(w);
    w->setSize(width, height); // the background follows (windowResized)
    deliverResize(w);
    return true;
}

} // namespace kit
