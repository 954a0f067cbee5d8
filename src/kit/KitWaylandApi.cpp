// SPDX-License-Identifier: MIT
// The Wayland part of kit's C interface: starting on a host's connection, kit's connection,
// embedding in a host's surface and following its size. Everything the window system needs
// goes through the backend interface.
#include <kestal/kit.h>

#include "CApiGuards.h"
#include "Backend.h"
#include "Log.h"
#include "RunLoop.h"
#include "Window.h"
#include "Extents.h"

using namespace kit;
using kit::capi::guarded;

namespace {

// Used for making an embedded window and for resizing it, so both take the same sizes, limits
// included: 1 x 1 passes, 0 x 100 does not.
bool validSize(int width, int height) {
    return width >= 1 && height >= 1 && width <= kMaxWindowSize && height <= kMaxWindowSize;
}

} // namespace

extern "C" {

int KitInitWithWaylandDisplay(void *display) {
    return guarded("KitInitWithWaylandDisplay", 0, [&] {
        // Has to come before KitInit, so that kit runs on the host's connection. When it fails,
        // KitInit is not reached and no other backend is started in its place. The thread that
        // makes this call becomes kit's main thread.
        if (!initBackendOnWaylandDisplay(display)) return 0;
        // The backend runs now: KitInit makes this thread the main one on it.
        return KitInit(KIT_BACKEND_WAYLAND);
    });
}

void *KitWaylandDisplay(void) {
    return guarded("KitWaylandDisplay", static_cast<void *>(nullptr), [] {
        Backend *b = backend();
        void *display = b ? b->waylandDisplay() : nullptr;
        // Null has two causes, kit not started or running on another window system; both set the
        // same error code, and only the message tells them apart.
        if (!display)
            refuse(LogLevel::Info, kErrorUnsupported, "KitWaylandDisplay: kit %s; null returned",
                   b ? "does not run on Wayland" : "is not initialised");
        return display;
    });
}

KitObjectRef KitWindowCreateForWaylandSurface(void *display, void *surface, int width, int height) {
    static const char *const what = "KitWindowCreateForWaylandSurface";
    return guarded(what, static_cast<KitObjectRef>(nullptr), [&]() -> KitObjectRef {
        if (!checkMainThread(what)) return nullptr;
        // Names the one that is missing; when both are, the message speaks of the wl_display.
        if (!display || !surface) {
            refuse(LogLevel::Warning, kErrorInvalidArgument, "%s: no %s given (NULL); no window made", what,
                   display ? "wl_surface" : "wl_display");
            return nullptr;
        }
        if (!validSize(width, height)) {
            refuse(LogLevel::Warning, kErrorInvalidArgument,
                   "%s: %d x %d is no size of a surface (1 to 16384 each way); no window made", what, width, height);
            return nullptr;
        }
        Backend *b = backend();
        // Tested before the surface is touched, because the pointers below mean something only to
        // a backend that speaks Wayland.
        if (!b->waylandDisplay()) {
            refuse(LogLevel::Warning, kErrorUnsupported, "%s: kit does not run on Wayland; no window made", what);
            return nullptr;
        }
        const uint64_t serial = lastErrorSerial();
        // Has to precede createForNative, which is given the surface alone: the connection and the
        // size reach the backend only through this call. The serial noted above keeps any exact
        // error the backend recorded from being replaced by the general one.
        if (!b->prepareHostSurface(display, surface, width, height)) {
            if (lastErrorSerial() == serial)
                refuse(kErrorGl, "%s: the surface %p could not be prepared for kit's views; no window made", what,
                       surface);
            return nullptr;
        }
        // The surface pointer travels as the unsigned long that native windows are numbered with,
        // which on 64-bit Linux is as wide as a pointer.
        Ref<Window> w = Window::createForNative(reinterpret_cast<unsigned long>(surface));
        if (!w) {
            refuse(LogLevel::Warning, kErrorGl, "%s: no surface could be made inside %p; no window made", what,
                   surface);
            return nullptr;
        }
        // The caller owns the new window's reference and gives it back with KitRelease.
        return w.detach()->handle();
    });
}

int KitWindowSetHostSize(KitObjectRef window, int width, int height) {
    static const char *const what = "KitWindowSetHostSize";
    return guarded(what, 0, [&] {
        auto *w = capi::asKind<Window>(window, what, "window");
        if (!w) return 0;
        if (!checkMainThread(what)) return 0;
        if (!validSize(width, height)) {
            refuse(LogLevel::Warning, kErrorInvalidArgument,
                   "%s: %d x %d is no size of a surface (1 to 16384 each way); ignored", what, width, height);
            return 0;
        }
        // The backend is asked only about a window that has a host window. One that has none and
        // one whose host the backend does not accept as a Wayland surface end in the same refusal.
        if (!w->hostWindow() || !backend()->hostSurfaceResized(w, width, height)) {
            refuse(LogLevel::Warning, kErrorBadHandle, "%s: %p is no window embedded in a Wayland surface; ignored",
                   what, window);
            return 0;
        }
        return 1;
    });
}

} // extern "C"
