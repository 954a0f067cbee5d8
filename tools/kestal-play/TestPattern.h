/* SPDX-License-Identifier: MIT */
// The test pattern's colours, shared by the pattern and whoever checks what it shows.
#pragma once

#include <array>
#include <cstdint>

namespace play {

struct Yuv {
    uint8_t y, u, v;
};

// 8-bit limited-range YUV of an RGB colour under the matrix for a picture of that height.
Yuv rgbToYuv(double r, double g, double b, int pictureHeight);
// The eight 75 % bars, left to right, as RGB.
const std::array<std::array<int, 3>, 8> &barColours();
// Rows of the bars, from the top; the ramp fills the rest.
int barsHeight(int height);

} // namespace play
