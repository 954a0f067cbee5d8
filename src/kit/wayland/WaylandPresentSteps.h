/* SPDX-License-Identifier: MIT */
// The ways an OpenGL view presents on Wayland that the comparison programs measure: kit's own
// shared-memory buffers or an EGL window surface, and two steps of the latter: the back
// buffer's alpha set to one, and the copy of it kept for reads (WaylandOpenGLViews.cpp).
// Both are on by default; off, a view's pictures may show blended with what lies under them,
// and reads of it give what it presented before. With the counts of frames sent and withheld, either way.
#pragma once

#include <cstdint>

namespace kit {

// Any thread; the next swap follows. These steps are those of the EGL window surface, the way
// of views that do not present through kit's own buffers.
void setWaylandPresentSteps(bool opaqueFill, bool keepCopy);

// Whether OpenGL views entering a window from now on present through kit's own shared-memory
// buffers (on by default where the compositor has wl_shm) or through an EGL window surface.
// Any thread; views already in a window keep their way.
void setWaylandSharedBuffers(bool shared);

// Swaps of OpenGL views since the process started: sent to the compositor, or withheld (the
// surface had no frame callback for a while: not shown).
struct WaylandPresentCounts {
    uint64_t sent = 0, withheld = 0;
};
WaylandPresentCounts waylandPresentCounts();

} // namespace kit
