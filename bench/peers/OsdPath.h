/* SPDX-License-Identifier: MIT */
// The OSD text path: the host thread's cost of KSSetOSDMessage between pushes, and a text's
// way to its bitmap, on the calling thread and through the worker.
#pragma once

#include "GLSides.h"
#include "Pictures.h"
#include "Stats.h"

#include <string>

namespace peers {

// A 40-character OSD text, different for each index, as a player shows it.
std::string osdText(int i);

// Host-thread time of KSSetOSDMessage between pushes, as a player sets its OSD while it
// plays: one 1080p push, one OSD text, `calls` times. With `other` given, the worker's
// scheduling policy alternates between blocks of calls: the library's own (SCHED_BATCH) for
// the result, and SCHED_OTHER, as the worker ran before it was made a batch thread, in `other`.
Latency osdSetLatency(KestalSide &kestal, Ring &ring, int calls, int needsDisplay, Latency *other = nullptr);

struct TextResults {
    Latency direct, queued;
    int width = 0, height = 0;
};

// A 40-character text to its bitmap: one whole task run on this thread (layout,
// rasterisation, delivery), and the same through the worker, from render() to delivery.
TextResults textToBitmap(int count);

} // namespace peers
