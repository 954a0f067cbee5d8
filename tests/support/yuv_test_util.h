/* SPDX-License-Identifier: MIT */
// Test pictures: planar YUV 4:2:0 planes with chosen pitches, and the colour a matrix gives.
#pragma once

#include <kestal/kestal.h>

#include <array>
#include <cstdint>
#include <functional>
#include <vector>

namespace testutil {

// A picture whose planes the test owns. Padding bytes at row ends are filled with `pad`, so
// a reader that uses the wrong pitch shows it.
struct TestPicture {
    int width = 0, height = 0, yPitch = 0, cPitch = 0;
    std::vector<uint8_t> y, u, v;

    TestPicture(int w, int h, int yPitch = 0, int cPitch = 0, uint8_t pad = 255);
    int chromaWidth() const { return (width + 1) / 2; }
    int chromaHeight() const { return (height + 1) / 2; }
    void fill(uint8_t Y, uint8_t U, uint8_t V);
    // Per-sample generators: luma(x, y), chroma(x, y) for chroma sample coordinates.
    void fillWith(const std::function<uint8_t(int, int)> &luma, const std::function<uint8_t(int, int)> &cb,
                  const std::function<uint8_t(int, int)> &cr);
    PlayYUVImage play() const;
    YUV_IMAGE record() const;
};

// The matrix applied in double precision: 8-bit RGB (clamped) of 8-bit Y, U, V samples,
// BT.601 for heights of 576 and less, BT.709 above.
std::array<double, 3> expectedRGB(int Y, int U, int V, int pictureHeight);

} // namespace testutil
