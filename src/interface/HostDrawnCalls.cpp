// SPDX-License-Identifier: MIT
// The host-drawn view's own exported functions. They run in the host's GL context, so they go
// through the guard that keeps what the thread has current as it is.
#include "HostDrawnCalls.h"

#include "LastError.h"
#include "hostdrawn/HostDrawnDisplayView.h"
#include "kit/CApiGuards.h"
#include "kit/Log.h"
#include "kit/RunLoop.h"

namespace kestal {

namespace {

using kit::capi::guardedInHostContext;

// The host-drawn view of a handle, or null with the last error saying what the handle is.
HostDrawnDisplayView *hostViewFor(KSHANDLE handle, const char *caller) {
    if (!handle) {
        ks::setLastError(KS_ERROR_BAD_HANDLE, "%s: no view given (null); ignored", caller);
        return nullptr;
    }
    // With the caller's name given, the lookup logs a pointer that is no live kit object under
    // that function.
    kit::Object *object = kit::Object::fromHandle(handle, caller);
    if (!object) {
        ks::setLastError(KS_ERROR_BAD_HANDLE, "%s: %p is no live Kestal view; ignored", caller, handle);
        return nullptr;
    }
    // The cast comes after the lookup because it reads the object's run-time type, which a dead
    // pointer does not have. A live object of another kind gives null.
    auto *view = dynamic_cast<HostDrawnDisplayView *>(object);
    if (!view)
        ks::setLastError(KS_ERROR_BAD_HANDLE, "%s: %p is not a host-drawn view (KSCreateHostDrawnKestal); ignored",
                         caller, handle);
    return view;
}

} // namespace

HostDrawnDisplayView *hostDrawnViewOf(KSHANDLE handle) {
    // Liveness is asked first, so the lookup below, which gets no caller's name, is not reached
    // with a dead pointer. That keeps this function a silent probe for callers that go on to try
    // other kinds of view.
    if (!handle || !kit::Object::isLive(handle)) return nullptr;
    return dynamic_cast<HostDrawnDisplayView *>(kit::Object::fromHandle(handle));
}

namespace hostcalls {

void destroy(KSHANDLE handle) {
    guardedInHostContext("KSDestroyKestal", 0, [&] {
        // Gives up the reference that KSCreateHostDrawnKestal left with the host. The 0 only
        // satisfies the guard's form that returns a value.
        if (HostDrawnDisplayView *v = hostDrawnViewOf(handle)) v->release();
        return 0;
    });
}

int32_t unsupported(const char *caller) {
    ks::setLastError(KS_ERROR_UNSUPPORTED,
                     "%s: a host-drawn view (KSCreateHostDrawnKestal) does not take this call; ignored", caller);
    // The same code as recorded, so an exported function can return this call's result directly.
    return KS_ERROR_UNSUPPORTED;
}

} // namespace hostcalls
} // namespace kestal

extern "C" {

KESTAL_API KSHANDLE KSCreateHostDrawnKestal(int32_t width, int32_t height) {
    return kit::capi::guardedInHostContext("KSCreateHostDrawnKestal", KSHANDLE(nullptr), [&]() -> KSHANDLE {
        if (!kit::RunLoop::main()) {
            ks::setLastError(KS_ERROR_WRONG_THREAD, "KSCreateHostDrawnKestal: called before KitInit(); no view made");
            return nullptr;
        }
        // Both ends are allowed. A size below 1 outranks one that is too large: 0 wide and beyond
        // kMaxSize high reports KS_ERROR_INVALID_ARGUMENT.
        if (width < 1 || height < 1 || width > kestal::HostDrawnDisplayView::kMaxSize ||
            height > kestal::HostDrawnDisplayView::kMaxSize) {
            ks::setLastError(width < 1 || height < 1 ? KS_ERROR_INVALID_ARGUMENT : KS_ERROR_TOO_LARGE,
                             "KSCreateHostDrawnKestal: a size of %d x %d is not 1 x 1 to %d x %d; no view made", width,
                             height, int(kestal::HostDrawnDisplayView::kMaxSize),
                             int(kestal::HostDrawnDisplayView::kMaxSize));
            return nullptr;
        }
        kit::Ref<kestal::HostDrawnDisplayView> view = kestal::HostDrawnDisplayView::create(width, height);
        if (!view) return nullptr;
        // Detaching keeps the Ref from dropping its reference at the end of the body; the host
        // holds it through the handle until KSDestroyKestal.
        return view.detach()->handle();
    });
}

KESTAL_API int32_t KSRenderHostDrawnKestal(KSHANDLE handle, uint32_t framebuffer, int32_t width, int32_t height) {
    return kit::capi::guardedInHostContext("KSRenderHostDrawnKestal", int32_t(KS_ERROR_GL), [&]() -> int32_t {
        kestal::HostDrawnDisplayView *v = kestal::hostViewFor(handle, "KSRenderHostDrawnKestal");
        // hostViewFor has already recorded why, so only the code is left to return.
        if (!v) return KS_ERROR_BAD_HANDLE;
        return v->render(framebuffer, width, height);
    });
}

KESTAL_API int32_t KSSetRedrawCallback(KSHANDLE handle, KS_REDRAW_CALLBACK callback, void *user) {
    return kit::capi::guardedInHostContext("KSSetRedrawCallback", int32_t(KS_ERROR_NO_MEMORY), [&]() -> int32_t {
        kestal::HostDrawnDisplayView *v = kestal::hostViewFor(handle, "KSSetRedrawCallback");
        if (!v) return KS_ERROR_BAD_HANDLE;
        // Both values go on unexamined, a null callback included.
        v->setRedrawCallback(callback, user);
        return KS_OK;
    });
}

} // extern "C"
