#include "DisplayLayer.h"

#include "LibraryLocks.h"
#include "frames/PlayImageBuffer.h"
#include "kit/Log.h"
#include "kit/RunLoop.h"
#include "yuv/PlaneTextures.h"
#include "yuv/YUVProgram.h"

#include <cstring>

namespace kestal {

DisplayLayer::DisplayLayer()
    : m_texture{0, 0, 0}, m_texTarget(0), m_texFormat(0), m_texInternal(0), m_texType(0),
      m_texWidth{0, 0, 0}, m_texHeight{0, 0, 0}, m_program(0), m_localCount(0), m_localValue{} {
    setDelegate(this);
    setAutoresizingMask(kit::LayerNotSizable);
    setDoubleSided(false);
}

DisplayLayer::~DisplayLayer() {
    // While this is still a DisplayLayer, so that the textures go in their own context.
    releaseContext();
    setDelegate(nullptr);
}

kit::Ref<kit::Object> DisplayLayer::actionForLayer(kit::Layer *, const char *) {
    return kit::Ref<kit::Object>(kit::Null::null());
}

kit::Ref<kit::OpenGLContext> DisplayLayer::copyCGLContextForPixelFormat(kit::PixelFormat *format) {
    kit::Ref<kit::OpenGLContext> context = kit::OpenGLLayer::copyCGLContextForPixelFormat(format);
    kit::log("ctx:%d", context ? 1 : 0);
    kit::log("pfrc:%d", format ? static_cast<int>(format->retainCount()) : 0);
    if (context) {
        context->lock();
        context->setParameter(kit::CPSwapInterval, 1); // presentation tied to the display refresh
        context->unlock();
    }
    return context;
}

void DisplayLayer::releaseCGLContext(kit::OpenGLContext *context) {
    deleteGLObjects(context);
    kit::OpenGLLayer::releaseCGLContext(context);
}

void DisplayLayer::deleteGLObjects(kit::OpenGLContext *context) {
    kit::ContextLock lk(context);
    if (!lk.ok()) return;
    deleteTextures();
    if (m_program != 0) {
        glDeleteProgramsARB(1, &m_program);
        m_program = 0;
    }
    // The next context starts from nothing: the next draw makes everything again.
    std::memset(m_texWidth, 0, sizeof m_texWidth);
    std::memset(m_texHeight, 0, sizeof m_texHeight);
    m_localCount = 0;
}

void DisplayLayer::drawYUVImage(const PlayYUVImage *picture) {
    // The buffer is made before the lock is taken; only installing it happens under it.
    kit::Ref<PlayImageBuffer> fresh;
    if (!bufferMade_.load(std::memory_order_acquire)) fresh = kit::make<PlayImageBuffer>();
    {
        kit::NamedLockGuard guard(kYUVImageLock);
        if (!_buffer) {
            _buffer = fresh ? fresh : kit::make<PlayImageBuffer>();
            bufferMade_.store(true, std::memory_order_release);
        }
        _buffer->updateImage(picture);
    }
    if (kit::RunLoop *main = kit::RunLoop::main())
        main->perform([self = kit::Ref<DisplayLayer>(this)] { self->setNeedsDisplay(); });
    else
        setNeedsDisplay();
}

void DisplayLayer::update() {
    if (kit::RunLoop *main = kit::RunLoop::main())
        main->performAndWait([this] { setNeedsDisplay(); });
    else
        setNeedsDisplay();
}

void DisplayLayer::reshape(kit::Rect rect) {
    kit::Transaction::begin();
    kit::Transaction::setDisableActions(true);
    setBounds(kit::Rect(0, 0, rect.width(), rect.height()));
    kit::Size parent;
    if (kit::Ref<kit::Layer> super = superlayer()) parent = super->bounds().size;
    setPosition(kit::Point{parent.width / 2.0 + rect.x(), parent.height / 2.0 + rect.y()});
    kit::Transaction::commit();
}

PlayImageBuffer *DisplayLayer::displayBuffer() const {
    kit::NamedLockGuard guard(kYUVImageLock);
    return _buffer.get();
}

void DisplayLayer::initTextures(int32_t w, int32_t h) {
    if (w == m_texWidth[0] && h == m_texHeight[0]) return;
    deleteTextures();

    m_texTarget = GL_TEXTURE_2D;
    m_texFormat = GL_LUMINANCE;
    m_texInternal = GL_LUMINANCE;
    m_texType = GL_UNSIGNED_BYTE;

    const auto half = [](int32_t v) { return static_cast<int32_t>((static_cast<int64_t>(v) + 1) / 2); };
    m_texWidth[0] = w;
    m_texHeight[0] = h;
    m_texWidth[1] = m_texWidth[2] = half(w);
    m_texHeight[1] = m_texHeight[2] = half(h);

    parameterRows(matrixForHeight(h), m_localValue);
    m_localCount = 4;

    // One program per size, as the textures: the one of the previous size goes first.
    if (m_program != 0) glDeleteProgramsARB(1, &m_program);
    m_program = loadYUVProgram();

    resetDrawState();

    // A picture larger than the textures can be stays undrawn.
    GLint maxSize = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &maxSize);
    if (w < 1 || h < 1 || w > maxSize || h > maxSize) return;

    std::memset(m_texture, 0, sizeof m_texture);
    makePlaneTextures(m_texTarget, m_texInternal, m_texFormat, m_texType, m_texWidth, m_texHeight, m_texture);
}

void DisplayLayer::deleteTextures() {
    if (m_texture[0] != 0) {
        glFinish();
        glFlush();
        glDeleteTextures(3, m_texture);
    }
    std::memset(m_texture, 0, sizeof m_texture);
}

void DisplayLayer::drawInCGLContext(kit::OpenGLContext *context, kit::PixelFormat *, double, const kit::TimeStamp *) {
    kit::ContextLock lk(context);
    if (!lk.ok()) return;

    {
        kit::NamedLockGuard guard(kYUVImageLock);
        const PlayYUVImage *p = _buffer && _buffer->isValid() ? _buffer->imageInfo() : nullptr;
        if (p) initTextures(p->width, p->height);
        const bool picture = p && m_texture[0] != 0;
        // Transparent until a picture is drawn, so that what lies behind the layer shows; a
        // picture covers it. The YUV program leaves the alpha it writes undefined, so the
        // alpha comes from the clear and the quad writes colour only.
        glClearColor(0, 0, 0, picture ? 1.0f : 0.0f);
        glClear(GL_COLOR_BUFFER_BIT);
        if (picture) {
            glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_FALSE);
            glEnable(m_texTarget);

            uploadPlanes(m_texTarget, m_texFormat, m_texType, m_texWidth, m_texHeight, m_texture, *p);

            bindPlanesForDrawing(m_texTarget, m_texture, m_localCount, m_localValue);

            const kit::Rect visible = visibleTextureRegion(*_buffer);
            const float s0 = static_cast<float>(visible.x());
            const float s1 = static_cast<float>(visible.x() + visible.width());
            const float s[4] = {s0, s1, s1, s0};
            const float t[4] = {0, 0, 1, 1};
            const float x[4] = {-1, 1, 1, -1};
            const float y[4] = {1, 1, -1, -1}; // the planes' first row at the top
            glBegin(GL_POLYGON);
            for (int v = 0; v < 4; ++v) {
                glMultiTexCoord2fARB(GL_TEXTURE0_ARB, s[v], t[v]);
                glMultiTexCoord2fARB(GL_TEXTURE1_ARB, s[v], t[v]);
                glMultiTexCoord2fARB(GL_TEXTURE2_ARB, s[v], t[v]);
                glVertex2f(x[v], y[v]);
            }
            glEnd();
            glDisable(GL_FRAGMENT_PROGRAM_ARB);
            glActiveTextureARB(GL_TEXTURE0_ARB);
            glDisable(m_texTarget);
            glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
        }
    }
    glFlush();
}

} // namespace kestal
