// SPDX-License-Identifier: MIT
// The placement rule on its own, with no view and no GL: any view size (NaN, infinite,
// negative, huge included), any resize mode number, display scale, default ratio, scale
// factor and fill flag, and any picture size, applied through the setter rules as a new main
// view applies them. The region must be finite and centred, x = (1 - w) / 2 and
// y = (1 - h) / 2 within rounding, inside the view unless fill screen is on, the whole view
// with full screen; every placement writes its trace, and the record in whole points keeps
// the edges in order. The layer-backed view's variant of the same settings gives a finite
// drawer inside the view unless fill screen is on.
#include "interface/ResizeModeTable.h"
#include "rules/Placement.h"
#include "rules/ResizeMode.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string>

using namespace kestal::rules;

namespace {

// A new main view's settings, changed only through the setter rules.
struct MainViewSettings {
    PlacementSettings s;
    MainViewSettings() { s.defaultAspectRatio = Size{0, 0}; }
    void setFullScreen(bool flag) { storeFlag(s.fullScreen, flag); }
    void setAspectRatio(float w, float h) { storeRatio(s.aspectRatio, w, h); }
};

double anySize(FuzzedDataProvider &in) {
    static const double special[] = {0.0,  -1.0, std::nan(""), INFINITY, -INFINITY, 1e12,
                                     1e-3, 0.5,  1.0,          4096.0,   99999.5};
    if (in.ConsumeIntegralInRange<int>(0, 7) == 0)
        return special[in.ConsumeIntegralInRange<size_t>(0, std::size(special) - 1)];
    return in.ConsumeFloatingPointInRange<double>(0.0, 1600.0);
}

float anyFactor(FuzzedDataProvider &in) {
    // clang-format off
    static const float special[] = {0.0f, -0.0f, -1.0f, std::nanf(""), INFINITY, -INFINITY,
                                    std::numeric_limits<float>::max(), std::numeric_limits<float>::min(),
                                    std::numeric_limits<float>::denorm_min(), 1.0f, 16.0f, 9.0f};
    // clang-format on
    switch (in.ConsumeIntegralInRange<int>(0, 3)) {
    case 0: return special[in.ConsumeIntegralInRange<size_t>(0, std::size(special) - 1)];
    case 1: return in.ConsumeFloatingPoint<float>();
    default: return in.ConsumeFloatingPointInRange<float>(0.0f, 8.0f);
    }
}

[[noreturn]] void fail(const char *what, double W, double H, const Rect &r) {
    std::fprintf(stderr, "fuzz_placement: %s: view %g x %g, region (%.17g, %.17g, %.17g, %.17g)\n", what, W, H, r.x,
                 r.y, r.width, r.height);
    std::abort();
}

bool close(double a, double b, double scale) { return std::fabs(a - b) <= 1e-12 * std::max(1.0, std::fabs(scale)); }

bool startsWith(const std::string &line, const char *start) { return line.rfind(start, 0) == 0; }

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    FuzzedDataProvider in(data, size);
    MainViewSettings view;
    PlacementSettings &s = view.s;
    const double W = anySize(in), H = anySize(in);
    // Two numbers on either side of the table are not modes and change nothing.
    if (auto mode = kestal::resizeModeNumbered(in.ConsumeIntegralInRange<int32_t>(-2, kestal::kResizeModeCount + 1)))
        applyResizeMode(*mode, view);
    if (in.ConsumeBool()) {
        const int32_t w = in.ConsumeIntegral<int32_t>(), h = in.ConsumeIntegral<int32_t>();
        const RatioRequest r = displayScaleRatio(w, h);
        storeRatio(s.defaultAspectRatio, r.width, r.height);
    }
    if (in.ConsumeBool()) {
        const float w = anyFactor(in), h = anyFactor(in);
        storeRatio(s.defaultAspectRatio, w, h);
    }
    const float factor = anyFactor(in); // the geometric scale factor, the same on both axes
    storeScaleFactor(s.scaleFactor, factor, factor);
    if (in.ConsumeBool()) {
        const float w = anyFactor(in), h = anyFactor(in);
        storeScaleFactor(s.scaleFactor, w, h);
    }
    storeFlag(s.fillScreen, in.ConsumeBool());
    int32_t vw = in.ConsumeIntegralInRange<int32_t>(-4, 8000), vh = in.ConsumeIntegralInRange<int32_t>(-4, 8000);
    if (in.ConsumeIntegralInRange<int>(0, 15) == 0) vw = in.ConsumeIntegral<int32_t>();
    if (in.ConsumeIntegralInRange<int>(0, 15) == 0) vh = in.ConsumeIntegral<int32_t>();
    storeVideoSize(s.videoSize, vw, vh);

    const Placement p = placePicture(Size{W, H}, s, kMainViewPlacement);
    const Rect &r = p.region;

    if (p.trace.size() < 3 || !startsWith(p.trace.front(), "cavasSize : width = ") ||
        !startsWith(p.trace[1], "调整前 drawerSize : width = ") ||
        !startsWith(p.trace.back(), "*******  _imageDisplayRegion : width = "))
        fail("the placement wrote no trace", W, H, r);
    if (!std::isfinite(r.x) || !std::isfinite(r.y) || !std::isfinite(r.width) || !std::isfinite(r.height))
        fail("the region is not finite", W, H, r);
    if (r.width < 0 || r.height < 0) fail("the region has a negative extent", W, H, r);

    const bool area = isSet(W) && isSet(H);
    if (!area) {
        if (r.x != 0 || r.y != 0 || r.width != 0 || r.height != 0) fail("a view without area has a region", W, H, r);
    } else {
        if (!close(r.x, (1 - r.width) / 2, r.width) || !close(r.y, (1 - r.height) / 2, r.height))
            fail("the region is not centred", W, H, r);
        if (vw > 0 && vh > 0 && s.fullScreen && (r.x != 0 || r.y != 0 || r.width != 1 || r.height != 1))
            fail("full screen is not the whole view", W, H, r);
        if (!s.fillScreen && (r.width > 1 + 1e-12 || r.height > 1 + 1e-12))
            fail("the picture reaches beyond the view without fill screen", W, H, r);
        // The record in whole points keeps the picture's edges in order.
        const Edges e = regionInPoints(r, Size{W, H});
        if (e.left > e.right || e.top > e.bottom) fail("the region record is out of order", W, H, r);
    }

    // The layer-backed view's variant: it sizes its display layer by the drawer.
    const Placement layer = placePicture(Size{W, H}, s, layerViewPlacement(in.ConsumeBool()));
    const Size d = layer.drawer;
    if (!std::isfinite(d.width) || !std::isfinite(d.height) || d.width < 0 || d.height < 0)
        fail("the display layer's size is not finite and positive", W, H, layer.region);
    if (area && !s.fillScreen && (d.width > W * (1 + 1e-12) || d.height > H * (1 + 1e-12)))
        fail("the display layer reaches beyond the view without fill screen", W, H, layer.region);
    return 0;
}
