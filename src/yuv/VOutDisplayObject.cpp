#include "VOutDisplayObject.h"

#include "frames/PlayImageBuffer.h"
#include "kit/NamedLock.h"

namespace kestal {

namespace {
const char kRenderTextureLock[] = "VOutDisplayObject_RenderTexture";
}

VOutDisplayObject::VOutDisplayObject() { setPlaneFormats(); }

VOutDisplayObject::~VOutDisplayObject() { deleteTextures(); }

void VOutDisplayObject::drawYUVImage(PlayImageBuffer *buffer, kit::Rect region) {
    kit::NamedLockGuard guard(kRenderTextureLock);
    if (buffer && buffer->isValid()) {
        const PlayYUVImage *p = buffer->imageInfo();
        initTextures(p->width, p->height);
        updateTextures(p);
        m_texture_visible_region = visibleTextureRegion(*buffer);
    }
    drawTextures(region);
    glFlush();
}

void VOutDisplayObject::clear() {
    kit::NamedLockGuard guard(kRenderTextureLock);
    deleteTextures();
}

void VOutDisplayObject::initTextures(int32_t w, int32_t h) {
    if (fitsPicture(w, h)) return;
    deleteTextures();
    setPlaneSizes(w, h);
    loadParameterRows(h);
    loadProgram();
    resetDrawState();
    makePlaneTextures();
}

void VOutDisplayObject::updateTextures(const PlayYUVImage *p) {
    if (m_texture[0] == 0 || !p) return;
    glEnable(m_texTarget);
    uploadPlanes(*p);
    glDisable(m_texTarget);
}

void VOutDisplayObject::drawTextures(kit::Rect r) {
    if (m_texture[0] == 0) return;
    glEnable(m_texTarget);
    bindPlanesForDrawing();
    drawPlaneQuad(r);
    // On the active unit, unit 2; unit 0 keeps the target enabled.
    glDisable(GL_FRAGMENT_PROGRAM_ARB);
    glDisable(m_texTarget);
}

void VOutDisplayObject::deleteTextures() {
    deletePlaneTextures();
    deleteProgram();
    forgetPlanes();
}

} // namespace kestal
