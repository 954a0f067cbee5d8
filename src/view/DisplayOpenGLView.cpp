// SPDX-License-Identifier: MIT
#include "DisplayOpenGLView.h"

#include "GetFrameCallbackObject.h"
#include "LibraryLocks.h"
#include "frames/PictureFormat.h"
#include "frames/PictureRefusal.h"
#include "frames/PlayImageBuffer.h"
#include "kit/Bitmap.h"
#include "kit/Log.h"
#include "kit/RunLoop.h"
#include "kit/String.h"
#include "osd/VOutSubpicObject.h"
#include "rules/Placement.h"
#include "yuv/GLCheck.h"
#include "yuv/VOutDisplayObject.h"

#include <cstdio>

namespace kestal {

namespace {
// clang-format off
const uint32_t kPixelFormatAttributes[] = {
    kit::PFADoubleBuffer, kit::PFAAccelerated, kit::PFANoRecovery, kit::PFAColorSize, 24,
    kit::PFAAlphaSize, 8, kit::PFADepthSize, 24, kit::PFAWindow, 0,
};
// clang-format on

// Main-thread operations: refused elsewhere, and before KitInit, with a warning naming them.
bool onMainThread(const char *operation) {
    if (kit::isMainThread()) return true;
    char name[64];
    std::snprintf(name, sizeof name, "DisplayOpenGLView %s", operation);
    return kit::checkMainThread(name);
}

// The view's context lock for a scope: locked and current, released on every way out.
class ContextHold {
public:
    explicit ContextHold(DisplayOpenGLView &view) : view_(view), ok_(view.lockgl()) {}
    ~ContextHold() {
        if (ok_) view_.unlockgl();
    }
    bool ok() const { return ok_; }
    ContextHold(const ContextHold &) = delete;
    ContextHold &operator=(const ContextHold &) = delete;

private:
    DisplayOpenGLView &view_;
    bool ok_;
};

} // namespace

DisplayOpenGLView::DisplayOpenGLView() = default;

kit::Ref<DisplayOpenGLView> DisplayOpenGLView::create(kit::Rect frame) {
    if (!onMainThread("initWithFrame")) return nullptr;
    auto view = kit::Ref<DisplayOpenGLView>::adopt(new DisplayOpenGLView);
    if (!view->initWithFrame(frame)) return nullptr;
    return view;
}

bool DisplayOpenGLView::initWithFrame(kit::Rect frame) {
    kit::Ref<kit::PixelFormat> format = kit::PixelFormat::create(kPixelFormatAttributes);
    if (!format) return false;
    if (!OpenGLView::initWithFrame(frame, format.get())) return false;
    format = nullptr; // the platform view keeps what it needs

    {
        kit::ContextLock lk(openGLContext());
        openGLContext()->setParameter(kit::CPSwapInterval, 1);
    }
    setAutoresizingMask(kit::ViewWidthSizable | kit::ViewHeightSizable);

    _vdo = kit::make<VOutDisplayObject>();
    _buffer = kit::make<PlayImageBuffer>();
    // Every push is uploaded before it returns and the buffer invalidated then: a width that
    // is not a multiple of 8 is padded in the textures, with no copy of the host's planes.
    _buffer->setPadsAtUpload(true);
    {
        std::lock_guard<std::mutex> g(placementMutex_);
        _aspectRatio = _scaleFactor = _videoSize = rules::Size{-1, -1};
        _bFillScreen = _bFullScreen = false;
        _bCaculateBoundsFlag = true;
    }
    _osdRender = VOutTextRender::create();
    if (_osdRender) _osdRender->setDelegate(this);
    _osdNeedsDisplay = false;
    _osdDisplay = kit::make<VOutSubpicObject>();
    return _osdRender && _osdDisplay;
}

DisplayOpenGLView::~DisplayOpenGLView() {
    // The text renderer's worker may be delivering to this view right now, and a delivery
    // redraws with the renderer and the buffer: detach first, which waits for it to finish.
    if (_osdRender) _osdRender->setDelegate(nullptr);

    _callbackObject = nullptr;
    if (_vdo) {
        // The textures belong to this view's context: make it current for their deletion,
        // and give the thread back whatever context it had.
        kit::SavedCurrentContext keep;
        kit::ContextLock lk(openGLContext());
        _vdo = nullptr;
    }
    _buffer = nullptr;
    _osdRender = nullptr;
    _osdDisplay = nullptr;
    _osdImage = nullptr;
}

bool DisplayOpenGLView::lockgl() {
    kit::OpenGLContext *c = openGLContext();
    if (!c || c->lock() != 0) return false;
    c->makeCurrentContext();
    return true;
}

void DisplayOpenGLView::unlockgl() {
    if (kit::OpenGLContext *c = openGLContext()) c->unlock();
}

void DisplayOpenGLView::drawYUVImage(const PlayYUVImage *picture) {
    ContextHold gl(*this);
    if (!gl.ok()) {
        kit::setLastError(kit::kErrorGl, "DisplayOpenGLView: the view has no OpenGL context to draw in; nothing drawn");
        return;
    }
    // A picture the view cannot show changes nothing: picture, placement and size stay.
    if (picture) {
        if (const PictureRefusal r = refusalOf(*picture, _vdo->maxTextureSize())) {
            refusals_.warn("DisplayOpenGLView", *picture, r);
            return;
        }
    }
    if (_buffer->updateImage(picture) == PlayImageBuffer::Intake::Refused) {
        refusals_.warn("DisplayOpenGLView", *picture, noMemoryForCopy());
        return;
    }
    if (picture) setVideoWidth(picture->width, picture->height);
    if (needsPlacement()) caculateDisplayRect();
    render();
    // The buffer must not refer to the host's planes once this call returns; the textures
    // keep the picture for redraws.
    if (!_buffer->isDataCopyed()) _buffer->invalidate();
    openGLContext()->flushBuffer();
}

int32_t DisplayOpenGLView::showPicture(const KS_PICTURE &record) {
    PlanePicture picture;
    const PictureCheck check = readPicture(record, picture);
    if (check.code != KS_OK) {
        refusals_.warn("DisplayOpenGLView", record.width, record.height, PictureRefusal{check.reason, 0, check.code});
        return check.code;
    }
    ContextHold gl(*this);
    if (!gl.ok()) return KS_ERROR_GL;
    const int32_t limit = _vdo->maxTextureSize();
    if (limit > 0 && (picture.width > limit || picture.height > limit)) {
        refusals_.warn("DisplayOpenGLView", picture.width, picture.height, beyondTextureLimit(limit));
        return KS_ERROR_TOO_LARGE;
    }
    if (_buffer->updatePicture(picture) == PlayImageBuffer::Intake::Refused) {
        refusals_.warn("DisplayOpenGLView", picture.width, picture.height, noMemoryForCopy());
        return KS_ERROR_NO_MEMORY;
    }
    setVideoWidth(picture.width, picture.height);
    if (needsPlacement()) caculateDisplayRect();
    render();
    if (!_buffer->isDataCopyed()) _buffer->invalidate();
    openGLContext()->flushBuffer();
    return KS_OK;
}

void DisplayOpenGLView::render() {
    // Without pixels nothing can be drawn (GL refuses to clear or draw into a drawable that
    // is not there), but the picture still goes into the textures: a redraw shows it once the
    // view has pixels again.
    const bool drawable = hasPixels();
    {
        kit::NamedLockGuard g(kYUVImageLock);
        const bool valid = _buffer->isValid();
        KESTAL_GL_CHECK_ENTRY("DisplayOpenGLView::render");
        if (drawable) {
            glClearColor(0, 0, 0, 1);
            glClear(GL_COLOR_BUFFER_BIT);
            KESTAL_GL_CHECK("DisplayOpenGLView::render: clear");
            _vdo->setColorDescription(colorDescription());
            _vdo->drawYUVImage(valid ? _buffer.get() : nullptr, displayRegion());
        } else if (valid) {
            _vdo->setColorDescription(colorDescription());
            _vdo->updateYUVImage(_buffer.get());
        }
    }
    if (!drawable) return;
    {
        kit::NamedLockGuard g(kOSDMessageLock);
        if (_osdImage) _osdDisplay->drawBitmap(_osdImage.get(), _osdDisplayRegion);
    }
}

int32_t DisplayOpenGLView::capturePicture(std::vector<uint8_t> &rgba, int32_t &width, int32_t &height) {
    ContextHold gl(*this);
    if (!gl.ok()) return KS_ERROR_GL;
    kit::NamedLockGuard g(kYUVImageLock);
    // The colour description of the view as it is drawn now.
    _vdo->setColorDescription(colorDescription());
    return _vdo->renderPicture(rgba, width, height);
}

bool DisplayOpenGLView::hasPixels() {
    kit::OpenGLContext *c = openGLContext();
    return c && c->drawableWidth() > 0 && c->drawableHeight() > 0;
}

void DisplayOpenGLView::drawLastFrame() {
    ContextHold gl(*this);
    if (!gl.ok()) return;
    if (needsPlacement()) caculateDisplayRect();
    render();
    openGLContext()->flushBuffer();
}

void DisplayOpenGLView::drawRect(kit::Rect) { drawLastFrame(); }

void DisplayOpenGLView::reshape() {
    if (!onMainThread("reshape")) return;
    {
        ContextHold gl(*this);
        if (!gl.ok()) return;
        kit::Rect b = bounds();
        KESTAL_GL_CHECK_ENTRY("DisplayOpenGLView::reshape");
        // The drawable has the window's device pixels per point (one but on a HiDPI output).
        const double scale = backingScale();
        glViewport(0, 0, std::max(0, rules::truncInt32(b.width() * scale)),
                   std::max(0, rules::truncInt32(b.height() * scale)));
        KESTAL_GL_CHECK("DisplayOpenGLView::reshape: glViewport");
        kit::NamedLockGuard g(kOSDMessageLock);
        caculateOSDRegion();
    }
    std::lock_guard<std::mutex> g(placementMutex_);
    _bCaculateBoundsFlag = true;
}

void DisplayOpenGLView::update() {
    if (!onMainThread("update")) return;
    ContextHold gl(*this);
    if (gl.ok()) OpenGLView::update();
}

void DisplayOpenGLView::renewGState() {
    // kit's windows have no screen updates to hold back until the next flush.
    OpenGLView::renewGState();
}

void DisplayOpenGLView::clearDisplay() {
    _buffer->clear();
    _osdDisplay->clear();
    _vdo->clear();
    if (hasPixels()) {
        glClearColor(0, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT);
    }
    glFlush();
    KESTAL_GL_CHECK("DisplayOpenGLView::clearDisplay: black");
    openGLContext()->flushBuffer();
}

void DisplayOpenGLView::fillBlack() {
    if (!onMainThread("fillBlack")) return;
    ContextHold gl(*this);
    if (gl.ok()) clearDisplay();
}

void DisplayOpenGLView::rightMouseDown(kit::Event *event) {
    kit::Menu *m = menu();
    if (!m || !event) return;
    kit::Point p = convertPointFromWindow(event->locationInWindow());
    m->popUpMenuPositioningItem(-1, p, this);
}

// ---- Placement ----

void DisplayOpenGLView::setVideoWidth(int32_t w, int32_t h) {
    std::lock_guard<std::mutex> g(placementMutex_);
    if (rules::storeVideoSize(_videoSize, w, h)) _bCaculateBoundsFlag = true;
}

void DisplayOpenGLView::setAspectRatio(float w, float h) {
    std::lock_guard<std::mutex> g(placementMutex_);
    if (rules::storeRatio(_aspectRatio, w, h)) _bCaculateBoundsFlag = true;
}

void DisplayOpenGLView::setDefaultAspectRatio(float w, float h) {
    std::lock_guard<std::mutex> g(placementMutex_);
    if (rules::storeRatio(_defaultAspectRatio, w, h)) _bCaculateBoundsFlag = true;
}

void DisplayOpenGLView::setScaleFactor(float w, float h) {
    std::lock_guard<std::mutex> g(placementMutex_);
    if (rules::storeScaleFactor(_scaleFactor, w, h)) _bCaculateBoundsFlag = true;
}

void DisplayOpenGLView::setFullScreen(bool flag) {
    std::lock_guard<std::mutex> g(placementMutex_);
    if (rules::storeFlag(_bFullScreen, flag)) _bCaculateBoundsFlag = true;
}

bool DisplayOpenGLView::fullScreen() const {
    std::lock_guard<std::mutex> g(placementMutex_);
    return _bFullScreen;
}

void DisplayOpenGLView::setFillScreen(bool flag) {
    std::lock_guard<std::mutex> g(placementMutex_);
    if (rules::storeFlag(_bFillScreen, flag)) _bCaculateBoundsFlag = true;
}

bool DisplayOpenGLView::fillScreen() const {
    std::lock_guard<std::mutex> g(placementMutex_);
    return _bFillScreen;
}

void DisplayOpenGLView::setColorDescription(rules::ColourDescription description) {
    std::lock_guard<std::mutex> g(colourMutex_);
    colour_ = description;
}

void DisplayOpenGLView::setMatrixAndRange(rules::ColourDescription d) {
    std::lock_guard<std::mutex> g(colourMutex_);
    colour_.hasStandard = d.hasStandard;
    colour_.standard = d.standard;
    colour_.range = d.range;
}

void DisplayOpenGLView::setChromaLocation(rules::ChromaLocation location) {
    std::lock_guard<std::mutex> g(colourMutex_);
    colour_.chromaLocation = location;
}

rules::ColourDescription DisplayOpenGLView::colorDescription() const {
    std::lock_guard<std::mutex> g(colourMutex_);
    return colour_;
}

void DisplayOpenGLView::setColorPrimaries(rules::Primaries primaries) {
    std::lock_guard<std::mutex> g(colourMutex_);
    colour_.primaries = primaries;
}

void DisplayOpenGLView::setColorTransfer(rules::Transfer transfer) {
    std::lock_guard<std::mutex> g(colourMutex_);
    colour_.transfer = transfer;
}

void DisplayOpenGLView::setHDRMetadata(const rules::HDRMetadata &metadata) {
    std::lock_guard<std::mutex> g(colourMutex_);
    colour_.metadata = metadata;
}

kit::Size DisplayOpenGLView::videoSize() const {
    std::lock_guard<std::mutex> g(placementMutex_);
    return kit::Size{_videoSize.width, _videoSize.height};
}

bool DisplayOpenGLView::needsPlacement() const {
    std::lock_guard<std::mutex> g(placementMutex_);
    return _bCaculateBoundsFlag;
}

kit::Rect DisplayOpenGLView::displayRegion() const {
    std::lock_guard<std::mutex> g(placementMutex_);
    const rules::Rect &r = _imageDisplayRegion;
    return kit::Rect(r.x, r.y, r.width, r.height);
}

void DisplayOpenGLView::caculateDisplayRect() {
    // One consistent snapshot of the settings. The flag is taken down with it, so a setting
    // made while this placement is being worked out marks the next draw again.
    rules::PlacementSettings settings;
    {
        std::lock_guard<std::mutex> g(placementMutex_);
        settings.videoSize = _videoSize;
        settings.aspectRatio = _aspectRatio;
        settings.defaultAspectRatio = _defaultAspectRatio;
        settings.scaleFactor = _scaleFactor;
        settings.fullScreen = _bFullScreen;
        settings.fillScreen = _bFillScreen;
        _bCaculateBoundsFlag = false;
    }
    const kit::Size canvas = bounds().size;
    const rules::Placement placed =
        rules::placePicture(rules::Size{canvas.width, canvas.height}, settings, rules::kMainViewPlacement);
    // The trace up to the region, the region, then its line.
    for (size_t i = 0; i + 1 < placed.trace.size(); ++i) kit::log(kit::LogLevel::Debug, "%s", placed.trace[i].c_str());
    {
        std::lock_guard<std::mutex> g(placementMutex_);
        _imageDisplayRegion = placed.region;
    }
    if (!placed.trace.empty()) kit::log(kit::LogLevel::Debug, "%s", placed.trace.back().c_str());
}

tagRECT DisplayOpenGLView::imageDisplayRegion() const {
    const kit::Size s = bounds().size;
    rules::Rect region;
    {
        std::lock_guard<std::mutex> g(placementMutex_);
        region = _imageDisplayRegion;
    }
    const rules::Edges e = rules::regionInPoints(region, rules::Size{s.width, s.height});
    return tagRECT{e.left, e.top, e.right, e.bottom};
}

// ---- OSD ----

namespace {
// The view whose setOSD is running on this thread, if any.
thread_local DisplayOpenGLView *t_inSetOSD = nullptr;
} // namespace

void DisplayOpenGLView::setOSD(kit::String *text, bool needsDisplay) {
    const bool hasText = text && !text->empty();
    {
        kit::NamedLockGuard g(kOSDMessageLock);
        if (hasText) {
            if (text->length() <= VOutTextRender::kMaxTextBytes) _osdText = kit::Ref<kit::String>(text);
            _osdNeedsDisplay = needsDisplay;
            DisplayOpenGLView *outer = t_inSetOSD;
            t_inSetOSD = this;
            _osdRender->render(text);
            t_inSetOSD = outer;
        } else {
            _osdText = nullptr;
            _osdImage = nullptr;
            _osdDisplayRegion = kit::Rect(0, 0, 0, 0);
        }
    }
    // What a delivery that ran inside render() left to do, now that "OSDMessage" is free.
    bool clearTexture = !hasText, redraw = needsDisplay;
    {
        kit::NamedLockGuard g(kOSDMessageLock);
        clearTexture = clearTexture || deferredClear_;
        redraw = redraw || deferredRedraw_;
        deferredClear_ = deferredRedraw_ = false;
    }
    if (clearTexture) {
        ContextHold gl(*this);
        if (gl.ok()) _osdDisplay->clear();
    }
    if (redraw) drawLastFrame();
}

void DisplayOpenGLView::setOSDStyle(const VOutTextRender::Style *style) {
    kit::Ref<kit::String> text;
    bool needsDisplay = false;
    {
        kit::NamedLockGuard g(kOSDMessageLock);
        _osdRender->setStyle(style);
        text = _osdText;
        needsDisplay = _osdNeedsDisplay;
    }
    if (text) setOSD(text.get(), needsDisplay);
}

void DisplayOpenGLView::renderDidFinish(kit::BitmapImageRep *bitmap, kit::String *, int64_t) {
    {
        kit::NamedLockGuard g(kOSDMessageLock);
        _osdImage = nullptr;
        _osdDisplayRegion = kit::Rect(0, 0, 0, 0);
        if (bitmap) {
            _osdImage = kit::Ref<kit::BitmapImageRep>(bitmap);
            caculateOSDRegion();
        }
        if (t_inSetOSD == this) {
            // Called from inside setOSD, which holds "OSDMessage": nothing here may wait for
            // the context lock, so setOSD does the GL work once it has let go.
            if (!bitmap) deferredClear_ = true;
            if (_osdNeedsDisplay) deferredRedraw_ = true;
            return;
        }
    }
    if (!bitmap) {
        ContextHold gl(*this);
        if (gl.ok()) _osdDisplay->clear();
    }
    if (_osdNeedsDisplay) drawLastFrame();
}

void DisplayOpenGLView::caculateOSDRegion() {
    const kit::Size image = _osdImage ? _osdImage->size() : kit::Size{};
    const kit::Size v = frame().size;
    const rules::Rect r = rules::osdRegion(rules::Size{image.width, image.height}, rules::Size{v.width, v.height});
    _osdDisplayRegion = kit::Rect(r.x, r.y, r.width, r.height);
}

kit::Rect DisplayOpenGLView::osdDisplayRegion() const {
    kit::NamedLockGuard g(kOSDMessageLock);
    return _osdDisplayRegion;
}

bool DisplayOpenGLView::hasOSDImage() const {
    kit::NamedLockGuard g(kOSDMessageLock);
    return static_cast<bool>(_osdImage);
}

kit::Ref<kit::BitmapImageRep> DisplayOpenGLView::osdImage() const {
    kit::NamedLockGuard g(kOSDMessageLock);
    return _osdImage;
}

// ---- Frame-pull callback ----

void DisplayOpenGLView::setCallback(GetFrameCallbackObject *object) {
    kit::NamedLockGuard g(kDisplayCallbackLock);
    if (!object || !object->isValid()) {
        {
            kit::NamedLockGuard osd(kOSDMessageLock);
            _osdImage = nullptr;
        }
        ContextHold gl(*this);
        if (gl.ok()) clearDisplay();
    }
    kit::Ref<GetFrameCallbackObject> keep(object); // first the new reference, then the old goes
    _callbackObject = keep;
}

} // namespace kestal
