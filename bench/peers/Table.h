/* SPDX-License-Identifier: MIT */
// The tables and verdicts peers_compare prints.
#pragma once

#include "Run.h"

#include <string>
#include <vector>

namespace peers {

// Median [p25..p75] of the values times scale.
std::string fmtSpread(const std::vector<double> &v, double scale, const char *f = "%.3f");
// One table row per entry: ms per frame, ns per source pixel, CPU of all threads and of the
// host thread, and the ratios against the floor and SDL2, paired within each repetition.
void printGroup(const char *title, int frames, std::vector<Entry> &entries, int pixels, Entry *floor, Entry *sdl);

struct Verdicts {
    std::vector<std::string> lines;
    void add(const char *what, double value, const char *op, double limit, const char *unit = "");
    void note(const std::string &s) { lines.push_back("  " + s); }
};

} // namespace peers
