// SPDX-License-Identifier: MIT
#include "DisplayLayerView.h"

#include "kit/Log.h"
#include "kit/RunLoop.h"
#include "rules/Placement.h"

namespace kestal {

namespace {
// Held while a view of the class replaces its display layer; shared by every view of the
// class and taken by nothing else.
std::recursive_mutex &classLock() {
    // Allocated once and never deleted, so a view that locks it while static objects are being
    // destroyed at exit still finds a live mutex.
    static auto *m = new std::recursive_mutex;
    return *m;
}

kit::Size toKit(rules::Size s) { return kit::Size{s.width, s.height}; }
} // namespace

// The sizes start at -1 and the placement flag starts raised, so the first picture taken computes
// a placement even if no setter was called before it.
DisplayLayerView::DisplayLayerView(kit::Rect frame)
    : kit::View(frame), _aspectRatio{-1, -1}, _scaleFactor{-1, -1}, _videoSize{-1, -1}, _bFillScreen(false),
      _bDrawMaxRegion(true), _bCaculateBoundsFlag(true), _bFullScreen(false) {
    setupLayers();
    setPostsFrameChangedNotifications(true);
    // The callback captures this view as a plain pointer, so the destructor has to remove the
    // observer before anything else goes.
    kit::NotificationCenter::defaultCenter()->addObserver(this, kit::ViewFrameDidChangeNotification, this,
                                                          [this](kit::Notification *n) { viewFrameChanged(n); });
}

DisplayLayerView::~DisplayLayerView() {
    kit::NotificationCenter::defaultCenter()->removeObserver(this);
    // Cleared only while it still names this view, so a delegate set by someone else is kept.
    if (kit::Layer *backing = layer(); backing && backing->delegate() == this) backing->setDelegate(nullptr);
    // Declared outside the locked block: the layer is detached, and this reference to it dropped,
    // after layerMutex_ has been let go.
    kit::Ref<DisplayLayer> old;
    {
        std::lock_guard<std::mutex> g(layerMutex_);
        old = std::move(_dispLayer);
        _dispLayer = nullptr;
    }
    if (old) old->removeFromSuperlayer();
}

// Publishes a new display layer and inserts it into the backing layer. It does not detach an
// earlier one, so a caller that already has a layer must remove it first, as recreateDisplayLayer
// does.
void DisplayLayerView::setupLayers() {
    kit::Ref<DisplayLayer> fresh = kit::make<DisplayLayer>();
    // The view's colours are given to the layer before other threads can reach it, so its first
    // picture is not converted with default ones.
    fresh->setColorDescription(colorDescription());
    {
        std::lock_guard<std::mutex> g(layerMutex_);
        _dispLayer = fresh;
    }
    setWantsLayer(true);
    kit::Layer *backing = layer();
    kit::Rect b;
    if (backing) {
        backing->setDelegate(this);
        backing->setDoubleSided(false);
        backing->setBackgroundColor(kit::Color::genericGray(0.0, 1.0));
        backing->setBorderColor(kit::Color::genericRGB(0.392, 0.643, 0.812, 0.75));
        backing->setAutoresizingMask(kit::LayerWidthSizable | kit::LayerHeightSizable);
        backing->setContentsGravity(kit::GravityCenter);
        backing->insertSublayer(fresh.get(), 0);
        b = backing->bounds();
    }
    fresh->setBounds(b);
    // The position is the centre of the backing layer: bounds of 640 x 360 give (320, 180).
    fresh->setPosition(kit::Point{b.width() / 2.0, b.height() / 2.0});
}

kit::Ref<kit::Object> DisplayLayerView::actionForLayer(kit::Layer *, const char *) {
    return kit::Ref<kit::Object>(kit::Null::null());
}

// Swaps the display layer for a new one at the same place. Until setupLayers publishes it,
// displayLayer() returns null: drawYUVImage then hands its picture to no layer and showPicture
// returns KS_ERROR_GL. The new layer has no picture until the next one is handed over.
void DisplayLayerView::recreateDisplayLayer() {
    kit::Ref<DisplayLayer> old;
    {
        std::lock_guard<std::mutex> g(layerMutex_);
        old = std::move(_dispLayer);
        _dispLayer = nullptr;
    }
    kit::Rect bounds;
    kit::Point position;
    if (old) {
        bounds = old->bounds();
        position = old->position();
        old->removeFromSuperlayer();
    }
    old = nullptr; // a host thread that is handing it a picture keeps it until that returns
    setupLayers();
    kit::Ref<DisplayLayer> fresh = displayLayer();
    // setupLayers made the layer as large as the backing layer. The old geometry is put back
    // because nothing here raises the placement flag, so the next picture alone would not correct
    // it.
    fresh->setBounds(bounds);
    fresh->setPosition(position);
}

void DisplayLayerView::viewDidMoveToWindow() {
    // Without a window the view has just been taken out of one; the layer it has is kept.
    if (!window()) return;
    std::lock_guard<std::recursive_mutex> g(classLock());
    recreateDisplayLayer();
}

// Stores the size, places the layer and only then hands the picture over, so the layer already has
// its new shape when the picture reaches it. A null picture skips the refusal and the size, but
// still places the layer if needed and then empties it.
void DisplayLayerView::drawYUVImage(const PlayYUVImage *picture) {
    // A picture the layer refuses changes nothing here either: size and placement stay.
    if (picture) {
        if (kit::Ref<DisplayLayer> l = displayLayer(); l && l->refuses(*picture)) return;
    }
    if (picture) setVideoWidth(picture->width, picture->height);
    if (needsPlacement()) {
        // Blocks until the main thread has placed the layer. The caller must hold no lock that
        // thread may need; stateMutex_ is already free here, and caculateDisplayRect takes it.
        if (kit::RunLoop *main = kit::RunLoop::main()) main->performAndWait([this] { caculateDisplayRect(); });
    }
    // Fetched again rather than kept from the check above, as the main thread may have replaced
    // the layer during the wait.
    if (kit::Ref<DisplayLayer> l = displayLayer()) l->drawYUVImage(picture);
}

int32_t DisplayLayerView::showPicture(const KS_PICTURE &record) {
    PlanePicture picture;
    const PictureCheck check = readPicture(record, picture);
    kit::Ref<DisplayLayer> l = displayLayer();
    if (check.code != KS_OK) {
        if (l) l->warnRefused(record.width, record.height, check.reason, check.code);
        return check.code;
    }
    if (!l) return KS_ERROR_GL;
    const GLint limit = l->knownTextureLimit();
    // Tested before the size is stored, so a refusal leaves the placement alone: with a limit of
    // 4096, a picture 4097 wide returns here. A limit of 0 means it is not known yet, and the
    // picture goes on.
    if (limit > 0 && (picture.width > limit || picture.height > limit)) return l->showPicture(picture); // refused there
    setVideoWidth(picture.width, picture.height);
    if (needsPlacement()) {
        if (kit::RunLoop *main = kit::RunLoop::main()) main->performAndWait([this] { caculateDisplayRect(); });
    }
    return l->showPicture(picture);
}

void DisplayLayerView::update() {
    if (kit::Ref<DisplayLayer> l = displayLayer()) l->update();
}

void DisplayLayerView::setColorDescription(rules::ColourDescription description) {
    {
        std::lock_guard<std::mutex> g(stateMutex_);
        // Kept in the view as well as in the layer, because setupLayers reads it for each layer it
        // makes.
        _colour = description;
    }
    if (kit::Ref<DisplayLayer> l = displayLayer()) l->setColorDescription(description);
}

rules::ColourDescription DisplayLayerView::colorDescription() const {
    std::lock_guard<std::mutex> g(stateMutex_);
    return _colour;
}

void DisplayLayerView::setMatrixAndRange(rules::ColourDescription description) {
    rules::ColourDescription now;
    {
        std::lock_guard<std::mutex> g(stateMutex_);
        // The chroma location is merged and stored under one hold of the lock, so a
        // setChromaLocation on another thread cannot be overwritten with an older value. The layer
        // is called with the copy after the lock is released.
        description.chromaLocation = _colour.chromaLocation;
        _colour = now = description;
    }
    if (kit::Ref<DisplayLayer> l = displayLayer()) l->setColorDescription(now);
}

void DisplayLayerView::setChromaLocation(rules::ChromaLocation location) {
    rules::ColourDescription now;
    {
        std::lock_guard<std::mutex> g(stateMutex_);
        _colour.chromaLocation = location;
        now = _colour;
    }
    if (kit::Ref<DisplayLayer> l = displayLayer()) l->setColorDescription(now);
}

void DisplayLayerView::fillBlack() { kit::log("FillBack"); }

// Like the other placement setters, this only stores the value and raises the flag; the layer is
// reshaped by the next picture or by a direct call of caculateDisplayRect.
void DisplayLayerView::setAspectRatio(float w, float h) {
    std::lock_guard<std::mutex> g(stateMutex_);
    if (rules::storeRatio(_aspectRatio, w, h)) _bCaculateBoundsFlag = true;
}

void DisplayLayerView::setScaleFactor(float w, float h) {
    std::lock_guard<std::mutex> g(stateMutex_);
    if (rules::storeScaleFactor(_scaleFactor, w, h)) _bCaculateBoundsFlag = true;
}

void DisplayLayerView::setVideoWidth(int32_t w, int32_t h) {
    std::lock_guard<std::mutex> g(stateMutex_);
    // Runs for each picture that is taken. When storeVideoSize returns false and no other change
    // raised the flag, the picture goes on without waiting for the main thread.
    if (rules::storeVideoSize(_videoSize, w, h)) _bCaculateBoundsFlag = true;
}

void DisplayLayerView::setDefaultAspectRatio(float w, float h) {
    std::lock_guard<std::mutex> g(stateMutex_);
    if (rules::storeRatio(_defaultAspectRatio, w, h)) _bCaculateBoundsFlag = true;
}

kit::Size DisplayLayerView::defaultAspectRatio() const {
    std::lock_guard<std::mutex> g(stateMutex_);
    return toKit(_defaultAspectRatio);
}

tagRECT DisplayLayerView::imageDisplayRegion() const {
    const kit::Size s = bounds().size;
    rules::Rect region;
    {
        std::lock_guard<std::mutex> g(stateMutex_);
        // Copied under the lock and converted outside it, with the bounds the view has now.
        region = _imageDisplayRegion;
    }
    const rules::Edges e = rules::regionInPoints(region, rules::Size{s.width, s.height});
    return tagRECT{e.left, e.top, e.right, e.bottom};
}

void DisplayLayerView::viewFrameChanged(kit::Notification *) {
    {
        std::lock_guard<std::mutex> g(stateMutex_);
        _bCaculateBoundsFlag = true;
    }
    // Called after stateMutex_ is released: update waits for the main thread, which may itself be
    // waiting for that mutex. The new placement is computed with the next picture.
    update();
}

void DisplayLayerView::caculateDisplayRect() {
    if (!kit::isMainThread()) {
        kit::log(kit::LogLevel::Warning, "caculateDisplayRect: not on the main thread; ignored");
        return;
    }
    rules::PlacementSettings settings;
    bool maxRegion;
    {
        std::lock_guard<std::mutex> g(stateMutex_);
        settings.aspectRatio = _aspectRatio;
        settings.scaleFactor = _scaleFactor;
        settings.videoSize = _videoSize;
        settings.defaultAspectRatio = _defaultAspectRatio;
        settings.fillScreen = _bFillScreen;
        settings.fullScreen = _bFullScreen;
        maxRegion = _bDrawMaxRegion;
        // Cleared in the same locked step as the copy. A setter that runs later raises it again,
        // so its change is picked up by the next placement.
        _bCaculateBoundsFlag = false;
    }
    kit::Ref<DisplayLayer> l = displayLayer();
    if (!l) return;
    const kit::Size view = bounds().size;
    // The default ratio is unset unless a host gave one through kestal.h; unset, this step
    // changes nothing and the view's own rule stands.
    rules::PlacementVariant variant = rules::layerViewPlacement(maxRegion);
    variant.defaultRatioStep = true;
    const rules::Placement placed = rules::placePicture(rules::Size{view.width, view.height}, settings, variant);
    {
        std::lock_guard<std::mutex> g(stateMutex_);
        _imageDisplayRegion = placed.region;
    }
    // The layer takes the picture's size, centred in the backing layer; nothing is logged.
    l->reshape(kit::Rect(0, 0, placed.drawer.width, placed.drawer.height));
}

// The picture is shown by the display layer, so the view itself paints nothing.
void DisplayLayerView::drawRect(kit::Rect) {}

bool DisplayLayerView::fillScreen() const {
    std::lock_guard<std::mutex> g(stateMutex_);
    return _bFillScreen;
}

void DisplayLayerView::setFillScreen(bool flag) {
    std::lock_guard<std::mutex> g(stateMutex_);
    if (rules::storeFlag(_bFillScreen, flag)) _bCaculateBoundsFlag = true;
}

bool DisplayLayerView::drawMaxRegion() const {
    std::lock_guard<std::mutex> g(stateMutex_);
    return _bDrawMaxRegion;
}

void DisplayLayerView::setDrawMaxRegion(bool flag) {
    std::lock_guard<std::mutex> g(stateMutex_);
    if (rules::storeFlag(_bDrawMaxRegion, flag)) _bCaculateBoundsFlag = true;
}

bool DisplayLayerView::fullScreen() const {
    std::lock_guard<std::mutex> g(stateMutex_);
    return _bFullScreen;
}

void DisplayLayerView::setFullScreen(bool flag) {
    std::lock_guard<std::mutex> g(stateMutex_);
    if (rules::storeFlag(_bFullScreen, flag)) _bCaculateBoundsFlag = true;
}

kit::Ref<DisplayLayer> DisplayLayerView::displayLayer() const {
    std::lock_guard<std::mutex> g(layerMutex_);
    return _dispLayer;
}

// Returns the pair as stored, which is (-1, -1) until a value has been taken.
kit::Size DisplayLayerView::aspectRatio() const {
    std::lock_guard<std::mutex> g(stateMutex_);
    return toKit(_aspectRatio);
}

kit::Size DisplayLayerView::scaleFactor() const {
    std::lock_guard<std::mutex> g(stateMutex_);
    return toKit(_scaleFactor);
}

kit::Size DisplayLayerView::videoSize() const {
    std::lock_guard<std::mutex> g(stateMutex_);
    return toKit(_videoSize);
}

// Reads the flag without clearing it; caculateDisplayRect does that. Two threads may both see it
// raised, and the placement then simply runs twice.
bool DisplayLayerView::needsPlacement() const {
    std::lock_guard<std::mutex> g(stateMutex_);
    return _bCaculateBoundsFlag;
}

} // namespace kestal
