#include "PlaneTextures.h"

#include "YUVProgram.h"
#include "frames/PlayImageBuffer.h"

#include <cstring>

namespace kestal {

void setTextureParameters(GLenum target) {
    glTexParameterf(target, GL_TEXTURE_PRIORITY, 1.0f);
    glTexEnvf(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
    glTexParameteri(target, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(target, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(target, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(target, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
}

void resetDrawState(bool clear) {
    glDisable(GL_BLEND);
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_CULL_FACE);
    glDepthMask(GL_FALSE);
    glClearColor(0, 0, 0, 1);
    if (clear) glClear(GL_COLOR_BUFFER_BIT);
}

kit::Rect visibleTextureRegion(const PlayImageBuffer &buffer) {
    kit::Rect region(0, 0, 1, 1);
    const PlayYUVImage *p = buffer.imageInfo();
    const double minX = buffer.minXMargin(), maxX = buffer.maxXMargin();
    if (p && p->width > 0 && (minX != 0 || maxX != 0) && minX + maxX < p->width) {
        region.origin.x = minX / p->width;
        region.size.width = 1.0 - (minX + maxX) / p->width;
    }
    return region;
}

PlaneTextureSet::PlaneTextureSet()
    : m_texture{0, 0, 0}, m_texTarget(0), m_texFormat(0), m_texInternal(0), m_texType(0), m_texWidth{0, 0, 0},
      m_texHeight{0, 0, 0}, m_program(0), m_localCount(0), m_localValue{}, m_texture_visible_region(0, 0, 1, 1) {}

void PlaneTextureSet::setPlaneFormats() {
    m_texTarget = GL_TEXTURE_2D;
    m_texFormat = GL_LUMINANCE;
    m_texInternal = GL_LUMINANCE;
    m_texType = GL_UNSIGNED_BYTE;
}

void PlaneTextureSet::setPlaneSizes(int32_t w, int32_t h) {
    const auto half = [](int32_t v) { return static_cast<int32_t>((static_cast<int64_t>(v) + 1) / 2); };
    m_texWidth[0] = w;
    m_texHeight[0] = h;
    m_texWidth[1] = m_texWidth[2] = half(w);
    m_texHeight[1] = m_texHeight[2] = half(h);
}

GLint PlaneTextureSet::textureLimit() {
    GLint limit = m_maxTextureSize.load(std::memory_order_acquire);
    if (limit == 0) {
        glGetIntegerv(GL_MAX_TEXTURE_SIZE, &limit);
        m_maxTextureSize.store(limit, std::memory_order_release);
    }
    return limit;
}

void PlaneTextureSet::loadParameterRows(int32_t height) {
    m_localCount = 0;
    const rules::ColourMatrix &m = rules::colourMatrixFor(m_colour, height);
    parameterRows(m.m, m_localValue);
    m_rowsMatrix = &m;
    m_localCount = 4;
    m_rowsDescription = m_colour;
    m_useStage = rules::needsColourStage(m_colour);
    if (m_useStage) {
        m_stageTransfer = m_colour.transfer;
        m_stageUniforms =
            colourStageUniforms(rules::colourStageFor(m_colour.primaries, m_colour.transfer, m_colour.metadata));
        m_stageTablesLoaded = false;
    }
}

namespace {
bool sameStage(const rules::ColourDescription &a, const rules::ColourDescription &b) {
    return a.primaries == b.primaries && a.transfer == b.transfer && a.metadata == b.metadata;
}
} // namespace

void PlaneTextureSet::useColourDescription(rules::ColourDescription description) {
    m_colour = description;
    if (m_localCount == 4 && (&rules::colourMatrixFor(m_colour, m_texHeight[0]) != m_rowsMatrix ||
                              !sameStage(m_colour, m_rowsDescription)))
        loadParameterRows(m_texHeight[0]);
}

void PlaneTextureSet::loadProgram() {
    if (m_program != 0) {
        glBindProgramARB(GL_FRAGMENT_PROGRAM_ARB, m_program);
        return;
    }
    m_program = loadYUVProgram();
}

void PlaneTextureSet::makePlaneTextures() {
    glGenTextures(3, m_texture);
    for (int i = 0; i < 3; ++i) {
        glActiveTextureARB(GL_TEXTURE0_ARB + i);
        glBindTexture(m_texTarget, m_texture[i]);
        setTextureParameters(m_texTarget);
        glTexImage2D(m_texTarget, 0, m_texInternal, m_texWidth[i], m_texHeight[i], 0, m_texFormat, m_texType,
                     nullptr);
    }
    glActiveTextureARB(GL_TEXTURE0_ARB);
}

void PlaneTextureSet::uploadPlanes(const PlayYUVImage &p) {
    const uint8_t *planes[3] = {p.y, p.u, p.v};
    const int32_t pitches[3] = {p.y_pitch, p.u_pitch, p.v_pitch};
    GLint alignment = 4, rowLength = 0;
    glGetIntegerv(GL_UNPACK_ALIGNMENT, &alignment);
    glGetIntegerv(GL_UNPACK_ROW_LENGTH, &rowLength);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    for (int i = 0; i < 3; ++i) {
        glActiveTextureARB(GL_TEXTURE0_ARB + i);
        glBindTexture(m_texTarget, m_texture[i]);
        glPixelStorei(GL_UNPACK_ROW_LENGTH, pitches[i] > m_texWidth[i] ? pitches[i] : m_texWidth[i]);
        if (planes[i])
            glTexSubImage2D(m_texTarget, 0, 0, 0, m_texWidth[i], m_texHeight[i], m_texFormat, m_texType, planes[i]);
    }
    glActiveTextureARB(GL_TEXTURE0_ARB);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, rowLength);
    glPixelStorei(GL_UNPACK_ALIGNMENT, alignment);
}

void PlaneTextureSet::bindPlanesForDrawing() {
    m_stageBound = false;
    if (m_useStage && m_localCount == 4) {
        const int t = static_cast<int>(m_stageTransfer);
        if (m_stagePrograms[t] == 0 && !m_stageRefused[t]) {
            m_stagePrograms[t] = makeColourStageProgram(m_stageTransfer);
            m_stageRefused[t] = m_stagePrograms[t] == 0;
        }
        if (m_stagePrograms[t] != 0) {
            if (m_stageTables[0] == 0) glGenTextures(3, m_stageTables);
            glActiveTextureARB(GL_TEXTURE0_ARB + kLightTableUnit);
            if (!m_stageTablesLoaded) {
                loadColourStageTables(m_stageTables, m_stageUniforms);
                m_stageTablesLoaded = true;
            }
            glBindTexture(GL_TEXTURE_1D, m_stageTables[0]);
            glActiveTextureARB(GL_TEXTURE0_ARB + kGainTableUnit);
            glBindTexture(GL_TEXTURE_1D, m_stageTables[1]);
            glActiveTextureARB(GL_TEXTURE0_ARB + kEncodeTableUnit);
            glBindTexture(GL_TEXTURE_1D, m_stageTables[2]);
            glUseProgram(m_stagePrograms[t]);
            loadColourStageUniforms(m_stagePrograms[t], m_stageUniforms, m_localValue);
            m_stageBound = true;
        }
    }
    if (!m_stageBound) {
        glEnable(GL_FRAGMENT_PROGRAM_ARB);
        for (int i = 0; i < m_localCount; ++i)
            glProgramLocalParameter4fvARB(GL_FRAGMENT_PROGRAM_ARB, static_cast<GLuint>(i), m_localValue[i]);
    }
    for (int i = 0; i < 3; ++i) {
        glActiveTextureARB(GL_TEXTURE0_ARB + i);
        glBindTexture(m_texTarget, m_texture[i]);
    }
}

void PlaneTextureSet::drawPlaneQuad(kit::Rect r) {
    const float left = static_cast<float>(2.0 * r.x() - 1.0);
    const float right = static_cast<float>(2.0 * (r.x() + r.width()) - 1.0);
    const float bottom = static_cast<float>(2.0 * r.y() - 1.0);
    const float top = static_cast<float>(2.0 * (r.y() + r.height()) - 1.0);

    // A point at luma texel position (X, Y) lies at (X / 2, Y / 2) in chroma texels: chroma
    // sample i covers luma columns 2i and 2i + 1. In each texture's own coordinates (0..1
    // across it) that is the luma coordinate times W0 / (2 Wi) across and H0 / (2 Hi) down,
    // 1 wherever a chroma texture is exactly half the luma texture.
    double scaleS[3] = {1, 1, 1}, scaleT[3] = {1, 1, 1};
    for (int i = 1; i < 3; ++i) {
        if (m_texWidth[i] > 0) scaleS[i] = double(m_texWidth[0]) / (2.0 * m_texWidth[i]);
        if (m_texHeight[i] > 0) scaleT[i] = double(m_texHeight[0]) / (2.0 * m_texHeight[i]);
    }
    const kit::Rect &v = m_texture_visible_region;
    const double s0 = v.x(), s1 = v.x() + v.width();
    const double t0 = v.y(), t1 = v.y() + v.height();
    auto texCoord = [&](double s, double t) {
        for (int i = 0; i < 3; ++i)
            glMultiTexCoord2fARB(GL_TEXTURE0_ARB + GLenum(i), static_cast<float>(s * scaleS[i]),
                                 static_cast<float>(t * scaleT[i]));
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
}

void PlaneTextureSet::deletePlaneTextures() {
    if (m_texture[0] != 0) {
        glFinish();
        glFlush();
        glDeleteTextures(3, m_texture);
    }
    std::memset(m_texture, 0, sizeof m_texture);
}

void PlaneTextureSet::unbindPlaneProgram() {
    glDisable(GL_FRAGMENT_PROGRAM_ARB);
    if (m_stageBound) glUseProgram(0);
}

void PlaneTextureSet::deleteProgram() {
    if (m_program != 0) {
        glDeleteProgramsARB(1, &m_program);
        m_program = 0;
    }
    if (m_stageTables[0] != 0) glDeleteTextures(3, m_stageTables);
    m_stageTables[0] = m_stageTables[1] = m_stageTables[2] = 0;
    m_stageTablesLoaded = false;
    for (int t = 0; t < 3; ++t) {
        if (m_stagePrograms[t] != 0) glDeleteProgram(m_stagePrograms[t]);
        m_stagePrograms[t] = 0;
        m_stageRefused[t] = false;
    }
    m_stageBound = false;
}

void PlaneTextureSet::forgetPlanes() {
    std::memset(m_texture, 0, sizeof m_texture);
    std::memset(m_texWidth, 0, sizeof m_texWidth);
    std::memset(m_texHeight, 0, sizeof m_texHeight);
    std::memset(m_localValue, 0, sizeof m_localValue);
    m_localCount = 0;
    m_rowsMatrix = nullptr;
    m_useStage = false;
}

} // namespace kestal
