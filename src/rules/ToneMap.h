/* SPDX-License-Identifier: MIT */
// The colour stage of pictures that are not plain BT.709 SDR: high dynamic range pictures (PQ
// and HLG) shown on an SDR output, and pictures in other primaries. Every rule and constant of
// it is here; the GPU program is generated from them (yuv/ColourStage.cpp).
//
// After the YUV matrix (ColourMatrix.h), each pixel's non-linear R'G'B' (clamped to 0..1) goes
// through these steps:
//
// 1. To linear light, by the picture's transfer:
//    - PQ (SMPTE ST 2084): the EOTF, L = 10000 * (max(E^(1/m2) - c1, 0) / (c2 - c3 E^(1/m2)))^(1/m1)
//      nits, with m1 = 2610/16384, m2 = 2523/4096 * 128, c1 = 3424/4096, c2 = 2413/4096 * 32,
//      c3 = 2392/4096 * 32.
//    - HLG (BT.2100): the inverse OETF, E = E'^2 / 3 up to E' = 1/2, (exp((E' - c) / a) + b) / 12
//      above (a = 0.17883277, b = 1 - 4a, c = 0.5 - a ln(4a)), scene light 0..1; then the OOTF
//      at the nominal display peak Lw = 1000 nits: L = Lw * Ys^(gamma - 1) * E, gamma 1.2, Ys
//      the scene luminance of E in the picture's primaries (BT.2020: 0.2627, 0.6780, 0.0593).
//      HLG's signal 0.75 is then 203 nits, as BT.2408 has it.
//    - SDR (only when the host names primaries other than BT.709): the BT.1886 EOTF with a
//      black of 0, L = E^2.4, white 1.
// 2. The tone curve, from the source peak to SDR reference white. SDR reference white is
//    BT.2408's 203 nits (HDR graphics white: a PQ or HLG picture's diffuse white shows as SDR
//    white would). The source peak is, for PQ, the smaller of the mastering display's peak and
//    MaxCLL where the host gave them, 1000 nits when it gave neither; for HLG always its nominal
//    1000 nits (the OOTF above puts the signal's peak there). The curve is BT.2390's EETF with
//    black at 0 on both sides (the mastering minimum is kept with the description but not used:
//    an SDR output's black is its own):
//       E1 = PQ^-1(L) / PQ^-1(peak), clamped to 0..1; maxLum = PQ^-1(203) / PQ^-1(peak);
//       KS = 1.5 maxLum - 0.5; E2 = E1 below KS, above it the Hermite spline
//       (2T^3 - 3T^2 + 1) KS + (T^3 - 2T^2 + T)(1 - KS) + (-2T^3 + 3T^2) maxLum, T = (E1 - KS) / (1 - KS);
//       L' = PQ(E2 * PQ^-1(peak)).
//    It keeps everything up to the knee (about 88 nits for a 1000-nit peak), is monotonic, and
//    takes the peak to 203 nits. With a peak at or below 203 nits there is no curve: the
//    picture passes unchanged (apart from step 3). Hue is kept by applying the curve to the
//    largest of the three channels (max-RGB) and scaling all three by L'/L: the channels' ratios,
//    hence the chromaticity, stay, and no channel is pushed past the peak (which a curve on
//    luminance does to bright saturated blues). Light is then relative to 203 nits (1 = SDR
//    white).
// 3. Gamut mapping to BT.709: the linear RGB is converted with the matrix from the primaries'
//    xy (Primaries.h). A colour outside BT.709 is moved on the straight line towards the grey
//    of its own luminance (the line of constant dominant wavelength in the chromaticity
//    diagram, so hue stays) just far enough that no channel is negative; a channel that then
//    exceeds 1 scales all three down together (chromaticity kept, luminance lowered). A plain
//    clip per channel would shift hues (a BT.2020 orange turns yellow).
// 4. The output transfer: the inverse of BT.1886 with a black of 0, V = L^(1/2.4), the
//    transfer SDR video is mastered for, so that SDR white (1) is 255 and a tone-mapped picture
//    sits beside SDR pictures as their master would.
#pragma once

#include "Primaries.h"

#include <algorithm>
#include <cmath>

namespace kestal::rules {

enum class Transfer {
    SDR, // the default: the samples are shown as the YUV matrix gives them
    PQ,  // SMPTE ST 2084
    HLG, // BT.2100 hybrid log-gamma
};

// What a stream says of its mastering (nits; 0 = not given).
struct HDRMetadata {
    double masteringPeakNits = 0;
    double masteringMinNits = 0;
    double maxCLLNits = 0;
    constexpr bool operator==(const HDRMetadata &) const = default;
};

// PQ's constants.
inline constexpr double kPQm1 = 2610.0 / 16384.0;
inline constexpr double kPQm2 = 2523.0 / 4096.0 * 128.0;
inline constexpr double kPQc1 = 3424.0 / 4096.0;
inline constexpr double kPQc2 = 2413.0 / 4096.0 * 32.0;
inline constexpr double kPQc3 = 2392.0 / 4096.0 * 32.0;
inline constexpr double kPQPeakNits = 10000.0;
// HLG's constants.
inline constexpr double kHLGa = 0.17883277;
inline constexpr double kHLGb = 1.0 - 4.0 * kHLGa;
inline const double kHLGc = 0.5 - kHLGa * std::log(4.0 * kHLGa);
inline constexpr double kHLGPeakNits = 1000.0;
inline constexpr double kHLGSystemGamma = 1.2;
// The tone curve's ends and the output.
inline constexpr double kSDRWhiteNits = 203.0;
inline constexpr double kDefaultSourcePeakNits = 1000.0;
inline constexpr double kOutputGamma = 2.4;

// PQ signal 0..1 to nits; nits to PQ signal (both clamp their argument to the range).
double pqToNits(double signal);
double nitsToPQ(double nits);
// HLG signal 0..1 to scene light 0..1, and back.
double hlgToScene(double signal);
double sceneToHLG(double scene);

// The tone curve of a source peak (nits) down to SDR reference white.
struct ToneCurve {
    bool active = false; // false: a peak at or below SDR white, no curve
    double peakNits = 0; // the source peak
    double peakPQ = 0;   // PQ^-1(peak)
    double maxLum = 1;   // PQ^-1(203) / PQ^-1(peak)
    double knee = 1;     // KS
};
ToneCurve toneCurveFor(double peakNits);
// The curve applied to a light level in nits; nits out.
double applyToneCurve(const ToneCurve &curve, double nits);

// The source peak of a transfer and metadata (step 2).
double sourcePeakNits(Transfer transfer, const HDRMetadata &metadata);

// The primaries a picture is taken to be in: the named ones, or for Auto BT.2020 with PQ and
// HLG and none (Auto, no conversion) with SDR.
constexpr Primaries resolvedPrimaries(Primaries p, Transfer t) {
    if (p != Primaries::Auto) return p;
    return t == Transfer::SDR ? Primaries::Auto : Primaries::BT2020;
}

// Whether a description needs the colour stage at all: a transfer other than SDR, or named
// primaries other than BT.709. Without it pictures are drawn exactly as before the stage existed.
constexpr bool needsColourStage(Primaries p, Transfer t) {
    const Primaries r = resolvedPrimaries(p, t);
    return t != Transfer::SDR || (r != Primaries::Auto && r != Primaries::BT709);
}

// Everything the stage needs for one description.
struct ColourStage {
    Transfer transfer = Transfer::SDR;
    Primaries primaries = Primaries::BT709; // resolved; BT709 for none
    Matrix3 toOutput{};                     // linear source RGB to linear BT.709
    Luminance sourceLuminance{};            // for HLG's OOTF
    Luminance outputLuminance{};            // BT.709's, for the gamut mapping
    ToneCurve curve;
};
ColourStage colourStageFor(Primaries primaries, Transfer transfer, const HDRMetadata &metadata);

// Step 3 on linear BT.709 RGB relative to SDR white; the result lies in 0..1.
void mapIntoGamut(double rgb[3], const Luminance &output);

// The whole stage on one pixel's non-linear R'G'B' (0..1): the output R'G'B' 0..1.
void applyColourStage(const ColourStage &stage, const double in[3], double out[3]);

// The GPU evaluates steps 1, 2 and 4 from tables of these functions, sampled at evenly spaced
// points over 0..1 and read at the nearest point (transcendental functions, and even linear
// filtering, cost llvmpipe far more than a lookup: measured in bench/README.md). The light table
// has kLightTableSize points (llvmpipe's largest 1D texture): the conversion into BT.709
// subtracts the channels' light, so that the 0.1 % of a 4096-point table showed as 4 levels
// where a channel ends near 0; the others have kStageTableSize, under a tenth of a level:
// - the light of a channel's signal e: PQ pqToNits(e) / 203, HLG hlgToScene(e), SDR e^2.4;
// - the tone curve's gain as a function of x: for PQ x is the largest of the three signals and
//   the gain applyToneCurve(L) / L with L = pqToNits(x) (the largest channel's signal is the
//   largest channel's light: the EOTF rises); for HLG x is the largest channel's light after the
//   OOTF over 1000 nits and L = 1000 x; 1 for SDR, for L = 0 and with no curve;
// - the output transfer of sqrt(L) (L = x^2), x^(2 / 2.4): a square root spreads the table's
//   points where the transfer is steepest;
// - HLG's OOTF gain Ys^(gamma - 1) of sqrt(Ys) (Ys = x^2), x^(2 (gamma - 1)), likewise.
inline constexpr int kLightTableSize = 16384;
inline constexpr int kStageTableSize = 4096;
void stageTables(const ColourStage &stage, float light[kLightTableSize], float gain[kStageTableSize],
                 float encode[kStageTableSize], float ootf[kStageTableSize]);

} // namespace kestal::rules
