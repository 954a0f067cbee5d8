/* SPDX-License-Identifier: MIT */
// Where a picture is drawn in a view: the placement rule of both display views, the read-back
// of the region in whole points, and where the OSD bitmap goes. Pure functions of sizes and
// settings: no GL, no platform, no locks.
#pragma once

#include "rules/Geometry.h"
#include "rules/PlacementSettings.h"

#include <string>
#include <vector>

namespace kestal::rules {

// What differs between the two views' placements.
struct PlacementVariant {
    // The default aspect ratio applies when no ratio is forced (the main view has one; the
    // layer-backed view's own rule has none, and its C interface turns the step on with a
    // ratio that stays unset until a host gives one).
    bool defaultRatioStep = true;
    // Fit the picture to the view whenever a scale component is unset (the main view).
    bool fitWhenUnscaled = true;
    // Fit the picture to the view whatever its size (the layer-backed view's "draw to the
    // largest region").
    bool fitAlways = false;
};

// The main view's placement.
inline constexpr PlacementVariant kMainViewPlacement{true, true, false};
// The layer-backed view's placement, with its draw-to-the-largest-region flag.
constexpr PlacementVariant layerViewPlacement(bool drawMaxRegion) { return {false, false, drawMaxRegion}; }

struct Placement {
    // The picture's size in points: (0, 0) for an unknown picture or a view without area,
    // the view's size in full screen. The layer-backed view sizes its display layer by it.
    Size drawer;
    // The drawer centred in the view, in fractions of the view's size: x = (1 - width) / 2,
    // y = (1 - height) / 2. All zeros for a view without area.
    Rect region;
    // The steps of the rule as the main view logs them, one line each, in order.
    std::vector<std::string> trace;
};

// Places a picture of settings.videoSize in a canvas (the view's bounds) of the given size:
//  1. an unknown picture or a canvas without area gives a drawer of (0, 0);
//  2. full screen gives the canvas's size;
//  3. otherwise the forced ratio (or, by the variant, the default ratio) grows the picture
//     along one axis until it has that ratio; each scale component that is set multiplies its
//     axis; then, when the picture exceeds the canvas or the variant asks for it, it is fitted
//     in its proportions: full width when it is relatively wider than the canvas, else full
//     height (ties included), and with fill screen the other way round, so that it covers.
// All arithmetic is in doubles and every comparison is strict.
Placement placePicture(Size canvas, const PlacementSettings &settings, const PlacementVariant &variant);

// The region read back in whole points of a view of the given bounds: each edge computed in
// doubles and truncated toward zero into 32 bits (NaN gives 0, values beyond the range the
// nearest limit). A region without area gives the whole view (0, 0, W, H).
Edges regionInPoints(const Rect &region, Size bounds);

// Truncation toward zero into a signed 32-bit integer; NaN gives 0 and values out of range
// the nearest limit.
int32_t truncInt32(double d);

// Where the OSD bitmap is drawn: unscaled (one bitmap pixel per point), its left edge 15 points
// from the view's left edge and its top edge 31 points below the view's top edge, in fractions
// of the view's frame. All zeros unless the view and the bitmap both have an area.
Rect osdRegion(Size bitmap, Size view);

} // namespace kestal::rules
