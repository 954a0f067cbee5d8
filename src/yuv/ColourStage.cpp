// SPDX-License-Identifier: MIT
#include "ColourStage.h"

#include "kit/Log.h"

#include <cstdio>
#include <vector>

namespace kestal {

namespace {

// Writes a constant as a GLSL float literal. Nine significant digits are enough to bring any
// 32-bit float back unchanged.
std::string number(double v) {
    char b[40];
    std::snprintf(b, sizeof b, "%.9g", v);
    std::string s = b;
    // A whole number prints without a point, so 1 becomes "1.0"; ES 3.00 refuses an int literal as
    // the initial value of a float. Text such as 1e-05 is already a float literal and stays as it
    // is.
    if (s.find_first_of(".e") == std::string::npos) s += ".0";
    return s;
}

} // namespace

std::string colourStageProgramText(bool twoPlanes, rules::Transfer transfer) {
    return planeFragmentText(GLSLDialect::Compat120, twoPlanes, true, transfer);
}

std::string planeFragmentText(GLSLDialect dialect, bool twoPlanes, bool stage, rules::Transfer transfer) {
    using namespace rules;
    // Becomes TRANSFER in the text, where the preprocessor keeps one branch: 1 applies the tone
    // gain, 2 the OOTF and the tone gain, and 0, taken by every other transfer, neither.
    const int mode = transfer == Transfer::PQ ? 1 : transfer == Transfer::HLG ? 2 : 0;
    const double n = kStageTableSize;
    const Luminance o = luminanceOf(Primaries::BT709);
    const bool legacy = dialect == GLSLDialect::Compat120;
    std::string t;
    // The dialect: how a plane and a table are read and where the colour goes. The legacy one
    // reads the fixed-function texture coordinates and 1D tables; the others the coordinates
    // of the vertex stage (planeVertexText) and 2D tables one texel high (GLES has no 1D).
    switch (dialect) {
    // The version line has to come before all other text except blanks and comments, so it is
    // added ahead of the defines. ES gives fragment floats no default precision, hence the extra
    // lines there.
    case GLSLDialect::Compat120: t += "#version 120\n"; break;
    case GLSLDialect::Desktop130: t += "#version 130\n"; break;
    case GLSLDialect::Desktop150: t += "#version 150\n"; break;
    case GLSLDialect::ES300: t += "#version 300 es\nprecision highp float;\nprecision highp sampler2D;\n"; break;
    }
    if (legacy) {
        t += "#define PLANE(p, i) texture2D(p, gl_TexCoord[i].st)\n"
             "#define TABLE(table, x) texture1D(table, x)\n"
             "#define TABLE_SAMPLER sampler1D\n"
             "#define FRAG_COLOR gl_FragColor\n";
    } else {
        // These macros let the body below stay the same in each dialect. Planes 1 and 2 share the
        // chroma coordinate, and 0.5 is the middle of the single table row.
        t += "#define PLANE(p, i) texture(p, (i) == 0 ? lumaCoord : chromaCoord)\n"
             "#define TABLE(table, x) texture(table, vec2(x, 0.5))\n"
             "#define TABLE_SAMPLER sampler2D\n"
             "#define FRAG_COLOR fragColor\n"
             "in vec2 lumaCoord;\n"
             "in vec2 chromaCoord;\n"
             "out vec4 fragColor;\n";
    }
    t += "#define TRANSFER " + std::to_string(mode) + "\n";
    t += "#define TWO_PLANES " + std::string(twoPlanes ? "1" : "0") + "\n";
    t += "#define STAGE " + std::string(stage ? "1" : "0") + "\n";
    // The #if STAGE opened here is closed inside the raw string, after ofRoot, so the constants
    // added in between exist only in programs with the stage.
    t += "uniform sampler2D planeY, planeU, planeV;\n"
         "uniform vec4 coefficient[4];\n"
         "#if STAGE\n"
         "uniform TABLE_SAMPLER lightTable, gainTable, encodeTable;\n"
         "uniform mat3 toOutput;\n"
         "uniform vec3 sourceLuminance;\n";
    const double nl = kLightTableSize;
    // Maps 0..1 onto the centres of the first and last texels. A table of 4 entries would get
    // scale 0.75 and offset 0.125, so 0 reads at 0.125 and 1 at 0.875. The light table has its own
    // size and therefore its own pair.
    t += "const float tableScale = " + number((n - 1) / n) + ", tableOffset = " + number(0.5 / n) + ";\n";
    t += "const float lightScale = " + number((nl - 1) / nl) + ", lightOffset = " + number(0.5 / nl) + ";\n";
    // Turns HLG light from a fraction of its peak into multiples of SDR white, the unit the PQ
    // light already has.
    t += "const float hlgPeakOverWhite = " + number(kHLGPeakNits / kSDRWhiteNits) + ";\n";
    t += "const vec3 outputLuminance = vec3(" + number(o.r) + ", " + number(o.g) + ", " + number(o.b) + ");\n";
    // light() needs no clamp because main clamps e first. Indexing by the square root spends more
    // entries on dark values: 0.01 reads a tenth of the way along. For the gamut step, take lum
    // 0.5 and a lowest channel of -0.1: the factor is 0.5 / 0.6, so that channel becomes 0 and one
    // at 0.5 stays 0.5. With lo negative and lum positive the divisor is above zero; otherwise the
    // result is black. Dividing by hi keeps the channel ratios: (2, 1, 0.5) becomes (1, 0.5,
    // 0.25).
    t += R"(
float light(float e) { return TABLE(lightTable, e * lightScale + lightOffset).r; }
float gain(float x) { return TABLE(gainTable, clamp(x, 0.0, 1.0) * tableScale + tableOffset).r; }
// The output transfer and HLG's OOTF gain, from the table of sqrt(x).
vec4 ofRoot(float x) { return TABLE(encodeTable, sqrt(clamp(x, 0.0, 1.0)) * tableScale + tableOffset); }
#endif
void main() {
    float y = PLANE(planeY, 0).r;
#if TWO_PLANES
    vec2 uv = PLANE(planeU, 1).rg;
    float u = uv.x, v = uv.y;
#else
    float u = PLANE(planeU, 1).r;
    float v = PLANE(planeV, 2).r;
#endif
    vec3 e = y * coefficient[0].rgb + coefficient[3].rgb;
    e = u * coefficient[1].rgb + e;
    e = clamp(v * coefficient[2].rgb + e, 0.0, 1.0);
#if STAGE
    // Each channel's light (PQ: over 203 nits; HLG: scene light; SDR: BT.1886's).
    vec3 l = vec3(light(e.r), light(e.g), light(e.b));
#if TRANSFER == 1
    // The tone curve's gain of the largest signal, on all three.
    l *= gain(max(e.r, max(e.g, e.b)));
#elif TRANSFER == 2
    // The OOTF's gain Ys^0.2, then the tone curve's gain of the largest channel's light over
    // 1000 nits.
    float ootf = ofRoot(dot(sourceLuminance, l)).g;
    l *= ootf * hlgPeakOverWhite * gain(ootf * max(l.r, max(l.g, l.b)));
#endif
    // Into BT.709, then towards the grey of the same luminance Y until no channel is negative
    // (Y + s (c - Y) with s = Y / (Y - lo), written (c - lo) s so that the lowest channel comes
    // out exactly 0), and scaled down when one exceeds 1.
    vec3 c = toOutput * l;
    float lum = dot(outputLuminance, c);
    float lo = min(c.r, min(c.g, c.b));
    if (lo < 0.0) c = lum > 0.0 ? (c - lo) * (lum / (lum - lo)) : vec3(0.0);
    float hi = max(c.r, max(c.g, c.b));
    if (hi > 1.0) c /= hi;
    FRAG_COLOR = vec4(ofRoot(c.r).r, ofRoot(c.g).r, ofRoot(c.b).r, 1.0);
#else
    // Plain SDR in the output's primaries: the matrixed samples are the colour.
    FRAG_COLOR = vec4(e, 1.0);
#endif
}
)";
    return t;
}

std::string planeVertexText(GLSLDialect dialect) {
    std::string t;
    switch (dialect) {
    case GLSLDialect::Compat120: return std::string(); // the fixed-function vertex stage
    case GLSLDialect::Desktop130: t = "#version 130\n"; break;
    case GLSLDialect::Desktop150: t = "#version 150\n"; break;
    case GLSLDialect::ES300: t = "#version 300 es\n"; break;
    }
    // Each vertex: its place in the viewport and its luma texture coordinate; the chroma
    // coordinate is the luma one scaled and moved (PlaneTextureSet::drawPlaneQuad's rule).
    t += R"(in vec2 position;
in vec2 coord;
uniform vec2 chromaScale;
uniform vec2 chromaOffset;
out vec2 lumaCoord;
out vec2 chromaCoord;
void main() {
    lumaCoord = coord;
    chromaCoord = coord * chromaScale + chromaOffset;
    gl_Position = vec4(position, 0.0, 1.0);
}
)";
    return t;
}

// Samplers start at unit 0, and GL refuses to draw when samplers of different types share a unit,
// so the tables must be moved off the planes' units.
void setPlaneSamplerUnits(GLuint program) {
    const struct {
        const char *name;
        int unit;
    } samplers[] = {{"planeY", 0},
                    {"planeU", 1},
                    {"planeV", 2},
                    {"lightTable", kLightTableUnit},
                    {"gainTable", kGainTableUnit},
                    {"encodeTable", kEncodeTableUnit}};
    for (const auto &s : samplers) {
        const GLint at = glGetUniformLocation(program, s.name);
        // The location is -1 for a name the linked program does not use, as planeV can be in a
        // two-plane program that declares it but never reads it.
        if (at >= 0) glUniform1i(at, s.unit);
    }
}

// Only a fragment shader is attached, so vertices go through the fixed-function stage, as the
// Compat120 text expects. The caller owns the returned program.
GLuint compileColourStageProgram(const std::string &text) {
    const char *source = text.c_str();
    const GLuint shader = glCreateShader(GL_FRAGMENT_SHADER);
    glShaderSource(shader, 1, &source, nullptr);
    glCompileShader(shader);
    auto logOf = [](GLuint object, bool isShader) {
        GLint length = 0;
        if (isShader) glGetShaderiv(object, GL_INFO_LOG_LENGTH, &length);
        else glGetProgramiv(object, GL_INFO_LOG_LENGTH, &length);
        // The spare zeroed byte keeps the log terminated; a length of 0 gives two zero bytes and
        // so an empty string.
        std::vector<char> log(static_cast<size_t>(length > 0 ? length : 1) + 1, '\0');
        if (isShader) glGetShaderInfoLog(object, length, nullptr, log.data());
        else glGetProgramInfoLog(object, length, nullptr, log.data());
        return std::string(log.data());
    };
    GLint ok = 0;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
    if (!ok) {
        kit::log(kit::LogLevel::Error, "the colour stage's fragment program was refused: %s",
                 logOf(shader, true).c_str());
        glDeleteShader(shader);
        return 0;
    }
    const GLuint program = glCreateProgram();
    glAttachShader(program, shader);
    glLinkProgram(program);
    glDeleteShader(shader); // goes with the program
    glGetProgramiv(program, GL_LINK_STATUS, &ok);
    if (!ok) {
        kit::log(kit::LogLevel::Error, "the colour stage's program did not link: %s", logOf(program, false).c_str());
        glDeleteProgram(program);
        return 0;
    }
    // glUniform1i writes to the program in use, so the new one is bound just for the sampler setup
    // and the previous one, or 0, is put back.
    GLint current = 0;
    glGetIntegerv(GL_CURRENT_PROGRAM, &current);
    glUseProgram(program);
    setPlaneSamplerUnits(program);
    glUseProgram(static_cast<GLuint>(current));
    return program;
}

ColourStageValues colourStageValues(const rules::ColourStage &s) {
    ColourStageValues v{};
    // Row by row: m[1][2] lands at index 5.
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) v.toOutput[i * 3 + j] = static_cast<float>(s.toOutput.m[i][j]);
    v.luminance[0] = static_cast<float>(s.sourceLuminance.r);
    v.luminance[1] = static_cast<float>(s.sourceLuminance.g);
    v.luminance[2] = static_cast<float>(s.sourceLuminance.b);
    // The tables are filled through bare pointers, so the array sizes in ColourStageValues must
    // stay those that stageTables writes.
    rules::stageTables(s, v.light.data(), v.gain.data(), v.encode.data(), v.ootf.data());
    return v;
}

// A uniform the linker dropped has location -1, which GL ignores, so sourceLuminance may be set
// even for a transfer that never reads it.
void loadColourStageUniforms(GLuint program, const ColourStageValues &v, const float rows[4][4]) {
    glUniform4fv(glGetUniformLocation(program, "coefficient"), 4, &rows[0][0]);
    // GL_TRUE transposes the row-major values on upload; without it the shader's toOutput * l
    // would multiply by the transposed matrix.
    glUniformMatrix3fv(glGetUniformLocation(program, "toOutput"), 1, GL_TRUE, v.toOutput);
    glUniform3fv(glGetUniformLocation(program, "sourceLuminance"), 1, v.luminance);
}

// Uploads 1D textures, which suit the sampler1D tables of the Compat120 text. They stay bound to
// their units on return, ready for drawing.
void loadColourStageTables(const GLuint tables[3], const ColourStageValues &v) {
    GLint alignment = 4, rowLength = 0;
    glGetIntegerv(GL_UNPACK_ALIGNMENT, &alignment);
    glGetIntegerv(GL_UNPACK_ROW_LENGTH, &rowLength);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    // Interleaves the two tables that share an index, so one fetch in ofRoot returns both: entry 3
    // sits at pairs[6] and pairs[7].
    std::vector<float> pairs(2 * size_t(rules::kStageTableSize));
    for (size_t i = 0; i < size_t(rules::kStageTableSize); ++i)
        pairs[2 * i] = v.encode[i], pairs[2 * i + 1] = v.ootf[i];
    // The order matches the caller's tables array and the branches on i below: light, gain, then
    // the encode and OOTF pairs.
    const int units[3] = {kLightTableUnit, kGainTableUnit, kEncodeTableUnit};
    for (int i = 0; i < 3; ++i) {
        glActiveTextureARB(GL_TEXTURE0_ARB + GLenum(units[i]));
        glBindTexture(GL_TEXTURE_1D, tables[i]);
        glTexParameteri(GL_TEXTURE_1D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        // The default minifying filter wants mipmaps, and with only level 0 loaded the texture
        // would be incomplete. Nearest also means a lookup returns a stored entry, not a blend of
        // two.
        glTexParameteri(GL_TEXTURE_1D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        glTexParameteri(GL_TEXTURE_1D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        // Red (and red-green) float textures, which llvmpipe reads faster than luminance ones:
        // .r is the value, .g the second one.
        if (i == 0)
            glTexImage1D(GL_TEXTURE_1D, 0, GL_R32F, rules::kLightTableSize, 0, GL_RED, GL_FLOAT, v.light.data());
        else if (i == 1)
            glTexImage1D(GL_TEXTURE_1D, 0, GL_R32F, rules::kStageTableSize, 0, GL_RED, GL_FLOAT, v.gain.data());
        else glTexImage1D(GL_TEXTURE_1D, 0, GL_RG32F, rules::kStageTableSize, 0, GL_RG, GL_FLOAT, pairs.data());
    }
    glActiveTextureARB(GL_TEXTURE0_ARB);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, rowLength);
    glPixelStorei(GL_UNPACK_ALIGNMENT, alignment);
}

} // namespace kestal
