#include "DisplayOpenGLView.h"

#include "GetFrameCallbackObject.h"
#include "LibraryLocks.h"
#include "frames/PlayImageBuffer.h"
#include "kit/Bitmap.h"
#include "kit/Log.h"
#include "kit/RunLoop.h"
#include "kit/String.h"
#include "osd/VOutSubpicObject.h"
#include "yuv/VOutDisplayObject.h"

#include <cmath>
#include <limits>

namespace kestal {

namespace {
const uint32_t kPixelFormatAttributes[] = {
    kit::PFADoubleBuffer, kit::PFAAccelerated, kit::PFANoRecovery, kit::PFAColorSize, 24,
    kit::PFAAlphaSize, 8, kit::PFADepthSize, 24, kit::PFAWindow, 0,
};

// Truncation toward zero into a signed 32-bit integer; NaN gives 0 and values out of range
// are clamped, so bad sizes never reach an undefined conversion.
int32_t truncInt32(double d) {
    if (std::isnan(d)) return 0;
    if (d >= 2147483647.0) return std::numeric_limits<int32_t>::max();
    if (d <= -2147483648.0) return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(d);
}

bool onMainThread(const char *operation) {
    if (kit::isMainThread()) return true;
    kit::log("DisplayOpenGLView %s: not on the main thread; ignored", operation);
    return false;
}

// Set: greater than 0 and finite (NaN is not set either). A view of infinite size has no
// area to place a picture in; an infinite ratio or scale component would turn the placement
// into inf/inf (NaN) and leave nothing drawn, so it is stored as unset.
bool set(double v) { return v > 0 && std::isfinite(v); }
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
    {
        std::lock_guard<std::mutex> g(placementMutex_);
        _aspectRatio = _scaleFactor = _videoSize = kit::Size{-1, -1};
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
    if (!lockgl()) return;
    _buffer->updateImage(picture);
    if (picture) setVideoWidth(picture->width, picture->height);
    if (needsPlacement()) caculateDisplayRect();
    render();
    // The buffer must not refer to the host's planes once this call returns; the textures
    // keep the picture for redraws.
    if (!_buffer->isDataCopyed()) _buffer->invalidate();
    openGLContext()->flushBuffer();
    unlockgl();
}

void DisplayOpenGLView::render() {
    {
        kit::NamedLockGuard g(kYUVImageLock);
        const bool valid = _buffer->isValid();
        glClearColor(0, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT);
        _vdo->drawYUVImage(valid ? _buffer.get() : nullptr, displayRegion());
    }
    {
        kit::NamedLockGuard g(kOSDMessageLock);
        if (_osdImage) _osdDisplay->drawBitmap(_osdImage.get(), _osdDisplayRegion);
    }
}

void DisplayOpenGLView::drawLastFrame() {
    if (!lockgl()) return;
    if (needsPlacement()) caculateDisplayRect();
    render();
    openGLContext()->flushBuffer();
    unlockgl();
}

void DisplayOpenGLView::drawRect(kit::Rect) { drawLastFrame(); }

void DisplayOpenGLView::reshape() {
    if (!onMainThread("reshape")) return;
    if (!lockgl()) return;
    kit::Rect b = bounds();
    glViewport(0, 0, std::max(0, truncInt32(b.width())), std::max(0, truncInt32(b.height())));
    {
        kit::NamedLockGuard g(kOSDMessageLock);
        caculateOSDRegion();
    }
    unlockgl();
    std::lock_guard<std::mutex> g(placementMutex_);
    _bCaculateBoundsFlag = true;
}

void DisplayOpenGLView::update() {
    if (!onMainThread("update")) return;
    if (!lockgl()) return;
    OpenGLView::update();
    unlockgl();
}

void DisplayOpenGLView::renewGState() {
    // kit's windows have no screen updates to hold back until the next flush.
    OpenGLView::renewGState();
}

void DisplayOpenGLView::clearDisplay() {
    _buffer->clear();
    _osdDisplay->clear();
    _vdo->clear();
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    glFlush();
    openGLContext()->flushBuffer();
}

void DisplayOpenGLView::fillBlack() {
    if (!onMainThread("fillBlack")) return;
    if (!lockgl()) return;
    clearDisplay();
    unlockgl();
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
    if (w > 0 && h > 0) {
        if (_videoSize == kit::Size{double(w), double(h)}) return;
        _videoSize = kit::Size{double(w), double(h)};
    } else {
        if (_videoSize == kit::Size{-1, -1}) return;
        _videoSize = kit::Size{-1, -1};
    }
    _bCaculateBoundsFlag = true;
}

namespace {
// Stores a ratio; true when it changed.
bool storeRatio(kit::Size &stored, float w, float h) {
    if (stored.width == double(w) && stored.height == double(h)) return false;
    if (set(w) && set(h))
        stored = kit::Size{double(w), double(h)};
    else
        stored = kit::Size{-1, -1};
    return true;
}
} // namespace

void DisplayOpenGLView::setAspectRatio(float w, float h) {
    std::lock_guard<std::mutex> g(placementMutex_);
    if (storeRatio(_aspectRatio, w, h)) _bCaculateBoundsFlag = true;
}

void DisplayOpenGLView::setDefaultAspectRatio(float w, float h) {
    std::lock_guard<std::mutex> g(placementMutex_);
    if (storeRatio(_defaultAspectRatio, w, h)) _bCaculateBoundsFlag = true;
}

void DisplayOpenGLView::setScaleFactor(float w, float h) {
    std::lock_guard<std::mutex> g(placementMutex_);
    if (_scaleFactor.width != double(w)) _scaleFactor.width = set(w) ? double(w) : -1.0;
    if (_scaleFactor.height != double(h)) _scaleFactor.height = set(h) ? double(h) : -1.0;
    _bCaculateBoundsFlag = true;
}

void DisplayOpenGLView::setFullScreen(bool flag) {
    std::lock_guard<std::mutex> g(placementMutex_);
    _bFullScreen = flag;
    _bCaculateBoundsFlag = true;
}

bool DisplayOpenGLView::fullScreen() const {
    std::lock_guard<std::mutex> g(placementMutex_);
    return _bFullScreen;
}

void DisplayOpenGLView::setFillScreen(bool flag) {
    std::lock_guard<std::mutex> g(placementMutex_);
    _bFillScreen = flag;
    _bCaculateBoundsFlag = true;
}

bool DisplayOpenGLView::fillScreen() const {
    std::lock_guard<std::mutex> g(placementMutex_);
    return _bFillScreen;
}

bool DisplayOpenGLView::needsPlacement() const {
    std::lock_guard<std::mutex> g(placementMutex_);
    return _bCaculateBoundsFlag;
}

kit::Rect DisplayOpenGLView::displayRegion() const {
    std::lock_guard<std::mutex> g(placementMutex_);
    return _imageDisplayRegion;
}

void DisplayOpenGLView::caculateDisplayRect() {
    // One consistent snapshot of the settings. The flag is taken down with it, so a setting
    // made while this placement is being worked out marks the next draw again.
    kit::Size aspect, scale, video, defaultAspect;
    bool fullScreenOn, fillScreenOn;
    {
        std::lock_guard<std::mutex> g(placementMutex_);
        aspect = _aspectRatio;
        scale = _scaleFactor;
        video = _videoSize;
        defaultAspect = _defaultAspectRatio;
        fullScreenOn = _bFullScreen;
        fillScreenOn = _bFillScreen;
        _bCaculateBoundsFlag = false;
    }
    const kit::Size canvas = bounds().size;
    const double W = canvas.width, H = canvas.height;
    double dw = video.width, dh = video.height;

    kit::log("cavasSize : width = %f, height = %f", W, H);
    kit::log("调整前 drawerSize : width = %f, height = %f", dw, dh);

    if (!set(W) || !set(H) || !set(dw) || !set(dh)) {
        dw = dh = 0;
    } else if (fullScreenOn) {
        dw = W;
        dh = H;
    } else {
        bool haveRatio = false;
        double rw = 0, rh = 0;
        if (set(aspect.width) && set(aspect.height)) {
            rw = aspect.width;
            rh = aspect.height;
            haveRatio = true;
            kit::log("_aspectRatio : width = %f,  height = %f", rw, rh);
        } else if (set(defaultAspect.width) && set(defaultAspect.height)) {
            rw = defaultAspect.width;
            rh = defaultAspect.height;
            haveRatio = true;
            kit::log("_defaultAspectRatio : width = %f,  height = %f", rw, rh);
        }
        if (haveRatio) {
            const double r = rw / rh;
            if (dw / dh > r)
                dh = dw / r;
            else
                dw = dh * r;
        }
        kit::log("调整后 drawerSize : width = %f, height = %f", dw, dh);

        if (set(scale.width)) {
            dw = scale.width * dw;
            kit::log("调整缩放倍数后 _scaleFactor : width = %f", dw);
        }
        if (set(scale.height)) {
            dh = scale.height * dh;
            kit::log("调整缩放倍数后 _scaleFactor : height = %f", dh);
        }

        if (dw > W || dh > H || !set(scale.width) || !set(scale.height)) {
            const double p = dw / dh;
            const bool wider = p > W / H;
            if (wider == fillScreenOn) {
                dw = H * p;
                dh = H;
            } else {
                dw = W;
                dh = W / p;
                kit::log("要绘制的画面是比画布大，调整后 drawerSize : width = %f, height = %f", dw, dh);
            }
        }
        kit::log("+++++++++++++++  drawerSize : width = %f, height = %f", dw, dh);
    }

    kit::Rect region(0, 0, 0, 0);
    if (set(W) && set(H)) region = kit::Rect((W - dw) * 0.5 / W, (H - dh) * 0.5 / H, dw / W, dh / H);
    {
        std::lock_guard<std::mutex> g(placementMutex_);
        _imageDisplayRegion = region;
    }
    kit::log("*******  _imageDisplayRegion : width = %f, height = %f (x: %f, y: %f)", region.width(),
             region.height(), region.x(), region.y());
}

tagRECT DisplayOpenGLView::imageDisplayRegion() const {
    const kit::Size s = bounds().size;
    const double W = s.width, H = s.height;
    const kit::Rect r = displayRegion();
    tagRECT out{};
    if (r.width() > 0 && r.height() > 0) {
        out.left = truncInt32(r.x() * W);
        out.top = truncInt32(r.y() * H);
        out.right = truncInt32(r.width() * W + r.x() * W);
        out.bottom = truncInt32(r.height() * H + r.y() * H);
    } else {
        out.left = 0;
        out.top = 0;
        out.right = truncInt32(W);
        out.bottom = truncInt32(H);
    }
    return out;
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
            _osdNeedsDisplay = needsDisplay;
            DisplayOpenGLView *outer = t_inSetOSD;
            t_inSetOSD = this;
            _osdRender->render(text);
            t_inSetOSD = outer;
        } else {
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
    if (clearTexture && lockgl()) {
        _osdDisplay->clear();
        unlockgl();
    }
    if (redraw) drawLastFrame();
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
    if (!bitmap && lockgl()) {
        _osdDisplay->clear();
        unlockgl();
    }
    if (_osdNeedsDisplay) drawLastFrame();
}

void DisplayOpenGLView::caculateOSDRegion() {
    _osdDisplayRegion = kit::Rect(0, 0, 0, 0);
    const double iw = _osdImage ? _osdImage->size().width : 0;
    const double ih = _osdImage ? _osdImage->size().height : 0;
    const kit::Size v = frame().size;
    const double vw = v.width, vh = v.height;
    if (vw > 0 && vh > 0 && iw > 0 && ih > 0)
        _osdDisplayRegion = kit::Rect(15 / vw, (vh - ih - 31) / vh, iw / vw, ih / vh);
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
        if (lockgl()) {
            clearDisplay();
            unlockgl();
        }
    }
    kit::Ref<GetFrameCallbackObject> keep(object); // first the new reference, then the old goes
    _callbackObject = keep;
}

} // namespace kestal
