// SPDX-License-Identifier: MIT
#include "VOutDisplayObject.h"

#include "LibraryLocks.h"
#include "PlaneTextures.h"
#include "YUVProgram.h"
#include "GLCheck.h"
#include "frames/PlayImageBuffer.h"

#include <cstring>
#include <new>

namespace kestal {

VOutDisplayObject::VOutDisplayObject() { setPlaneFormats(); }

VOutDisplayObject::~VOutDisplayObject() {
    // Without GL objects nothing is deleted and no GL call is made, so a renderer that never
    // drew may go without a context.
    const bool held = m_texture[0] != 0 || m_program != 0;
    // When either name is set, the owner's context must be current here. No lock is taken, so no
    // other thread may still be using the object.
    if (held) KESTAL_GL_CHECK_ENTRY("VOutDisplayObject::~VOutDisplayObject");
    deleteTextures();
    deleteProgram();
    if (held) KESTAL_GL_CHECK("VOutDisplayObject::~VOutDisplayObject");
}

void VOutDisplayObject::drawYUVImage(PlayImageBuffer *buffer, kit::Rect region) {
    kit::NamedLockGuard guard(kRenderTextureLock);
    KESTAL_GL_CHECK_ENTRY("VOutDisplayObject::drawYUVImage");
    // A null or invalid buffer skips the upload, and the draw below repeats the picture the
    // textures already hold.
    if (buffer && buffer->isValid()) takePicture(*buffer, true);
    drawTextures(region);
    glFlush();
    KESTAL_GL_CHECK("VOutDisplayObject::drawYUVImage: glFlush");
}

void VOutDisplayObject::updateYUVImage(PlayImageBuffer *buffer) {
    kit::NamedLockGuard guard(kRenderTextureLock);
    KESTAL_GL_CHECK_ENTRY("VOutDisplayObject::updateYUVImage");
    // Passes false because the drawable may have no pixels, and clearing the colour buffer needs
    // some.
    if (buffer && buffer->isValid()) takePicture(*buffer, false);
}

GLint VOutDisplayObject::maxTextureSize() {
    kit::NamedLockGuard guard(kRenderTextureLock);
    return textureLimit();
}

void VOutDisplayObject::setColorDescription(rules::ColourDescription description) {
    kit::NamedLockGuard guard(kRenderTextureLock);
    useColourDescription(description);
}

void VOutDisplayObject::takePicture(PlayImageBuffer &buffer, bool clear) {
    const GLint limit = textureLimit();
    if (const PlanePicture *g = buffer.picture()) {
        // Returning before any state changes keeps the former textures, visible region and picture
        // size consistent, so a later draw still shows the previous picture.
        if (g->width > limit || g->height > limit) return;
        // The format has to be set before makeTextures, whose fitsPicture test compares the
        // existing textures with the format asked for last.
        setPlaneFormats(*g->format, g->bits);
        makeTextures(g->width, g->height, clear);
        if (m_texture[0] != 0) {
            glEnable(m_texTarget);
            uploadPlanes(*g);
            glDisable(m_texTarget);
            KESTAL_GL_CHECK("VOutDisplayObject::updateTextures");
        }
        // This path adds no margin columns, so the whole texture is picture.
        m_texture_visible_region = kit::Rect(0, 0, 1, 1);
        pictureWidth_ = g->width;
        pictureHeight_ = g->height;
        return;
    }
    const PlayYUVImage *p = buffer.imageInfo();
    // No texture can hold it: the textures keep what they hold.
    if (p->width > limit || p->height > limit) return;
    // A picture held by reference whose width is not a multiple of 8 is padded here, in
    // textures of the width its copy would have had.
    const int32_t width = buffer.textureWidth();
    // Padding can take the texture width past the limit even when the picture's own width is
    // within it, so it is tested separately.
    if (width < 1 || width > limit) return;
    setPlaneFormats();
    makeTextures(width, p->height, clear);
    if (width == p->width) {
        updateTextures(p);
    } else if (m_texture[0] != 0) {
        glEnable(m_texTarget);
        uploadPlanes(*p, int32_t(buffer.minXMargin()));
        glDisable(m_texTarget);
        KESTAL_GL_CHECK("VOutDisplayObject::updateTextures");
    }
    m_texture_visible_region = visibleTextureRegion(buffer);
    // The margins are not part of the picture: a texture 648 wide with margins of 2 and 4 gives a
    // picture width of 642, the width renderPicture reads back.
    pictureWidth_ = width - int32_t(buffer.minXMargin() + buffer.maxXMargin());
    pictureHeight_ = p->height;
}

int32_t VOutDisplayObject::renderPicture(std::vector<uint8_t> &rgba, int32_t &width, int32_t &height) {
    kit::NamedLockGuard guard(kRenderTextureLock);
    // Deleting the textures leaves pictureWidth_ and pictureHeight_ at their old values, so the
    // texture name is what tells whether there is a picture.
    if (m_texture[0] == 0 || pictureWidth_ < 1 || pictureHeight_ < 1) return KS_ERROR_NOTHING_TO_SHOW;
    KESTAL_GL_CHECK_ENTRY("VOutDisplayObject::renderPicture");
    const int32_t w = pictureWidth_, h = pictureHeight_;
    GLint maxSize = 0;
    glGetIntegerv(GL_MAX_RENDERBUFFER_SIZE, &maxSize);
    if (w > maxSize || h > maxSize) return KS_ERROR_TOO_LARGE;
    try {
        // Four bytes per pixel, 8294400 for 1920 x 1080. Allocating before any GL object is made
        // means that a failure here has nothing to undo.
        rgba.assign(size_t(w) * size_t(h) * 4, 0);
    } catch (const std::bad_alloc &) {
        return KS_ERROR_NO_MEMORY;
    }
    // Draw and read framebuffers are saved separately because binding GL_FRAMEBUFFER below
    // replaces both, and the caller may have had two different ones.
    GLint oldDraw = 0, oldRead = 0, viewport[4] = {0, 0, 0, 0};
    glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &oldDraw);
    glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &oldRead);
    glGetIntegerv(GL_VIEWPORT, viewport);
    GLuint fbo = 0, colour = 0;
    glGenFramebuffers(1, &fbo);
    glGenRenderbuffers(1, &colour);
    glBindRenderbuffer(GL_RENDERBUFFER, colour);
    glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, w, h);
    glBindFramebuffer(GL_FRAMEBUFFER, fbo);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, colour);
    int32_t result = KS_OK;
    if (glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE) {
        result = KS_ERROR_GL;
    } else {
        // The quad's region is in fractions of the viewport, so a viewport of the picture's size
        // makes the full region come out at scale 1.
        glViewport(0, 0, w, h);
        resetDrawState(true);
        drawTextures(kit::Rect(0, 0, 1, 1));
        GLint alignment = 4, rowLength = 0, packBuffer = 0;
        glGetIntegerv(GL_PACK_ALIGNMENT, &alignment);
        glGetIntegerv(GL_PACK_ROW_LENGTH, &rowLength);
        glGetIntegerv(GL_PIXEL_PACK_BUFFER_BINDING, &packBuffer);
        // With a pack buffer bound, glReadPixels would take the pointer as an offset into that
        // buffer. Alignment 1 and row length 0 make the rows contiguous: at alignment 8, a row of
        // 3 pixels (12 bytes) would take 16.
        glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glPixelStorei(GL_PACK_ROW_LENGTH, 0);
        glReadBuffer(GL_COLOR_ATTACHMENT0);
        glReadPixels(0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
        glPixelStorei(GL_PACK_ALIGNMENT, alignment);
        glPixelStorei(GL_PACK_ROW_LENGTH, rowLength);
        glBindBuffer(GL_PIXEL_PACK_BUFFER, GLuint(packBuffer));
        if (glGetError() != GL_NO_ERROR) result = KS_ERROR_GL;
    }
    // Reached by the incomplete-framebuffer path as well, so the caller's bindings and viewport
    // come back before the temporary objects are deleted.
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, GLuint(oldDraw));
    glBindFramebuffer(GL_READ_FRAMEBUFFER, GLuint(oldRead));
    glViewport(viewport[0], viewport[1], viewport[2], viewport[3]);
    glDeleteRenderbuffers(1, &colour);
    glDeleteFramebuffers(1, &fbo);
    KESTAL_GL_CHECK("VOutDisplayObject::renderPicture");
    if (result != KS_OK) return result;
    // GL's rows come bottom first: the top row first, as every read-back of the library.
    std::vector<uint8_t> row(size_t(w) * 4);
    // Swaps rows in place from the outside in. With h = 5, rows 0 and 4 then 1 and 3 change
    // places, and the middle row stays.
    for (int32_t y = 0; y < h / 2; ++y) {
        uint8_t *a = rgba.data() + size_t(y) * w * 4, *b = rgba.data() + size_t(h - 1 - y) * w * 4;
        std::memcpy(row.data(), a, row.size());
        std::memcpy(a, b, row.size());
        std::memcpy(b, row.data(), row.size());
    }
    // The ARB programs write only result.color.rgb, so the alpha read back is not meaningful and
    // is set to opaque.
    for (size_t i = 3; i < rgba.size(); i += 4) rgba[i] = 255;
    width = w;
    height = h;
    return KS_OK;
}

void VOutDisplayObject::clear() {
    kit::NamedLockGuard guard(kRenderTextureLock);
    KESTAL_GL_CHECK_ENTRY("VOutDisplayObject::clear");
    deleteTextures();
}

// Like updateTextures, drawTextures and deleteTextures, takes no lock itself; the locked methods
// call these steps while holding it.
void VOutDisplayObject::initTextures(int32_t w, int32_t h) { makeTextures(w, h, true); }

void VOutDisplayObject::makeTextures(int32_t w, int32_t h, bool clear) {
    // Textures of the same size and format are reused, and then the draw state is not reset and
    // nothing is cleared, whatever clear says.
    if (fitsPicture(w, h)) return;
    // Deleting comes first because it also zeroes the plane sizes and parameter rows, which the
    // next two calls fill for the new picture.
    deleteTextures();
    setPlaneSizes(w, h);
    loadParameterRows(h);
    // The program outlives the textures: one per context, made with the first textures.
    loadProgram();
    resetDrawState(clear);
    KESTAL_GL_CHECK("VOutDisplayObject::initTextures: draw state");
    makePlaneTextures();
    KESTAL_GL_CHECK("VOutDisplayObject::initTextures: plane textures");
}

void VOutDisplayObject::updateTextures(const PlayYUVImage *p) {
    if (m_texture[0] == 0 || !p) return;
    glEnable(m_texTarget);
    uploadPlanes(*p);
    glDisable(m_texTarget);
    KESTAL_GL_CHECK("VOutDisplayObject::updateTextures");
}

void VOutDisplayObject::drawTextures(kit::Rect r) {
    if (m_texture[0] == 0) return;
    glEnable(m_texTarget);
    bindPlanesForDrawing();
    drawPlaneQuad(r);
    // On the active unit, unit 2; unit 0 keeps the target enabled.
    unbindPlaneProgram();
    glDisable(m_texTarget);
    KESTAL_GL_CHECK("VOutDisplayObject::drawTextures");
}

void VOutDisplayObject::deleteTextures() {
    // Without textures nothing is deleted and no GL call is made.
    const bool held = m_texture[0] != 0;
    if (held) KESTAL_GL_CHECK_ENTRY("VOutDisplayObject::deleteTextures");
    deletePlaneTextures();
    // Zeroed sizes make the next fitsPicture fail for a real picture, so makeTextures builds new
    // textures even for the same size.
    forgetPlanes();
    if (held) KESTAL_GL_CHECK("VOutDisplayObject::deleteTextures");
}

} // namespace kestal
