/* SPDX-License-Identifier: MIT */
// The plane-texture set shared by the YUV renderer and the display layer: the textures of a
// picture's planes (three single-channel ones of Y, U and V, or Y and a two-channel one of
// chroma pairs), their target and formats, their sizes, the fragment programs of the
// context and the parameter rows, and the part of the textures that holds the picture. How the textures are made, filled and drawn as one quad is here; when
// and under which lock is each owner's.
#pragma once

#include "ColourStage.h"
#include "ProgramCache.h"
#include "frames/PictureFormat.h"
#include "kit/Geometry.h"
#include "rules/ColourMatrix.h"

#include <kestal/kestal.h>

#include <epoxy/gl.h>

#include <atomic>
#include <memory>

namespace kestal {

class PlayImageBuffer;

// The texture state every texture of the library is made with, on the active unit:
// priority 1, GL_MODULATE, linear filtering, clamped to the edge.
void setTextureParameters(GLenum target);

// The state the plane quad is drawn in: no blending, depth test, culling or depth writes;
// opaque black as the clear colour, and with clear the colour buffer cleared to it (which
// needs a drawable with pixels).
void resetDrawState(bool clear);

// The part of the textures of a valid buffer that holds the picture, in texture coordinates:
// a width that is not a multiple of 8 is padded with margin columns at both sides (in the
// buffer's copy, or in the textures at upload), which the quad leaves out. The full height
// always.
kit::Rect visibleTextureRegion(const PlayImageBuffer &buffer);

// Rows 0..3 of the parameter table of a picture of this format, significant bits and height
// under the description (PlaneTextureSet::loadParameterRows says how they are made); the
// matrix they come from.
const rules::ColourMatrix &planeParameterRows(const PixelFormatInfo &format, int bits,
                                              const rules::ColourDescription &description, int32_t height,
                                              float rows[][4]);

// Every operation needs the owner's GL context current on the calling thread; none takes a
// lock.
class PlaneTextureSet {
public:
    PlaneTextureSet();

    // What an owner shows of its state.
    GLuint texture(int i) const { return m_texture[i]; }
    GLint texWidth(int i) const { return m_texWidth[i]; }
    GLint texHeight(int i) const { return m_texHeight[i]; }
    GLuint program() const { return m_program; }
    int localCount() const { return m_localCount; }
    const float *localValue(int row) const { return m_localValue[row]; }
    kit::Rect visibleRegion() const { return m_texture_visible_region; }
    // The largest texture width and height of the owner's context, asked of GL once (the
    // context current); 0 from knownTextureLimit until then. Any thread may read the known
    // one.
    GLint textureLimit();
    GLint knownTextureLimit() const { return m_maxTextureSize.load(std::memory_order_acquire); }
    // The matrix and range the parameter rows are made for (rules::colourMatrixFor).
    rules::ColourDescription colourDescription() const { return m_colour; }
    // The format the textures are made for (I420 until another is asked for), the samples'
    // significant bits, and how many textures it has.
    const PixelFormatInfo &pixelFormat() const { return *m_format; }
    int significantBits() const { return m_bits; }
    int planeCount() const { return m_format->planeCount(); }
    // Programs compiled in this context so far.
    size_t programCount() const { return m_programs.size(); }
    // Whether the last draw went through the colour stage (rules/ToneMap.h).
    bool drawsColourStage() const { return m_stageBound; }

protected:
    // GL_TEXTURE_2D of GL_LUMINANCE bytes, the I420 textures.
    void setPlaneFormats();
    // The textures of a format: 8-bit planes as GL_LUMINANCE bytes, 16-bit ones as
    // GL_LUMINANCE16 words, chroma pairs as GL_RG8 or GL_RG16; bits are the samples'
    // significant ones.
    void setPlaneFormats(const PixelFormatInfo &format, int bits);
    // True when the textures are of a w x h picture's size (the luma plane's) and of the
    // format asked for last.
    bool fitsPicture(int32_t w, int32_t h) const {
        return m_made == m_format && m_texWidth[0] == w && m_texHeight[0] == h;
    }
    // The plane sizes of a w x h picture: w x h, then the chroma planes' (for I420 twice
    // ((w + 1) / 2) x ((h + 1) / 2)).
    void setPlaneSizes(int32_t w, int32_t h);
    // Rows 0..3 of the parameter table from the matrix the colour description gives for a
    // picture of this height (with nothing described: the limited-range matrix chosen by the
    // height); for deep samples scaled so that the texture's value of an n-bit sample v is
    // taken as v / 2^(n - 8) on the 8-bit scale; for Cr Cb pairs with rows 1 and 2 swapped.
    void loadParameterRows(int32_t height);
    // A new colour description; the rows of the textures' picture follow it (when textures
    // exist), made again only when the matrix they come from changes.
    void useColourDescription(rules::ColourDescription description);
    // The program of the textures' format, chroma siting and transfer, made once per context
    // (the matrix is only parameters) and left bound: compiled the first time it is needed (0
    // when refused), bound again afterwards.
    void loadProgram();
    // Forgets the context's texture limit (the context goes).
    void forgetTextureLimit() { m_maxTextureSize.store(0, std::memory_order_release); }
    // A name per plane into m_texture, each texture defined on unit i with its plane's size
    // and no data. Unit 0 is active after.
    void makePlaneTextures();
    // Replaces the textures' contents with the picture's Y, U and V planes, each read with
    // its own pitch as the row length (a pitch below the plane's width counts as the width),
    // byte-aligned, so that rows a decoder pads are read as they lie. A null plane is
    // skipped. The unpack state is restored afterwards; texture unit 0 is active.
    void uploadPlanes(const PlayYUVImage &picture);
    // The same for a picture narrower than the textures, read from the host's planes as they
    // lie (a width that is not a multiple of 8, PlayImageBuffer::setPadsAtUpload): its planes
    // go in at `left` columns (left / 2 for chroma; left is even), and the columns at either
    // side repeat the first and last samples of each row. Nothing is uploaded when the picture
    // does not fit the textures at that margin.
    void uploadPlanes(const PlayYUVImage &picture, int32_t left);
    // The same for a picture of the textures' format (rows going downward, pitches whole
    // samples).
    void uploadPlanes(const PlanePicture &picture);
    // Enables the fragment program with its parameter rows and binds the plane textures to
    // units 0, 1 and 2. Unit 2 is left active. A description that needs the colour stage
    // (rules::needsColourStage) draws with the stage's GLSL program instead (ColourStage.h), its
    // uniforms and its tables on units 3 to 5.
    void bindPlanesForDrawing();
    // After the quad: no fragment program (of either kind) left in use.
    void unbindPlaneProgram();
    // One quad over the region (fractions of the viewport, lower-left origin) showing the
    // visible part of the textures, the planes' first row at the top. Each unit has its own
    // texture coordinate: the chroma units' keep every chroma sample over the luma pixels it
    // belongs to, also where a chroma texture is not a whole fraction of the luma texture's
    // size (an odd height: (h + 1) / 2 rows for h), moved to the chroma location the colour
    // description gives.
    void drawPlaneQuad(kit::Rect region);
    // Deletes the three textures (after glFinish and glFlush) when they exist; names 0.
    void deletePlaneTextures();
    // Deletes the programs, if any, and the colour stage's tables.
    void deleteProgram();
    // Plane sizes, names, parameter rows and their count back to 0.
    void forgetPlanes();

    GLuint m_texture[3];
    GLenum m_texTarget;
    // Plane 0's; m_planeFormat etc. hold every plane's.
    GLenum m_texFormat;
    GLint m_texInternal;
    GLenum m_texType;
    GLenum m_planeFormat[3];
    GLint m_planeInternal[3];
    GLenum m_planeType[3];
    int m_texelBytes[3];
    GLint m_texWidth[3];
    GLint m_texHeight[3];
    GLuint m_program;
    int m_localCount;
    float m_localValue[16][4];
    kit::Rect m_texture_visible_region;

private:
    std::atomic<GLint> m_maxTextureSize{0};
    rules::ColourDescription m_colour{};
    // The matrix the parameter rows were made from, while there are rows.
    const rules::ColourMatrix *m_rowsMatrix = nullptr;
    const PixelFormatInfo *m_format;         // asked for last
    const PixelFormatInfo *m_made = nullptr; // of the textures that exist
    int m_bits = 8;
    ProgramCache m_programs;
    ProgramKey programKey() const;
    // The colour stage of the description the rows were made for (m_useStage false: none),
    // its values (32 KiB of tables) and their textures, made and filled on the first draw
    // after a change.
    bool m_useStage = false;
    rules::ColourDescription m_rowsDescription{};
    std::unique_ptr<ColourStageValues> m_stageValues; // made for a description with the stage
    GLuint m_stageTables[3] = {0, 0, 0};              // light, gain, encode
    bool m_programIsGLSL = false;                     // m_program is the colour stage's GLSL program
    bool m_stageTablesLoaded = false;
    bool m_stageBound = false;
};

} // namespace kestal
