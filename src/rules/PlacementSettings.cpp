// SPDX-License-Identifier: MIT
#include "rules/PlacementSettings.h"

#include <cmath>

namespace kestal::rules {

// Stores placement settings, replacing unusable values with -1, and tells the caller through the
// return value whether the picture must be placed again; the functions take no lock themselves.
bool isSet(double v) { return v > 0 && std::isfinite(v); }

bool storeRatio(Size &stored, float w, float h) {
    // The comparison uses the request as given, so an unusable pair such as (0, 9) reports a
    // change on each repeat: the stored (-1, -1) differs from it.
    if (stored.width == double(w) && stored.height == double(h)) return false;
    if (isSet(w) && isSet(h)) stored = Size{double(w), double(h)};
    else stored = Size{-1, -1};
    return true;
}

bool storeScaleFactor(Size &stored, float w, float h) {
    if (stored.width != double(w)) stored.width = isSet(w) ? double(w) : -1.0;
    if (stored.height != double(h)) stored.height = isSet(h) ? double(h) : -1.0;
    return true;
}

bool storeVideoSize(Size &stored, int32_t w, int32_t h) {
    const Size wanted = w > 0 && h > 0 ? Size{double(w), double(h)} : Size{-1, -1};
    if (stored == wanted) return false;
    stored = wanted;
    return true;
}

bool storeFlag(bool &stored, bool flag) {
    stored = flag;
    return true;
}

RatioRequest displayScaleRatio(int32_t w, int32_t h) {
    if (w == 0 || h == 0) return {-1.0f, -1.0f};
    return {static_cast<float>(w), static_cast<float>(h)};
}

} // namespace kestal::rules
