/*
 * Generates, compiles and feeds the fragment program that turns Y, U and V samples into BT.709
 * output through lookup tables. The text is built for one transfer, so the choice between PQ, HLG
 * and the rest is settled at compile time and not per pixel. A colour stage is first flattened to
 * floats; its matrix and luminance row then go in as uniforms, its curves as 1D textures. The
 * shader text and the table upload have to agree on table size, index and channel.
 */
#include "ColourStageProgram.h"

#include "GLCheck.h"
#include "kit/Log.h"

#include <array>
#include <cstdio>
#include <vector>

namespace kestal {

namespace {

// Nine significant digits are enough to bring a float back exactly. A whole number prints without
// a point, so 1 becomes "1.0" and reads as a float literal in GLSL; 1e-05 has its "e" and stays as
// it is.
std::string number(double v) {
    char b[40];
    std::snprintf(b, sizeof b, "%.9g", v);
    std::string s = b;
    if (s.find_first_of(".e") == std::string::npos) s += ".0";
    return s;
}

} // namespace

std::string colourStageProgramText(rules::Transfer transfer) {
    using namespace rules;
    // Mode 0 takes every other transfer: both conditional blocks of the shader drop out, leaving
    // the light table, the matrix and the encoding.
    const int mode = transfer == Transfer::PQ ? 1 : transfer == Transfer::HLG ? 2 : 0;
    std::string t;
    t += "#version 120\n";
    t += "#define TRANSFER " + std::to_string(mode) + "\n";
    t += "uniform sampler2D planeY, planeU, planeV;\n"
         "uniform sampler1D lightTable, gainTable, encodeTable;\n"
         "uniform vec4 coefficient[4];\n"
         "uniform mat3 toOutput;\n"
         "uniform vec3 sourceLuminance;\n";
    const double n = kStageTableSize;
    // Maps 0..1 onto texel centres, so that both ends hit the first and last entries. With n = 4,
    // 0 gives 0.125 and 1 gives 0.75 + 0.125 = 0.875.
    t += "const float tableScale = " + number((n - 1) / n) + ", tableOffset = " + number(0.5 / n) + ";\n";
    t += "const float hlgPeakOverWhite = " + number(kHLGPeakNits / kSDRWhiteNits) + ";\n";
    // These weights apply after toOutput, so they are those of BT.709 and not the source's.
    const Luminance o = luminanceOf(Primaries::BT709);
    t += "const vec3 outputLuminance = vec3(" + number(o.r) + ", " + number(o.g) + ", " + number(o.b) + ");\n";
    // The encode table is indexed by the square root of light, which gives dark values more
    // entries: 0.01 is looked up at 0.1. A negative component is mixed towards the pixel's
    // luminance until the lowest is 0: with luminance 0.2 and lowest -0.2 the factor is 0.5, and
    // 0.2 + 0.5 * -0.4 = 0. Dividing by a peak above 1 keeps the ratios between components.
    t += R"(
float light(float e) { return texture1D(lightTable, e * tableScale + tableOffset).r; }
float encode(float c) { return texture1D(encodeTable, sqrt(c) * tableScale + tableOffset).r; }
float gain(float x) { return texture1D(gainTable, clamp(x, 0.0, 1.0) * tableScale + tableOffset).r; }
void main() {
    float y = texture2D(planeY, gl_TexCoord[0].st).r;
    float u = texture2D(planeU, gl_TexCoord[1].st).r;
    float v = texture2D(planeV, gl_TexCoord[2].st).r;
    vec3 e = y * coefficient[0].rgb + coefficient[3].rgb;
    e = u * coefficient[1].rgb + e;
    e = clamp(v * coefficient[2].rgb + e, 0.0, 1.0);
    vec3 l = vec3(light(e.r), light(e.g), light(e.b));
#if TRANSFER == 1
    l *= gain(max(e.r, max(e.g, e.b)));
#elif TRANSFER == 2
    float ys = dot(sourceLuminance, l);
    float ootf = texture1D(encodeTable, sqrt(clamp(ys, 0.0, 1.0)) * tableScale + tableOffset).g;
    l *= ootf * hlgPeakOverWhite * gain(ootf * max(l.r, max(l.g, l.b)));
#endif
    vec3 c = toOutput * l;
    float lum = dot(outputLuminance, c);
    float lo = min(c.r, min(c.g, c.b));
    if (lo < 0.0) c = lum > 0.0 ? lum + (lum / (lum - lo)) * (c - lum) : vec3(0.0);
    float hi = max(c.r, max(c.g, c.b));
    if (hi > 1.0) c /= hi;
    c = clamp(c, 0.0, 1.0);
    gl_FragColor = vec4(encode(c.r), encode(c.g), encode(c.b), 1.0);
}
)";
    return t;
}

// Only a fragment shader is attached, so fixed-function vertex processing supplies the three
// texture coordinates. Each failure path deletes what it created before returning 0.
GLuint makeColourStageProgram(rules::Transfer transfer) {
    const std::string text = colourStageProgramText(transfer);
    const char *source = text.c_str();
    const GLuint shader = glCreateShader(GL_FRAGMENT_SHADER);
    glShaderSource(shader, 1, &source, nullptr);
    glCompileShader(shader);
    GLint ok = 0;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
    auto logOf = [](GLuint object, bool isShader) {
        GLint length = 0;
        if (isShader)
            glGetShaderiv(object, GL_INFO_LOG_LENGTH, &length);
        else
            glGetProgramiv(object, GL_INFO_LOG_LENGTH, &length);
        // Zero-filled and one byte longer than reported, so the string below ends properly even
        // when the log is empty.
        std::vector<char> log(static_cast<size_t>(length > 0 ? length : 1) + 1, '\0');
        if (isShader)
            glGetShaderInfoLog(object, length, nullptr, log.data());
        else
            glGetProgramInfoLog(object, length, nullptr, log.data());
        return std::string(log.data());
    };
    if (!ok) {
        kit::log(kit::LogLevel::Warning, "the colour stage's fragment program was refused: %s", logOf(shader, true).c_str());
        glDeleteShader(shader);
        return 0;
    }
    const GLuint program = glCreateProgram();
    glAttachShader(program, shader);
    glLinkProgram(program);
    glDeleteShader(shader); // goes with the program
    glGetProgramiv(program, GL_LINK_STATUS, &ok);
    if (!ok) {
        kit::log(kit::LogLevel::Warning, "the colour stage's program did not link: %s", logOf(program, false).c_str());
        glDeleteProgram(program);
        return 0;
    }
    // glUniform1i acts on the program in use, so this one is made current for a moment and the
    // caller's is put back. Sampler units stay with the program and need setting only once.
    GLint current = 0;
    glGetIntegerv(GL_CURRENT_PROGRAM, &current);
    glUseProgram(program);
    glUniform1i(glGetUniformLocation(program, "planeY"), 0);
    glUniform1i(glGetUniformLocation(program, "planeU"), 1);
    glUniform1i(glGetUniformLocation(program, "planeV"), 2);
    glUniform1i(glGetUniformLocation(program, "lightTable"), kLightTableUnit);
    glUniform1i(glGetUniformLocation(program, "gainTable"), kGainTableUnit);
    glUniform1i(glGetUniformLocation(program, "encodeTable"), kEncodeTableUnit);
    glUseProgram(static_cast<GLuint>(current));
    return program;
}

ColourStageUniforms colourStageUniforms(const rules::ColourStage &s) {
    ColourStageUniforms u{};
    // Row i, column j lands at i * 3 + j: row 1, column 2 is element 5.
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) u.toOutput[i * 3 + j] = static_cast<float>(s.toOutput.m[i][j]);
    u.luminance[0] = static_cast<float>(s.sourceLuminance.r);
    u.luminance[1] = static_cast<float>(s.sourceLuminance.g);
    u.luminance[2] = static_cast<float>(s.sourceLuminance.b);
    rules::stageTables(s, u.light.data(), u.gain.data(), u.encode.data(), u.ootf.data());
    return u;
}

void loadColourStageUniforms(GLuint program, const ColourStageUniforms &u, const float rows[4][4]) {
    glUniform4fv(glGetUniformLocation(program, "coefficient"), 4, &rows[0][0]);
    // GL_TRUE has GL transpose the row-major array; its own matrices are column-major.
    glUniformMatrix3fv(glGetUniformLocation(program, "toOutput"), 1, GL_TRUE, u.toOutput);
    // Only the HLG text uses this uniform. Where the compiler drops it the location is -1, which
    // GL ignores without an error.
    glUniform3fv(glGetUniformLocation(program, "sourceLuminance"), 1, u.luminance);
}

void loadColourStageTables(const GLuint tables[3], const ColourStageUniforms &u) {
    GLint alignment = 4, rowLength = 0;
    glGetIntegerv(GL_UNPACK_ALIGNMENT, &alignment);
    glGetIntegerv(GL_UNPACK_ROW_LENGTH, &rowLength);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    const std::array<float, rules::kStageTableSize> *data[2] = {&u.light, &u.gain};
    std::vector<float> pairs(2 * size_t(rules::kStageTableSize));
    // Both curves share one square-root index, so they are interleaved as red and green of one
    // texture: entry 3 sits at floats 6 and 7.
    for (size_t i = 0; i < size_t(rules::kStageTableSize); ++i) pairs[2 * i] = u.encode[i], pairs[2 * i + 1] = u.ootf[i];
    for (int i = 0; i < 3; ++i) {
        // The order is light, gain, then encode with ootf. The last one stays bound on the active
        // unit afterwards.
        glBindTexture(GL_TEXTURE_1D, tables[i]);
        glTexParameteri(GL_TEXTURE_1D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        // The default minifying filter expects mipmaps, and with only level 0 supplied the texture
        // would be incomplete.
        glTexParameteri(GL_TEXTURE_1D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        glTexParameteri(GL_TEXTURE_1D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        if (i < 2)
            glTexImage1D(GL_TEXTURE_1D, 0, GL_R32F, rules::kStageTableSize, 0, GL_RED, GL_FLOAT, data[i]->data());
        else
            glTexImage1D(GL_TEXTURE_1D, 0, GL_RG32F, rules::kStageTableSize, 0, GL_RG, GL_FLOAT, pairs.data());
    }
    glPixelStorei(GL_UNPACK_ROW_LENGTH, rowLength);
    glPixelStorei(GL_UNPACK_ALIGNMENT, alignment);
}

} // namespace kestal
