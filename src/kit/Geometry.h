/* SPDX-License-Identifier: MIT */
// Points, sizes and rectangles in points; origin lower left, y up.
#pragma once

namespace kit {

struct Point {
    double x = 0, y = 0;
};
struct Size {
    double width = 0, height = 0;
    bool operator==(const Size &o) const { return width == o.width && height == o.height; }
};
struct Rect {
    Point origin;
    Size size;
    Rect() = default;
    Rect(double x, double y, double w, double h) : origin{x, y}, size{w, h} {}
    double x() const { return origin.x; }
    double y() const { return origin.y; }
    double width() const { return size.width; }
    double height() const { return size.height; }
    bool operator==(const Rect &o) const { return origin.x == o.origin.x && origin.y == o.origin.y && size == o.size; }
};

} // namespace kit
