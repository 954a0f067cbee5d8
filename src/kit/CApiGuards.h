// What the C functions of kit.h's later sections share: main-thread calls refused with a log
// line naming the call, and a body whose exceptions never leave the C interface.
#pragma once

#include "Log.h"
#include "RunLoop.h"

#include <exception>
#include <new>

namespace kit::capi {

// Main-thread calls: refused, with a line naming the call, before KitInit and elsewhere.
inline bool onMainThread(const char *what) {
    if (isMainThread()) return true;
    if (!RunLoop::main()) log("%s: kit is not initialised (call KitInit first); ignored", what);
    else log("%s: not on the main thread; ignored", what);
    return false;
}

// Runs a call's body; whatever it throws ends the call with `failed`, and a log line.
template <class R, class F> R guarded(const char *what, R failed, F &&body) {
    try {
        return body();
    } catch (const std::bad_alloc &) {
        log("%s: out of memory; refused", what);
    } catch (const std::exception &e) {
        log("%s: failed (%.200s); refused", what, e.what());
    } catch (...) {
        log("%s: failed; refused", what);
    }
    return failed;
}

} // namespace kit::capi
