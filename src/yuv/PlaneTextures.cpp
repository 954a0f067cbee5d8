// SPDX-License-Identifier: MIT
#include "PlaneTextures.h"

#include "YUVProgram.h"
#include "frames/PlayImageBuffer.h"

#include <cstddef>
#include <cstring>
#include <utility>

namespace kestal {

// Acts on the texture bound to the active unit. Only level 0 is allocated here, so the minifying
// filter must be one without mipmaps; GL's default would leave the texture incomplete.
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
    const double width = buffer.textureWidth();
    const double minX = buffer.minXMargin(), maxX = buffer.maxXMargin();
    if (width > 0 && (minX != 0 || maxX != 0) && minX + maxX < width) {
        region.origin.x = minX / width;
        region.size.width = 1.0 - (minX + maxX) / width;
    }
    return region;
}

PlaneTextureSet::PlaneTextureSet()
    : m_texture{0, 0, 0}, m_texTarget(0), m_texFormat(0), m_texInternal(0), m_texType(0), m_planeFormat{},
      m_planeInternal{}, m_planeType{}, m_texelBytes{}, m_texWidth{0, 0, 0}, m_texHeight{0, 0, 0}, m_program(0),
      m_localCount(0), m_localValue{}, m_texture_visible_region(0, 0, 1, 1),
      m_format(pixelFormatInfo(KS_PIXEL_FORMAT_I420)) {}

void PlaneTextureSet::setPlaneFormats() { setPlaneFormats(*pixelFormatInfo(KS_PIXEL_FORMAT_I420), 8); }

void PlaneTextureSet::setPlaneFormats(const PixelFormatInfo &f, int bits) {
    const bool deep = f.sampleBytes == 2;
    m_texTarget = GL_TEXTURE_2D;
    for (int i = 0; i < 3; ++i) {
        const bool pairs = i > 0 && f.semiPlanar();
        if (!deep && !pairs) {
            m_planeFormat[i] = GL_LUMINANCE;
            m_planeInternal[i] = GL_LUMINANCE;
        } else if (pairs) {
            m_planeFormat[i] = GL_RG;
            m_planeInternal[i] = deep ? GL_RG16 : GL_RG8;
        } else {
            // Luminance, as the 8-bit planes: the program reads each plane's sample from the
            // component it writes (src.y from unit 1), which a red-only texture leaves 0.
            m_planeFormat[i] = GL_LUMINANCE;
            m_planeInternal[i] = GL_LUMINANCE16;
        }
        m_planeType[i] = deep ? GL_UNSIGNED_SHORT : GL_UNSIGNED_BYTE;
        m_texelBytes[i] = f.sampleBytes * (pairs ? 2 : 1);
    }
    m_texFormat = m_planeFormat[0];
    m_texInternal = m_planeInternal[0];
    m_texType = m_planeType[0];
    const bool rowsChange = bits != m_bits || m_format->layout != f.layout || m_format->sampleBytes != f.sampleBytes;
    m_format = &f;
    m_bits = bits;
    if (rowsChange && m_localCount == 4) loadParameterRows(m_texHeight[0]);
}

void PlaneTextureSet::setPlaneSizes(int32_t w, int32_t h) {
    m_texWidth[0] = w;
    m_texHeight[0] = h;
    m_texWidth[1] = m_texWidth[2] = chromaWidth(*m_format, w);
    m_texHeight[1] = m_texHeight[2] = chromaHeight(*m_format, h);
    if (m_format->semiPlanar()) m_texWidth[2] = m_texHeight[2] = 0;
}

GLint PlaneTextureSet::textureLimit() {
    GLint limit = m_maxTextureSize.load(std::memory_order_acquire);
    // Zero means not asked yet: that call needs a current context, while later ones answer from
    // the stored value.
    if (limit == 0) {
        glGetIntegerv(GL_MAX_TEXTURE_SIZE, &limit);
        m_maxTextureSize.store(limit, std::memory_order_release);
    }
    return limit;
}

const rules::ColourMatrix &planeParameterRows(const PixelFormatInfo &format, int bits,
                                              const rules::ColourDescription &description, int32_t height,
                                              float rows[][4]) {
    const rules::ColourMatrix &m = rules::colourMatrixFor(description, height);
    float r4[4][4];
    parameterRows(m.m, r4);
    if (format.sampleBytes == 2) {
        // A texture of 16-bit words gives w / 65535 for a word w. A low-aligned n-bit sample
        // v = w stands for v / 2^(n - 8) on the 8-bit scale the matrix works on, that is
        // w / 65535 times 65535 / (255 2^(n - 8)) = 257 / 2^(n - 8); a high-aligned one has
        // w = v 2^(16 - n), whatever n: 257 / 256.
        const double scale = format.highAligned ? 257.0 / 256.0 : 257.0 / double(1 << (bits - 8));
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c) r4[r][c] = static_cast<float>(m.m[c][r] * scale);
    }
    if (format.layout == PlaneLayout::SemiPlanarVU)
        for (int c = 0; c < 4; ++c) std::swap(r4[1][c], r4[2][c]);
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) rows[r][c] = r4[r][c];
    return m;
}

void PlaneTextureSet::loadParameterRows(int32_t height) {
    m_localCount = 0;
    const rules::ColourMatrix &m = planeParameterRows(*m_format, m_bits, m_colour, height, m_localValue);
    m_rowsMatrix = &m;
    m_localCount = 4;
    m_rowsDescription = m_colour;
    m_useStage = rules::needsColourStage(m_colour);
    if (m_useStage) {
        m_stageValues = std::make_unique<ColourStageValues>(
            colourStageValues(rules::colourStageFor(m_colour.primaries, m_colour.transfer, m_colour.metadata)));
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
    if (m_localCount == 4 &&
        (&rules::colourMatrixFor(m_colour, m_texHeight[0]) != m_rowsMatrix || !sameStage(m_colour, m_rowsDescription)))
        loadParameterRows(m_texHeight[0]);
}

ProgramKey PlaneTextureSet::programKey() const {
    ProgramKey k;
    k.layout = m_format->semiPlanar() ? SampleLayout::TwoPlanes : SampleLayout::ThreePlanes;
    k.containerBits = m_format->sampleBytes * 8;
    k.siting = m_colour.chromaLocation;
    k.transfer = m_colour.transfer;
    k.colourStage = m_useStage;
    return k;
}

void PlaneTextureSet::loadProgram() {
    ProgramKey key = programKey();
    // A context whose 1D textures cannot hold the light table has no colour stage either.
    if (key.colourStage && textureLimit() < rules::kLightTableSize) key.colourStage = false;
    m_program = m_programs.bind(key);
    m_programIsGLSL = isGLSLProgram(key) && m_program != 0;
    if (isGLSLProgram(key) && m_program == 0) {
        // The colour stage's program refused (logged once, when it was): the SDR program.
        key.colourStage = false;
        m_program = m_programs.bind(key);
    }
    // A GLSL program is in use only while the quad is drawn (bindPlanesForDrawing).
    if (m_programIsGLSL) glUseProgram(0);
}

void PlaneTextureSet::makePlaneTextures() {
    const int n = m_format->planeCount();
    glGenTextures(n, m_texture);
    for (int i = 0; i < n; ++i) {
        glActiveTextureARB(GL_TEXTURE0_ARB + i);
        glBindTexture(m_texTarget, m_texture[i]);
        setTextureParameters(m_texTarget);
        glTexImage2D(m_texTarget, 0, m_planeInternal[i], m_texWidth[i], m_texHeight[i], 0, m_planeFormat[i],
                     m_planeType[i], nullptr);
    }
    glActiveTextureARB(GL_TEXTURE0_ARB);
    m_made = m_format;
}

void PlaneTextureSet::uploadPlanes(const PlanePicture &p) {
    GLint alignment = 4, rowLength = 0;
    glGetIntegerv(GL_UNPACK_ALIGNMENT, &alignment);
    glGetIntegerv(GL_UNPACK_ROW_LENGTH, &rowLength);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    for (int i = 0; i < m_format->planeCount(); ++i) {
        glActiveTextureARB(GL_TEXTURE0_ARB + i);
        glBindTexture(m_texTarget, m_texture[i]);
        const int32_t texels = p.pitches[i] / m_texelBytes[i];
        glPixelStorei(GL_UNPACK_ROW_LENGTH, texels > m_texWidth[i] ? texels : m_texWidth[i]);
        if (p.planes[i])
            glTexSubImage2D(m_texTarget, 0, 0, 0, m_texWidth[i], m_texHeight[i], m_planeFormat[i], m_planeType[i],
                            p.planes[i]);
    }
    glActiveTextureARB(GL_TEXTURE0_ARB);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, rowLength);
    glPixelStorei(GL_UNPACK_ALIGNMENT, alignment);
}

void PlaneTextureSet::uploadPlanes(const PlayYUVImage &p) {
    const uint8_t *planes[3] = {p.y, p.u, p.v};
    const int32_t pitches[3] = {p.y_pitch, p.u_pitch, p.v_pitch};
    // Unpack settings belong to the context, so they are saved here and put back for other
    // uploads.
    GLint alignment = 4, rowLength = 0;
    glGetIntegerv(GL_UNPACK_ALIGNMENT, &alignment);
    glGetIntegerv(GL_UNPACK_ROW_LENGTH, &rowLength);
    // With an alignment of 4, a row length of 45 bytes would be stepped as 48 and skew the plane.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    for (int i = 0; i < 3; ++i) {
        glActiveTextureARB(GL_TEXTURE0_ARB + i);
        glBindTexture(m_texTarget, m_texture[i]);
        // Row length counts pixels, which equal bytes in this one-byte format. A pitch of 0 means
        // tightly packed rows.
        glPixelStorei(GL_UNPACK_ROW_LENGTH, pitches[i] > m_texWidth[i] ? pitches[i] : m_texWidth[i]);
        // A null plane is skipped and its texture keeps its earlier contents.
        if (planes[i])
            glTexSubImage2D(m_texTarget, 0, 0, 0, m_texWidth[i], m_texHeight[i], m_texFormat, m_texType, planes[i]);
    }
    glActiveTextureARB(GL_TEXTURE0_ARB);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, rowLength);
    glPixelStorei(GL_UNPACK_ALIGNMENT, alignment);
}

namespace {

// Columns of a plane's texture beside the picture, each row `count` times the sample at
// `column` of the picture's row: uploaded in bands of rows from a buffer on the stack.
void uploadEdgeColumns(GLenum target, GLenum format, GLenum type, const uint8_t *plane, int32_t pitch, int32_t column,
                       GLint x, GLint count, GLint rows) {
    uint8_t band[4096];
    // At most 7 columns a side (the padding to a multiple of 8).
    if (count < 1 || rows < 1 || count > GLint(sizeof band)) return;
    const GLint bandRows = GLint(sizeof band) / count;
    glPixelStorei(GL_UNPACK_ROW_LENGTH, count);
    for (GLint y = 0; y < rows; y += bandRows) {
        const GLint n = rows - y < bandRows ? rows - y : bandRows;
        for (GLint r = 0; r < n; ++r)
            std::memset(band + size_t(r) * size_t(count), plane[ptrdiff_t(y + r) * pitch + column], size_t(count));
        glTexSubImage2D(target, 0, x, y, count, n, format, type, band);
    }
}

} // namespace

void PlaneTextureSet::uploadPlanes(const PlayYUVImage &p, int32_t left) {
    if (left < 0 || left >= m_texWidth[0] || p.width < 1 || p.width > m_texWidth[0] - left) return;
    const uint8_t *planes[3] = {p.y, p.u, p.v};
    const int32_t pitches[3] = {p.y_pitch, p.u_pitch, p.v_pitch};
    const int32_t cw = int32_t((int64_t(p.width) + 1) / 2);
    GLint alignment = 4, rowLength = 0;
    glGetIntegerv(GL_UNPACK_ALIGNMENT, &alignment);
    glGetIntegerv(GL_UNPACK_ROW_LENGTH, &rowLength);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    for (int i = 0; i < 3; ++i) {
        glActiveTextureARB(GL_TEXTURE0_ARB + i);
        glBindTexture(m_texTarget, m_texture[i]);
        // Chroma goes in at half the (even) left margin, under its own luma columns.
        const GLint x = i == 0 ? left : left / 2, w = i == 0 ? p.width : cw;
        const GLint rows = m_texHeight[i], right = m_texWidth[i] - x - w;
        if (!planes[i] || right < 0) continue;
        glPixelStorei(GL_UNPACK_ROW_LENGTH, pitches[i] > w ? pitches[i] : w);
        glTexSubImage2D(m_texTarget, 0, x, 0, w, rows, m_texFormat, m_texType, planes[i]);
        // Linear filtering reaches into the columns beside the picture where it is drawn
        // larger than it is (and chroma half a sample beyond the last luma column): they
        // repeat the edge samples, as the buffer's padded copy has them.
        uploadEdgeColumns(m_texTarget, m_texFormat, m_texType, planes[i], pitches[i], 0, 0, x, rows);
        uploadEdgeColumns(m_texTarget, m_texFormat, m_texType, planes[i], pitches[i], w - 1, x + w, right, rows);
    }
    glActiveTextureARB(GL_TEXTURE0_ARB);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, rowLength);
    glPixelStorei(GL_UNPACK_ALIGNMENT, alignment);
}

void PlaneTextureSet::bindPlanesForDrawing() {
    // The program of what is drawn now (the colour description may have changed since the
    // textures were made): bound again, compiled only the first time.
    loadProgram();
    m_stageBound = m_programIsGLSL && m_localCount == 4 && m_stageValues;
    if (m_stageBound) {
        glUseProgram(m_program);
        loadColourStageUniforms(m_program, *m_stageValues, m_localValue);
        if (m_stageTables[0] == 0) glGenTextures(3, m_stageTables);
        if (!m_stageTablesLoaded) {
            loadColourStageTables(m_stageTables, *m_stageValues);
            m_stageTablesLoaded = true;
        }
        const int units[3] = {kLightTableUnit, kGainTableUnit, kEncodeTableUnit};
        for (int i = 0; i < 3; ++i) {
            glActiveTextureARB(GL_TEXTURE0_ARB + GLenum(units[i]));
            glBindTexture(GL_TEXTURE_1D, m_stageTables[i]);
        }
    } else {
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
    // Generally sx and sy for 2: a format subsampled sx x sy. A chroma location moves the
    // point by its offset in chroma samples (rules::chromaOffset), 1 / Wi and 1 / Hi of the
    // texture's coordinates per sample.
    const int sx = m_format->sx, sy = m_format->sy;
    const rules::ChromaOffset o = rules::chromaOffset(m_colour.chromaLocation, sx, sy);
    double scaleS[3] = {1, 1, 1}, scaleT[3] = {1, 1, 1}, offsetS[3] = {0, 0, 0}, offsetT[3] = {0, 0, 0};
    for (int i = 1; i < 3; ++i) {
        if (m_texWidth[i] > 0) scaleS[i] = double(m_texWidth[0]) / (double(sx) * m_texWidth[i]);
        if (m_texHeight[i] > 0) scaleT[i] = double(m_texHeight[0]) / (double(sy) * m_texHeight[i]);
        if (m_texWidth[i] > 0) offsetS[i] = o.dx / m_texWidth[i];
        if (m_texHeight[i] > 0) offsetT[i] = o.dy / m_texHeight[i];
    }
    const kit::Rect &v = m_texture_visible_region;
    const double s0 = v.x(), s1 = v.x() + v.width();
    const double t0 = v.y(), t1 = v.y() + v.height();
    auto texCoord = [&](double s, double t) {
        for (int i = 0; i < 3; ++i)
            glMultiTexCoord2fARB(GL_TEXTURE0_ARB + GLenum(i), static_cast<float>(s * scaleS[i] + offsetS[i]),
                                 static_cast<float>(t * scaleT[i] + offsetT[i]));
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
    m_made = nullptr;
}

void PlaneTextureSet::unbindPlaneProgram() {
    glDisable(GL_FRAGMENT_PROGRAM_ARB);
    if (m_stageBound) glUseProgram(0);
}

void PlaneTextureSet::deleteProgram() {
    m_programs.deleteAll();
    m_program = 0;
    if (m_stageTables[0] != 0) glDeleteTextures(3, m_stageTables);
    m_stageTables[0] = m_stageTables[1] = m_stageTables[2] = 0;
    m_stageTablesLoaded = false;
    m_stageBound = false;
    m_programIsGLSL = false;
}

void PlaneTextureSet::forgetPlanes() {
    std::memset(m_texture, 0, sizeof m_texture);
    std::memset(m_texWidth, 0, sizeof m_texWidth);
    std::memset(m_texHeight, 0, sizeof m_texHeight);
    std::memset(m_localValue, 0, sizeof m_localValue);
    m_localCount = 0;
    m_rowsMatrix = nullptr;
    m_made = nullptr;
    m_useStage = false;
}

} // namespace kestal
