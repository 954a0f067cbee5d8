/* SPDX-License-Identifier: MIT */
// No exception leaves an exported function: an allocation that fails on the way (or anything
// else thrown) refuses that one call, with a warning line naming the function, and the call
// gives its documented failure result.
#pragma once

#include "kit/HostCurrent.h"
#include "kit/Log.h"

#include <exception>
#include <new>

namespace kestal {

// The call's log lines (the placement trace of a push, say) reach the host's handler as it
// returns, not in the middle of the library's work; the thread's current contexts (a host's
// own EGL or GLX context, the bound EGL API) are as the host left them.
template <class Result, class Body>
Result guardedCall(const char *function, Result failure, Body &&body) noexcept {
    kit::LogHold hold;
    kit::HostCurrentState host;
    try {
        return body();
    } catch (const std::bad_alloc &) {
        kit::refuse(kit::kErrorNoMemory, "%s: out of memory; refused", function);
    } catch (const std::exception &e) {
        kit::refuse(kit::kErrorGl, "%s: failed (%.200s); refused", function, e.what());
    } catch (...) {
        kit::refuse(kit::kErrorGl, "%s: failed; refused", function);
    }
    return failure;
}

template <class Body>
void guardedCall(const char *function, Body &&body) noexcept {
    guardedCall(function, 0, [&] {
        body();
        return 0;
    });
}

} // namespace kestal
