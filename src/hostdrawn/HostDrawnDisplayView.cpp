// SPDX-License-Identifier: MIT
#include "HostDrawnDisplayView.h"

#include "HostRenderer.h"
#include "frames/PlayImageBuffer.h"
#include "kit/Bitmap.h"
#include "kit/LastError.h"
#include "kit/Log.h"
#include "kit/OpenGL.h"
#include "kit/String.h"
#include "rules/Placement.h"
#include "rules/PlacementSettings.h"

namespace kestal {

// This size stands in for a render's until the first one comes, so imageDisplayRegion has a canvas
// to place the picture in from the start.
HostDrawnDisplayView::HostDrawnDisplayView(int32_t width, int32_t height) {
    size_ = rules::Size{double(width), double(height)};
}

kit::Ref<HostDrawnDisplayView> HostDrawnDisplayView::create(int32_t width, int32_t height) {
    auto view = kit::Ref<HostDrawnDisplayView>::adopt(new HostDrawnDisplayView(width, height));
    // The view has to exist before its text renderer, which is given the view as its delegate
    // below. If this fails, the half-made view is destroyed with osdRender_ null, which is why the
    // destructor tests it.
    view->osdRender_ = VOutTextRender::create();
    if (!view->osdRender_) {
        kit::setLastError(kit::kErrorNoMemory,
                          "KSCreateHostDrawnKestal: the OSD renderer could not be made; no view made");
        return nullptr;
    }
    view->osdRender_->setDelegate(view.get());
    return view;
}

HostDrawnDisplayView::~HostDrawnDisplayView() {
    // The OSD worker may be delivering right now: detaching waits for it.
    if (osdRender_) osdRender_->setDelegate(nullptr);
    // The same order as in render: renderMutex_ first, the GL lock inside it. renderer_ is null
    // here when no render ever got as far as making one.
    std::lock_guard<std::mutex> r(renderMutex_);
    if (renderer_ && renderer_->context() == currentHostContext()) {
        kit::GLLock gl;
        renderer_->deleteObjects();
    }
    // Otherwise the objects stay in the context they were made in, which frees them when the
    // host destroys it: no GL call may be made for a context that is not current here.
    renderer_.reset();
}

// ---- Pictures ----

bool HostDrawnDisplayView::takeIntoSpare(const std::function<bool(PlayImageBuffer &)> &take) {
    // The host may take its planes back as soon as the push returns, and the render uploads
    // later: the spare buffer takes a copy of its own, made without pictureMutex_ (so that a
    // render does not wait for it), then changes places with the one shown.
    std::lock_guard<std::mutex> intake(intakeMutex_);
    // On failure the shown buffer and serial_ are untouched, so the next render draws the same
    // picture as before.
    if (!takeOwnCopy(spare_, take)) return false;
    std::lock_guard<std::mutex> g(pictureMutex_);
    // The two buffers take turns. Push 1 fills A and leaves the spare null, push 2 makes B and
    // gets A back as the spare, push 3 refills A, and so on. The serial goes up under the same
    // lock, so a render sees a buffer and a serial that belong together.
    buffer_.swap(spare_);
    ++serial_;
    return true;
}

void HostDrawnDisplayView::storeVideoSize(int32_t width, int32_t height) {
    std::lock_guard<std::mutex> g(settingsMutex_);
    // A true result clears the flag, so the next render logs its placement trace again; the other
    // placement setters do the same.
    if (rules::storeVideoSize(settings_.videoSize, width, height)) placementTraced_ = false;
}

void HostDrawnDisplayView::drawYUVImage(const PlayYUVImage *picture) {
    if (picture) {
        // The limit is 0 until a render has learnt it. A picture too large for the context can
        // therefore be taken before the first render, and is then reported by render as
        // KS_ERROR_TOO_LARGE.
        if (const PictureRefusal r = refusalOf(*picture, textureLimit_.load(std::memory_order_acquire))) {
            refusals_.warn("HostDrawnDisplayView", *picture, r);
            return;
        }
    }
    const bool empties = !picture || picture->width < 1 || picture->height < 1;
    if (empties) {
        // Both mutexes are taken in the order takeIntoSpare uses; the opposite order could
        // deadlock with a push on another thread. The shown buffer is emptied in place, without a
        // swap, and the serial still goes up so that the render notices the change.
        std::lock_guard<std::mutex> intake(intakeMutex_);
        std::lock_guard<std::mutex> g(pictureMutex_);
        if (buffer_) buffer_->updateImage(nullptr);
        ++serial_;
    } else if (!takeIntoSpare(
                   [&](PlayImageBuffer &b) { return b.updateImage(picture) != PlayImageBuffer::Intake::Refused; })) {
        refusals_.warn("HostDrawnDisplayView", *picture, noMemoryForCopy());
        return;
    }
    // A null picture has no size to store, so the placement keeps the last one. The redraw is
    // requested after every lock above has been released, since the callback may call back into
    // the view.
    if (picture) storeVideoSize(picture->width, picture->height);
    requestRedraw();
}

int32_t HostDrawnDisplayView::showPicture(const KS_PICTURE &record) {
    PlanePicture picture;
    // Checks the host's record and fills picture from it; nothing of the view has changed yet, so
    // a refusal just returns the check's own code.
    const PictureCheck check = readPicture(record, picture);
    if (check.code != KS_OK) {
        refusals_.warn("HostDrawnDisplayView", record.width, record.height,
                       PictureRefusal{check.reason, 0, check.code});
        return check.code;
    }
    const int32_t limit = textureLimit_.load(std::memory_order_acquire);
    // Either side alone can refuse the picture: with a limit of 4096, 3840 x 2160 passes and 4100
    // x 100 does not. A limit of 0 means none is known yet and skips the test.
    if (limit > 0 && (picture.width > limit || picture.height > limit)) {
        refusals_.warn("HostDrawnDisplayView", picture.width, picture.height, beyondTextureLimit(limit));
        return KS_ERROR_TOO_LARGE;
    }
    if (!takeIntoSpare(
            [&](PlayImageBuffer &b) { return b.updatePicture(picture) != PlayImageBuffer::Intake::Refused; })) {
        refusals_.warn("HostDrawnDisplayView", picture.width, picture.height, noMemoryForCopy());
        return KS_ERROR_NO_MEMORY;
    }
    storeVideoSize(picture.width, picture.height);
    requestRedraw();
    return KS_OK;
}

// ---- Placement and colours ----

void HostDrawnDisplayView::setAspectRatio(float w, float h) {
    // The setters for placement and colours only store their value. They request no redraw, so a
    // change shows at the next render, whoever causes it.
    std::lock_guard<std::mutex> g(settingsMutex_);
    if (rules::storeRatio(settings_.aspectRatio, w, h)) placementTraced_ = false;
}

void HostDrawnDisplayView::setDefaultAspectRatio(float w, float h) {
    std::lock_guard<std::mutex> g(settingsMutex_);
    if (rules::storeRatio(settings_.defaultAspectRatio, w, h)) placementTraced_ = false;
}

void HostDrawnDisplayView::setScaleFactor(float w, float h) {
    std::lock_guard<std::mutex> g(settingsMutex_);
    if (rules::storeScaleFactor(settings_.scaleFactor, w, h)) placementTraced_ = false;
}

void HostDrawnDisplayView::setFullScreen(bool flag) {
    std::lock_guard<std::mutex> g(settingsMutex_);
    if (rules::storeFlag(settings_.fullScreen, flag)) placementTraced_ = false;
}

namespace {
// Both imageDisplayRegion and render place the picture through this function, so the region told
// to the host and the one drawn follow the same rules.
rules::Placement placeIn(rules::Size canvas, const rules::PlacementSettings &s) {
    return rules::placePicture(canvas, s, rules::kMainViewPlacement);
}
} // namespace

tagRECT HostDrawnDisplayView::imageDisplayRegion() const {
    rules::PlacementSettings s;
    rules::Size size;
    {
        // Settings and size are copied under one lock, so they match each other, and the placement
        // is worked out after it is released.
        std::lock_guard<std::mutex> g(settingsMutex_);
        s = settings_;
        size = size_;
    }
    const rules::Edges e = rules::regionInPoints(placeIn(size, s).region, size);
    return tagRECT{e.left, e.top, e.right, e.bottom};
}

void HostDrawnDisplayView::setMatrixAndRange(rules::ColourDescription d) {
    std::lock_guard<std::mutex> g(settingsMutex_);
    // Field by field on purpose: assigning the whole description would overwrite the chroma
    // location, primaries, transfer and metadata that the other setters have stored.
    colour_.hasStandard = d.hasStandard;
    colour_.standard = d.standard;
    colour_.range = d.range;
}

void HostDrawnDisplayView::setChromaLocation(rules::ChromaLocation location) {
    std::lock_guard<std::mutex> g(settingsMutex_);
    colour_.chromaLocation = location;
}

void HostDrawnDisplayView::setColorPrimaries(rules::Primaries primaries) {
    std::lock_guard<std::mutex> g(settingsMutex_);
    colour_.primaries = primaries;
}

void HostDrawnDisplayView::setColorTransfer(rules::Transfer transfer) {
    std::lock_guard<std::mutex> g(settingsMutex_);
    colour_.transfer = transfer;
}

void HostDrawnDisplayView::setHDRMetadata(const rules::HDRMetadata &metadata) {
    std::lock_guard<std::mutex> g(settingsMutex_);
    colour_.metadata = metadata;
}

rules::ColourDescription HostDrawnDisplayView::colorDescription() const {
    std::lock_guard<std::mutex> g(settingsMutex_);
    return colour_;
}

// ---- OSD ----

void HostDrawnDisplayView::setOSD(kit::String *text, bool needsDisplay) {
    const bool hasText = text && !text->empty();
    if (!hasText) {
        {
            std::lock_guard<std::mutex> g(osdMutex_);
            // Forgetting the text as well as the bitmap keeps a later setOSDStyle from bringing
            // the removed OSD back.
            osdText_ = nullptr;
            osdImage_ = nullptr;
            ++osdSerial_;
        }
        if (needsDisplay) requestRedraw();
        return;
    }
    {
        std::lock_guard<std::mutex> g(osdMutex_);
        // The text is kept for setOSDStyle, which lays it out again in a new style. One longer
        // than kMaxTextBytes is not kept, and the former text stays in its place.
        if (text->length() <= VOutTextRender::kMaxTextBytes) osdText_ = kit::Ref<kit::String>(text);
        osdNeedsDisplay_ = needsDisplay;
    }
    // Not under osdMutex_: without a worker the renderer delivers before render returns.
    osdRender_->render(text);
}

void HostDrawnDisplayView::setOSDStyle(const VOutTextRender::Style *style) {
    kit::Ref<kit::String> text;
    bool needsDisplay = false;
    {
        // The text is taken out as a reference and passed on after the lock is released: setOSD
        // locks osdMutex_ itself, and that mutex is not recursive.
        std::lock_guard<std::mutex> g(osdMutex_);
        osdRender_->setStyle(style);
        text = osdText_;
        needsDisplay = osdNeedsDisplay_;
    }
    if (text) setOSD(text.get(), needsDisplay);
}

void HostDrawnDisplayView::renderDidFinish(kit::BitmapImageRep *bitmap, kit::String *, int64_t) {
    bool redraw = false;
    {
        std::lock_guard<std::mutex> g(osdMutex_);
        // The new bitmap and its serial change together, so a render can tell it from the one it
        // drew before. The redraw is requested outside the lock, because a callback that renders
        // at once would need osdMutex_ again.
        osdImage_ = kit::Ref<kit::BitmapImageRep>(bitmap);
        ++osdSerial_;
        redraw = osdNeedsDisplay_;
    }
    if (redraw) requestRedraw();
}

// ---- The redraw callback ----

void HostDrawnDisplayView::setRedrawCallback(KS_REDRAW_CALLBACK callback, void *user) {
    // Waits for a callback running on another thread to end, so the host may free the former user
    // pointer afterwards. Function and pointer change together, so one is not called with the
    // other's partner.
    std::lock_guard<std::recursive_mutex> g(callbackMutex_);
    callback_ = callback;
    callbackUser_ = user;
}

void HostDrawnDisplayView::requestRedraw() {
    // Held during the call, which is what setRedrawCallback waits on. It is recursive so that the
    // callback can replace itself, or push a picture that requests another redraw, on the same
    // thread.
    std::lock_guard<std::recursive_mutex> g(callbackMutex_);
    if (callback_) callback_(callbackUser_);
}

// ---- The render ----

int32_t HostDrawnDisplayView::render(uint32_t framebuffer, int32_t width, int32_t height) {
    if (width < 1 || height < 1) {
        kit::setLastError(kit::kErrorInvalidArgument,
                          "KSRenderHostDrawnKestal: a size of %d x %d is not at least 1 x 1; nothing drawn", width,
                          height);
        return KS_ERROR_INVALID_ARGUMENT;
    }
    // The limit itself is allowed: 16384 passes and 16385 is refused.
    if (width > kMaxSize || height > kMaxSize) {
        kit::setLastError(kit::kErrorTooLarge,
                          "KSRenderHostDrawnKestal: a size of %d x %d is beyond %d x %d; nothing drawn", width, height,
                          int(kMaxSize), int(kMaxSize));
        return KS_ERROR_TOO_LARGE;
    }
    const HostContextId context = currentHostContext();
    if (!context) {
        kit::setLastError(kit::kErrorGl,
                          "KSRenderHostDrawnKestal: no OpenGL context is current on this thread; nothing drawn");
        return KS_ERROR_GL;
    }
    std::lock_guard<std::mutex> r(renderMutex_);
    // Other threads' kit contexts may be drawing in the same driver (kit/OpenGL.h's GL lock).
    kit::GLLock gl;
    // Matching ids are not enough, so objectsLive is asked too. A host that renders in context A,
    // then B, then A again gets a new renderer at each change, and the picture is uploaded anew.
    if (renderer_ && (renderer_->context() != context || !renderer_->objectsLive())) {
        // Made in another context (or in one that is gone): those objects are left to it.
        renderer_.reset();
    }
    if (!renderer_) {
        HostContextKind kind;
        const char *reason = nullptr;
        // The kind of context is examined only when a renderer is made; later renders in the same
        // context use the kind it holds.
        if (!hostContextKind(kind, reason)) {
            kit::setLastError(kit::kErrorUnsupported,
                              "KSRenderHostDrawnKestal: the current context is %s; nothing drawn", reason);
            return KS_ERROR_UNSUPPORTED;
        }
        renderer_ = std::make_unique<HostRenderer>(context, kind);
    }
    // Zero is the default framebuffer, for which glIsFramebuffer returns false, so it skips the
    // test. A name from glGenFramebuffers counts as a framebuffer object only once it has been
    // bound.
    if (framebuffer != 0 && !glIsFramebuffer(framebuffer)) {
        kit::setLastError(kit::kErrorInvalidArgument,
                          "KSRenderHostDrawnKestal: %u is no framebuffer object of the current context; nothing drawn",
                          framebuffer);
        return KS_ERROR_INVALID_ARGUMENT;
    }
    GLint viewportLimit[2] = {0, 0};
    glGetIntegerv(GL_MAX_VIEWPORT_DIMS, viewportLimit);
    if (width > viewportLimit[0] || height > viewportLimit[1]) {
        kit::setLastError(kit::kErrorTooLarge,
                          "KSRenderHostDrawnKestal: a size of %d x %d is beyond the context's viewport limit %d x %d",
                          width, height, viewportLimit[0], viewportLimit[1]);
        return KS_ERROR_TOO_LARGE;
    }
    // From here on pushes on other threads are checked against this context's limit, even if this
    // render fails further down.
    textureLimit_.store(renderer_->textureLimit(), std::memory_order_release);

    // The placement in this size, and the colours, as they stand now.
    rules::PlacementSettings s;
    rules::ColourDescription colour;
    bool trace = false;
    {
        std::lock_guard<std::mutex> g(settingsMutex_);
        const rules::Size size{double(width), double(height)};
        // The trace is logged once per placement: going from 1280 x 720 to 1920 x 1080 logs it
        // again, a second render at 1920 x 1080 does not. The flag is set under the lock and the
        // lines are logged after it.
        if (!(size == size_)) placementTraced_ = false;
        size_ = size;
        s = settings_;
        colour = colour_;
        trace = !placementTraced_;
        placementTraced_ = true;
    }
    const rules::Placement placed = placeIn(rules::Size{double(width), double(height)}, s);
    if (trace)
        for (const std::string &line : placed.trace) kit::log(kit::LogLevel::Debug, "%s", line.c_str());

    int32_t code = KS_OK;
    {
        // Declared ahead of the first binding, and alive until the block ends, the early return
        // for an incomplete framebuffer included.
        HostGLState state(renderer_->contextKind());
        glBindFramebuffer(GL_DRAW_FRAMEBUFFER, framebuffer);
        if (glCheckFramebufferStatus(GL_DRAW_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE) {
            kit::setLastError(kit::kErrorGl, "KSRenderHostDrawnKestal: framebuffer %u is not complete; nothing drawn",
                              framebuffer);
            return KS_ERROR_GL;
        }
        glViewport(0, 0, width, height);
        // Black over the whole area, the picture over its region, the OSD over both.
        glEnable(GL_SCISSOR_TEST);
        // glClear obeys the scissor box but not the viewport. Without this box the black would
        // cover the whole framebuffer, also where it is larger than width x height.
        glScissor(0, 0, width, height);
        glClearColor(0, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT);
        {
            // Held through the upload, so a push cannot swap this buffer away and refill it
            // meanwhile; such a push waits at its swap. The buffer is null before the first
            // picture.
            std::lock_guard<std::mutex> g(pictureMutex_);
            code = renderer_->takePicture(buffer_.get(), serial_);
        }
        if (code == KS_ERROR_TOO_LARGE)
            kit::setLastError(
                code, "KSRenderHostDrawnKestal: the picture is beyond the context's texture limit %d; not drawn",
                int(renderer_->textureLimit()));
        else if (code == KS_ERROR_UNSUPPORTED)
            kit::setLastError(
                code, "KSRenderHostDrawnKestal: the context has no 16-bit textures for a deep picture; not drawn");
        // A picture that failed is skipped, but the OSD below is drawn all the same, and the
        // picture's code is what render returns.
        if (code == KS_OK) {
            code = renderer_->drawPicture(placed.region, colour);
            if (code != KS_OK)
                kit::setLastError(code, "KSRenderHostDrawnKestal: the context refused the picture's program");
        }
        // This reference keeps the bitmap alive while it is drawn, even if setOSD or a new
        // delivery replaces osdImage_ after the lock is released.
        kit::Ref<kit::BitmapImageRep> osd;
        uint64_t osdSerial = 0;
        {
            std::lock_guard<std::mutex> g(osdMutex_);
            osd = osdImage_;
            osdSerial = osdSerial_;
        }
        const kit::Size bitmap = osd ? osd->size() : kit::Size{};
        const rules::Rect where =
            rules::osdRegion(rules::Size{bitmap.width, bitmap.height}, rules::Size{double(width), double(height)});
        renderer_->drawOSD(osd.get(), osdSerial, where);
    }
    return code;
}

} // namespace kestal
