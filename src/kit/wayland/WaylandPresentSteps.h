/* SPDX-License-Identifier: MIT */
// Two steps of an OpenGL view's present on Wayland that the comparison programs measure: the
// back buffer's alpha set to one, and the copy of it kept for reads (WaylandOpenGLViews.cpp).
// Both are on by default; off, a view's pictures may show blended with what lies under them,
// and reads of it give what it presented before. With the counts of frames sent and withheld.
#pragma once

#include <cstdint>

namespace kit {

// Any thread; the next swap follows.
void setWaylandPresentSteps(bool opaqueFill, bool keepCopy);

// Swaps of OpenGL views since the process started: sent to the compositor, or withheld (the
// surface had no frame callback for a while: not shown).
struct WaylandPresentCounts {
    uint64_t sent = 0, withheld = 0;
};
WaylandPresentCounts waylandPresentCounts();

} // namespace kit
