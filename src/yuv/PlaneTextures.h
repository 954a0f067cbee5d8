// The three single-channel plane textures shared by the YUV renderer and the display layer:
// how they are made, how a picture's planes are uploaded into them and how they are bound for
// the plane quad.
#pragma once

#include "kit/Geometry.h"

#include <kestal/kestal.h>

#include <epoxy/gl.h>

namespace kestal {

class PlayImageBuffer;

// The state the plane quad is drawn in: no blending, depth test, culling or depth writes;
// the colour buffer cleared to opaque black.
void resetDrawState();

// Generates three textures and defines each on texture unit i with its size (no data):
// priority 1, GL_MODULATE, linear filtering, clamped to the edge. Unit 0 is active after.
void makePlaneTextures(GLenum target, GLint internalFormat, GLenum format, GLenum type,
                       const GLint widths[3], const GLint heights[3], GLuint names[3]);

// Replaces the textures' contents with the picture's Y, U and V planes, each read with its
// own pitch as the row length (a pitch below the plane's width counts as the width),
// byte-aligned, so that rows a decoder pads are read as they lie. A null plane is skipped.
// The unpack state is restored afterwards; texture unit 0 is active.
void uploadPlanes(GLenum target, GLenum format, GLenum type, const GLint widths[3],
                  const GLint heights[3], const GLuint names[3], const PlayYUVImage &picture);

// Enables the fragment program with its local parameter rows 0..count-1 and binds the plane
// textures to units 0, 1 and 2: what drawing the plane quad needs. Unit 2 is left active.
void bindPlanesForDrawing(GLenum target, const GLuint names[3], int count, const float rows[][4]);

// The part of the textures of a valid buffer that holds the picture, in texture coordinates:
// a width that is not a multiple of 8 is padded with black columns at both sides, which the
// quad leaves out. The full height always.
kit::Rect visibleTextureRegion(const PlayImageBuffer &buffer);

} // namespace kestal
