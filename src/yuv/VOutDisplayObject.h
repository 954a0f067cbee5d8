// Owns the three plane textures of the YUV renderer: uploads a buffered picture into them and
// draws them as one quad through the YUV fragment program into a region of the viewport.
#pragma once

#include "kit/Geometry.h"
#include "kit/Object.h"

#include <kestal/kestal.h>

#include <epoxy/gl.h>

namespace kestal {

class PlayImageBuffer;

class VOutDisplayObject : public kit::Object {
public:
    VOutDisplayObject();
    ~VOutDisplayObject() override;

    // With a valid buffer: upload its picture and draw it into the region (fractions of the
    // viewport, lower-left origin). Without one: draw the last textures again.
    void drawYUVImage(PlayImageBuffer *buffer, kit::Rect region);
    // Deletes the textures; later draws show nothing until a picture arrives.
    void clear();

    void initTextures(int32_t width, int32_t height);
    void updateTextures(const PlayYUVImage *picture);
    void drawTextures(kit::Rect region);
    void deleteTextures();

    GLuint texture(int i) const { return m_texture[i]; }
    GLint texWidth(int i) const { return m_texWidth[i]; }
    GLint texHeight(int i) const { return m_texHeight[i]; }
    GLuint program() const { return m_program; }
    int localCount() const { return m_localCount; }
    const float *localValue(int row) const { return m_localValue[row]; }
    kit::Rect visibleRegion() const { return m_texture_visible_region; }

private:
    GLuint m_texture[3];
    GLenum m_texTarget;
    GLenum m_texFormat;
    GLint m_texInternal;
    GLenum m_texType;
    GLint m_texWidth[3];
    GLint m_texHeight[3];
    GLuint m_program;
    int m_localCount;
    float m_localValue[16][4];
    kit::Rect m_texture_visible_region;
};

} // namespace kestal
