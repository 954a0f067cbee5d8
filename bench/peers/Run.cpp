// SPDX-License-Identifier: MIT
#include "Run.h"

#include "Stats.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace peers {

namespace {

// Times the entries against one another and checks that they draw the same picture. runGroup
// passes each entry through runBlock, which wraps the frames in the side's begin and end and
// returns seconds per frame, kept in the entry's vectors. checkProbes draws the first picture of
// each ring and compares centre pixels. Sides must be prepared beforehand, as nothing here calls
// prepare.
bool probesAgree(const uint8_t *a, const uint8_t *b, int tolerance) {
    for (int i = 0; i < 3; ++i)
        if (std::abs(int(a[i]) - int(b[i])) > tolerance) return false;
    return true;
}

} // namespace

Block runBlock(Entry &e, int frames) {
    e.side->begin();
    // The clocks start after begin and stop before end, which keeps context switches out of the
    // times. frames must be above zero for the division.
    const double c0 = cpuNow(), h0 = threadCpuNow(), t0 = wallNow();
    for (int i = 0; i < frames; ++i) e.side->frame(e.ring->next());
    const double t1 = wallNow(), h1 = threadCpuNow(), c1 = cpuNow();
    e.side->end();
    return Block{(t1 - t0) / frames, (c1 - c0) / frames, (h1 - h0) / frames};
}

void runGroup(std::vector<Entry> &entries, int frames, int reps) {
    for (int warm = 0; warm < 2; ++warm)
        for (Entry &e : entries) runBlock(e, std::max(4, frames / 2));
    for (int r = 0; r < reps; ++r) {
        for (size_t k = 0; k < entries.size(); ++k) {
            // With three entries, repetition 1 runs them in the order 1, 2, 0, so no entry always
            // follows the same start.
            Entry &e = entries[(k + size_t(r)) % entries.size()];
            const Block b = runBlock(e, frames);
            e.wall.push_back(b.wall);
            e.cpu.push_back(b.cpu);
            e.host.push_back(b.host);
        }
    }
}

bool checkProbes(std::vector<Entry> &entries) {
    bool ok = true;
    const uint8_t *ref = nullptr;
    std::string line;
    for (Entry &e : entries) {
        if (!e.hasProbe) continue;
        e.side->begin();
        e.side->frame(e.ring->first());
        e.side->end();
        const uint8_t *p = e.side->probe();
        char buf[96];
        std::snprintf(buf, sizeof buf, " %s=(%d,%d,%d)", e.label.c_str(), p[0], p[1], p[2]);
        line += buf;
        // Keeps a pointer, not a copy, so the first side's probe must stay unchanged while the
        // others draw.
        if (!ref) ref = p;
        else if (!probesAgree(ref, p, 6)) ok = false;
    }
    std::printf("  centre pixel:%s -> %s\n", line.c_str(), ok ? "agree" : "DISAGREE");
    return ok;
}

} // namespace peers
