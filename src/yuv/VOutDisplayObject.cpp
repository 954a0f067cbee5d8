#include "VOutDisplayObject.h"

#include "LibraryLocks.h"
#include "PlaneTextures.h"
#include "YUVProgram.h"
#include "GLCheck.h"
#include "frames/PlayImageBuffer.h"

namespace kestal {

VOutDisplayObject::VOutDisplayObject() { setPlaneFormats(); }

VOutDisplayObject::~VOutDisplayObject() { deleteTextures(); }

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

void VOutDisplayObject::takePicture(PlayImageBuffer &buffer, bool clear) {
    const PlayYUVImage *p = buffer.imageInfo();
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
    glDisable(GL_FRAGMENT_PROGRAM_ARB);
    glDisable(m_texTarget);
    KESTAL_GL_CHECK("VOutDisplayObject::drawTextures");
}

void VOutDisplayObject::deleteTextures() {
    // Without GL objects nothing is deleted and no GL call is made, so a renderer that never
    // drew may go without a context.
    const bool held = m_texture[0] != 0 || m_program != 0;
    if (held) KESTAL_GL_CHECK_ENTRY("VOutDisplayObject::deleteTextures");
    deletePlaneTextures();
    deleteProgram();
    forgetPlanes();
    if (held) KESTAL_GL_CHECK("VOutDisplayObject::deleteTextures");
}

} // namespace kestal
