#include "PlaneTextures.h"

#include "frames/PlayImageBuffer.h"

namespace kestal {

void resetDrawState() {
    glDisable(GL_BLEND);
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_CULL_FACE);
    glDepthMask(GL_FALSE);
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
}

void makePlaneTextures(GLenum target, GLint internalFormat, GLenum format, GLenum type,
                       const GLint widths[3], const GLint heights[3], GLuint names[3]) {
    glGenTextures(3, names);
    for (int i = 0; i < 3; ++i) {
        glActiveTextureARB(GL_TEXTURE0_ARB + i);
        glBindTexture(target, names[i]);
        glTexParameterf(target, GL_TEXTURE_PRIORITY, 1.0f);
        glTexEnvf(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
        glTexParameteri(target, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        glTexParameteri(target, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        glTexParameteri(target, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        glTexParameteri(target, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        glTexImage2D(target, 0, internalFormat, widths[i], heights[i], 0, format, type, nullptr);
    }
    glActiveTextureARB(GL_TEXTURE0_ARB);
}

void uploadPlanes(GLenum target, GLenum format, GLenum type, const GLint widths[3],
                  const GLint heights[3], const GLuint names[3], const PlayYUVImage &p) {
    const uint8_t *planes[3] = {p.y, p.u, p.v};
    const int32_t pitches[3] = {p.y_pitch, p.u_pitch, p.v_pitch};
    GLint alignment = 4, rowLength = 0;
    glGetIntegerv(GL_UNPACK_ALIGNMENT, &alignment);
    glGetIntegerv(GL_UNPACK_ROW_LENGTH, &rowLength);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    for (int i = 0; i < 3; ++i) {
        glActiveTextureARB(GL_TEXTURE0_ARB + i);
        glBindTexture(target, names[i]);
        glPixelStorei(GL_UNPACK_ROW_LENGTH, pitches[i] > widths[i] ? pitches[i] : widths[i]);
        if (planes[i])
            glTexSubImage2D(target, 0, 0, 0, widths[i], heights[i], format, type, planes[i]);
    }
    glActiveTextureARB(GL_TEXTURE0_ARB);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, rowLength);
    glPixelStorei(GL_UNPACK_ALIGNMENT, alignment);
}

void bindPlanesForDrawing(GLenum target, const GLuint names[3], int count, const float rows[][4]) {
    glEnable(GL_FRAGMENT_PROGRAM_ARB);
    for (int i = 0; i < count; ++i)
        glProgramLocalParameter4fvARB(GL_FRAGMENT_PROGRAM_ARB, static_cast<GLuint>(i), rows[i]);
    for (int i = 0; i < 3; ++i) {
        glActiveTextureARB(GL_TEXTURE0_ARB + i);
        glBindTexture(target, names[i]);
    }
}

kit::Rect visibleTextureRegion(const PlayImageBuffer &buffer) {
    kit::Rect region(0, 0, 1, 1);
    const PlayYUVImage *p = buffer.imageInfo();
    const double minX = buffer.minXMargin(), maxX = buffer.maxXMargin();
    if (p && p->width > 0 && (minX != 0 || maxX != 0) && minX + maxX < p->width) {
        region.origin.x = minX / p->width;
        region.size.width = 1.0 - (minX + maxX) / p->width;
    }
    return region;
}

} // namespace kestal
