// SPDX-License-Identifier: MIT
#include "DisplayLayer.h"

#include "LibraryLocks.h"
#include "frames/PictureRefusal.h"
#include "frames/PlayImageBuffer.h"
#include "kit/Log.h"
#include "kit/RunLoop.h"
#include "yuv/GLCheck.h"

namespace kestal {

namespace {

// Whether a quad over the whole viewport writes every pixel of the context's drawable: the
// viewport starts at the corner and reaches its far sides, and no scissor cuts it.
bool coversDrawable(const kit::OpenGLContext *context) {
    GLint viewport[4] = {0, 0, 0, 0};
    glGetIntegerv(GL_VIEWPORT, viewport);
    return !glIsEnabled(GL_SCISSOR_TEST) && viewport[0] <= 0 && viewport[1] <= 0 &&
           viewport[0] + viewport[2] >= context->drawableWidth() &&
           viewport[1] + viewport[3] >= context->drawableHeight();
}

} // namespace

DisplayLayer::DisplayLayer() {
    setPlaneFormats();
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
    KESTAL_GL_CHECK_ENTRY("DisplayLayer::deleteGLObjects");
    deleteTextures();
    deleteProgram();
    // The next context starts from nothing: the next draw makes everything again.
    forgetPlanes();
    forgetTextureLimit();
    KESTAL_GL_CHECK("DisplayLayer::deleteGLObjects");
}

bool DisplayLayer::refuses(const PlayYUVImage &picture) {
    const PictureRefusal r = refusalOf(picture, knownTextureLimit());
    if (!r) return false;
    refuse(picture, r);
    return true;
}

void DisplayLayer::refuse(const PlayYUVImage &picture, const PictureRefusal &r) {
    // The picture shown stays: the layer holds its own copy of it.
    refusals_.warn("DisplayLayer", picture, r);
}

bool DisplayLayer::takeIntoSpare(const std::function<bool(PlayImageBuffer &)> &take) {
    // The host may take its planes back as soon as the push returns, and the main thread
    // uploads later: the spare buffer takes a copy of its own (a picture the buffer could keep
    // by reference included), made without "YUVImage", and then changes places with the one
    // shown.
    std::lock_guard<std::mutex> intake(intakeMutex_);
    if (!takeOwnCopy(spare_, take)) return false;
    kit::NamedLockGuard guard(kYUVImageLock);
    _buffer.swap(spare_);
    return true;
}

void DisplayLayer::markForTheMainThread() {
    if (kit::RunLoop *main = kit::RunLoop::main())
        main->perform([self = kit::Ref<DisplayLayer>(this)] { self->setNeedsDisplay(); });
    else setNeedsDisplay();
}

void DisplayLayer::drawYUVImage(const PlayYUVImage *picture) {
    if (picture && refuses(*picture)) return;
    if (!picture) {
        std::lock_guard<std::mutex> intake(intakeMutex_);
        kit::NamedLockGuard guard(kYUVImageLock);
        if (_buffer) _buffer->updateImage(nullptr);
        spare_ = nullptr;
    } else if (!takeIntoSpare(
                   [&](PlayImageBuffer &b) { return b.updateImage(picture) != PlayImageBuffer::Intake::Refused; })) {
        refuse(*picture, noMemoryForCopy());
        return;
    }
    markForTheMainThread();
}

int32_t DisplayLayer::showPicture(const PlanePicture &picture) {
    const GLint limit = knownTextureLimit();
    if (limit > 0 && (picture.width > limit || picture.height > limit)) {
        refusals_.warn("DisplayLayer", picture.width, picture.height, beyondTextureLimit(limit));
        return KS_ERROR_TOO_LARGE;
    }
    if (!takeIntoSpare(
            [&](PlayImageBuffer &b) { return b.updatePicture(picture) != PlayImageBuffer::Intake::Refused; })) {
        refusals_.warn("DisplayLayer", picture.width, picture.height, noMemoryForCopy());
        return KS_ERROR_NO_MEMORY;
    }
    markForTheMainThread();
    return KS_OK;
}

void DisplayLayer::warnRefused(int32_t width, int32_t height, const char *reason, int32_t code) {
    // The picture shown stays: every picture the layer takes is its own copy already.
    refusals_.warn("DisplayLayer", width, height, PictureRefusal{reason, 0, code});
}

void DisplayLayer::update() {
    if (kit::RunLoop *main = kit::RunLoop::main()) main->performAndWait([this] { setNeedsDisplay(); });
    else setNeedsDisplay();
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
    if (fitsPicture(w, h)) return;
    // A size no texture can have changes nothing.
    const GLint limit = textureLimit();
    if (w < 1 || h < 1 || w > limit || h > limit) return;
    deleteTextures();
    setPlaneSizes(w, h);
    loadParameterRows(h);
    // One program for the context, made with the first textures and kept across sizes.
    loadProgram();
    resetDrawState(true);
    KESTAL_GL_CHECK("DisplayLayer::initTextures: draw state");
    makePlaneTextures();
    KESTAL_GL_CHECK("DisplayLayer::initTextures: plane textures");
}

void DisplayLayer::setColorDescription(rules::ColourDescription description) {
    std::lock_guard<std::mutex> g(colourMutex_);
    colour_ = description;
}

rules::ColourDescription DisplayLayer::colorDescription() const {
    std::lock_guard<std::mutex> g(colourMutex_);
    return colour_;
}

void DisplayLayer::deleteTextures() { deletePlaneTextures(); }

void DisplayLayer::drawInCGLContext(kit::OpenGLContext *context, kit::PixelFormat *, double, const kit::TimeStamp *) {
    kit::ContextLock lk(context);
    if (!lk.ok()) return;
    KESTAL_GL_CHECK_ENTRY("DisplayLayer::drawInCGLContext");

    {
        kit::NamedLockGuard guard(kYUVImageLock);
        const PlayYUVImage *p = _buffer && _buffer->isValid() ? _buffer->imageInfo() : nullptr;
        const PlanePicture *g = _buffer && _buffer->isValid() ? _buffer->picture() : nullptr;
        // Taken before this context's limit was known: refused now, and nothing is drawn.
        const GLint limit = textureLimit();
        const int32_t w = p ? p->width : g ? g->width : 0, h = p ? p->height : g ? g->height : 0;
        if ((p || g) && (w > limit || h > limit)) {
            refusals_.warn("DisplayLayer", w, h, beyondTextureLimit(limit));
            _buffer->invalidate();
            p = nullptr;
            g = nullptr;
        }
        useColourDescription(colorDescription());
        if (g) setPlaneFormats(*g->format, g->bits);
        else if (p) setPlaneFormats();
        if (p || g) initTextures(w, h);
        const bool picture = (p || g) && m_texture[0] != 0;
        // Transparent until a picture is drawn, so that what lies behind the layer shows. A
        // picture covers every pixel of the drawable (the quad spans the viewport, which kit
        // sets to the drawable's size for each pass), so nothing is cleared under it. The YUV
        // program leaves the alpha it writes undefined: the quad writes whole pixels, and the
        // layer tells its readers to take the alpha as opaque. Whole pixels let llvmpipe write
        // without reading the buffer first, as a masked write would.
        const bool covered = picture && coversDrawable(context);
        if (!covered) {
            glClearColor(0, 0, 0, picture ? 1.0f : 0.0f);
            glClear(GL_COLOR_BUFFER_BIT);
            KESTAL_GL_CHECK("DisplayLayer::drawInCGLContext: clear");
        }
        setDrawingOpaqueColourOnly(covered);
        if (picture) {
            // A quad that leaves part of the drawable as cleared keeps the clear's alpha.
            if (!covered) glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_FALSE);
            glEnable(m_texTarget);
            if (g) uploadPlanes(*g);
            else uploadPlanes(*p);
            KESTAL_GL_CHECK("DisplayLayer::drawInCGLContext: upload");
            bindPlanesForDrawing();
            // Over the whole layer, the planes' first row at the top.
            m_texture_visible_region = g ? kit::Rect(0, 0, 1, 1) : visibleTextureRegion(*_buffer);
            drawPlaneQuad(kit::Rect(0, 0, 1, 1));
            unbindPlaneProgram();
            glActiveTextureARB(GL_TEXTURE0_ARB);
            glDisable(m_texTarget);
            glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
            KESTAL_GL_CHECK("DisplayLayer::drawInCGLContext: quad");
        }
    }
    glFlush();
    KESTAL_GL_CHECK("DisplayLayer::drawInCGLContext: glFlush");
}

} // namespace kestal
