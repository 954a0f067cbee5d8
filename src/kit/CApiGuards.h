/* SPDX-License-Identifier: MIT */
// What the C functions of kit.h's later sections share: main-thread calls refused with a log
// line naming the call, and a body whose log lines are delivered as it returns and whose
// exceptions never leave the C interface.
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

// Runs a call's body: its log lines are delivered as it returns, and whatever it throws ends
// the call with `failed`, and a warning line. The thread's current contexts are the host's
// again when it returns.
template <class R, class F> R guarded(const char *what, R failed, F &&body) {
    LogHold hold;
    HostCurrentState host;
    try {
        return body();
    } catch (const std::bad_alloc &) {
        refuse(kErrorNoMemory, "%s: out of memory; refused", what);
    } catch (const std::exception &e) {
        refuse(kErrorGl, "%s: failed (%.200s); refused", what, e.what());
    } catch (...) {
        refuse(kErrorGl, "%s: failed; refused", what);
    }
    return failed;
}

} // namespace kit::capi
