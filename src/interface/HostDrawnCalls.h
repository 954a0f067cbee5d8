/* SPDX-License-Identifier: MIT */
// The host-drawn view through the C interface (KSCreateHostDrawnKestal): its creation, its
// render and redraw callback, its destruction, and what the shared view functions of
// KestalInterface.cpp need to tell its handle apart.
#pragma once

#include <kestal/kestal.h>

namespace kestal {

class HostDrawnDisplayView;

// The host-drawn view a handle names, or null (a null handle, a pointer that is no live kit
// object, a kit object of another kind). Sets no error and writes no log line.
HostDrawnDisplayView *hostDrawnViewOf(KSHANDLE handle);

namespace hostcalls {

// KSDestroyKestal of a host-drawn view's handle, with the host's context left current.
void destroy(KSHANDLE handle);
// A call that a host-drawn view does not take: sets the last error and returns
// KS_ERROR_UNSUPPORTED.
int32_t unsupported(const char *caller);

} // namespace hostcalls
} // namespace kestal
