// SPDX-License-Identifier: MIT
#include "YUVProgram.h"

#include "GLCheck.h"

#include <cstring>

namespace kestal {

const char kYUVProgramText[] = "!!ARBfp1.0"
                               "OPTION ARB_precision_hint_fastest;"
                               "TEMP src;"
                               "TEX src.x,  fragment.texcoord[0], texture[0], 2D;"
                               "TEX src.y, fragment.texcoord[1], texture[1], 2D;"
                               "TEX src.z, fragment.texcoord[2], texture[2], 2D;"
                               "PARAM coefficient[4] = { program.local[0..3] };"
                               "TEMP tmp;"
                               "MAD  tmp.rgb,          src.xxxx, coefficient[0], coefficient[3];"
                               "MAD  tmp.rgb,          src.yyyy, coefficient[1], tmp;"
                               "MAD  result.color.rgb, src.zzzz, coefficient[2], tmp;"
                               "END";
const int kYUVProgramTextLength = static_cast<int>(sizeof(kYUVProgramText) - 1);

const double (*matrixForHeight(int height))[4] {
    return rules::colourMatrix(rules::standardForHeight(height), rules::ColourRange::Limited).m;
}

void parameterRows(const double (*m)[4], float rows[4][4]) {
    for (int c = 0; c < 4; ++c) {
        rows[c][0] = static_cast<float>(m[0][c]);
        rows[c][1] = static_cast<float>(m[1][c]);
        rows[c][2] = static_cast<float>(m[2][c]);
        rows[c][3] = 0.0f;
    }
}

GLuint loadYUVProgram() {
    GLuint program = 0;
    // An error left by earlier work must not be taken for a refusal of this text: it is read
    // first (and, in a debug build, reported as earlier work's).
#ifndef NDEBUG
    KESTAL_GL_CHECK_ENTRY("loadYUVProgram");
#else
    for (int i = 0; i < 16 && glGetError() != GL_NO_ERROR; ++i) {
    }
#endif
    glGenProgramsARB(1, &program);
    glBindProgramARB(GL_FRAGMENT_PROGRAM_ARB, program);
    glProgramStringARB(GL_FRAGMENT_PROGRAM_ARB, GL_PROGRAM_FORMAT_ASCII_ARB, kYUVProgramTextLength, kYUVProgramText);
    const GLenum loaded = glGetError();
    if (loaded == GL_INVALID_OPERATION) {
        glDeleteProgramsARB(1, &program);
        program = 0;
    }
#ifndef NDEBUG
    // The load's own read: a refusal keeps its meaning (program 0), and is a fault all the same.
    if (loaded != GL_NO_ERROR) reportGLError(loaded, "loadYUVProgram: glProgramStringARB", __FILE__, __LINE__);
    KESTAL_GL_CHECK("loadYUVProgram");
#endif
    return program;
}

} // namespace kestal
