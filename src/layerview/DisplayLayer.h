// An OpenGL layer that shows the last planar YUV 4:2:0 picture handed to it: the layer keeps
// the picture in a buffer of its own, uploads the three planes into single-channel textures
// and converts them to RGB with the YUV fragment program, over the whole layer.
#pragma once

#include "kit/Geometry.h"
#include "kit/Layer.h"

#include <kestal/kestal.h>

#include <epoxy/gl.h>

#include <atomic>

namespace kestal {

class PlayImageBuffer;

class DisplayLayer : public kit::OpenGLLayer, public kit::LayerDelegate {
public:
    // Its own delegate, never sized by its superlayer, single-sided.
    DisplayLayer();
    ~DisplayLayer() override;

    // No change of the layer is animated.
    kit::Ref<kit::Object> actionForLayer(kit::Layer *layer, const char *key) override;
    // Drawn only when marked.
    bool asynchronous() const override { return false; }
    kit::Ref<kit::OpenGLContext> copyCGLContextForPixelFormat(kit::PixelFormat *format) override;
    // Deletes the textures and the program in the context before it goes.
    void releaseCGLContext(kit::OpenGLContext *context) override;
    void drawInCGLContext(kit::OpenGLContext *context, kit::PixelFormat *format, double layerTime,
                          const kit::TimeStamp *displayTime) override;

    // Any thread: takes a picture (null empties the layer) and has the main thread mark the
    // layer, without waiting. The planes must stay valid until the next drawYUVImage on this
    // layer has returned, or until the layer is gone.
    void drawYUVImage(const PlayYUVImage *picture);
    // Any thread: has the main thread mark the layer and waits until it has.
    void update();
    // Main thread: sizes the layer to rect's size and places it at rect's origin from the
    // centre of its superlayer.
    void reshape(kit::Rect rect);
    // The layer's buffer, null before the first picture; not retained for the caller.
    PlayImageBuffer *displayBuffer() const;

    // Fit the textures, program and parameters to a picture size (in the layer's context).
    void initTextures(int32_t width, int32_t height);
    void deleteTextures();

    // What the draw set up, for inspection.
    GLuint texture(int i) const { return m_texture[i]; }
    GLint texWidth(int i) const { return m_texWidth[i]; }
    GLint texHeight(int i) const { return m_texHeight[i]; }
    GLuint program() const { return m_program; }
    int localCount() const { return m_localCount; }
    const float *localValue(int row) const { return m_localValue[row]; }

private:
    void deleteGLObjects(kit::OpenGLContext *context);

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
    kit::Ref<PlayImageBuffer> _buffer;
    std::atomic<bool> bufferMade_{false};
};

} // namespace kestal
