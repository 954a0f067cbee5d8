/* SPDX-License-Identifier: MIT */
// YUV to RGB colour matrices, derived from a standard's luma coefficients Kr and Kb and the
// range of the samples, the choice of standard by picture height, and a host's description of
// its pictures' colours.
//
// A matrix has rows red, green, blue; its columns multiply Y, U (Cb) and V (Cr), samples
// normalised to 0..1 (the 8-bit value over 255), and its fourth column is the constant term.
// The output is full-range RGB, 0..1.
#pragma once

#include "ToneMap.h"

namespace kestal::rules {

enum class ColourStandard {
    BT601,  // Kr 0.299, Kb 0.114
    BT709,  // Kr 0.2126, Kb 0.0722
    BT2020, // non-constant luminance: Kr 0.2627, Kb 0.0593
};

enum class ColourRange {
    Limited, // Y 16..235, chroma 16..240 (over 255)
    Full,    // Y and chroma 0..255, chroma centred on 128
};

struct LumaCoefficients {
    double kr, kb;
};

constexpr LumaCoefficients lumaCoefficients(ColourStandard s) {
    switch (s) {
    case ColourStandard::BT601: return {0.299, 0.114};
    case ColourStandard::BT709: return {0.2126, 0.0722};
    case ColourStandard::BT2020: return {0.2627, 0.0593};
    }
    return {0.299, 0.114};
}

struct ColourMatrix {
    using Row = double[4];
    double m[3][4];
    constexpr const Row &operator[](int row) const { return m[row]; }
};

// The matrix of a standard and a range. With the sample's black level Y0 and scale sY of the
// range, and the chroma scale sC around the centre 128/255 (Kg = 1 - Kr - Kb):
//   R = sY (Y - Y0) + sC 2 (1 - Kr) (V - c)
//   G = sY (Y - Y0) - sC 2 (1 - Kb) Kb / Kg (U - c) - sC 2 (1 - Kr) Kr / Kg (V - c)
//   B = sY (Y - Y0) + sC 2 (1 - Kb) (U - c)
// Limited range: Y0 = 16/255, sY = 255/219, sC = 255/224. Full range: Y0 = 0, sY = 1 and
// sC = 1, that is chroma (C - 128) / 255 in 8-bit values: JPEG's YCbCr (JFIF, R = Y + 1.402
// (Cr - 128)), which is where full-range video (yuvj, webcam MJPEG) comes from, and what
// libswscale does for full range (its limited-range chroma coefficients times 224 / 255).
// mpv and libplacebo scale full-range chroma by 1 / 254 instead (Cr 255 at exactly +0.5); the
// two differ by 0.4 % of the chroma excursion, under one level anywhere.
constexpr ColourMatrix colourMatrixOf(LumaCoefficients k, ColourRange range) {
    const bool limited = range == ColourRange::Limited;
    const double y0 = limited ? 16.0 / 255.0 : 0.0;
    const double sY = limited ? 255.0 / 219.0 : 1.0;
    const double sC = limited ? 255.0 / 224.0 : 1.0;
    const double c = 128.0 / 255.0;
    const double kg = 1.0 - k.kr - k.kb;
    const double rV = sC * 2.0 * (1.0 - k.kr);
    const double gU = -sC * 2.0 * (1.0 - k.kb) * k.kb / kg;
    const double gV = -sC * 2.0 * (1.0 - k.kr) * k.kr / kg;
    const double bU = sC * 2.0 * (1.0 - k.kb);
    const double yc = -sY * y0;
    return ColourMatrix{{
        {sY, 0.0, rV, yc - rV * c},
        {sY, gU, gV, yc - (gU + gV) * c},
        {sY, bU, 0.0, yc - bU * c},
    }};
}

// Every matrix, made once: colourMatrix returns a reference to one of these.
inline constexpr ColourMatrix kColourMatrices[3][2] = {
    {colourMatrixOf(lumaCoefficients(ColourStandard::BT601), ColourRange::Limited),
     colourMatrixOf(lumaCoefficients(ColourStandard::BT601), ColourRange::Full)},
    {colourMatrixOf(lumaCoefficients(ColourStandard::BT709), ColourRange::Limited),
     colourMatrixOf(lumaCoefficients(ColourStandard::BT709), ColourRange::Full)},
    {colourMatrixOf(lumaCoefficients(ColourStandard::BT2020), ColourRange::Limited),
     colourMatrixOf(lumaCoefficients(ColourStandard::BT2020), ColourRange::Full)},
};

constexpr const ColourMatrix &colourMatrix(ColourStandard s, ColourRange r) {
    return kColourMatrices[static_cast<int>(s)][r == ColourRange::Limited ? 0 : 1];
}

// The standard a picture is taken to be in when nothing says otherwise: 576 lines or less
// (standard definition) BT.601, taller BT.709. The width plays no part.
constexpr ColourStandard standardForHeight(int height) {
    return height <= 576 ? ColourStandard::BT601 : ColourStandard::BT709;
}

// Where a picture's chroma samples lie against its luma samples, numbered as ITU-T H.273's
// chroma_sample_loc_type (kestal.h's KS_CHROMA_LOCATION_*). Unspecified is centred, as views
// have always drawn.
enum class ChromaLocation { Unspecified = -1, Left = 0, Center = 1, TopLeft = 2, Top = 3, BottomLeft = 4, Bottom = 5 };

// Where the chroma texture of a format subsampled sx x sy (1, 2 or 4 luma samples per chroma
// sample) is to be sampled for a point, in chroma samples from where the centred siting
// samples it (the point's luma position over sx, sy). A sample co-sited with the first luma
// sample of its group lies (sx - 1) / 2 luma samples before the group's centre, that is
// 0.5 - 0.5 / sx of a chroma sample: 0.25 for 4:2:0 and 4:2:2, 0.375 for 4:1:1, 0 for 4:4:4.
// Sampling that much further on (a positive offset) puts each sample's texel centre on its
// luma sample; top siting likewise, bottom siting as far back. The vertical part plays only
// where chroma is subsampled vertically.
struct ChromaOffset {
    double dx = 0, dy = 0;
};
constexpr ChromaOffset chromaOffset(ChromaLocation l, int sx, int sy) {
    const double h = 0.5 - 0.5 / sx, v = 0.5 - 0.5 / sy;
    ChromaOffset o;
    switch (l) {
    case ChromaLocation::Unspecified:
    case ChromaLocation::Center: break;
    case ChromaLocation::Left: o.dx = h; break;
    case ChromaLocation::TopLeft: o.dx = h, o.dy = v; break;
    case ChromaLocation::Top: o.dy = v; break;
    case ChromaLocation::BottomLeft: o.dx = h, o.dy = -v; break;
    case ChromaLocation::Bottom: o.dy = -v; break;
    }
    return o;
}

// What a host says of its pictures' colours: the standard they are in (none: the choice by
// height), their range, where their chroma sits, their primaries, their transfer and the
// mastering metadata of a high dynamic range stream. The default describes nothing: the
// standard by height, limited range, centred chroma, no colour stage (ToneMap.h), the matrices
// the views have always used.
struct ColourDescription {
    bool hasStandard = false;
    ColourStandard standard = ColourStandard::BT601; // when hasStandard
    ColourRange range = ColourRange::Limited;
    ChromaLocation chromaLocation = ChromaLocation::Unspecified;
    Primaries primaries = Primaries::Auto;
    Transfer transfer = Transfer::SDR;
    HDRMetadata metadata{};
    constexpr bool operator==(const ColourDescription &) const = default;
};

// The matrix of a picture of this height under the description. With nothing said of the
// standard, a PQ or HLG picture, or one in BT.2020 primaries, is taken to be BT.2020 (what
// every such stream is), any other goes by its height.
constexpr const ColourMatrix &colourMatrixFor(ColourDescription d, int height) {
    const bool wide = d.transfer != Transfer::SDR || d.primaries == Primaries::BT2020;
    const ColourStandard byDefault = wide ? ColourStandard::BT2020 : standardForHeight(height);
    return colourMatrix(d.hasStandard ? d.standard : byDefault, d.range);
}

// Whether pictures under the description go through the colour stage (ToneMap.h).
constexpr bool needsColourStage(const ColourDescription &d) { return needsColourStage(d.primaries, d.transfer); }

} // namespace kestal::rules
