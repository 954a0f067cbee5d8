/* SPDX-License-Identifier: MIT */
// The limits on sizes and places in pixels (kit draws one pixel per point), one constant for
// each thing they bound, and the conversions of a view's frame into a window system's pixels.
#pragma once

#include <algorithm>
#include <cmath>

namespace kit {

// A window's size, in points each way: kit.h's KitWindowCreate and the host's surface sizes.
// A host's native window beyond it is followed only up to it.
constexpr int kMaxWindowSize = 16384;
// A view's drawable, in pixels each way: what KitViewReadPixels reads at most (kit.h). GL may
// refuse a drawable below this (its renderbuffer limit); the view then has none.
constexpr int kMaxDrawableSize = 1 << 15;
// The native window or surface that shows a view in its window, and a shared-memory buffer
// put into one, in pixels each way: the largest texture llvmpipe makes, and a buffer of at
// most 1 GiB. A view beyond it is shown cut to it.
constexpr int kMaxNativeViewSize = 16384;
// An OpenGL layer's drawable, in pixels each way. A layer beyond it draws its contents smaller
// and they are stretched over its bounds (so such a layer is never shown straight on screen).
constexpr int kMaxLayerDrawableSize = 8192;
// X's coordinates and pixman's rectangles are 16-bit: places from kMinCoordinate to
// kMaxCoordinate, and sizes to kMaxCoordinate.
constexpr int kMinCoordinate = -32768;
constexpr int kMaxCoordinate = 32767;

// A view's extent in native pixels: 0 for NaN or below one point, cut to kMaxNativeViewSize.
inline int nativeExtentPixels(double d) {
    if (!std::isfinite(d) || d < 1) return 0;
    return static_cast<int>(std::min(d, double(kMaxNativeViewSize)));
}

// A place in native pixels, rounded and held within 16 bits; 0 for NaN.
inline int nativeCoordinate(double d) {
    if (!std::isfinite(d)) return 0;
    return static_cast<int>(std::lround(std::clamp(d, double(kMinCoordinate), double(kMaxCoordinate))));
}

// A view's drawable size for its bounds' extent: fractions cut, 0 below one point or for NaN,
// at most kMaxDrawableSize.
inline int drawableExtentPixels(double d) {
    if (!std::isfinite(d) || d < 1) return 0;
    if (d > kMaxDrawableSize) return kMaxDrawableSize;
    return static_cast<int>(d);
}

} // namespace kit
