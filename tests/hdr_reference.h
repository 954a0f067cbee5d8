/* SPDX-License-Identifier: MIT */
// What a view ought to show of a PQ, HLG or wide-gamut picture on its SDR output, worked out
// plainly in double precision from the standards' constants: the yardstick of the HDR tests.
// Nothing here comes from the library; the choices it encodes are the ones kestal.h documents:
//
// - R'G'B' from the YUV matrix (picture_reference.h), clamped to 0..1.
// - PQ: SMPTE ST 2084's EOTF, nits. HLG: BT.2100's inverse OETF, then the OOTF of a 1000-nit
//   display (gamma 1.2, scene luminance with BT.2020's 0.2627, 0.6780, 0.0593).
// - The tone curve: BT.2390's EETF from the source peak to 203 nits in PQ's domain, black at 0,
//   on max(R, G, B), the three channels scaled alike; none when the peak is 203 nits or less.
// - BT.2020 to BT.709 in linear light (matrix from the primaries' xy and D65); a colour with a
//   negative channel moved towards the grey of its luminance until none is; a channel above 1
//   scales all three down.
// - Out: (L / 203 nits)^(1 / 2.4), 0..255.
#pragma once

#include "picture_reference.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace hdrref {

enum class Transfer { SDR, PQ, HLG };

inline double pqEOTF(double e) {
    const double m1 = 0.1593017578125, m2 = 78.84375, c1 = 0.8359375, c2 = 18.8515625, c3 = 18.6875;
    const double p = std::pow(std::clamp(e, 0.0, 1.0), 1 / m2);
    return 10000 * std::pow(std::max(p - c1, 0.0) / (c2 - c3 * p), 1 / m1);
}

inline double pqInverseEOTF(double nits) {
    const double m1 = 0.1593017578125, m2 = 78.84375, c1 = 0.8359375, c2 = 18.8515625, c3 = 18.6875;
    const double y = std::pow(std::clamp(nits / 10000, 0.0, 1.0), m1);
    return std::pow((c1 + c2 * y) / (1 + c3 * y), m2);
}

inline double hlgInverseOETF(double e) {
    const double a = 0.17883277, b = 0.28466892, c = 0.55991073;
    e = std::clamp(e, 0.0, 1.0);
    return e <= 0.5 ? e * e / 3 : (std::exp((e - c) / a) + b) / 12;
}

// BT.2390's EETF in nits, source black 0, target 0..203 nits.
inline double eetf(double nits, double peak) {
    if (peak <= 203) return nits;
    const double top = pqInverseEOTF(peak);
    const double e1 = std::clamp(pqInverseEOTF(nits) / top, 0.0, 1.0);
    const double maxLum = pqInverseEOTF(203) / top;
    const double ks = 1.5 * maxLum - 0.5;
    double e2 = e1;
    if (e1 > ks) {
        const double t = (e1 - ks) / (1 - ks);
        e2 = (2 * t * t * t - 3 * t * t + 1) * ks + (t * t * t - 2 * t * t + t) * (1 - ks) +
             (-2 * t * t * t + 3 * t * t) * maxLum;
    }
    return pqEOTF(e2 * top);
}

using Mat = std::array<std::array<double, 3>, 3>;

inline Mat inverse(const Mat &m) {
    Mat r{};
    const double det = m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) -
                       m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
                       m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            const int a = (j + 1) % 3, b = (j + 2) % 3, c = (i + 1) % 3, d = (i + 2) % 3;
            r[i][j] = (m[a][c] * m[b][d] - m[a][d] * m[b][c]) / det;
        }
    return r;
}

// RGB to XYZ of primaries (x, y) r, g, b and white D65.
inline Mat toXYZ(const double xy[3][2]) {
    Mat p{};
    for (int j = 0; j < 3; ++j) {
        p[0][j] = xy[j][0] / xy[j][1];
        p[1][j] = 1;
        p[2][j] = (1 - xy[j][0] - xy[j][1]) / xy[j][1];
    }
    const double w[3] = {0.3127 / 0.3290, 1, (1 - 0.3127 - 0.3290) / 0.3290};
    const Mat inv = inverse(p);
    for (int j = 0; j < 3; ++j) {
        const double s = inv[j][0] * w[0] + inv[j][1] * w[1] + inv[j][2] * w[2];
        for (int i = 0; i < 3; ++i) p[i][j] *= s;
    }
    return p;
}

inline const double kXY709[3][2] = {{0.64, 0.33}, {0.30, 0.60}, {0.15, 0.06}};
inline const double kXY2020[3][2] = {{0.708, 0.292}, {0.170, 0.797}, {0.131, 0.046}};

inline Mat conversion(const double from[3][2]) {
    const Mat a = inverse(toXYZ(kXY709)), b = toXYZ(from);
    Mat r{};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) r[i][j] = a[i][0] * b[0][j] + a[i][1] * b[1][j] + a[i][2] * b[2][j];
    return r;
}

struct Stage {
    Transfer transfer = Transfer::PQ;
    double peak = 1000; // the source peak (nits) the curve starts from
    const double (*primaries)[2] = kXY2020;
};

// 0..255 (unrounded) of one pixel's R'G'B' (0..1).
inline std::array<double, 3> shade(const std::array<double, 3> &in, const Stage &s) {
    double l[3];
    for (int i = 0; i < 3; ++i) {
        const double e = std::clamp(in[i], 0.0, 1.0);
        l[i] = s.transfer == Transfer::PQ    ? pqEOTF(e)
               : s.transfer == Transfer::HLG ? hlgInverseOETF(e)
                                             : std::pow(e, 2.4);
    }
    const Mat src = toXYZ(s.primaries);
    if (s.transfer == Transfer::HLG) {
        const double ys = src[1][0] * l[0] + src[1][1] * l[1] + src[1][2] * l[2];
        const double gain = ys > 0 ? 1000 * std::pow(ys, 0.2) : 0;
        for (double &v : l) v *= gain;
    }
    if (s.transfer != Transfer::SDR) {
        const double m = std::max({l[0], l[1], l[2]});
        const double k = m > 0 ? eetf(m, s.transfer == Transfer::HLG ? 1000 : s.peak) / m : 0;
        for (double &v : l) v = v * k / 203;
    }
    const Mat c = conversion(s.primaries);
    double o[3];
    for (int i = 0; i < 3; ++i) o[i] = c[i][0] * l[0] + c[i][1] * l[1] + c[i][2] * l[2];
    const double y = 0.2126 * o[0] + 0.7152 * o[1] + 0.0722 * o[2];
    const double lo = std::min({o[0], o[1], o[2]});
    if (lo < 0)
        for (double &v : o) v = y > 0 ? y + (y / (y - lo)) * (v - y) : 0;
    const double hi = std::max({o[0], o[1], o[2]});
    if (hi > 1)
        for (double &v : o) v /= hi;
    std::array<double, 3> out;
    for (int i = 0; i < 3; ++i) out[i] = 255 * std::pow(std::clamp(o[i], 0.0, 1.0), 1 / 2.4);
    return out;
}

// The view's pixel at the point the taps give (picture_reference.h's sampling), through the stage.
inline std::array<double, 3> sample(const picref::Planes &p, const picref::Tap &tx, const picref::Tap &ty,
                                    picref::Matrix m, const Stage &s) {
    const std::array<double, 3> rgb = picref::sample(p, tx, ty, m);
    return shade({rgb[0] / 255, rgb[1] / 255, rgb[2] / 255}, s);
}

} // namespace hdrref
