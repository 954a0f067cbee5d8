// SPDX-License-Identifier: MIT
#include "ToneMap.h"

namespace kestal::rules {

// Computes the colour stage on the CPU in double precision. colourStageFor gathers the matrix,
// luminances and tone curve for one description; applyColourStage takes a pixel through them, and
// stageTables samples the same functions into float tables. PQ and HLG light is in nits up to the
// tone curve and in multiples of SDR white after it.
double pqToNits(double signal) {
    const double e = std::pow(std::clamp(signal, 0.0, 1.0), 1.0 / kPQm2);
    // At signal 0, e - kPQc1 is negative; without the max its fractional power would be NaN.
    return kPQPeakNits * std::pow(std::max(e - kPQc1, 0.0) / (kPQc2 - kPQc3 * e), 1.0 / kPQm1);
}

double nitsToPQ(double nits) {
    const double y = std::pow(std::clamp(nits / kPQPeakNits, 0.0, 1.0), kPQm1);
    return std::pow((kPQc1 + kPQc2 * y) / (1.0 + kPQc3 * y), kPQm2);
}

double hlgToScene(double signal) {
    const double e = std::clamp(signal, 0.0, 1.0);
    if (e <= 0.5) return e * e / 3.0;
    return (std::exp((e - kHLGc) / kHLGa) + kHLGb) / 12.0;
}

double sceneToHLG(double scene) {
    const double e = std::clamp(scene, 0.0, 1.0);
    // The branches meet: scene light 1/12 gives sqrt(0.25) = 0.5, the signal at which hlgToScene
    // switches.
    if (e <= 1.0 / 12.0) return std::sqrt(3.0 * e);
    return kHLGa * std::log(12.0 * e - kHLGb) + kHLGc;
}

ToneCurve toneCurveFor(double peakNits) {
    ToneCurve c;
    c.peakNits = peakNits;
    // The negated comparison also leaves the curve inactive for a NaN peak.
    if (!(peakNits > kSDRWhiteNits)) return c;
    c.active = true;
    c.peakPQ = nitsToPQ(peakNits);
    c.maxLum = nitsToPQ(kSDRWhiteNits) / c.peakPQ;
    // maxLum is below 1 here, so the knee is too: a 1000-nit peak gives about 0.77 and 0.66.
    c.knee = 1.5 * c.maxLum - 0.5;
    return c;
}

double applyToneCurve(const ToneCurve &c, double nits) {
    if (!c.active) return nits;
    // Light above the source peak counts as the peak: with a 1000-nit curve, 4000 nits also comes
    // out as 203.
    const double e1 = std::clamp(nitsToPQ(nits) / c.peakPQ, 0.0, 1.0);
    double e2 = e1;
    if (e1 > c.knee) {
        const double t = (e1 - c.knee) / (1.0 - c.knee), t2 = t * t, t3 = t2 * t;
        // At t = 0 this equals the knee with slope 1, continuing the straight part smoothly; at t
        // = 1 it reaches maxLum with slope 0.
        e2 = (2 * t3 - 3 * t2 + 1) * c.knee + (t3 - 2 * t2 + t) * (1 - c.knee) + (-2 * t3 + 3 * t2) * c.maxLum;
    }
    return pqToNits(e2 * c.peakPQ);
}

double sourcePeakNits(Transfer transfer, const HDRMetadata &m) {
    if (transfer == Transfer::HLG) return kHLGPeakNits;
    if (transfer != Transfer::PQ) return kSDRWhiteNits;
    double peak = 0;
    for (double v : {m.masteringPeakNits, m.maxCLLNits})
        if (v > 0) peak = peak > 0 ? std::min(peak, v) : v;
    return peak > 0 ? std::min(peak, kPQPeakNits) : kDefaultSourcePeakNits;
}

ColourStage colourStageFor(Primaries primaries, Transfer transfer, const HDRMetadata &metadata) {
    ColourStage s;
    s.transfer = transfer;
    const Primaries r = resolvedPrimaries(primaries, transfer);
    // Auto remains only for SDR; BT.709 then makes the matrix an identity, up to rounding.
    s.primaries = r == Primaries::Auto ? Primaries::BT709 : r;
    s.toOutput = primariesConversion(s.primaries, Primaries::BT709);
    s.sourceLuminance = luminanceOf(s.primaries);
    s.outputLuminance = luminanceOf(Primaries::BT709);
    if (transfer != Transfer::SDR) s.curve = toneCurveFor(sourcePeakNits(transfer, metadata));
    return s;
}

void mapIntoGamut(double c[3], const Luminance &k) {
    const double y = k.r * c[0] + k.g * c[1] + k.b * c[2];
    const double lo = std::min({c[0], c[1], c[2]});
    if (lo < 0) {
        // Towards the grey of luminance y until the lowest channel is 0 (y <= 0: black):
        // y + s (c - y) with s = y / (y - lo), which is (c - lo) s, exactly 0 for the lowest.
        const double s = y > 0 ? y / (y - lo) : 0.0;
        for (int i = 0; i < 3; ++i) c[i] = (c[i] - lo) * s;
    }
    // Measured after the move towards grey, which pulls the highest channel down too, so less
    // scaling is needed.
    const double hi = std::max({c[0], c[1], c[2]});
    if (hi > 1)
        for (int i = 0; i < 3; ++i) c[i] /= hi;
    for (int i = 0; i < 3; ++i) c[i] = std::clamp(c[i], 0.0, 1.0);
}

void applyColourStage(const ColourStage &s, const double in[3], double out[3]) {
    double l[3];
    for (int i = 0; i < 3; ++i) {
        const double e = std::clamp(in[i], 0.0, 1.0);
        switch (s.transfer) {
        case Transfer::PQ: l[i] = pqToNits(e); break;
        case Transfer::HLG: l[i] = hlgToScene(e); break;
        case Transfer::SDR: l[i] = std::pow(e, kOutputGamma); break;
        }
    }
    if (s.transfer == Transfer::HLG) {
        const Luminance &k = s.sourceLuminance;
        const double ys = k.r * l[0] + k.g * l[1] + k.b * l[2];
        // One gain for all channels keeps their ratios. Full signal in all three gives ys = 1,
        // hence 1000 nits, the peak of HLG's tone curve.
        const double gain = ys > 0 ? kHLGPeakNits * std::pow(ys, kHLGSystemGamma - 1.0) : 0.0;
        for (double &v : l) v *= gain;
    }
    if (s.transfer != Transfer::SDR) {
        const double m = std::max({l[0], l[1], l[2]});
        // Black would otherwise divide 0 by 0.
        const double scale = m > 0 ? applyToneCurve(s.curve, m) / m : 0.0;
        for (double &v : l) v = v * scale / kSDRWhiteNits;
    }
    double c[3];
    for (int i = 0; i < 3; ++i)
        c[i] = s.toOutput.m[i][0] * l[0] + s.toOutput.m[i][1] * l[1] + s.toOutput.m[i][2] * l[2];
    // The matrix can leave channels negative, and the power below would turn those into NaN.
    mapIntoGamut(c, s.outputLuminance);
    for (int i = 0; i < 3; ++i) out[i] = std::pow(c[i], 1.0 / kOutputGamma);
}

void stageTables(const ColourStage &s, float light[kLightTableSize], float gain[kStageTableSize],
                 float encode[kStageTableSize], float ootf[kStageTableSize]) {
    for (int i = 0; i < kLightTableSize; ++i) {
        const double x = double(i) / (kLightTableSize - 1);
        double l = 0;
        switch (s.transfer) {
        case Transfer::PQ: l = pqToNits(x) / kSDRWhiteNits; break;
        case Transfer::HLG: l = hlgToScene(x); break;
        case Transfer::SDR: l = std::pow(x, kOutputGamma); break;
        }
        light[i] = static_cast<float>(l);
    }
    for (int i = 0; i < kStageTableSize; ++i) {
        const double x = double(i) / (kStageTableSize - 1);
        double g = 1;
        const double nits = s.transfer == Transfer::PQ ? pqToNits(x) : kHLGPeakNits * x;
        if (s.transfer != Transfer::SDR && nits > 0) g = applyToneCurve(s.curve, nits) / nits;
        gain[i] = static_cast<float>(g);
        // The exponent is doubled because x is the root of the light: x = 0.5 stands for light
        // 0.25, encoded as about 0.56.
        encode[i] = static_cast<float>(std::pow(x, 2.0 / kOutputGamma));
        // Unlike the gain in applyColourStage, this leaves out the factor 1000, so light stays
        // relative to HLG's peak, as the gain table's x expects.
        ootf[i] = static_cast<float>(std::pow(x, 2.0 * (kHLGSystemGamma - 1.0)));
    }
}

} // namespace kestal::rules
