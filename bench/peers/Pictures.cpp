// SPDX-License-Identifier: MIT
#include "Pictures.h"

#include <algorithm>

namespace peers {

namespace {

// A slow triangle wave (period 2 * half), so that neighbouring pixels differ by at most one
// level and a half-texel difference between two renderers does not change the probe.
inline int tri(int x, int half) {
    // With half = 256, x = 300 gives 212 on the falling side. x must not be negative, or the
    // remainder would be too.
    const int m = x % (2 * half);
    return m < half ? m : 2 * half - m;
}

// Luma is the sum of a column wave (0 to 100) and a row wave (16 to 116), so it stays within 16 to
// 216 and fits a byte. The index shifts the waves, so neighbouring pictures differ.
void fillPicture(Picture &p, int index) {
    std::vector<int> col(size_t(p.width));
    // The column wave is the same for each row, so it is worked out once per picture.
    for (int x = 0; x < p.width; ++x) col[size_t(x)] = tri(x + 37 * index, 256) * 100 / 256;
    for (int row = 0; row < p.height; ++row) {
        const int base = 16 + tri(row + 11 * index, 200) * 100 / 200;
        uint8_t *line = p.y.data() + size_t(row) * p.width;
        for (int x = 0; x < p.width; ++x) line[x] = uint8_t(base + col[size_t(x)]);
    }
    for (int row = 0; row < p.ch; ++row) {
        uint8_t *lu = p.u.data() + size_t(row) * p.cw;
        uint8_t *lv = p.v.data() + size_t(row) * p.cw;
        for (int x = 0; x < p.cw; ++x) {
            // The wave peaks at 128 and is halved, which keeps both chroma planes between 96 and
            // 160.
            lu[x] = uint8_t(96 + tri(x + row + 5 * index, 128) / 2);
            lv[x] = uint8_t(96 + tri(x + 2 * row + 3 * index, 128) / 2);
        }
    }
}

} // namespace

// Sizes and fills the planes but leaves the record alone; Ring sets that afterwards, when the
// plane addresses are settled.
void makePicture(Picture &p, int w, int h, int index) {
    p.width = w;
    p.height = h;
    p.cw = (w + 1) / 2;
    p.ch = (h + 1) / 2;
    p.y.resize(size_t(w) * h);
    p.u.resize(size_t(p.cw) * p.ch);
    p.v.resize(size_t(p.cw) * p.ch);
    fillPicture(p, index);
}

Ring::Ring(int w, int h) {
    const size_t bytes = size_t(w) * h + 2 * size_t((w + 1) / 2) * ((h + 1) / 2);
    // Rounds up, with at least four pictures. A 1920 x 1080 picture takes 3110400 bytes, so 33 are
    // needed to reach kRingBytes.
    const size_t count = std::max<size_t>(4, (kRingBytes + bytes - 1) / bytes);
    pics_.resize(count);
    for (size_t i = 0; i < count; ++i) {
        Picture &p = pics_[i];
        makePicture(p, w, h, int(i));
        // The record points into this picture's own vectors: resizing them can leave it dangling,
        // and a copied Picture's record would still point at the source.
        YUV_IMAGE &r = p.record;
        r.format = 2;
        r.y = p.y.data();
        r.u = p.u.data();
        r.v = p.v.data();
        r.width = w;
        r.height = h;
        r.y_pitch = w;
        r.u_pitch = p.cw;
        r.v_pitch = p.cw;
    }
}

Region fitRegion(int w, int h) {
    const double pictureAspect = double(w) / h;
    const double outAspect = double(kOutW) / kOutH;
    Region r;
    // A wider picture fills the width and gets bars above and below. Otherwise it fills the
    // height: 640 x 480 gives w = 0.75 and x = 0.125.
    if (pictureAspect > outAspect) {
        r.h = outAspect / pictureAspect;
        r.y = (1 - r.h) / 2;
    } else {
        r.w = pictureAspect / outAspect;
        r.x = (1 - r.w) / 2;
    }
    return r;
}

} // namespace peers
