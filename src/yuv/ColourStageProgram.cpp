#include "ColourStageProgram.h"

#include "GLCheck.h"
#include "kit/Log.h"

#include <cstdio>
#include <vector>

namespace kestal {

namespace {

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
    const int mode = transfer == Transfer::PQ ? 1 : transfer == Transfer::HLG ? 2 : 0;
    std::string t;
    t += "#version 120\n";
    t += "#define TRANSFER " + std::to_string(mode) + "\n";
    t += "uniform sampler2D planeY, planeU, planeV;\n"
         "uniform vec4 coefficient[4];\n"
         "uniform mat3 toOutput;\n"
         "uniform vec3 sourceLuminance;\n"
         "uniform vec4 curve;\n"; // PQ^-1(peak), maxLum, knee, active
    t += "const float m1 = " + number(kPQm1) + ", m2 = " + number(kPQm2) + ";\n";
    t += "const float c1 = " + number(kPQc1) + ", c2 = " + number(kPQc2) + ", c3 = " + number(kPQc3) + ";\n";
    t += "const float pqPeak = " + number(kPQPeakNits) + ";\n";
    t += "const float hlgA = " + number(kHLGa) + ", hlgB = " + number(kHLGb) + ", hlgC = " + number(kHLGc) + ";\n";
    t += "const float hlgPeak = " + number(kHLGPeakNits) + ", hlgGamma = " + number(kHLGSystemGamma) + ";\n";
    t += "const float sdrWhite = " + number(kSDRWhiteNits) + ", outputGamma = " + number(kOutputGamma) + ";\n";
    t += "const vec3 outputLuminance = vec3(";
    const Luminance o = luminanceOf(Primaries::BT709);
    t += number(o.r) + ", " + number(o.g) + ", " + number(o.b) + ");\n";
    t += R"(
vec3 pqToNits(vec3 e) {
    vec3 p = pow(clamp(e, 0.0, 1.0), vec3(1.0 / m2));
    return pqPeak * pow(max(p - c1, 0.0) / (c2 - c3 * p), vec3(1.0 / m1));
}
float pqToNits(float e) {
    float p = pow(clamp(e, 0.0, 1.0), 1.0 / m2);
    return pqPeak * pow(max(p - c1, 0.0) / (c2 - c3 * p), 1.0 / m1);
}
float nitsToPQ(float l) {
    float y = pow(clamp(l / pqPeak, 0.0, 1.0), m1);
    return pow((c1 + c2 * y) / (1.0 + c3 * y), m2);
}
vec3 hlgToScene(vec3 e) {
    vec3 low = e * e / 3.0;
    vec3 high = (exp((e - hlgC) / hlgA) + hlgB) / 12.0;
    return mix(low, high, vec3(greaterThan(e, vec3(0.5))));
}
float toneCurve(float l) {
    float e1 = clamp(nitsToPQ(l) / curve.x, 0.0, 1.0);
    float e2 = e1;
    if (e1 > curve.z) {
        float t = (e1 - curve.z) / (1.0 - curve.z);
        float t2 = t * t, t3 = t2 * t;
        e2 = (2.0 * t3 - 3.0 * t2 + 1.0) * curve.z + (t3 - 2.0 * t2 + t) * (1.0 - curve.z) + (-2.0 * t3 + 3.0 * t2) * curve.y;
    }
    return pqToNits(e2 * curve.x);
}
void main() {
    float y = texture2D(planeY, gl_TexCoord[0].st).r;
    float u = texture2D(planeU, gl_TexCoord[1].st).r;
    float v = texture2D(planeV, gl_TexCoord[2].st).r;
    vec3 e = y * coefficient[0].rgb + coefficient[3].rgb;
    e = u * coefficient[1].rgb + e;
    e = clamp(v * coefficient[2].rgb + e, 0.0, 1.0);
#if TRANSFER == 1
    vec3 l = pqToNits(e);
#elif TRANSFER == 2
    vec3 l = hlgToScene(e);
    float ys = dot(sourceLuminance, l);
    l *= ys > 0.0 ? hlgPeak * pow(ys, hlgGamma - 1.0) : 0.0;
#else
    vec3 l = pow(e, vec3(outputGamma));
#endif
#if TRANSFER != 0
    float m = max(l.r, max(l.g, l.b));
    float scale = m > 0.0 ? (curve.w > 0.5 ? toneCurve(m) : m) / m : 0.0;
    l *= scale / sdrWhite;
#endif
    vec3 c = toOutput * l;
    float lum = dot(outputLuminance, c);
    float lo = min(c.r, min(c.g, c.b));
    if (lo < 0.0) c = lum > 0.0 ? lum + (lum / (lum - lo)) * (c - lum) : vec3(0.0);
    float hi = max(c.r, max(c.g, c.b));
    if (hi > 1.0) c /= hi;
    gl_FragColor = vec4(pow(clamp(c, 0.0, 1.0), vec3(1.0 / outputGamma)), 1.0);
}
)";
    return t;
}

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
    GLint current = 0;
    glGetIntegerv(GL_CURRENT_PROGRAM, &current);
    glUseProgram(program);
    glUniform1i(glGetUniformLocation(program, "planeY"), 0);
    glUniform1i(glGetUniformLocation(program, "planeU"), 1);
    glUniform1i(glGetUniformLocation(program, "planeV"), 2);
    glUseProgram(static_cast<GLuint>(current));
    return program;
}

ColourStageUniforms colourStageUniforms(const rules::ColourStage &s) {
    ColourStageUniforms u{};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) u.toOutput[i * 3 + j] = static_cast<float>(s.toOutput.m[i][j]);
    u.luminance[0] = static_cast<float>(s.sourceLuminance.r);
    u.luminance[1] = static_cast<float>(s.sourceLuminance.g);
    u.luminance[2] = static_cast<float>(s.sourceLuminance.b);
    u.curve[0] = static_cast<float>(s.curve.peakPQ);
    u.curve[1] = static_cast<float>(s.curve.maxLum);
    u.curve[2] = static_cast<float>(s.curve.knee);
    u.curve[3] = s.curve.active ? 1.0f : 0.0f;
    return u;
}

void loadColourStageUniforms(GLuint program, const ColourStageUniforms &u, const float rows[4][4]) {
    glUniform4fv(glGetUniformLocation(program, "coefficient"), 4, &rows[0][0]);
    glUniformMatrix3fv(glGetUniformLocation(program, "toOutput"), 1, GL_TRUE, u.toOutput);
    glUniform3fv(glGetUniformLocation(program, "sourceLuminance"), 1, u.luminance);
    glUniform4fv(glGetUniformLocation(program, "curve"), 1, u.curve);
}

} // namespace kestal
