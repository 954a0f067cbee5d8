#include "VOutDisplayObject.h"

#include "LibraryLocks.h"
#include "PlaneTextures.h"
#include "YUVProgram.h"
#include "frames/PlayImageBuffer.h"

#include <cstring>

namespace kestal {

VOutDisplayObject::VOutDisplayObject()
    : m_texture{0, 0, 0}, m_texTarget(GL_TEXTURE_2D), m_texFormat(GL_LUMINANCE),
      m_texInternal(GL_LUMINANCE), m_texType(GL_UNSIGNED_BYTE), m_texWidth{0, 0, 0},
      m_texHeight{0, 0, 0}, m_program(0), m_localCount(0), m_localValue{},
      m_texture_visible_region(0, 0, 1, 1) {}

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
    if (m_texWidth[0] == w && m_texHeight[0] == h) return;
    deleteTextures();

    const int32_t cw = static_cast<int32_t>((static_cast<int64_t>(w) + 1) / 2);
    const int32_t ch = static_cast<int32_t>((static_cast<int64_t>(h) + 1) / 2);
    m_texWidth[0] = w;
    m_texHeight[0] = h;
    m_texWidth[1] = m_texWidth[2] = cw;
    m_texHeight[1] = m_texHeight[2] = ch;

    parameterRows(matrixForHeight(h), m_localValue);
    m_localCount = 4;

    m_program = loadYUVProgram();

    resetDrawState();

    makePlaneTextures(m_texTarget, m_texInternal, m_texFormat, m_texType, m_texWidth, m_texHeight, m_texture);
}

void VOutDisplayObject::updateTextures(const PlayYUVImage *p) {
    if (m_texture[0] == 0 || !p) return;
    glEnable(m_texTarget);
    uploadPlanes(m_texTarget, m_texFormat, m_texType, m_texWidth, m_texHeight, m_texture, *p);
    glDisable(m_texTarget);
}

void VOutDisplayObject::drawTextures(kit::Rect r) {
    if (m_texture[0] == 0) return;
    const float left = static_cast<float>(2.0 * r.x() - 1.0);
    const float right = static_cast<float>(2.0 * (r.x() + r.width()) - 1.0);
    const float bottom = static_cast<float>(2.0 * r.y() - 1.0);
    const float top = static_cast<float>(2.0 * (r.y() + r.height()) - 1.0);

    glEnable(m_texTarget);
    bindPlanesForDrawing(m_texTarget, m_texture, m_localCount, m_localValue);

    const kit::Rect &v = m_texture_visible_region;
    const float s0 = static_cast<float>(v.x()), s1 = static_cast<float>(v.x() + v.width());
    const float t0 = static_cast<float>(v.y()), t1 = static_cast<float>(v.y() + v.height());
    auto texCoord = [](float s, float t) {
        glMultiTexCoord2fARB(GL_TEXTURE0_ARB, s, t);
        glMultiTexCoord2fARB(GL_TEXTURE1_ARB, s, t);
        glMultiTexCoord2fARB(GL_TEXTURE2_ARB, s, t);
    };
    glBegin(GL_POLYGON);
    texCoord(s0, t0);
    glVertex2f(left, top);
    texCoord(s1, t0);
    glVertex2f(right, top);
    texCoord(s1, t1);
    glVertex2f(right, bottom);
    texCoord(s0, t1);
    glVertex2f(left, bottom);
    glEnd();

    glDisable(GL_FRAGMENT_PROGRAM_ARB);
    glDisable(m_texTarget);
}

void VOutDisplayObject::deleteTextures() {
    if (m_texture[0] != 0) {
        glFinish();
        glFlush();
        glDeleteTextures(3, m_texture);
    }
    if (m_program != 0) {
        glDeleteProgramsARB(1, &m_program);
        m_program = 0;
    }
    std::memset(m_texture, 0, sizeof m_texture);
    std::memset(m_texWidth, 0, sizeof m_texWidth);
    std::memset(m_texHeight, 0, sizeof m_texHeight);
    std::memset(m_localValue, 0, sizeof m_localValue);
    m_localCount = 0;
}

} // namespace kestal
