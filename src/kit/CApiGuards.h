/* SPDX-License-Identifier: MIT */
// The one guard of every exported C function, kit.h's and kestal.h's alike: a body whose log
// lines are delivered as it returns and whose exceptions never leave the C interface; beside
// it, the handle and main-thread checks of kit.h's functions. The library's exported functions
// use it too (the library is built on kit; nothing here knows of the library).
#pragma once

#include "HostCurrent.h"
#include "Log.h"
#include "Object.h"
#include "RunLoop.h"

#include <exception>
#include <new>

namespace kit::capi {

// Main-thread calls: refused, with a line naming the call, before KitInit and elsewhere.
inline bool onMainThread(const char *what) { return checkMainThread(what); }

// The object of a handle when it is a live one of kind T; otherwise null, with a warning line
// naming the call, which is also the thread's last error (a null handle, a released or never
// made object, an object of another kind).
template <class T> T *asKind(const void *o, const char *what, const char *kind) {
    if (!o) {
        refuse(kErrorBadHandle, "%s: no %s given (null); ignored", what, kind);
        return nullptr;
    }
    Object *object = Object::fromHandle(o, what);
    T *t = dynamic_cast<T *>(object);
    if (object && !t) refuse(kErrorBadHandle, "%s: %p is not a kit %s; ignored", what, o, kind);
    return t;
}

// Refuses the call named `what` by the exception being handled: a warning line, which is also
// the thread's last error (KIT_ERROR_NO_MEMORY for an allocation that failed, KIT_ERROR_GL for
// anything else). Only inside a catch handler.
inline void refuseThrown(const char *what) noexcept {
    try {
        throw;
    } catch (const std::bad_alloc &) {
        refuse(kErrorNoMemory, "%s: out of memory; refused", what);
    } catch (const std::exception &e) {
        refuse(kErrorGl, "%s: failed (%.200s); refused", what, e.what()); // short: no heap needed
    } catch (...) {
        refuse(kErrorGl, "%s: failed; refused", what);
    }
}

// Runs an exported function's body. Its log lines (the placement trace of a push, say) reach
// the host's handler as it returns, not in the middle of the work (which the handler could
// otherwise re-enter); whatever it throws ends the call with `failed` (refuseThrown); the
// thread's current contexts (a host's own EGL or GLX context, the bound EGL API) are the host's
// again when it returns.
template <class R, class F> R guarded(const char *what, R failed, F &&body) noexcept {
    LogHold hold;
    HostCurrentState host;
    try {
        return body();
    } catch (...) {
        refuseThrown(what);
    }
    return failed;
}

// As above, for a function that returns nothing.
template <class F> void guarded(const char *what, F &&body) noexcept {
    LogHold hold;
    HostCurrentState host;
    try {
        body();
    } catch (...) {
        refuseThrown(what);
    }
}

// As guarded, for a function that works in the host's own current GL context (a host-drawn
// view's render and destroy): the thread's current contexts are left exactly as they are, since
// letting go of a host's GLX context for the call would leave nothing to draw into.
template <class R, class F> R guardedInHostContext(const char *what, R failed, F &&body) noexcept {
    LogHold hold;
    try {
        return body();
    } catch (...) {
        refuseThrown(what);
    }
    return failed;
}

} // namespace kit::capi
