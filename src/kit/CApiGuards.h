// What the C functions of kit.h's later sections share: main-thread calls refused with a log
// line naming the call, and a body whose log lines are delivered as it returns and whose
// exceptions never leave the C interface.
#pragma once

#include "HostCurrent.h"
#include "Log.h"
#include "RunLoop.h"

#include <exception>
#include <new>

namespace kit::capi {

// Main-thread calls: refused, with a line naming the call, before KitInit and elsewhere.
inline bool onMainThread(const char *what) { return checkMainThread(what); }

// Runs a call's body: its log lines are delivered as it returns, and whatever it throws ends
// the call with `failed`, and a warning line. The thread's current contexts are the host's
// again when it returns.
template <class R, class F> R guarded(const char *what, R failed, F &&body) {
    LogHold hold;
    HostCurrentState host;
    try {
        return body();
    } catch (const std::bad_alloc &) {
        log(LogLevel::Warning, "%s: out of memory; refused", what);
    } catch (const std::exception &e) {
        log(LogLevel::Warning, "%s: failed (%.200s); refused", what, e.what());
    } catch (...) {
        log(LogLevel::Warning, "%s: failed; refused", what);
    }
    return failed;
}

} // namespace kit::capi
