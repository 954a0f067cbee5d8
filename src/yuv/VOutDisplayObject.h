// Owns the three plane textures of the YUV renderer: uploads a buffered picture into them and
// draws them as one quad through the YUV fragment program into a region of the viewport.
#pragma once

#include "PlaneTextures.h"

#include "kit/Geometry.h"
#include "kit/Object.h"

#include <kestal/kestal.h>

#include <vector>

namespace kestal {

class PlayImageBuffer;

// The plane-texture state (the set's fields and steps are protected, its accessors public)
// is guarded by the process-wide lock "VOutDisplayObject_RenderTexture", which drawYUVImage,
// updateYUVImage and clear hold.
class VOutDisplayObject : public kit::Object, public PlaneTextureSet {
public:
    VOutDisplayObject();
    ~VOutDisplayObject() override;

    // With a valid buffer: upload its picture and draw it into the region (fractions of the
    // viewport, lower-left origin). Without one: draw the last textures again.
    void drawYUVImage(PlayImageBuffer *buffer, kit::Rect region);
    // With a valid buffer: upload its picture without drawing anything, for a view that has
    // no pixels to draw into; a later draw without a buffer shows it.
    void updateYUVImage(PlayImageBuffer *buffer);
    // Deletes the textures; later draws show nothing until a picture arrives. The program
    // stays for the next picture (it goes with the renderer).
    void clear();
    // The largest texture width and height of the context (asked of GL once; the context
    // current): a picture beyond it is not drawn.
    GLint maxTextureSize();
    // The colours of the pictures: the parameter rows follow it from the next draw.
    void setColorDescription(rules::ColourDescription description);

    // Draws the textures' picture once more at its own size (scale 1, the whole picture)
    // into an offscreen framebuffer of the context and reads it back: rgba gets width x
    // height pixels, top row first. KS_OK; KS_ERROR_NOTHING_TO_SHOW without a picture;
    // KS_ERROR_TOO_LARGE beyond the framebuffer limit; KS_ERROR_GL when GL cannot make or
    // draw the framebuffer; KS_ERROR_NO_MEMORY. The context's framebuffer, viewport and
    // draw state are as they were afterwards.
    int32_t renderPicture(std::vector<uint8_t> &rgba, int32_t &width, int32_t &height);

    void initTextures(int32_t width, int32_t height);
    void updateTextures(const PlayYUVImage *picture);
    void drawTextures(kit::Rect region);
    // The textures and the parameter rows; the program stays.
    void deleteTextures();
    // The state's accessors (texture, texWidth, program, visibleRegion ...) are the
    // plane-texture set's.

private:
    // Textures, program and parameters for a size, the picture uploaded, its visible part.
    // clear: the drawable has pixels, and initTextures clears it.
    void takePicture(PlayImageBuffer &buffer, bool clear);
    void makeTextures(int32_t width, int32_t height, bool clear);

    // The picture's own size, while there are textures.
    int32_t pictureWidth_ = 0, pictureHeight_ = 0;
};

} // namespace kestal
