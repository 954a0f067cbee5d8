// SPDX-License-Identifier: MIT
#include "Layer.h"

#include "RunLoop.h"
#include "PixelRows.h"
#include "Extents.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <utility>

namespace kit {

// Implements the layer tree, per-thread transactions and layers drawn with OpenGL. A property
// setter stores its value under the tree lock, lets the lock go, and then asks the delegate for an
// action through didChange(). A new bounds size also passes down the tree, each sublayer adjusting
// its frame and so its own sublayers. An OpenGL layer guards its context and cached picture with a
// mutex of its own: display() draws and presents, contents() reads the picture back on demand, and
// releaseContext() saves it before giving the context up.
const char GravityCenter[] = "center";
const char GravityTop[] = "top";
const char GravityBottom[] = "bottom";
const char GravityLeft[] = "left";
const char GravityRight[] = "right";
const char GravityTopLeft[] = "topLeft";
const char GravityTopRight[] = "topRight";
const char GravityBottomLeft[] = "bottomLeft";
const char GravityBottomRight[] = "bottomRight";
const char GravityResize[] = "resize";
const char GravityResizeAspect[] = "resizeAspect";
const char GravityResizeAspectFill[] = "resizeAspectFill";

namespace {

// One lock for every layer's properties and for the tree: the compositor reads a consistent
// tree, and moving a layer between parents is one step. Held only for short stretches and
// never while a delegate, an action or OpenGL runs.
std::recursive_mutex &treeMutex() {
    // Allocated once and not freed, so layers destroyed while the process exits still find a
    // working mutex.
    static auto *m = new std::recursive_mutex;
    return *m;
}
using TreeLock = std::lock_guard<std::recursive_mutex>;

struct TransactionFrame {
    bool disableActions = false;
};
// An empty stack means actions are enabled; a commit or a setting made without an open transaction
// does nothing.
thread_local std::vector<TransactionFrame> t_transactions;

void collectOpenGLLayers(Layer *layer, std::vector<Ref<OpenGLLayer>> &out) {
    if (auto *gl = dynamic_cast<OpenGLLayer *>(layer)) out.emplace_back(gl);
    // sublayers() returns a copy holding references, so the walk survives changes to the tree made
    // meanwhile.
    for (auto &s : layer->sublayers()) collectOpenGLLayers(s.get(), out);
}

} // namespace

void autoresizeAxis(double delta, bool minFlex, bool sizeFlex, bool maxFlex, double &origin, double &extent) {
    int parts = int(minFlex) + int(sizeFlex) + int(maxFlex);
    if (parts == 0 || !std::isfinite(delta)) return;
    // The high margin gets its share by being left out: neither origin nor extent takes it. With
    // delta 30 and all three parts flexible, the origin moves by 10, the extent grows by 10 and
    // the remaining 10 widens the high margin. With only the size flexible, the extent takes all
    // 30.
    double share = delta / parts;
    if (minFlex) origin += share;
    if (sizeFlex) extent += share;
}

Null *Null::null() {
    // One shared object, recognised by its address in actionForKey().
    static Null *n = new Null;
    return n;
}

// Transactions.

void Transaction::begin() {
    // The setting is copied, so changing it in an inner transaction leaves the outer one alone,
    // and commit() brings the outer setting back.
    bool inherited = !t_transactions.empty() && t_transactions.back().disableActions;
    t_transactions.push_back(TransactionFrame{inherited});
}

void Transaction::commit() {
    if (!t_transactions.empty()) t_transactions.pop_back();
}

void Transaction::setDisableActions(bool flag) {
    if (!t_transactions.empty()) t_transactions.back().disableActions = flag;
}

bool Transaction::disableActions() { return !t_transactions.empty() && t_transactions.back().disableActions; }

namespace {
struct GravityName {
    Gravity value;
    const char *name;
};
// clang-format off
constexpr GravityName kGravityNames[] = {
    {Gravity::Center, GravityCenter},           {Gravity::Top, GravityTop},
    {Gravity::Bottom, GravityBottom},           {Gravity::Left, GravityLeft},
    {Gravity::Right, GravityRight},             {Gravity::TopLeft, GravityTopLeft},
    {Gravity::TopRight, GravityTopRight},       {Gravity::BottomLeft, GravityBottomLeft},
    {Gravity::BottomRight, GravityBottomRight}, {Gravity::Resize, GravityResize},
    {Gravity::ResizeAspect, GravityResizeAspect}, {Gravity::ResizeAspectFill, GravityResizeAspectFill},
};
// clang-format on
} // namespace

// Names are compared by their characters, so a caller's own copy of a name works too. When nothing
// matches, out is left untouched.
bool gravityNamed(const char *name, Gravity &out) {
    if (!name) return false;
    for (const GravityName &g : kGravityNames)
        if (std::strcmp(g.name, name) == 0) {
            out = g.value;
            return true;
        }
    return false;
}

const char *nameOfGravity(Gravity gravity) {
    for (const GravityName &g : kGravityNames)
        if (g.value == gravity) return g.name;
    // A value outside the table falls back to the default placement.
    return GravityResize;
}

// Layer.

template <class T, class V> void Layer::assign(T Layer::*member, V &&value, const char *key) {
    {
        // The lock ends with this block, before didChange() runs delegate code that may call back
        // into any layer. The new value is not compared with the old one, so setting an equal
        // value still asks for an action.
        TreeLock g(treeMutex());
        this->*member = std::forward<V>(value);
    }
    if (key) didChange(key);
}

Layer::Layer() = default;

Layer::~Layer() {
    TreeLock g(treeMutex());
    // Sublayers do not retain their superlayer. One that is still referenced elsewhere would
    // otherwise keep a pointer to a destroyed layer.
    for (auto &s : sublayers_) s->superlayer_ = nullptr;
}

Rect Layer::bounds() const {
    TreeLock g(treeMutex());
    return bounds_;
}

void Layer::setBounds(Rect b) {
    Size old;
    {
        TreeLock g(treeMutex());
        // Read under the same lock as the store, so the old size is exactly the one this call
        // replaces.
        old = bounds_.size;
        bounds_ = b;
    }
    didChange("bounds");
    // A change of the bounds origin alone only shifts the coordinate space, so sublayers keep
    // their frames.
    if (!(old == b.size)) resizeSublayersWithOldSize(old);
}

Point Layer::position() const {
    TreeLock g(treeMutex());
    return position_;
}

void Layer::setPosition(Point p) { assign(&Layer::position_, p, "position"); }

Rect Layer::frame() const {
    TreeLock g(treeMutex());
    const Point a = anchorPoint();
    // The position marks the anchor, not the corner: position (50, 40) with size 20 by 10 gives a
    // frame origin of (40, 35).
    return Rect(position_.x - bounds_.size.width * a.x, position_.y - bounds_.size.height * a.y, bounds_.size.width,
                bounds_.size.height);
}

void Layer::setFrame(Rect f) {
    const Point a = anchorPoint();
    Rect b = bounds();
    // The inverse of frame(): the size goes to the bounds, whose origin is kept, and the position
    // is worked out from the corner. Frame (40, 35, 20, 10) gives position (50, 40). These are two
    // separate changes, so the delegate is asked for "bounds" and then for "position".
    setBounds(Rect(b.origin.x, b.origin.y, f.size.width, f.size.height));
    setPosition(Point{f.origin.x + f.size.width * a.x, f.origin.y + f.size.height * a.y});
}

Ref<Layer> Layer::superlayer() const {
    TreeLock g(treeMutex());
    return Ref<Layer>(superlayer_);
}

std::vector<Ref<Layer>> Layer::sublayers() const {
    TreeLock g(treeMutex());
    return sublayers_;
}

bool Layer::isAncestorOf(const Layer *layer) const {
    // Starts at the layer itself, so a layer counts as its own ancestor; insertSublayer() relies
    // on that to refuse inserting a layer into itself. The caller holds the tree lock, since the
    // links are read directly.
    for (const Layer *l = layer; l; l = l->superlayer_)
        if (l == this) return true;
    return false;
}

void Layer::detachFromSuperlayer() {
    Layer *parent = superlayer_;
    if (!parent) return;
    auto &subs = parent->sublayers_;
    auto it = std::find_if(subs.begin(), subs.end(), [&](const Ref<Layer> &r) { return r.get() == this; });
    superlayer_ = nullptr;
    if (it != subs.end()) subs.erase(it); // may drop a reference; the caller holds one
}

// The largest index is clamped to the number of sublayers, which appends.
void Layer::addSublayer(Layer *layer) { insertSublayer(layer, ~0u); }

void Layer::insertSublayer(Layer *layer, unsigned index) {
    if (!layer) return;
    // Detaching may drop the old superlayer's reference, which could be the last one.
    Ref<Layer> keep(layer);
    {
        TreeLock g(treeMutex());
        if (layer->isAncestorOf(this)) return; // itself, or a cycle
        // Detached before the index is clamped, because a move within the same superlayer shortens
        // the list first. Moving A to index 2 in A, B, C leaves B, C and then gives B, C, A. A
        // move made this way does not go through removeFromSuperlayer(), so OpenGL layers keep
        // their contexts.
        layer->detachFromSuperlayer();
        size_t at = std::min<size_t>(index, sublayers_.size());
        sublayers_.insert(sublayers_.begin() + static_cast<std::ptrdiff_t>(at), keep);
        layer->superlayer_ = this;
    }
    didChange("sublayers");
    layer->didChange("onOrderIn");
}

void Layer::removeFromSuperlayer() {
    Ref<Layer> keep(this); // the superlayer's reference may be the last one
    Ref<Layer> parent;
    {
        TreeLock g(treeMutex());
        if (!superlayer_) return;
        // Retained because the superlayer is still needed after the lock is gone, when it could
        // otherwise be destroyed.
        parent = Ref<Layer>(superlayer_);
        detachFromSuperlayer();
    }
    didChange("onOrderOut");
    parent->didChange("sublayers");
    // Off the tree nothing displays it: its OpenGL layers give their contexts back.
    std::vector<Ref<OpenGLLayer>> gl;
    // Gathered with references before any context is released, since releaseCGLContext() can be
    // overridden and may change the tree.
    collectOpenGLLayers(this, gl);
    for (auto &l : gl) l->releaseContext();
}

Color Layer::backgroundColor() const {
    TreeLock g(treeMutex());
    return background_;
}

void Layer::setBackgroundColor(Color c) { assign(&Layer::background_, c, "backgroundColor"); }

Color Layer::borderColor() const {
    TreeLock g(treeMutex());
    return border_;
}

void Layer::setBorderColor(Color c) { assign(&Layer::border_, c, "borderColor"); }

double Layer::borderWidth() const {
    TreeLock g(treeMutex());
    return borderWidth_;
}

void Layer::setBorderWidth(double w) { assign(&Layer::borderWidth_, w, "borderWidth"); }

unsigned Layer::autoresizingMask() const {
    TreeLock g(treeMutex());
    return autoresizingMask_;
}

// The null key means the delegate is not asked about this change.
void Layer::setAutoresizingMask(unsigned mask) { assign(&Layer::autoresizingMask_, mask, nullptr); }

std::string Layer::contentsGravity() const { return nameOfGravity(contentsGravityValue()); }

Gravity Layer::contentsGravityValue() const {
    TreeLock g(treeMutex());
    return gravity_;
}

void Layer::setContentsGravity(const char *name) {
    Gravity gravity;
    // The local value is set only when the name is known, so it must not be read otherwise.
    if (gravityNamed(name, gravity)) assign(&Layer::gravity_, gravity, "contentsGravity");
}

bool Layer::isDoubleSided() const {
    TreeLock g(treeMutex());
    return doubleSided_;
}

void Layer::setDoubleSided(bool flag) { assign(&Layer::doubleSided_, flag, "doubleSided"); }

std::shared_ptr<const LayerImage> Layer::contents() const {
    TreeLock g(treeMutex());
    return contents_;
}

void Layer::setContents(std::shared_ptr<const LayerImage> image) {
    // Negative sizes are ruled out first, as they would turn into huge unsigned numbers in the
    // product. An image of 2 by 3 pixels needs at least 24 bytes. A null image passes and clears
    // the contents.
    if (image && (image->width < 0 || image->height < 0 ||
                  image->rgba.size() < static_cast<size_t>(image->width) * image->height * 4))
        return; // not an image of the size it claims
    assign(&Layer::contents_, std::move(image), "contents");
}

bool Layer::isOpaque() const {
    TreeLock g(treeMutex());
    return opaque_;
}

void Layer::setOpaque(bool flag) { assign(&Layer::opaque_, flag, "opaque"); }

LayerDelegate *Layer::delegate() const {
    TreeLock g(treeMutex());
    return delegate_;
}

void Layer::setDelegate(LayerDelegate *d) { assign(&Layer::delegate_, d, nullptr); }

void Layer::setNeedsDisplay() {
    // Marked before the wake, so the pass it brings about finds the mark. Without a main run loop
    // the mark simply stays set.
    needsDisplay_.store(true, std::memory_order_release);
    if (RunLoop *m = RunLoop::main()) m->wake();
}

void Layer::displayIfNeeded() {
    if (!needsDisplay()) return;
    // Cleared before drawing, so a request made while display() runs is kept for the next pass.
    clearNeedsDisplay();
    display();
}

Ref<Object> Layer::actionForKey(const char *key) {
    if (!key || Transaction::disableActions()) return nullptr;
    LayerDelegate *d = delegate();
    if (!d) return nullptr;
    Ref<Object> a = d->actionForLayer(this, key);
    // The null object is turned into a plain null, leaving callers a single case for "no action".
    if (a.get() == Null::null()) return nullptr;
    return a;
}

void Layer::didChange(const char *key) {
    Ref<Object> a = actionForKey(key);
    // An answer that is not an Action fails the cast and is ignored.
    if (auto *action = dynamic_cast<Action *>(a.get())) action->runActionForKey(key, this);
}

void Layer::resizeSublayersWithOldSize(Size oldSize) {
    // Runs on a copy of the list without the tree lock, since each new frame can call delegates.
    for (auto &s : sublayers()) s->resizeWithOldSuperlayerSize(oldSize);
}

void Layer::resizeWithOldSuperlayerSize(Size oldSize) {
    Ref<Layer> parent = superlayer();
    unsigned mask = autoresizingMask();
    // Without a superlayer there is no extent to follow, and an empty mask keeps the frame fixed.
    if (!parent || mask == LayerNotSizable) return;
    Size now = parent->bounds().size;
    Rect f = frame();
    double x = f.origin.x, y = f.origin.y, w = f.size.width, h = f.size.height;
    // Each mask bit becomes a yes or no for its part. If the superlayer grows from 100 to 140 wide
    // and the mask has the low margin and the width, x and w each gain 20. An axis with no bits
    // set keeps its values.
    autoresizeAxis(now.width - oldSize.width, mask & LayerMinXMargin, mask & LayerWidthSizable, mask & LayerMaxXMargin,
                   x, w);
    autoresizeAxis(now.height - oldSize.height, mask & LayerMinYMargin, mask & LayerHeightSizable,
                   mask & LayerMaxYMargin, y, h);
    setFrame(Rect(x, y, w, h));
}

// OpenGL layers.

namespace {
int drawablePixels(double d) {
    // Sizes that round to no pixel, and those that are not finite, give 0, which display() treats
    // as nothing to draw. 0.5 gives 1 and 100.4 gives 100.
    if (!std::isfinite(d) || d < 0.5) return 0;
    // Beyond the limit the contents are drawn smaller and stretched over the bounds.
    return static_cast<int>(std::min(std::lround(d), long(kMaxLayerDrawableSize)));
}
} // namespace

OpenGLLayer::OpenGLLayer() = default;

// Virtual calls made from here reach this class's own releaseCGLContext(), not a subclass's. A
// subclass that needs its override to run must release the context in its own destructor.
OpenGLLayer::~OpenGLLayer() { releaseContext(false); }

Ref<PixelFormat> OpenGLLayer::copyCGLPixelFormatForDisplayMask(uint32_t) {
    const uint32_t attrs[] = {PFAColorSize, 24, PFAAlphaSize, 8, PFADepthSize, 24, 0};
    return PixelFormat::create(attrs);
}

Ref<OpenGLContext> OpenGLLayer::copyCGLContextForPixelFormat(PixelFormat *format) {
    Ref<OpenGLContext> c = OpenGLContext::create(format);
    if (!c) return nullptr;
    c->lock();
    c->setParameter(CPSwapInterval, 0);
    c->unlock();
    return c;
}

void OpenGLLayer::releaseCGLContext(OpenGLContext *) {}

void OpenGLLayer::drawInCGLContext(OpenGLContext *, PixelFormat *, double, const TimeStamp *) { glFlush(); }

Ref<OpenGLContext> OpenGLLayer::cglContext() const {
    std::lock_guard<std::mutex> g(contextMutex_);
    return context_;
}

Ref<PixelFormat> OpenGLLayer::cglPixelFormat() const {
    std::lock_guard<std::mutex> g(contextMutex_);
    return format_;
}

// A count of zero means the call comes from a destructor, where saving the picture would be wasted
// work.
void OpenGLLayer::releaseContext() { releaseContext(retainCount() > 0); }

void OpenGLLayer::releaseContext(bool keepContents) {
    // Reading the contents and letting the context go lock the context, and so make it
    // current: the thread gets back whatever context it had.
    SavedCurrentContext keep;
    // The drawable goes with the context: what it presented stays the layer's contents (a
    // layer being destroyed needs none).
    if (keepContents && contentsAreDrawn()) Layer::setContents(contents());
    Ref<OpenGLContext> c;
    Ref<PixelFormat> f;
    {
        std::lock_guard<std::mutex> g(contextMutex_);
        // Context, format and cached picture leave in one step, so other threads see either all of
        // them or none. The local references also put off destroying the context until the mutex
        // is free.
        c = std::move(context_);
        f = std::move(format_);
        context_ = nullptr;
        format_ = nullptr;
        drawn_ = false;
        drawnImage_.reset();
    }
    if (!c) return;
    {
        // Called without the context mutex and while the drawable still exists, so an override can
        // lock the context and clean up in it.
        releaseCGLContext(c.get());
        ContextLock lk(c.get());
        // Others may still hold the context, so the drawable is dropped now instead of with the
        // last reference.
        if (lk.ok()) c->resizeDrawable(0, 0);
    }
    // A context obtained again later starts with nothing drawn.
    setNeedsDisplay();
}

void OpenGLLayer::displayIfNeeded() {
    // An asynchronous layer goes on even when it is not marked.
    if (!needsDisplay() && !asynchronous()) return;
    clearNeedsDisplay();
    display();
}

void OpenGLLayer::display() {
    // The drawing code or the delegate may drop the last outside reference while this runs.
    Ref<OpenGLLayer> keep(this);
    const Rect b = bounds();
    const int w = drawablePixels(b.size.width), h = drawablePixels(b.size.height);
    // With no area there is no picture, so the contents are cleared; the context stays for when
    // the bounds grow again.
    if (w < 1 || h < 1) {
        setContents(nullptr);
        return;
    }
    Ref<OpenGLContext> ctx;
    Ref<PixelFormat> pf;
    {
        std::lock_guard<std::mutex> g(contextMutex_);
        ctx = context_;
        pf = format_;
    }
    if (!ctx) {
        // Both copy functions can be overridden, so they run without the mutex. If either gives
        // null, nothing is stored and a later display() tries again.
        pf = copyCGLPixelFormatForDisplayMask(0);
        if (!pf) return;
        ctx = copyCGLContextForPixelFormat(pf.get());
        if (!ctx) return;
        std::lock_guard<std::mutex> g(contextMutex_);
        context_ = ctx;
        format_ = pf;
    }
    {
        ContextLock lk(ctx.get());
        if (!lk.ok()) return;
        ctx->resizeDrawable(w, h);
        if (!ctx->framebuffer() && ctx->windowSurface() == EGL_NO_SURFACE) return; // no drawable of that size
        glViewport(0, 0, w, h);
        // Reset while the context is locked, so a promise made for the last drawing does not carry
        // over to this one.
        setDrawingOpaqueColourOnly(false);
        const auto now = std::chrono::steady_clock::now().time_since_epoch();
        TimeStamp ts;
        // Both times come from one clock reading: 1.5 seconds is 1500000000 here and 1.5 as the
        // layer time.
        ts.hostTime = static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(now).count());
        drawInCGLContext(ctx.get(), pf.get(), std::chrono::duration<double>(now).count(), &ts);
        // The layer's draw may have unlocked and locked again: bind the drawable once more.
        ctx->makeCurrentContext();
        ctx->flushBuffer();
    }
    {
        std::lock_guard<std::mutex> g(contextMutex_);
        // The context mutex was free during the draw, so another thread may have released the
        // context. The picture then went with it and must not be marked as drawn.
        if (context_ != ctx) return; // given back meanwhile
        drawn_ = true;
        drawnImage_.reset();
    }
    // Runs after both locks are released, so the action may read contents() or change the layer.
    didChange("contents");
}

std::shared_ptr<const LayerImage> OpenGLLayer::contents() const {
    Ref<OpenGLContext> ctx;
    {
        std::lock_guard<std::mutex> g(contextMutex_);
        // This takes the tree lock while holding the context mutex. Code that holds the tree lock
        // must therefore not take the context mutex, or two threads could block each other.
        if (!drawn_ || !context_) return Layer::contents();
        ctx = context_;
        // A picture cached at present 7 serves every reader while the count is 7; once it reaches
        // 8, the drawable is read again.
        if (drawnImage_ && drawnPresent_ == ctx->presentCount()) return drawnImage_;
    }
    auto image = std::make_shared<LayerImage>();
    uint64_t present = 0;
    {
        SavedCurrentContext keep; // a reader's own context (a host's) stays current
        ContextLock lk(ctx.get());
        if (!lk.ok()) return nullptr;
        // Taken under the same context lock as the pixels, so the count belongs to the picture
        // that is read.
        present = ctx->presentCount();
        if (!ctx->readFront(image->rgba, image->width, image->height)) image = nullptr;
        else if (drawingOpaqueColourOnly()) makeOpaque(image->rgba);
    }
    std::lock_guard<std::mutex> g(contextMutex_);
    // The read ran without the mutex, so an image may have been set or the context released
    // meanwhile. The picture is still returned, but kept only if the layer's state is unchanged. A
    // failed read stores null, which makes the next call read again.
    if (drawn_ && context_ == ctx) {
        drawnImage_ = image;
        drawnPresent_ = present;
    }
    return image;
}

void OpenGLLayer::setContents(std::shared_ptr<const LayerImage> image) {
    {
        std::lock_guard<std::mutex> g(contextMutex_);
        // From here contents() answers with the stored image. The context is kept, so the next
        // display() can draw at once.
        drawn_ = false;
        drawnImage_.reset();
    }
    Layer::setContents(std::move(image));
}

bool OpenGLLayer::contentsAreDrawn() const {
    std::lock_guard<std::mutex> g(contextMutex_);
    return drawn_ && context_;
}

} // namespace kit
