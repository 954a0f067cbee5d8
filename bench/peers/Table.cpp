// SPDX-License-Identifier: MIT
#include "Table.h"

#include "Stats.h"

#include <cmath>
#include <cstdio>
#include <cstring>

namespace peers {

// Formats per-repetition samples as text: medians with quartiles fill the table rows, which print
// at once, while verdict lines are stored until the caller prints them. The format string must
// take exactly one double, since it goes straight to snprintf.
std::string fmtSpread(const std::vector<double> &v, double scale, const char *f) {
    char buf[128], lo[32], hi[32], md[32];
    std::snprintf(md, sizeof md, f, median(v) * scale);
    std::snprintf(lo, sizeof lo, f, quantile(v, 0.25) * scale);
    std::snprintf(hi, sizeof hi, f, quantile(v, 0.75) * scale);
    std::snprintf(buf, sizeof buf, "%s [%s..%s]", md, lo, hi);
    return buf;
}

void printGroup(const char *title, int frames, std::vector<Entry> &entries, int pixels, Entry *floor, Entry *sdl) {
    std::printf("\n%s: %d frames per block, %zu repetitions, median [p25..p75] over repetitions\n", title, frames,
                entries.empty() ? size_t(0) : entries[0].wall.size());
    std::printf("  %-34s %-24s %-7s %-24s %-22s %-22s %-22s\n", "side", "ms/frame", "ns/px", "CPU ms/frame, all thr.",
                "host thread CPU ms", "ratio vs floor", "ratio vs SDL2");
    for (Entry &e : entries) {
        const double ns = median(e.wall) * 1e9 / double(pixels);
        // Identity is tested by address, so floor and sdl must point into entries for their own
        // rows to show a dash; null gives a dash in every row.
        std::string vsFloor = floor && floor != &e ? fmtSpread(pairedRatios(e.wall, floor->wall), 1) : "-";
        std::string vsSdl = sdl && sdl != &e ? fmtSpread(pairedRatios(e.wall, sdl->wall), 1) : "-";
        std::printf("  %-34s %-24s %-7.2f %-24s %-22s %-22s %-22s\n", e.label.c_str(), fmtSpread(e.wall, 1e3).c_str(),
                    ns, fmtSpread(e.cpu, 1e3).c_str(), fmtSpread(e.host, 1e3).c_str(), vsFloor.c_str(), vsSdl.c_str());
    }
}

void Verdicts::add(const char *what, double value, const char *op, double limit, const char *unit) {
    // Any operator other than "<=" is judged as ">=".
    const bool met = std::strcmp(op, "<=") == 0 ? value <= limit : value >= limit;
    char buf[256];
    // NaN, which the median of no samples gives, fails both comparisons, so it is tested before
    // met; otherwise a missing measurement would read as a missed limit.
    std::snprintf(buf, sizeof buf, "  %-58s %9.3f%s %s %.3f%s  %s", what, value, unit, op, limit, unit,
                  std::isnan(value) ? "NOT MEASURED"
                  : met             ? "met"
                                    : "NOT MET");
    lines.push_back(buf);
}

} // namespace peers
