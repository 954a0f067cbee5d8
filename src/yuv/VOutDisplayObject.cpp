#include "VOutDisplayObject.h"

#include "LibraryLocks.h"
#include "PlaneTextures.h"
#include "YUVProgram.h"
#include "GLCheck.h"
#include "frames/PlayImageBuffer.h"

namespace kestal {

VOutDisplayObject::VOutDisplayObject() { setPlaneFormats(); }

VOutDisplayObject::~VOutDisplayObject() {
    // Without GL objects nothing is deleted and no GL call is made, so a renderer that never
    // drew may go without a context.
    const bool held = m_texture[0] != 0 || m_program != 0;
    if (held) KESTAL_GL_CHECK_ENTRY("VOutDisplayObject::~VOutDisplayObject");
    deleteTextures();
    deleteProgram();
    if (held) KESTAL_GL_CHECK("VOutDisplayObject::~VOutDisplayObject");
}

void VOutDisplayObject::drawYUVImage(PlayImageBuffer *buffer, kit::Rect region) {
    kit::NamedLockGuard guard(kRenderTextureLock);
    KESTAL_GL_CHECK_ENTRY("VOutDisplayObject::drawYUVImage");
    if (buffer && buffer->isValid()) takePicture(*buffer, true);
    drawTextures(region);
    glFlush();
    KESTAL_GL_CHECK("VOutDisplayObject::drawYUVImage: glFlush");
}

void VOutDisplayObject::updateYUVImage(PlayImageBuffer *buffer) {
    kit::NamedLockGuard guard(kRenderTextureLock);
    KESTAL_GL_CHECK_ENTRY("VOutDisplayObject::updateYUVImage");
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
    const PlayYUVImage *p = buffer.imageInfo();
    // No texture can hold it: the textures keep what they hold.
    const GLint limit = textureLimit();
    if (p->width > limit || p->height > limit) return;
    makeTextures(p->width, p->height, clear);
    updateTextures(p);
    m_texture_visible_region = visibleTextureRegion(buffer);
}

void VOutDisplayObject::clear() {
    kit::NamedLockGuard guard(kRenderTextureLock);
    KESTAL_GL_CHECK_ENTRY("VOutDisplayObject::clear");
    deleteTextures();
}

void VOutDisplayObject::initTextures(int32_t w, int32_t h) { makeTextures(w, h, true); }

void VOutDisplayObject::makeTextures(int32_t w, int32_t h, bool clear) {
    if (fitsPicture(w, h)) return;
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
    forgetPlanes();
    if (held) KESTAL_GL_CHECK("VOutDisplayObject::deleteTextures");
}

} // namespace kestal
