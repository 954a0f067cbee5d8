// SPDX-License-Identifier: MIT
// The host-integration part of kit's C interface: events, embedding in a host's window, native
// handles and the host's own main loop.
#include <kestal/kit.h>

#include "Backend.h"
#include "CApiGuards.h"
#include "Log.h"
#include "RunLoop.h"
#include "Window.h"

using namespace kit;
using kit::capi::guarded;
using kit::capi::onMainThread;

namespace {

Window *asWindow(KitObjectRef o, const char *caller) { return capi::asKind<Window>(o, caller, "window"); }
View *asView(KitObjectRef o, const char *caller) { return capi::asKind<View>(o, caller, "view"); }

} // namespace

extern "C" {

int KitWindowSetEventHandler(KitObjectRef window, KitEventHandler handler, void *context) {
    static const char *const what = "KitWindowSetEventHandler";
    return guarded(what, 0, [&] {
        Window *w = asWindow(window, what);
        if (!w) return 0;
        if (!onMainThread(what)) return 0;
        // With a null handler the context is stored as null too, whatever the host passed, so no
        // pointer of the host's is kept without a handler to use it.
        w->setEventHandler(Window::EventHandler{handler, handler ? context : nullptr});
        return 1;
    });
}

KitObjectRef KitWindowCreateForNative(unsigned long nativeWindow) {
    static const char *const what = "KitWindowCreateForNative";
    return guarded(what, static_cast<KitObjectRef>(nullptr), [&]() -> KitObjectRef {
        if (!onMainThread(what)) return nullptr;
        // Tested apart from the failure below so that the host can tell them apart: 0 is an
        // invalid argument, while a number the backend cannot embed in is a bad handle.
        if (!nativeWindow) {
            refuse(LogLevel::Warning, kErrorInvalidArgument, "%s: no native window given (0); no window made", what);
            return nullptr;
        }
        Ref<Window> w = Window::createForNative(nativeWindow);
        if (!w) {
            refuse(LogLevel::Warning, kErrorBadHandle,
                   "%s: 0x%lx is no native window this backend can embed in; no window made", what, nativeWindow);
            return nullptr;
        }
        // The reference passes to the caller, who owns the window made here and releases it with
        // KitRelease; the native window around it stays the host's.
        return w.detach()->handle();
    });
}

unsigned long KitWindowNativeHandle(KitObjectRef window) {
    static const char *const what = "KitWindowNativeHandle";
    return guarded(what, 0ul, [&] {
        Window *w = asWindow(window, what);
        Backend *b = backend();
        // 0 covers a refused handle and a call made before a backend runs, so a host has to test
        // for it before using the number.
        return w && b ? b->windowNativeHandle(w) : 0ul;
    });
}

unsigned long KitViewNativeHandle(KitObjectRef view) {
    static const char *const what = "KitViewNativeHandle";
    return guarded(what, 0ul, [&] {
        View *v = asView(view, what);
        Backend *b = backend();
        return v && b ? b->viewNativeHandle(v) : 0ul;
    });
}

int KitRunLoopGetDescriptor(void) {
    static const char *const what = "KitRunLoopGetDescriptor";
    return guarded(what, -1, [&] {
        // Failures give -1 and not 0 as elsewhere in this interface, because 0 is a valid
        // descriptor.
        if (!onMainThread(what)) return -1;
        const int fd = mainLoopDescriptor();
        if (fd < 0)
            refuse(LogLevel::Warning, kErrorIo, "%s: the descriptor could not be made (out of descriptors?)", what);
        return fd;
    });
}

int KitRunLoopDispatch(void) {
    static const char *const what = "KitRunLoopDispatch";
    return guarded(what, 0, [&] {
        if (!onMainThread(what)) return 0;
        // The result is 1 whether or not anything was pending: it says that the call was accepted,
        // not that work was done.
        RunLoop::main()->dispatchPending();
        return 1;
    });
}

int KitRunLoopTimeout(void) {
    static const char *const what = "KitRunLoopTimeout";
    return guarded(what, -1, [&] {
        if (!onMainThread(what)) return -1;
        // The values are those poll takes as its timeout: 0 when work is due and the host should
        // not wait, -1 to wait without limit. A call from another thread gives -1 as well, so that
        // answer alone does not prove that kit is idle.
        return RunLoop::main()->workDue() ? 0 : -1;
    });
}

} // extern "C"
