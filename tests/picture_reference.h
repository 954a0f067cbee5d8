/* SPDX-License-Identifier: MIT */
// What a view ought to show of a picture at any place and scale, worked out plainly in double
// precision from the standards' own constants: the yardstick of the fidelity tests. Nothing
// here comes from the library.
//
// - The picture is a continuous image: luma sample (x, y) sits at the centre (x + 0.5, y + 0.5)
//   of its pixel; chroma sample (i, j) at the centre of the luma pixels 2i, 2i + 1 and rows
//   2j, 2j + 1. A point between samples takes the bilinear blend of the four samples around
//   it, with the edge samples repeated beyond the picture's edges (luma and chroma alike).
// - Limited range: Y 16..235 and chroma 16..240 stand for 0..1 and -0.5..0.5; full range:
//   Y 0..255 for 0..1 and chroma (C - 128) / 255, as JPEG's YCbCr has it.
// - The matrix from the standard's Kr and Kb (BT.601: 0.299, 0.114; BT.709: 0.2126, 0.0722;
//   BT.2020: 0.2627, 0.0593).
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

namespace picref {

struct Matrix {
    double kr, kb;
    bool full = false;
};
inline constexpr Matrix kBT601{0.299, 0.114};
inline constexpr Matrix kBT709{0.2126, 0.0722};
inline constexpr Matrix kBT2020{0.2627, 0.0593};
// The matrix a picture of this height is shown with when nothing says otherwise.
inline Matrix matrixForHeight(int height) { return height <= 576 ? kBT601 : kBT709; }
inline Matrix fullRange(Matrix m) {
    m.full = true;
    return m;
}

// Red, green, blue in 0..255 (clamped, not rounded) of one Y, Cb, Cr triple of 8-bit values.
inline std::array<double, 3> toRGB(double Y, double Cb, double Cr, Matrix m) {
    const double kg = 1 - m.kr - m.kb;
    const double y = m.full ? Y / 255 : (Y - 16) / 219;
    const double pb = m.full ? (Cb - 128) / 255 : (Cb - 128) / 224;
    const double pr = m.full ? (Cr - 128) / 255 : (Cr - 128) / 224;
    const double r = y + 2 * (1 - m.kr) * pr;
    const double b = y + 2 * (1 - m.kb) * pb;
    const double g = y - (2 * m.kb * (1 - m.kb) / kg) * pb - (2 * m.kr * (1 - m.kr) / kg) * pr;
    return {std::clamp(r, 0.0, 1.0) * 255, std::clamp(g, 0.0, 1.0) * 255, std::clamp(b, 0.0, 1.0) * 255};
}

// The 8-bit Y, Cb, Cr (rounded) that encode red, green, blue in 0..1 under matrix m.
inline std::array<uint8_t, 3> encode(double r, double g, double b, Matrix m) {
    const double y = m.kr * r + (1 - m.kr - m.kb) * g + m.kb * b;
    const double pb = (b - y) / (2 * (1 - m.kb)), pr = (r - y) / (2 * (1 - m.kr));
    auto q = [](double v) { return uint8_t(std::lround(std::clamp(v, 0.0, 255.0))); };
    if (m.full) return {q(255 * y), q(128 + 255 * pb), q(128 + 255 * pr)};
    return {q(16 + 219 * y), q(128 + 224 * pb), q(128 + 224 * pr)};
}

// A picture's planes, tightly packed: w x h luma, ((w + 1) / 2) x ((h + 1) / 2) chroma.
struct Planes {
    int w = 0, h = 0;
    std::vector<uint8_t> y, u, v;
    Planes(int w_, int h_) : w(w_), h(h_), y(size_t(w_) * h_), u(size_t(cw()) * ch()), v(size_t(cw()) * ch()) {}
    int cw() const { return (w + 1) / 2; }
    int ch() const { return (h + 1) / 2; }
};

// Where one output pixel samples the picture along one axis: the two samples around the
// point and the weight of the second, for luma and for chroma.
struct Tap {
    int l0, l1;
    double lf;
    int c0, c1;
    double cf;
};

// pos: the point in luma pixel units from the picture's edge (pixel x's centre is x + 0.5);
// n: the picture's size along the axis.
inline Tap tapAt(double pos, int n) {
    const int cn = (n + 1) / 2;
    auto split = [](double p, int count, int &a, int &b, double &f) {
        const double fl = std::floor(p);
        f = p - fl;
        a = std::clamp(int(fl), 0, count - 1);
        b = std::clamp(int(fl) + 1, 0, count - 1);
    };
    Tap t{};
    split(pos - 0.5, n, t.l0, t.l1, t.lf);
    split(pos / 2 - 0.5, cn, t.c0, t.c1, t.cf);
    return t;
}

// Red, green, blue (0..255, unrounded) of the picture at the point the two taps give.
inline std::array<double, 3> sample(const Planes &p, const Tap &tx, const Tap &ty, Matrix m) {
    auto bilinear = [](const std::vector<uint8_t> &plane, int pitch, int x0, int x1, double fx, int y0, int y1,
                       double fy) {
        const double a = plane[size_t(y0) * pitch + x0], b = plane[size_t(y0) * pitch + x1];
        const double c = plane[size_t(y1) * pitch + x0], d = plane[size_t(y1) * pitch + x1];
        return (1 - fy) * ((1 - fx) * a + fx * b) + fy * ((1 - fx) * c + fx * d);
    };
    const double Y = bilinear(p.y, p.w, tx.l0, tx.l1, tx.lf, ty.l0, ty.l1, ty.lf);
    const double U = bilinear(p.u, p.cw(), tx.c0, tx.c1, tx.cf, ty.c0, ty.c1, ty.cf);
    const double V = bilinear(p.v, p.cw(), tx.c0, tx.c1, tx.cf, ty.c0, ty.c1, ty.cf);
    return toRGB(Y, U, V, m);
}

// ---- pictures of any subsampling, depth and chroma siting ----
//
// Chroma sample (i, j) of a format subsampled sx x sy stands for the luma pixels sx i ..
// sx i + sx - 1 and rows sy j .. sy j + sy - 1. Where it sits among them is the chroma
// location of ITU-T H.273: horizontally at the centre of the first luma pixel (co-sited:
// left, top-left, bottom-left) or at the middle of the group (the others); vertically at the
// centre of the first row (top, top-left), of the last row (bottom, bottom-left) or at the
// middle (the others). Unspecified is the middle both ways. Deep samples of n significant
// bits are taken on the 8-bit scale as v / 2^(n - 8) (so 10-bit 64..940 is 16..235).

enum class Siting { Unspecified = -1, Left = 0, Center = 1, TopLeft = 2, Top = 3, BottomLeft = 4, Bottom = 5 };

// Where, in luma pixel units from the picture's edge, chroma sample 0's centre lies along one
// axis, for a subsampling s.
inline double chromaOrigin(Siting l, int s, bool horizontal) {
    const bool first = horizontal ? (l == Siting::Left || l == Siting::TopLeft || l == Siting::BottomLeft)
                                  : (l == Siting::TopLeft || l == Siting::Top);
    const bool last = !horizontal && (l == Siting::BottomLeft || l == Siting::Bottom);
    if (first) return 0.5;
    if (last) return s - 0.5;
    return s / 2.0;
}

// Samples of any layout on the 8-bit scale (doubles), planes tightly packed.
struct Samples {
    int w = 0, h = 0, sx = 2, sy = 2;
    std::vector<double> y, u, v;
    Samples(int w_, int h_, int sx_, int sy_)
        : w(w_), h(h_), sx(sx_), sy(sy_), y(size_t(w_) * h_), u(size_t(cw()) * ch()), v(size_t(cw()) * ch()) {}
    int cw() const { return (w + sx - 1) / sx; }
    int ch() const { return (h + sy - 1) / sy; }
};

// The samples around a point along one axis, luma and chroma, for a subsampling s and the
// chroma origin o (chromaOrigin).
inline Tap tapAt(double pos, int n, int s, double o) {
    const int cn = (n + s - 1) / s;
    auto split = [](double p, int count, int &a, int &b, double &f) {
        const double fl = std::floor(p);
        f = p - fl;
        a = std::clamp(int(fl), 0, count - 1);
        b = std::clamp(int(fl) + 1, 0, count - 1);
    };
    Tap t{};
    split(pos - 0.5, n, t.l0, t.l1, t.lf);
    split((pos - o) / s, cn, t.c0, t.c1, t.cf);
    return t;
}

inline std::array<double, 3> sample(const Samples &p, const Tap &tx, const Tap &ty, Matrix m) {
    auto bilinear = [](const std::vector<double> &plane, int pitch, int x0, int x1, double fx, int y0, int y1,
                       double fy) {
        const double a = plane[size_t(y0) * pitch + x0], b = plane[size_t(y0) * pitch + x1];
        const double c = plane[size_t(y1) * pitch + x0], d = plane[size_t(y1) * pitch + x1];
        return (1 - fy) * ((1 - fx) * a + fx * b) + fy * ((1 - fx) * c + fx * d);
    };
    const double Y = bilinear(p.y, p.w, tx.l0, tx.l1, tx.lf, ty.l0, ty.l1, ty.lf);
    const double U = bilinear(p.u, p.cw(), tx.c0, tx.c1, tx.cf, ty.c0, ty.c1, ty.cf);
    const double V = bilinear(p.v, p.cw(), tx.c0, tx.c1, tx.cf, ty.c0, ty.c1, ty.cf);
    return toRGB(Y, U, V, m);
}

} // namespace picref
