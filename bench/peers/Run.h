/* SPDX-License-Identifier: MIT */
// Running the sides: interleaved, warmed-up blocks of frames, timed per repetition, and the
// check that every side really shows the picture.
#pragma once

#include "Pictures.h"
#include "Sides.h"

#include <string>
#include <vector>

namespace peers {

struct Entry {
    Entry(Side *s, Ring *r, std::string l, bool probe = true)
        : side(s), ring(r), label(std::move(l)), hasProbe(probe) {}
    Side *side;
    Ring *ring;
    std::string label;
    bool hasProbe;
    std::vector<double> wall, cpu, host; // per repetition, seconds per frame
};

struct Block {
    double wall, cpu, host;
};

Block runBlock(Entry &e, int frames);
// Runs every entry in interleaved blocks: warm-up blocks first (shaders, textures, first
// touches of the ring), then `reps` repetitions, each of which runs one block of every entry,
// starting at a different entry each time.
void runGroup(std::vector<Entry> &entries, int frames, int reps);
// Draws the ring's first picture on every side and compares the centre pixels with the
// first side's: every side really shows the picture.
bool checkProbes(std::vector<Entry> &entries);

} // namespace peers
