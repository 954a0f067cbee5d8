/* SPDX-License-Identifier: MIT */
// The settings a picture is placed by, and the rules of their setters: what each setter
// stores, and whether it asks for the placement to be worked out again. Both display views
// keep these fields under a lock of their own and call these rules on them.
#pragma once

#include "rules/Geometry.h"

#include <cstdint>

namespace kestal::rules {

// A component counts as set when it is greater than 0 and finite. NaN is not set; neither is
// infinity: an infinite ratio or scale would turn the placement into inf / inf (NaN), and a
// view of infinite size has no area to place a picture in.
bool isSet(double v);

// Each store returns true when the placement must be worked out again.

// A ratio (forced or default aspect ratio): nothing happens when (w, h) equals the stored
// pair, compared as doubles; otherwise (w, h) is stored when both components are set, else
// (-1, -1), and the placement is marked.
bool storeRatio(Size &stored, float w, float h);
// The scale factor: each component that differs from the stored one is stored when set, else
// as -1. The placement is marked every time, also when nothing changed.
bool storeScaleFactor(Size &stored, float w, float h);
// The picture size: (w, h) when both are greater than 0, else (-1, -1); the placement is
// marked only when the stored size changed.
bool storeVideoSize(Size &stored, int32_t w, int32_t h);
// A flag (full screen, fill screen, draw to the largest region): stored, and the placement
// marked every time, also when the flag did not change.
bool storeFlag(bool &stored, bool flag);

// The default aspect ratio the display scale (w, h) asks for: (-1, -1) when either is 0,
// else (w, h) as floats (a negative component is then stored as unset by storeRatio).
struct RatioRequest {
    float width, height;
};
RatioRequest displayScaleRatio(int32_t w, int32_t h);

// A snapshot of one view's settings, taken for one placement.
struct PlacementSettings {
    Size videoSize{-1, -1};          // the last picture's size in pixels; (-1, -1) unknown
    Size aspectRatio{-1, -1};        // forced ratio, width to height
    Size defaultAspectRatio{-1, -1}; // ratio used when none is forced
    Size scaleFactor{-1, -1};        // per component; -1 is none on that axis
    bool fullScreen = false;         // stretch over the whole view
    bool fillScreen = false;         // when fitted, cover the view instead of fitting inside
};

} // namespace kestal::rules
