// SPDX-License-Identifier: MIT
// The Wayland backend's connection: the globals kit binds, EGL on the Wayland platform, and the
// main run loop's wait and event pump.
#include "kit/wayland/WaylandBackend.h"

#include "kit/HostCurrent.h"
#include "kit/Log.h"
#include "kit/Window.h"
#include "kit/RunLoop.h"

#include <poll.h>
#include <sys/epoll.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>

namespace kit {
namespace {

void global(void *data, wl_registry *registry, uint32_t name, const char *interface, uint32_t version) {
    static_cast<WaylandBackend *>(data)->onGlobal(registry, name, interface, version);
}
void globalRemove(void *data, wl_registry *, uint32_t name) {
    static_cast<WaylandBackend *>(data)->onGlobalRemove(name);
}
const wl_registry_listener kRegistryListener = {global, globalRemove};

void ping(void *, xdg_wm_base *base, uint32_t serial) { xdg_wm_base_pong(base, serial); }
const xdg_wm_base_listener kWmBaseListener = {ping};

// An output's events: what they say waits for its `done` (version 2), so that a mode and a scale
// sent together take effect together.
using Output = WaylandBackend::Output;
void outputDone(void *data, wl_output *) {
    auto *o = static_cast<Output *>(data);
    const bool changed = o->width != o->pendingWidth || o->height != o->pendingHeight || o->scale != o->pendingScale ||
                         o->transform != o->pendingTransform;
    o->width = o->pendingWidth;
    o->height = o->pendingHeight;
    o->scale = o->pendingScale;
    o->transform = o->pendingTransform;
    if (changed && o->backend) o->backend->onOutputChanged();
}
void outputGeometry(void *data, wl_output *output, int32_t, int32_t, int32_t, int32_t, int32_t, const char *,
                    const char *, int32_t transform) {
    auto *o = static_cast<Output *>(data);
    o->pendingTransform = transform;
    if (o->version < 2) outputDone(data, output);
}
void outputMode(void *data, wl_output *output, uint32_t flags, int32_t width, int32_t height, int32_t) {
    auto *o = static_cast<Output *>(data);
    if (!(flags & WL_OUTPUT_MODE_CURRENT)) return;
    o->pendingWidth = width;
    o->pendingHeight = height;
    if (o->version < 2) outputDone(data, output);
}
void outputScale(void *data, wl_output *, int32_t factor) { static_cast<Output *>(data)->pendingScale = factor; }
// Events of later versions than kit binds (2).
void outputName(void *, wl_output *, const char *) {}
void outputDescription(void *, wl_output *, const char *) {}
const wl_output_listener kOutputListener = {outputGeometry, outputMode, outputDone,
                                            outputScale,    outputName, outputDescription};

} // namespace

WaylandBackend::WaylandBackend(wl_display *display, bool owned) : display_(display), owned_(owned) {}

void WaylandBackend::onGlobal(wl_registry *registry, uint32_t name, const char *interface, uint32_t version) {
    if (std::strcmp(interface, wl_compositor_interface.name) == 0) {
        compositor_ = static_cast<wl_compositor *>(
            wl_registry_bind(registry, name, &wl_compositor_interface, std::min<uint32_t>(version, 4)));
    } else if (std::strcmp(interface, wl_subcompositor_interface.name) == 0) {
        subcompositor_ =
            static_cast<wl_subcompositor *>(wl_registry_bind(registry, name, &wl_subcompositor_interface, 1));
    } else if (std::strcmp(interface, xdg_wm_base_interface.name) == 0) {
        wmBase_ = static_cast<xdg_wm_base *>(wl_registry_bind(registry, name, &xdg_wm_base_interface, 1));
        xdg_wm_base_add_listener(wmBase_, &kWmBaseListener, this);
    } else if (std::strcmp(interface, zwp_idle_inhibit_manager_v1_interface.name) == 0) {
        idleInhibitManager_ = static_cast<zwp_idle_inhibit_manager_v1 *>(
            wl_registry_bind(registry, name, &zwp_idle_inhibit_manager_v1_interface, 1));
    } else if (std::strcmp(interface, zxdg_decoration_manager_v1_interface.name) == 0) {
        decorationManager_ = static_cast<zxdg_decoration_manager_v1 *>(
            wl_registry_bind(registry, name, &zxdg_decoration_manager_v1_interface, 1));
    } else if (std::strcmp(interface, wp_fractional_scale_manager_v1_interface.name) == 0) {
        fractionalManager_ = static_cast<wp_fractional_scale_manager_v1 *>(
            wl_registry_bind(registry, name, &wp_fractional_scale_manager_v1_interface, 1));
    } else if (std::strcmp(interface, wp_viewporter_interface.name) == 0) {
        viewporter_ = static_cast<wp_viewporter *>(wl_registry_bind(registry, name, &wp_viewporter_interface, 1));
    } else if (std::strcmp(interface, wl_shm_interface.name) == 0) {
        shm_ = static_cast<wl_shm *>(wl_registry_bind(registry, name, &wl_shm_interface, 1));
    } else if (std::strcmp(interface, wl_seat_interface.name) == 0) {
        addSeat(name, version);
    } else if (std::strcmp(interface, wl_output_interface.name) == 0) {
        addOutput(name, version);
    }
}

void WaylandBackend::addOutput(uint32_t name, uint32_t version) {
    auto o = std::make_unique<Output>();
    o->backend = this;
    o->name = name;
    o->version = std::min<uint32_t>(version, 2);
    o->output = static_cast<wl_output *>(wl_registry_bind(registry_, name, &wl_output_interface, o->version));
    if (!o->output) return;
    wl_output_add_listener(o->output, &kOutputListener, o.get());
    outputs_.push_back(std::move(o));
}

// The size of an output whose mode is known, in points (its pixels divided by its scale,
// turned with it).
bool WaylandBackend::outputSizeOf(const Output &o, int &width, int &height) {
    if (o.width <= 0 || o.height <= 0) return false;
    const int scale = std::max(o.scale, 1);
    const bool turned = (o.transform & 1) != 0; // 90 and 270 degrees, flipped or not
    width = (turned ? o.height : o.width) / scale;
    height = (turned ? o.width : o.height) / scale;
    return width > 0 && height > 0;
}

// The size of the first output the compositor named whose mode is known, or false when there
// is none.
bool WaylandBackend::outputSize(int &width, int &height) const {
    for (const auto &o : outputs_)
        if (outputSizeOf(*o, width, height)) return true;
    return false;
}

const WaylandBackend::Output *WaylandBackend::outputOf(wl_output *output) const {
    for (const auto &o : outputs_)
        if (o->output == output) return o.get();
    return nullptr;
}

const WaylandBackend::Output *WaylandBackend::windowOutput(const WindowRec &rec) const {
    for (wl_output *e : rec.entered)
        if (const Output *o = outputOf(e)) return o;
    return nullptr;
}

double WaylandBackend::scaleOf(const WindowRec &rec) const {
    // The compositor's own preference, fractions and all, once it has said it.
    if (fractionalScales() && rec.preferred120 > 0) return std::clamp(rec.preferred120 / 120.0, 1.0, 8.0);
    int scale = 0;
    for (wl_output *e : rec.entered)
        if (const Output *o = outputOf(e)) scale = std::max(scale, o->scale);
    if (scale == 0)
        for (const auto &o : outputs_) scale = std::max(scale, o->scale);
    return std::clamp(scale, 1, 8);
}

// Main thread, outside a dispatch: the window's views follow its scale.
void WaylandBackend::updateScale(WindowRec &rec) {
    const double scale = scaleOf(rec);
    if (scale == rec.window->backingScale()) return;
    Ref<Window> keep(rec.window);
    rec.window->setBackingScale(scale);
    requestPlacement();
}

void WaylandBackend::onOutputChanged() {
    later([this] {
        std::vector<uint64_t> ids;
        {
            std::lock_guard<std::mutex> g(m_);
            for (auto &[w, rec] : windows_) ids.push_back(rec->id);
        }
        for (uint64_t id : ids)
            if (WindowRec *r = recById(id)) updateScale(*r);
    });
}

// Wayland has no work area that a client can read: the whole of the output windows go to.
bool WaylandBackend::screenWorkArea(double area[4]) {
    int width = 0, height = 0;
    if (!isMainThread() || !outputSize(width, height)) return false;
    area[0] = 0;
    area[1] = 0;
    area[2] = width;
    area[3] = height;
    return true;
}

// The whole of the output the window is on, as for the screen; the screen's before the window
// is on one.
bool WaylandBackend::windowWorkArea(Window *w, double area[4]) {
    WindowRec *rec = isMainThread() ? recOf(w) : nullptr;
    if (!rec) return false;
    const Output *o = windowOutput(*rec);
    int width = 0, height = 0;
    if (o ? !outputSizeOf(*o, width, height) : !outputSize(width, height)) return false;
    area[0] = 0;
    area[1] = 0;
    area[2] = width;
    area[3] = height;
    return true;
}

void WaylandBackend::onGlobalRemove(uint32_t name) {
    for (auto it = outputs_.begin(); it != outputs_.end(); ++it)
        if ((*it)->name == name) {
            wl_output *gone = (*it)->output;
            {
                std::lock_guard<std::mutex> g(m_);
                for (auto &[w, rec] : windows_)
                    rec->entered.erase(std::remove(rec->entered.begin(), rec->entered.end(), gone), rec->entered.end());
            }
            onOutputChanged();
            wl_output_destroy(gone); // version 2 at most: no release request
            outputs_.erase(it);
            return;
        }
    for (auto &s : seats_)
        if (s->name == name) {
            dropSeat(s.get());
            return;
        }
}

bool WaylandBackend::start() {
    queue_ = wl_display_create_queue(display_);
    wrapper_ = static_cast<wl_display *>(wl_proxy_create_wrapper(display_));
    if (!queue_ || !wrapper_) return false;
    wl_proxy_set_queue(reinterpret_cast<wl_proxy *>(wrapper_), queue_);
    registry_ = wl_display_get_registry(wrapper_);
    wl_registry_add_listener(registry_, &kRegistryListener, this);
    roundTrip(); // the globals
    roundTrip(); // what they send when bound (the seats' capabilities, the shm formats)
    if (!compositor_ || !subcompositor_ || !wmBase_ || !shm_) {
        log(LogLevel::Warning, "kit: the Wayland compositor lacks %s; kit cannot show windows on it",
            !compositor_      ? "wl_compositor"
            : !subcompositor_ ? "wl_subcompositor"
            : !wmBase_        ? "xdg_wm_base"
                              : "wl_shm");
        return false;
    }
    xkb_ = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
    // Decorations of top-level windows through libdecor on kit's own connection, whose default
    // queue is kit's to dispatch; on a host's, kit's own xdg-shell objects (and the compositor's
    // decorations where it has them).
    if (owned_) startDecorations();

    const char *exts = eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS);
    if (exts && (std::strstr(exts, "EGL_KHR_platform_wayland") || std::strstr(exts, "EGL_EXT_platform_wayland")))
        egl_ = eglGetPlatformDisplayEXT(EGL_PLATFORM_WAYLAND_KHR, display_, nullptr);
    EGLint major = 0, minor = 0;
    if (egl_ == EGL_NO_DISPLAY || !eglInitialize(egl_, &major, &minor) || !bindOpenGLAPI()) {
        log(LogLevel::Warning, "kit: EGL cannot run on the Wayland compositor");
        return false;
    }

    // A host's loop waits on one descriptor: the connection's, and the key-repeat timer's.
    repeatFd_ = ::timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
    epoll_ = ::epoll_create1(EPOLL_CLOEXEC);
    if (epoll_ < 0 || repeatFd_ < 0) return false;
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.fd = wl_display_get_fd(display_);
    ::epoll_ctl(epoll_, EPOLL_CTL_ADD, ev.data.fd, &ev);
    ev.data.fd = repeatFd_;
    ::epoll_ctl(epoll_, EPOLL_CTL_ADD, repeatFd_, &ev);
    return true;
}

// Whether the connection still works; the first failure is logged, and the descriptor is no
// longer waited on (it would stay readable).
bool WaylandBackend::alive() {
    if (dead_) return false;
    const int error = wl_display_get_error(display_);
    if (!error) return true;
    dead_ = true;
    log(LogLevel::Error, "kit: the Wayland connection failed (%s); kit's windows no longer show", std::strerror(error));
    ::epoll_ctl(epoll_, EPOLL_CTL_DEL, wl_display_get_fd(display_), nullptr);
    return false;
}

// A round trip on kit's queue: what kit asked for so far is done, and the events it brought are
// dispatched (their work left for the event pump). Main thread.
void WaylandBackend::roundTrip() {
    if (!alive()) return;
    wl_display_roundtrip_queue(display_, queue_);
    // What came for libdecor meanwhile (read with kit's events) is dispatched too.
    if (decor_ && alive()) wl_display_dispatch_pending(display_);
    if (!deferred_.empty())
        if (RunLoop *m = RunLoop::main()) m->wake();
}

// Reads what the connection has for kit's queue, waiting at most timeoutMs (or until wakeFd
// or the repeat timer is readable), without dispatching. Other threads may read meanwhile.
void WaylandBackend::readAvailable(int timeoutMs, int wakeFd) {
    if (!alive()) {
        if (timeoutMs != 0) {
            pollfd fds[2] = {{wakeFd, POLLIN, 0}, {repeatFd_, POLLIN, 0}};
            ::poll(fds, 2, timeoutMs);
        }
        return;
    }
    if (wl_display_prepare_read_queue(display_, queue_) != 0) return; // events queued already
    // Requests go out before the wait; a full socket waits for the compositor to read.
    while (wl_display_flush(display_) < 0 && errno == EAGAIN) {
        pollfd out{wl_display_get_fd(display_), POLLOUT, 0};
        if (::poll(&out, 1, 100) <= 0) break;
    }
    pollfd fds[3] = {{wl_display_get_fd(display_), POLLIN, 0}, {repeatFd_, POLLIN, 0}, {wakeFd, POLLIN, 0}};
    const int n = ::poll(fds, wakeFd >= 0 ? 3 : 2, timeoutMs);
    if (n > 0 && (fds[0].revents & (POLLIN | POLLERR | POLLHUP))) wl_display_read_events(display_);
    else wl_display_cancel_read(display_);
}

void WaylandBackend::waitForEvents(int wakeFd, double seconds) {
    if (!deferred_.empty() || decorQueued()) return;
    const double ms = std::ceil(std::clamp(seconds, 0.0, 86400.0) * 1000.0);
    readAvailable(static_cast<int>(std::min(ms, 1e9)), wakeFd);
}

void WaylandBackend::pumpEvents(double) {
    readAvailable(0, -1);
    if (alive()) wl_display_dispatch_queue_pending(display_, queue_);
    if (decor_ && alive()) wl_display_dispatch_pending(display_);
    if (alive()) sendWithheldFrames();
    if (alive()) commitParentsOfNewViews();
    onRepeatTimer();
    runDeferred();
    placeAllViews();
    if (alive()) wl_display_flush(display_);
}

// The work that events asked for, in their order; work that it brings in turn waits for the
// next pump.
void WaylandBackend::runDeferred() {
    std::vector<std::function<void()>> now;
    now.swap(deferred_);
    for (auto &fn : now) fn();
}

bool WaylandBackend::prepareToWait() {
    if (!deferred_.empty()) return true;
    if (!alive()) return false;
    // Events that a read (by any thread) left on kit's queues show on no descriptor.
    if (decorQueued()) return true;
    if (wl_display_prepare_read_queue(display_, queue_) != 0) return true;
    wl_display_cancel_read(display_);
    wl_display_flush(display_);
    return false;
}

bool WaylandBackend::decorQueued() {
    if (!decor_ || !alive()) return false;
    if (wl_display_prepare_read(display_) != 0) return true;
    wl_display_cancel_read(display_);
    return false;
}

Backend *createWaylandBackend() {
    wl_display *display = wl_display_connect(nullptr);
    if (!display) return nullptr;
    auto *b = new WaylandBackend(display, true);
    if (!b->start()) {
        // What was made stays: EGL or a listener may still refer to it, and the process has
        // another backend to run on.
        return nullptr;
    }
    return b;
}

Backend *createWaylandBackendOn(void *display) {
    auto *b = new WaylandBackend(static_cast<wl_display *>(display), false);
    if (!b->start()) return nullptr;
    return b;
}

} // namespace kit
