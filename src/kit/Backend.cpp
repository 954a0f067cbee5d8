// SPDX-License-Identifier: MIT
#include "Backend.h"

#include "Log.h"

#include <kestal/kit.h>

#include <atomic>
#include <cstdlib>
#include <optional>

namespace kit {
namespace {
// Set once, by KitInit; read on any thread.
std::atomic<Backend *> g_backend{nullptr};

// Whether KIT_BACKEND_AUTO tries a backend: Wayland only when the environment names a
// compositor, as a Wayland session does; the others always.
bool always() { return true; }
[[maybe_unused]] bool waylandNamed() {
    const char *d = std::getenv("WAYLAND_DISPLAY"), *s = std::getenv("WAYLAND_SOCKET");
    return (d && *d) || (s && *s);
}

// The backends this build has, in the order KIT_BACKEND_AUTO tries them.
struct Factory {
    BackendKind kind;
    Backend *(*create)();
    bool (*autoTries)();
};
constexpr Factory kFactories[] = {
#if KESTAL_HAVE_WAYLAND
    {BackendKind::Wayland, createWaylandBackend, waylandNamed},
#endif
#if KESTAL_HAVE_X11
    {BackendKind::X11, createX11Backend, always},
#endif
    {BackendKind::Headless, createHeadlessBackend, always},
};

// What a KIT_BACKEND_* value asks for: one backend by name, or (empty) the first that starts.
struct Request {
    bool valid = false;
    std::optional<BackendKind> kind;
};
Request requestFor(int value) {
    switch (value) {
    case KIT_BACKEND_AUTO: return {true, std::nullopt};
    case KIT_BACKEND_HEADLESS: return {true, BackendKind::Headless};
    case KIT_BACKEND_X11: return {true, BackendKind::X11};
    case KIT_BACKEND_WAYLAND: return {true, BackendKind::Wayland};
    default: return {};
    }
}

const Factory *factoryFor(BackendKind kind) {
    for (const Factory &f : kFactories)
        if (f.kind == kind) return &f;
    return nullptr;
}

const char *nameOf(BackendKind kind) {
    switch (kind) {
    case BackendKind::X11: return "X11";
    case BackendKind::Wayland: return "Wayland";
    case BackendKind::Headless: break;
    }
    return "headless";
}

// Why a backend asked for by name did not start.
void logUnavailable(BackendKind kind, bool built) {
    switch (kind) {
    case BackendKind::X11:
        if (built) refuse(LogLevel::Error, kErrorGl, "KitInit: no X11 display could be opened");
        else refuse(LogLevel::Error, kErrorUnsupported, "KitInit: this build has no X11 backend");
        break;
    case BackendKind::Wayland:
        if (built) refuse(LogLevel::Error, kErrorGl, "KitInit: no Wayland compositor could be reached");
        else refuse(LogLevel::Error, kErrorUnsupported, "KitInit: this build has no Wayland backend");
        break;
    case BackendKind::Headless:
        refuse(LogLevel::Error, kErrorGl, "KitInit: no EGL display could be initialised");
        break;
    }
}

// KIT_BACKEND_AUTO started headless: said when the environment names an X display (which Xlib
// would have opened), as the host may have expected a window.
void logFallback() {
    const char *display = std::getenv("DISPLAY");
    if (!display || !*display) return;
    if (factoryFor(BackendKind::X11))
        log(LogLevel::Warning, "KitInit: the X display \"%.200s\" could not be used; running headless", display);
    else
        log(LogLevel::Info, "KitInit: this build has no X11 backend; running headless although DISPLAY is \"%.200s\"",
            display);
}
} // namespace

Backend *backend() { return g_backend.load(std::memory_order_acquire); }

int runningBackendValue() {
    const Backend *b = backend();
    if (!b) return KIT_BACKEND_AUTO;
    switch (b->kind()) {
    case BackendKind::Headless: return KIT_BACKEND_HEADLESS;
    case BackendKind::X11: return KIT_BACKEND_X11;
    case BackendKind::Wayland: return KIT_BACKEND_WAYLAND;
    }
    return KIT_BACKEND_AUTO;
}

const char *runningBackendName() {
    const Backend *b = backend();
    if (!b) return "none";
    switch (b->kind()) {
    case BackendKind::Headless: return "headless";
    case BackendKind::X11: return "x11";
    case BackendKind::Wayland: return "wayland";
    }
    return "none";
}

bool initBackend(int requested) {
    if (backend()) return true;
    const Request request = requestFor(requested);
    if (!request.valid) {
        refuse(LogLevel::Warning, kErrorInvalidArgument, "KitInit: %d is not a KIT_BACKEND_* value; refused",
               requested);
        return false;
    }
    Backend *b = nullptr;
    if (request.kind) {
        const Factory *f = factoryFor(*request.kind);
        b = f ? f->create() : nullptr;
        if (!b) logUnavailable(*request.kind, f != nullptr);
    } else {
        for (const Factory &f : kFactories)
            if (f.autoTries() && (b = f.create())) break;
        // Headless is the last resort; when even it fails, that is what the host hears.
        if (!b) logUnavailable(BackendKind::Headless, true);
        else {
            log(LogLevel::Info, "KitInit: KIT_BACKEND_AUTO chose %s", nameOf(b->kind()));
            if (b->kind() == BackendKind::Headless) logFallback();
        }
    }
    if (!b) return false;
    g_backend.store(b, std::memory_order_release);
    return true;
}

bool initBackendOnWaylandDisplay(void *display) {
    if (Backend *running = backend()) {
        if (display && running->waylandDisplay() == display) return true;
        refuse(LogLevel::Error, kErrorUnsupported,
               "KitInitWithWaylandDisplay: kit runs already on another connection or backend; refused");
        return false;
    }
    if (!display) {
        refuse(LogLevel::Error, kErrorInvalidArgument,
               "KitInitWithWaylandDisplay: no Wayland display given (NULL); refused");
        return false;
    }
#if KESTAL_HAVE_WAYLAND
    Backend *b = createWaylandBackendOn(display);
    if (!b) {
        refuse(LogLevel::Error, kErrorGl, "KitInitWithWaylandDisplay: kit cannot run on that Wayland connection");
        return false;
    }
    g_backend.store(b, std::memory_order_release);
    return true;
#else
    logUnavailable(BackendKind::Wayland, false);
    return false;
#endif
}

} // namespace kit
