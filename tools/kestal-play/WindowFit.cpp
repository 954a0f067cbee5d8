// SPDX-License-Identifier: MIT
#include "WindowFit.h"

#include <algorithm>
#include <cmath>

namespace play {

// Applies one factor to both sides, raised for tiny pictures and then limited by the screen, with
// a minimum-sized square for unusable input such as NaN.
WindowSize fitWindow(double w, double h, const double *workArea) {
    if (!(w >= 1) || !(h >= 1) || !std::isfinite(w) || !std::isfinite(h))
        return WindowSize{kMinWindowSide, kMinWindowSide};
    double scale = 1;
    const double longer = std::max(w, h);
    if (longer < kMinWindowSide) scale = kMinWindowSide / longer;
    if (workArea && workArea[0] > 0 && workArea[1] > 0) {
        const double maxW = workArea[0] * kMaxScreenShare, maxH = workArea[1] * kMaxScreenShare;
        // The limit replaces any enlargement: 4000 x 2000 on a 1000 x 1000 area takes min(0.225,
        // 0.45) and gives 900 x 450.
        if (w * scale > maxW || h * scale > maxH) scale = std::min(maxW / w, maxH / h);
    }
    auto side = [](double v) { return static_cast<int>(std::clamp(std::lround(v), 1L, 16384L)); };
    return WindowSize{side(w * scale), side(h * scale)};
}

} // namespace play
