/* SPDX-License-Identifier: MIT */
// Colour primaries: the chromaticities of the standards the library knows, and the matrices
// between their linear RGB spaces, derived at compile time from the xy coordinates of the
// primaries and of the white point (D65 for all of them), as ColourMatrix.h derives the YUV
// matrices from Kr and Kb.
//
// The output of every view is BT.709 (what an sRGB or BT.709 display shows); a picture in
// other primaries is converted into BT.709 in linear light (ToneMap.h says where).
#pragma once

namespace kestal::rules {

enum class Primaries {
    Auto,      // nothing said: no conversion for SDR pictures, BT.2020 for PQ and HLG
    BT709,     // R 0.640 0.330, G 0.300 0.600, B 0.150 0.060
    BT601_525, // SMPTE 170M: R 0.630 0.340, G 0.310 0.595, B 0.155 0.070
    BT601_625, // BT.470 B/G: R 0.640 0.330, G 0.290 0.600, B 0.150 0.060
    BT2020,    // R 0.708 0.292, G 0.170 0.797, B 0.131 0.046
};

struct Chromaticity {
    double x, y;
};

struct PrimariesXY {
    Chromaticity r, g, b, white;
};

inline constexpr Chromaticity kD65{0.3127, 0.3290};

constexpr PrimariesXY primariesXY(Primaries p) {
    switch (p) {
    case Primaries::BT601_525: return {{0.630, 0.340}, {0.310, 0.595}, {0.155, 0.070}, kD65};
    case Primaries::BT601_625: return {{0.640, 0.330}, {0.290, 0.600}, {0.150, 0.060}, kD65};
    case Primaries::BT2020: return {{0.708, 0.292}, {0.170, 0.797}, {0.131, 0.046}, kD65};
    case Primaries::Auto:
    case Primaries::BT709: break;
    }
    return {{0.640, 0.330}, {0.300, 0.600}, {0.150, 0.060}, kD65};
}

// A 3 x 3 matrix, rows multiply column vectors.
struct Matrix3 {
    double m[3][3];
    constexpr const double *operator[](int row) const { return m[row]; }
};

constexpr Matrix3 multiply(const Matrix3 &a, const Matrix3 &b) {
    Matrix3 r{};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            double s = 0;
            for (int k = 0; k < 3; ++k) s += a.m[i][k] * b.m[k][j];
            r.m[i][j] = s;
        }
    return r;
}

constexpr Matrix3 inverse(const Matrix3 &a) {
    const auto &m = a.m;
    const double c00 = m[1][1] * m[2][2] - m[1][2] * m[2][1];
    const double c01 = m[1][2] * m[2][0] - m[1][0] * m[2][2];
    const double c02 = m[1][0] * m[2][1] - m[1][1] * m[2][0];
    const double det = m[0][0] * c00 + m[0][1] * c01 + m[0][2] * c02;
    const double d = 1.0 / det;
    return Matrix3{{
        {c00 * d, (m[0][2] * m[2][1] - m[0][1] * m[2][2]) * d, (m[0][1] * m[1][2] - m[0][2] * m[1][1]) * d},
        {c01 * d, (m[0][0] * m[2][2] - m[0][2] * m[2][0]) * d, (m[0][2] * m[1][0] - m[0][0] * m[1][2]) * d},
        {c02 * d, (m[0][1] * m[2][0] - m[0][0] * m[2][1]) * d, (m[0][0] * m[1][1] - m[0][1] * m[1][0]) * d},
    }};
}

// Linear RGB to CIE XYZ (Y = 1 for RGB 1, 1, 1): the primaries' XYZ columns (X = x / y,
// Y = 1, Z = (1 - x - y) / y), each scaled so that they add up to the white point's XYZ.
constexpr Matrix3 rgbToXYZ(const PrimariesXY &p) {
    const auto X = [](Chromaticity c) { return c.x / c.y; };
    const auto Z = [](Chromaticity c) { return (1.0 - c.x - c.y) / c.y; };
    const Matrix3 columns{{{X(p.r), X(p.g), X(p.b)}, {1.0, 1.0, 1.0}, {Z(p.r), Z(p.g), Z(p.b)}}};
    const Matrix3 inv = inverse(columns);
    const double w[3] = {X(p.white), 1.0, Z(p.white)};
    double s[3] = {0, 0, 0};
    for (int i = 0; i < 3; ++i)
        for (int k = 0; k < 3; ++k) s[i] += inv.m[i][k] * w[k];
    Matrix3 r{};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) r.m[i][j] = columns.m[i][j] * s[j];
    return r;
}

// Linear RGB in primaries `from` to linear RGB in primaries `to` (same white point).
constexpr Matrix3 primariesConversion(Primaries from, Primaries to) {
    return multiply(inverse(rgbToXYZ(primariesXY(to))), rgbToXYZ(primariesXY(from)));
}

// The luminance of linear RGB in primaries p: the middle row of rgbToXYZ (for BT.709 0.2126,
// 0.7152, 0.0722; for BT.2020 0.2627, 0.6780, 0.0593).
struct Luminance {
    double r, g, b;
};
constexpr Luminance luminanceOf(Primaries p) {
    const Matrix3 m = rgbToXYZ(primariesXY(p));
    return {m.m[1][0], m.m[1][1], m.m[1][2]};
}

} // namespace kestal::rules
