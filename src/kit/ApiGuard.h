// How the host-integration calls of kit.h run their bodies (KitHostApi.cpp, KitWaylandApi.cpp):
// the call's log lines are delivered as it returns, and whatever the body throws ends the call
// with its failure result and a warning line.
#pragma once

#include "Log.h"

#include <exception>
#include <new>

namespace kit {

template <class R, class F> R guarded(const char *what, R failed, F &&body) noexcept {
    LogHold hold;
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

} // namespace kit
