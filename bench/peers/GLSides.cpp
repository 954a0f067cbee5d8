// SPDX-License-Identifier: MIT
#include "GLSides.h"

#include <cstdio>

namespace peers {

// Prepares two things for drawing planar pictures: three luminance textures, given storage but no
// contents so that later sub-image uploads can fill them, and a program text with the matrix rows
// written in as constants. The textures need a current GL context; the text is plain string work
// and comes back empty when it can't be built.
void makePlaneTextures(GLuint tex[3], int w, int h) {
    glGenTextures(3, tex);
    for (int i = 0; i < 3; ++i) {
        glActiveTexture(GLenum(GL_TEXTURE0 + i));
        glBindTexture(GL_TEXTURE_2D, tex[i]);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        // Halves are rounded up so odd sizes keep their last chroma column and row: 1919 x 1079
        // gives 960 x 540.
        const int tw = i == 0 ? w : (w + 1) / 2, th = i == 0 ? h : (h + 1) / 2;
        glTexImage2D(GL_TEXTURE_2D, 0, GL_LUMINANCE, tw, th, 0, GL_LUMINANCE, GL_UNSIGNED_BYTE, nullptr);
    }
    glActiveTexture(GL_TEXTURE0);
}

std::string constantProgramText(const float rows[4][4]) {
    char params[512];
    // Nine significant digits are enough for a float to survive the trip through text unchanged.
    std::snprintf(params, sizeof params,
                  "PARAM coefficient[4] = { {%.9g, %.9g, %.9g, 0}, {%.9g, %.9g, %.9g, 0}, "
                  "{%.9g, %.9g, %.9g, 0}, {%.9g, %.9g, %.9g, 0} };",
                  rows[0][0], rows[0][1], rows[0][2], rows[1][0], rows[1][1], rows[1][2], rows[2][0], rows[2][1],
                  rows[2][2], rows[3][0], rows[3][1], rows[3][2]);
    std::string text = kestal::kYUVProgramText;
    const std::string local = "PARAM coefficient[4] = { program.local[0..3] };";
    const size_t at = text.find(local);
    // Without this exact declaration there is nothing to replace; the empty result lets the caller
    // reject the program.
    if (at == std::string::npos) return std::string();
    text.replace(at, local.size(), params);
    return text;
}

} // namespace peers
