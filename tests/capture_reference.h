/* SPDX-License-Identifier: MIT */
// The exact colours of a picture as the display shows it, worked out plainly in double
// precision from the standards' own constants: the yardstick for frame capture (its tests and
// its benchmark). Nothing here comes from the library.
//
// - Limited range: Y 16..235 and chroma 16..240 stand for 0..1 and -0.5..0.5.
// - The matrix from the standard's Kr and Kb (BT.601: 0.299, 0.114; BT.709: 0.2126, 0.0722),
//   BT.601 for pictures of 576 lines or less and BT.709 above, by the picture's own height.
// - Chroma sample (i, j) sits at the centre of the luma pixels 2i, 2i + 1 and rows 2j, 2j + 1;
//   each pixel takes the bilinear blend of the four chroma samples around its centre, with
//   the edge samples repeated beyond the picture's edges.
#pragma once

#include "picture_reference.h"

#include <kestal/kestal.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

namespace capref {

// The matrices and the encoding are those of the views' reference (picture_reference.h):
// limited range here.
using Matrix = picref::Matrix;
inline Matrix displayMatrix(int pictureHeight) { return picref::matrixForHeight(pictureHeight); }

// Blue, green, red in 0..255 (clamped, not rounded) of one Y, Cb, Cr triple.
inline std::array<double, 3> toBGR(double Y, double Cb, double Cr, Matrix m) {
    const std::array<double, 3> rgb = picref::toRGB(Y, Cb, Cr, m);
    return {rgb[2], rgb[1], rgb[0]};
}

// The 8-bit Y, Cb, Cr (rounded) that encode red, green, blue in 0..1 under matrix m.
inline std::array<uint8_t, 3> encode(double r, double g, double b, Matrix m) { return picref::encode(r, g, b, m); }

// The top-left w x h part of the record's picture: blue, green, red per pixel, top row first.
inline std::vector<double> referenceBGR(const YUV_IMAGE &p, int w, int h) {
    const Matrix m = displayMatrix(p.height);
    const int cw = (p.width + 1) / 2, ch = (p.height + 1) / 2;
    auto chroma = [&](const uint8_t *plane, int pitch, double sx, double sy) {
        const int x0 = int(std::floor(sx)), y0 = int(std::floor(sy));
        const double fx = sx - x0, fy = sy - y0;
        auto at = [&](int x, int y) {
            return double(plane[size_t(std::clamp(y, 0, ch - 1)) * pitch + size_t(std::clamp(x, 0, cw - 1))]);
        };
        return (1 - fy) * ((1 - fx) * at(x0, y0) + fx * at(x0 + 1, y0)) +
               fy * ((1 - fx) * at(x0, y0 + 1) + fx * at(x0 + 1, y0 + 1));
    };
    std::vector<double> out(size_t(w) * h * 3);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // A pixel's centre in chroma sample units, from the first sample's centre.
            const double sx = (x + 0.5) / 2 - 0.5, sy = (y + 0.5) / 2 - 0.5;
            const auto bgr = toBGR(p.y[size_t(y) * p.y_pitch + x], chroma(p.u, p.u_pitch, sx, sy),
                                   chroma(p.v, p.v_pitch, sx, sy), m);
            std::copy(bgr.begin(), bgr.end(), out.begin() + (size_t(y) * w + x) * 3);
        }
    return out;
}

} // namespace capref
