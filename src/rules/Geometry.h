/* SPDX-License-Identifier: MIT */
// Sizes and rectangles of the rules, in doubles: points of a view, or fractions of one. Plain
// records of their own, so that the rules need nothing of the platform layer or of GL.
#pragma once

#include <cstdint>

namespace kestal::rules {

struct Size {
    double width = 0, height = 0;
    bool operator==(const Size &o) const { return width == o.width && height == o.height; }
};

// (x, y) is the lower-left corner, y upward.
struct Rect {
    double x = 0, y = 0, width = 0, height = 0;
    bool operator==(const Rect &o) const { return x == o.x && y == o.y && width == o.width && height == o.height; }
};

// A rectangle in whole points: edges from the left and from the lower edge of a view.
struct Edges {
    int32_t left = 0, top = 0, right = 0, bottom = 0;
};

} // namespace kestal::rules
