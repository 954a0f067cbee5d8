// SPDX-License-Identifier: MIT
#include "VOutTextRender.h"

#include "LibraryLocks.h"
#include "kit/Font.h"
#include "kit/Graphics.h"
#include "kit/Log.h"
#include "kit/NamedLock.h"

#include <pthread.h>

#include <atomic>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <exception>
#include <new>
#include <system_error>

namespace kestal {

// What a queued task and the worker need even after the renderer is gone: whether it is
// going, and the delegate with the lock that keeps deliveries and setDelegate apart.
struct VOutTextRender::Shared {
    std::atomic<bool> exiting{false};
    std::recursive_mutex delegateMutex;
    std::atomic<VOutTextRenderDelegate *> delegate{nullptr};
};

namespace {

constexpr double kUnbounded = 9223372036854775808.0; // 2^63 points: no line is ever broken for room

// What an exception says about itself, for a log line. The lines that show it cut it at 200
// characters, so that they fit the log's stack buffer and need no memory.
const char *describe(const std::exception_ptr &e) {
    try {
        std::rethrow_exception(e);
    } catch (const std::bad_alloc &) {
        return "out of memory";
    } catch (const std::exception &x) {
        return x.what();
    } catch (...) {
        return "an exception";
    }
}

// Hands a finished task to the delegate. The renderer may be destroyed by the delegate, so
// only `shared` is used here. Whatever the delegate throws stops here: the worker goes on.
void deliver(const std::shared_ptr<VOutTextRender::Shared> &shared, kit::BitmapImageRep *bitmap, kit::String *text,
             bool refused) {
    try {
        // Log lines of the delivery wait until the delegate's lock is let go: a log handler
        // that let the delegate go from inside it would not wait for this delivery to end.
        kit::LogHold hold;
        std::lock_guard<std::recursive_mutex> g(shared->delegateMutex);
        if (VOutTextRenderDelegate *d = shared->delegate.load(std::memory_order_acquire)) {
            if (refused) d->renderWasRefused(text);
            else d->renderDidFinish(bitmap, text, -1);
        }
    } catch (...) {
        kit::log(kit::LogLevel::Warning, "VOutTextRender: the delegate failed on an OSD bitmap (%.200s); ignored",
                 describe(std::current_exception()));
    }
}

// Divides each pixel's colour by its alpha: the view blends OSD bitmaps with their alpha.
void unpremultiply(kit::BitmapImageRep &rep) {
    const int width = rep.pixelsWide(), height = rep.pixelsHigh();
    for (int y = 0; y < height; ++y) {
        unsigned char *p = rep.bitmapData() + size_t(y) * size_t(rep.bytesPerRow());
        for (int x = 0; x < width; ++x, p += 4) {
            const unsigned a = p[3];
            if (a == 0 || a == 255) continue;
            for (int c = 0; c < 3; ++c) p[c] = uint8_t(std::min(255u, (p[c] * 255u + a / 2) / a));
        }
    }
}

} // namespace

kit::Ref<VOutTextRender> VOutTextRender::create() { return kit::make<VOutTextRender>(); }

VOutTextRender::VOutTextRender() : shared_(std::make_shared<Shared>()) {
    _textContainer = kit::TextContainer::create(kit::Size{kUnbounded, kUnbounded});
    _layoutManager = kit::LayoutManager::create();
    _layoutManager->setHyphenationFactor(0.0f);
    _layoutManager->setUsesScreenFonts(false);
    _layoutManager->addTextContainer(_textContainer.get());
}

VOutTextRender::~VOutTextRender() {
    // Nobody can queue any more (the last reference is gone), so the worker fields are ours.
    if (!_renderThread.joinable()) return;
    shared_->exiting.store(true, std::memory_order_release);
    kit::RunLoop *loop = workerLoop_.get();
    loop->perform([loop] { loop->stop(); });
    if (_renderThread.get_id() == std::this_thread::get_id()) {
        // Dropped during a delivery on the worker: it leaves its loop once that returns.
        _renderThread.detach();
    } else {
        _renderThread.join();
    }
}

void VOutTextRender::threadMain(std::shared_ptr<Shared> shared, std::promise<kit::RunLoop *> ready) {
    pthread_setname_np(pthread_self(), "VOutTextRender");
    // Text layout is background work: woken by a host's queue call, the worker must not
    // preempt that host thread (a decoder's) for a whole render. If the policy cannot be
    // set the worker runs as it is.
    sched_param batch{};
    batch.sched_priority = 0;
    pthread_setschedparam(pthread_self(), SCHED_BATCH, &batch);
    kit::RunLoop *loop = nullptr;
    try {
        loop = kit::RunLoop::current();
    } catch (...) {
        // No memory for a run loop: the worker ends at once and render() runs tasks itself.
    }
    ready.set_value(loop);
    if (!loop) return;
    // The run loop refuses, with a log line, any queued call that throws.
    while (!shared->exiting.load(std::memory_order_acquire)) loop->runFor(1.0);
}

bool VOutTextRender::startWorker() {
    try {
        std::promise<kit::RunLoop *> ready;
        std::future<kit::RunLoop *> loop = ready.get_future();
        _renderThread = std::thread(&VOutTextRender::threadMain, shared_, std::move(ready));
        kit::RunLoop *started = loop.get();
        if (!started) {
            _renderThread.join();
            return false;
        }
        workerLoop_ = kit::Ref<kit::RunLoop>(started);
        return true;
    } catch (...) {
        // No thread (std::system_error) or no memory for one: tasks run in render().
        return false;
    }
}

bool VOutTextRender::hasWorker() const {
    kit::NamedLockGuard g(kTextRenderBeginTaskLock);
    return _renderThread.joinable();
}

int64_t VOutTextRender::render(kit::String *text) {
    if (text && text->length() > kMaxTextBytes) {
        kit::refuse(kit::kErrorTooLarge,
                    "VOutTextRender: an OSD text of %zu bytes is longer than the %zu-byte limit; refused",
                    text->length(), kMaxTextBytes);
        return -1;
    }
    kit::Ref<kit::String> keep(text);
    try {
        kit::NamedLockGuard g(kTextRenderBeginTaskLock);
        if (!_renderThread.joinable()) startWorker();
        if (_renderThread.joinable()) {
            workerLoop_->perform([this, shared = shared_, keep] {
                if (shared->exiting.load(std::memory_order_acquire)) return; // renderer going: dropped
                _render(keep.get());
            });
        } else {
            // No worker: the task runs here, delivery included. Nothing of the renderer is
            // touched after it, as the delegate may have let the renderer go.
            _render(keep.get());
        }
    } catch (...) {
        // Only the lock or the queue can throw here (no memory for them): nothing was queued.
        kit::refuse(kit::kErrorNoMemory, "VOutTextRender: an OSD text could not be queued (%.200s); refused",
                    describe(std::current_exception()));
    }
    return -1;
}

VOutTextRenderDelegate *VOutTextRender::delegate() const { return shared_->delegate.load(std::memory_order_acquire); }

void VOutTextRender::setDelegate(VOutTextRenderDelegate *d) {
    std::lock_guard<std::recursive_mutex> g(shared_->delegateMutex);
    shared_->delegate.store(d, std::memory_order_release);
}

void VOutTextRender::setStyle(const Style *style) {
    kit::NamedLockGuard g(kTextRenderRenderingLock);
    if (style) style_ = *style;
    else style_.reset();
    _textAttributeds = nullptr; // built again for the next text
}

std::optional<VOutTextRender::Style> VOutTextRender::style() const {
    kit::NamedLockGuard g(kTextRenderRenderingLock);
    return style_;
}

namespace {
kit::Ref<kit::TextColor> colourOf(const uint8_t rgba[4]) {
    return kit::TextColor::colorWithRGBA(rgba[0] / 255.0, rgba[1] / 255.0, rgba[2] / 255.0, rgba[3] / 255.0);
}

// The margin a styled bitmap has around the laid-out text, in whole pixels.
int styleMargin(const std::optional<VOutTextRender::Style> &style) {
    if (!style) return 0;
    return int(std::ceil(style->outlineWidth)) + int(std::ceil(style->boxPadding));
}
} // namespace

void VOutTextRender::initDefaultAttributes() {
    auto attributes = kit::Dictionary::create();
    const double points = style_ ? style_->pointSize : 17.0;
    kit::Ref<kit::Font> font = kit::Font::fontWithName("Lucida Grande", points);
    // Not installed (as on most Linux systems): the face fontconfig would use for it, at this
    // size, rather than the text system's default face and size.
    if (!font) font = kit::Font::substituteFontWithName("Lucida Grande", points);
    attributes->setValue(font.get(), kit::FontAttributeName);
    if (style_) {
        attributes->setValue(colourOf(style_->text).get(), kit::ForegroundColorAttributeName);
        // The stroke runs along the glyphs' edges, half of it outside: twice the reach, as a
        // percentage of the size, negative to fill as well.
        if (style_->outlineWidth > 0) {
            attributes->setValue(kit::Number::numberWithDouble(-200.0 * style_->outlineWidth / points).get(),
                                 kit::StrokeWidthAttributeName);
            attributes->setValue(colourOf(style_->outline).get(), kit::StrokeColorAttributeName);
        }
    } else {
        attributes->setValue(kit::TextColor::whiteColor().get(), kit::ForegroundColorAttributeName);
        attributes->setValue(kit::Number::numberWithFloat(-3.0f).get(), kit::StrokeWidthAttributeName);
    }
    auto style = kit::ParagraphStyle::create();
    style->setAlignment(kit::TextAlignmentLeft);
    style->setLineBreakMode(kit::LineBreakByWordWrapping);
    attributes->setValue(style.get(), kit::ParagraphStyleAttributeName);
    _textAttributeds = attributes;
}

void VOutTextRender::updateTextContent(kit::String *text) {
    if (!_textAttributeds) initDefaultAttributes();
    _textStorage = nullptr;
    _textStorage = kit::TextStorage::create(text, _textAttributeds.get());
}

kit::Size VOutTextRender::caculateRepSize() {
    _layoutManager->glyphRangeForTextContainer(_textContainer.get());
    kit::Rect used = kit::integralRect(_layoutManager->usedRectForTextContainer(_textContainer.get()));
    if (used.size.width > 0 && used.size.height > 0) {
        const int margin = styleMargin(style_);
        used.size.width += 2 * margin;
        used.size.height += 2 * margin;
    }
    return used.size;
}

bool VOutTextRender::beyondBitmapLimit(kit::Size size) {
    return !(size.width <= kMaxBitmapDimension) || !(size.height <= kMaxBitmapDimension) ||
           size.width * size.height > double(kMaxBitmapPixels);
}

kit::Ref<kit::BitmapImageRep> VOutTextRender::createRep(kit::Size size) {
    if (!(size.width > 0) || !(size.height > 0)) return nullptr;
    if (beyondBitmapLimit(size)) return nullptr;
    const int width = static_cast<int>(size.width), height = static_cast<int>(size.height);
    auto rep = kit::BitmapImageRep::create(width, height, 8, 4, true, false, kit::CalibratedRGBColorSpace, 0, 32);
    if (!rep) return nullptr;
    auto port = kit::BitmapContext::create(rep->bitmapData(), width, height, rep->bitsPerSample(), rep->bytesPerRow(),
                                           rep->colorSpaceName().c_str(), kit::BitmapAlphaInfo::PremultipliedLast);
    if (!port) return rep;
    const int margin = styleMargin(style_);
    if (style_ && style_->box[3] > 0) {
        // The box: the whole bitmap, premultiplied like the glyphs drawn over it.
        const uint8_t a = style_->box[3];
        const uint8_t px[4] = {uint8_t((style_->box[0] * a + 127) / 255), uint8_t((style_->box[1] * a + 127) / 255),
                               uint8_t((style_->box[2] * a + 127) / 255), a};
        for (int y = 0; y < height; ++y) {
            unsigned char *row = rep->bitmapData() + size_t(y) * size_t(rep->bytesPerRow());
            for (int x = 0; x < width; ++x) std::memcpy(row + size_t(x) * 4, px, 4);
        }
    }

    auto context = kit::GraphicsContext::graphicsContextWithGraphicsPort(port.get(), true);
    kit::GraphicsContext::saveGraphicsState();
    // The previous context comes back however the drawing ends (an allocation failure while
    // glyph outlines load included), so that none is left current on the bitmap's memory.
    struct Restore {
        ~Restore() { kit::GraphicsContext::restoreGraphicsState(); }
    } restore;
    kit::GraphicsContext::setCurrentContext(context.get());
    context->setShouldAntialias(true);
    kit::Range glyphs = _layoutManager->glyphRangeForTextContainer(_textContainer.get());
    // Container coordinates grow downward from the top of the text; the bitmap's grow upward.
    kit::AffineTransform flip = kit::AffineTransform::transform();
    flip.translateXBy(0, height);
    flip.scaleXBy(1, -1);
    flip.concat();
    _layoutManager->drawGlyphsForGlyphRange(glyphs, kit::Point{double(margin), double(margin)});
    if (style_) unpremultiply(*rep);
    return rep;
}

void VOutTextRender::_render(kit::String *text) {
    kit::Ref<kit::String> keep(text);
    std::shared_ptr<Shared> shared = shared_; // the delivery may end this renderer
    kit::Ref<kit::BitmapImageRep> bitmap;
    std::exception_ptr failure;
    bool refused = false;
    try {
        kit::NamedLockGuard g(kTextRenderRenderingLock);
        updateTextContent(text);
        _textStorage->addLayoutManager(_layoutManager.get());
        const kit::Size size = caculateRepSize();
        if (size.width > 0 && size.height > 0 && beyondBitmapLimit(size)) {
            // A text that lays out larger than a bitmap may be is refused: the delegate hears
            // of it as a refusal (renderWasRefused), not as a text with nothing to show.
            kit::log(kit::LogLevel::Warning,
                     "VOutTextRender: an OSD text of %.0f x %.0f pixels is larger than a bitmap may be "
                     "(%d pixels a side, %ld in all); no bitmap",
                     size.width, size.height, kMaxBitmapDimension, kMaxBitmapPixels);
            refused = true;
        } else bitmap = createRep(size);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        // Out of memory, in practice (a huge text under an address-space limit). The task
        // ends as one whose bitmap cannot be made: the delegate gets none, so the OSD does not
        // keep showing an older text as if it were this one. The text storage goes now, with
        // whatever memory it holds.
        bitmap = nullptr;
        try {
            kit::NamedLockGuard g(kTextRenderRenderingLock);
            _textStorage = nullptr;
        } catch (...) {
        }
        kit::log(kit::LogLevel::Warning,
                 "VOutTextRender: an OSD text of %zu bytes could not be laid out (%.200s); no bitmap",
                 keep ? keep->length() : size_t(0), describe(failure));
    }
    deliver(shared, bitmap.get(), keep.get(), refused);
}

} // namespace kestal
