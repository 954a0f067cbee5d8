/* SPDX-License-Identifier: MIT */
// The subpicture texture: uploads a bitmap into one OpenGL texture and blends it, as one
// quad, over whatever is drawn in a region of the viewport. The texture is kept between
// calls and made anew only when the bitmap's size changes.
//
// Every operation needs the caller's OpenGL context locked and current, identity modelview
// and projection matrices, no fragment program and only texture unit 0 enabled.
#pragma once

#include "kit/Bitmap.h"
#include "kit/Geometry.h"
#include "kit/Object.h"

#include <epoxy/gl.h>

#include <cstdint>

namespace kestal {

class VOutSubpicObject : public kit::Object {
public:
    static kit::Ref<VOutSubpicObject> create() { return kit::make<VOutSubpicObject>(); }
    VOutSubpicObject() = default;
    // No OpenGL call: a texture still held goes with its context.
    ~VOutSubpicObject() override = default;

    // Uploads the bitmap, if one is given, then draws the current texture in the region:
    // (x, y, width, height) in fractions of the viewport, origin at the lower-left corner.
    // Accepted bitmaps have 8-bit samples, interleaved, 32 bits per pixel with alpha (RGBA) or
    // 24 without (RGB); rows may be padded; the first row becomes the top of the quad. Other
    // layouts draw nothing. A bitmap wider or taller than the context's largest texture (asked
    // of GL once) draws nothing and leaves the texture as it was.
    void drawBitmap(kit::BitmapImageRep *bitmap, kit::Rect region);
    // Draws the current texture in the region, blended with its alpha; nothing without one.
    void draw(kit::Rect region);
    // Deletes the texture, if any, and forgets its size.
    void clear();

    GLuint texture() const;
    int32_t texWidth() const;
    int32_t texHeight() const;

private:
    int32_t _texWidth = 0;
    int32_t _texHeight = 0;
    GLuint _texture = 0;
    GLint _maxTextureSize = 0; // 0 until asked
};

} // namespace kestal
