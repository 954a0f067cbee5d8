#include "ColourStage.h"

#include <cstdio>

namespace kestal {

namespace {

std::string number(double v) {
    char b[40];
    std::snprintf(b, sizeof b, "%.9g", v);
    return b;
}

// x into the coordinate of a table's nearest point: x (N - 1) / N + 0.5 / N.
const char *kTableCoordinate = "MAD  t, t, table.x, table.y;";

} // namespace

std::string colourStageText(rules::Transfer transfer) {
    using namespace rules;
    const double n = kStageTableSize;
    const Luminance o = luminanceOf(Primaries::BT709);
    std::string t;
    t += "PARAM toOutput[3] = { program.local[4..6] };";
    t += "PARAM sourceLuminance = program.local[7];";
    t += "PARAM outputLuminance = { " + number(o.r) + ", " + number(o.g) + ", " + number(o.b) + ", 0 };";
    t += "PARAM table = { " + number((n - 1) / n) + ", " + number(0.5 / n) + ", " +
         number(kHLGPeakNits / kSDRWhiteNits) + ", 0 };";
    t += "PARAM unit = { 0, 1, 0, 0 };";
    t += "PARAM exponent = { " + number(1.0 / kOutputGamma) + ", " + number(kHLGSystemGamma - 1.0) + ", 0, 0 };";
    t += "TEMP e, l, c, d, t, k, m;";
    // Each channel's light (PQ: over 203 nits; HLG: scene light; SDR: BT.1886's).
    t += "MOV_SAT e, rgb;";
    t += "MOV  t, e;";
    t += kTableCoordinate;
    t += "TEX  l.x, t.x, texture[3], 1D;"
         "TEX  l.y, t.y, texture[3], 1D;"
         "TEX  l.z, t.z, texture[3], 1D;";
    if (transfer == Transfer::PQ) {
        // The tone curve's gain of the largest signal, on all three.
        t += "MAX  t.x, e.x, e.y;"
             "MAX  t.x, t.x, e.z;";
        t += kTableCoordinate;
        t += "TEX  k.x, t.x, texture[4], 1D;"
             "MUL  l.xyz, l, k.x;";
    } else if (transfer == Transfer::HLG) {
        // The OOTF's gain Ys^0.2, then the tone curve's gain of the largest channel's light
        // over 1000 nits.
        t += "DP3_SAT m.x, l, sourceLuminance;"
             "POW  k.w, m.x, exponent.y;"
             "MAX  t.x, l.x, l.y;"
             "MAX  t.x, t.x, l.z;"
             "MUL_SAT t.x, t.x, k.w;";
        t += kTableCoordinate;
        t += "TEX  k.x, t.x, texture[4], 1D;"
             "MUL  k.x, k.x, k.w;"
             "MUL  k.x, k.x, table.z;"
             "MUL  l.xyz, l, k.x;";
    }
    // Into BT.709, then towards the grey of the same luminance Y until no channel is negative
    // (Y + s (c - Y) with s = Y / (Y - lo), written (c - lo) s so that the lowest channel comes
    // out exactly 0), and scaled down when one exceeds 1.
    t += "DP3  c.x, toOutput[0], l;"
         "DP3  c.y, toOutput[1], l;"
         "DP3  c.z, toOutput[2], l;"
         "DP3  m.x, c, outputLuminance;"
         "MIN  m.y, c.x, c.y;"
         "MIN  m.y, m.y, c.z;"
         "SUB  m.z, m.x, m.y;"
         "RCP  m.z, m.z;"
         "MUL  m.z, m.x, m.z;"
         "MAX  m.z, m.z, unit.x;"
         "SUB  d, c, m.y;"
         "MUL  d, d, m.z;"
         "CMP  c.xyz, m.y, d, c;"
         "MAX  m.w, c.x, c.y;"
         "MAX  m.w, m.w, c.z;"
         "RCP  d.w, m.w;"
         "MUL  d.xyz, c, d.w;"
         "SUB  m.w, unit.y, m.w;"
         "CMP  c.xyz, m.w, d, c;"
         "MOV_SAT c, c;";
    // The output transfer (POW costs llvmpipe less than three lookups and their square roots).
    t += "POW  d.x, c.x, exponent.x;"
         "POW  d.y, c.y, exponent.x;"
         "POW  d.z, c.z, exponent.x;"
         "MOV  result.color.rgb, d;";
    return t;
}

ColourStageValues colourStageValues(const rules::ColourStage &s) {
    ColourStageValues v{};
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) v.parameters[i][j] = static_cast<float>(s.toOutput.m[i][j]);
        v.parameters[i][3] = 0;
    }
    v.parameters[3][0] = static_cast<float>(s.sourceLuminance.r);
    v.parameters[3][1] = static_cast<float>(s.sourceLuminance.g);
    v.parameters[3][2] = static_cast<float>(s.sourceLuminance.b);
    v.parameters[3][3] = 0;
    rules::stageTables(s, v.light.data(), v.gain.data());
    return v;
}

void loadColourStageTables(const GLuint tables[2], const ColourStageValues &v) {
    GLint alignment = 4, rowLength = 0;
    glGetIntegerv(GL_UNPACK_ALIGNMENT, &alignment);
    glGetIntegerv(GL_UNPACK_ROW_LENGTH, &rowLength);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    const int units[2] = {kLightTableUnit, kGainTableUnit};
    const float *data[2] = {v.light.data(), v.gain.data()};
    for (int i = 0; i < 2; ++i) {
        glActiveTextureARB(GL_TEXTURE0_ARB + GLenum(units[i]));
        glBindTexture(GL_TEXTURE_1D, tables[i]);
        // The light table is interpolated: the conversion into BT.709 takes differences of the
        // three channels' light, where a nearest point's error would show near a channel's 0.
        const GLint filter = i == 0 ? GL_LINEAR : GL_NEAREST;
        glTexParameteri(GL_TEXTURE_1D, GL_TEXTURE_MAG_FILTER, filter);
        glTexParameteri(GL_TEXTURE_1D, GL_TEXTURE_MIN_FILTER, filter);
        glTexParameteri(GL_TEXTURE_1D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        glTexImage1D(GL_TEXTURE_1D, 0, GL_LUMINANCE32F_ARB, rules::kStageTableSize, 0, GL_LUMINANCE, GL_FLOAT, data[i]);
    }
    glActiveTextureARB(GL_TEXTURE0_ARB);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, rowLength);
    glPixelStorei(GL_UNPACK_ALIGNMENT, alignment);
}

} // namespace kestal
