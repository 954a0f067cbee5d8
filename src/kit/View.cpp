// SPDX-License-Identifier: MIT
#include "View.h"

#include "Backend.h"
#include "Compositor.h"
#include "Layer.h"
#include "Log.h"
#include "NotificationCenter.h"
#include "OpenGL.h"
#include "RunLoop.h"
#include "Window.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace kit {

// Keeps a tree of views in step with its windows, layers and frames, and turns that tree into
// pixels. Parents hold their subviews by reference, while the links back to the superview and
// window are plain pointers, so attaching, detaching and destruction must reset them. Geometry
// changes go through setFrame, which resizes the subtree and marks the view dirty. Dirty flags
// wake the main run loop; displayPass then walks each window's tree, clearing flags and drawing.
// composeView is a separate path that reads what the views present into one RGBA image.
View::View(Rect frame) : frame_(frame) {}

View::~View() {
    LogHold hold; // log lines wait until the tree is consistent again (Log.h)
    // A subview may outlive this view through another reference, so its plain pointers to the
    // parent and window are cleared here.
    for (auto &v : subviews_) {
        v->superview_ = nullptr;
        v->setWindowRecursive(nullptr);
    }
}

Rect View::frame() const {
    std::lock_guard<std::mutex> g(frameMutex_);
    return frame_;
}

Rect View::bounds() const {
    Rect f = frame();
    return Rect(0, 0, f.size.width, f.size.height);
}

void View::setFrame(Rect f) {
    LogHold hold;
    Rect old;
    {
        // The lock covers only the swap. The steps below call bounds(), which takes the same
        // non-recursive mutex and would deadlock if it were still held.
        std::lock_guard<std::mutex> g(frameMutex_);
        old = frame_;
        frame_ = f;
    }
    if (old == f) return;
    bool sized = !(old.size == f.size);
    // The size steps run from the outside in: the view's own layer, then the subviews, then the
    // hook. A pure move skips all three but still reports the frame change and redraws.
    if (sized) fitBackingLayer();
    if (sized) {
        resizeSubviewsWithOldSize(old.size);
        frameSizeDidChange(old.size);
    }
    frameDidChange();
    if (postsFrameChangedNotifications())
        NotificationCenter::defaultCenter()->postNotification(ViewFrameDidChangeNotification, this);
    setNeedsDisplay(true);
}

void View::setWantsLayer(bool flag) {
    if (flag == wantsLayer()) return;
    if (!flag) {
        layer_ = nullptr;
    } else {
        layer_ = makeBackingLayer();
        fitBackingLayer();
    }
    // A view outside a window is not reported here; setWindowRecursive does that when the view
    // joins one.
    if (Backend *b = backend(); b && window_) b->layerViewWindowChanged(this);
    setNeedsDisplay(true);
}

Ref<Layer> View::makeBackingLayer() { return make<Layer>(); }

void View::fitBackingLayer() {
    if (!layer_) return;
    // The backing layer covers the view's bounds and follows them without animation.
    Rect b = bounds();
    Transaction::begin();
    Transaction::setDisableActions(true);
    layer_->setBounds(b);
    // The position is the middle of the bounds: a 200 by 100 view gives (100, 50).
    layer_->setPosition(Point{b.size.width / 2.0, b.size.height / 2.0});
    Transaction::commit();
}

bool View::readPresented(std::vector<unsigned char> &rgba, int &width, int &height) {
    if (!layer_) return false;
    Rect b = bounds();
    // NaN, infinite and sub-pixel sizes are refused before the casts to int, and the output
    // arguments stay untouched. Fractions are then dropped, so a width of 100.7 gives 100 pixels.
    if (!std::isfinite(b.size.width) || !std::isfinite(b.size.height) || b.size.width < 1 || b.size.height < 1)
        return false;
    width = static_cast<int>(std::min(b.size.width, 32768.0));
    height = static_cast<int>(std::min(b.size.height, 32768.0));
    // Widening to size_t comes first because 32768 * 32768 * 4 does not fit in a 32-bit int.
    rgba.assign(static_cast<size_t>(width) * height * 4, 0); // transparent where no layer draws
    Compositor::compose(layer_.get(), rgba.data(), width * 4, width, height);
    return true;
}

void View::setFrameSize(Size s) {
    Rect f = frame();
    setFrame(Rect(f.origin.x, f.origin.y, s.width, s.height));
}

void View::setFrameOrigin(Point p) {
    Rect f = frame();
    setFrame(Rect(p.x, p.y, f.size.width, f.size.height));
}

void View::addSubview(View *view) {
    if (!view || view == this) return;
    // Leaving the old parent may drop the last other reference, so one is held across the move.
    // Adding a view again to the same parent moves it to the end of the list, which composeInto
    // paints last.
    Ref<View> keep(view);
    if (view->superview_) view->removeFromSuperview();
    subviews_.push_back(keep);
    view->superview_ = this;
    view->setWindowRecursive(window_);
    view->setNeedsDisplay(true);
}

void View::removeFromSuperview() {
    View *parent = superview_;
    if (!parent) return;
    Ref<View> keep(this); // the parent's reference may be the last one
    auto &subs = parent->subviews_;
    subs.erase(std::remove_if(subs.begin(), subs.end(), [&](const Ref<View> &r) { return r.get() == this; }),
               subs.end());
    superview_ = nullptr;
    setWindowRecursive(nullptr);
}

void View::setWindowRecursive(Window *w) {
    LogHold hold;
    if (window_ != w) {
        Window *old = window_;
        window_ = w;
        windowDidChange(old);
        // A view without a layer is reported only when it leaves a window, one with a layer on
        // every change. window_ already holds the new value when the hooks and the backend run.
        if (Backend *b = backend(); b && (layer_ || old)) b->layerViewWindowChanged(this);
        viewDidMoveToWindow();
    }
    for (auto &v : subviews_) v->setWindowRecursive(w);
}

double View::backingScale() const {
    Window *w = window_;
    return w ? w->backingScale() : 1.0;
}

void View::backingScaleDidChangeRecursive() {
    Ref<View> keep(this);
    backingScaleDidChange();
    // Iterates over a copy, since an override may add or remove subviews during the walk; the
    // copied references also keep each one alive.
    for (auto &v : std::vector<Ref<View>>(subviews_)) v->backingScaleDidChangeRecursive();
}

void View::setNeedsDisplay(bool flag) {
    // The flag is stored before the wake, so the woken loop finds it set. Before KitInit there is
    // no main loop and only the flag is kept.
    needsDisplay_.store(flag, std::memory_order_release);
    if (flag) {
        if (RunLoop *m = RunLoop::main()) m->wake();
    }
}

Point View::convertPointToWindow(Point p) const {
    const View *v = this;
    while (v) {
        Rect f = v->frame();
        // The topmost view's own origin is left out, so results are relative to that view. With a
        // view at (10, 20) inside one at (5, 5) under the top view, (1, 1) becomes (16, 26).
        if (v->superview_) {
            p.x += f.origin.x;
            p.y += f.origin.y;
        }
        v = v->superview_;
    }
    return p;
}

Point View::convertPointFromWindow(Point p) const {
    // The conversion is a pure translation, so subtracting the window position of the view's
    // origin inverts it.
    Point o = convertPointToWindow(Point{0, 0});
    return Point{p.x - o.x, p.y - o.y};
}

void View::resizeSubviewsWithOldSize(Size oldSize) {
    for (auto &v : std::vector<Ref<View>>(subviews_)) v->resizeWithOldSuperviewSize(oldSize);
}

void View::resizeWithOldSuperviewSize(Size oldSuperSize) {
    if (!superview_ || autoresizingMask_ == 0) return;
    Size now = superview_->bounds().size;
    Rect f = frame();
    double x = f.origin.x, y = f.origin.y, w = f.size.width, h = f.size.height;
    // Each axis gets the parent's change in size: growing from 200 to 260 wide passes 60. x and w,
    // then y and h, are adjusted in place before one setFrame applies them together.
    autoresizeAxis(now.width - oldSuperSize.width, autoresizingMask_ & ViewMinXMargin,
                   autoresizingMask_ & ViewWidthSizable, autoresizingMask_ & ViewMaxXMargin, x, w);
    autoresizeAxis(now.height - oldSuperSize.height, autoresizingMask_ & ViewMinYMargin,
                   autoresizingMask_ & ViewHeightSizable, autoresizingMask_ & ViewMaxYMargin, y, h);
    setFrame(Rect(x, y, w, h));
}

namespace {
void displayTree(View *v) {
    Ref<View> keep(v);
    bool drew = v->needsDisplay();
    if (drew) {
        // Cleared before drawing, so that a request made during display() survives for the next
        // pass.
        v->setNeedsDisplay(false);
        v->display();
    }
    if (Layer *l = v->layer()) {
        // A screen that shows layer-backed views gets the new composite.
        if (Compositor::displayTree(l) || drew)
            if (Backend *b = backend()) b->layerViewDisplayed(v);
    }
    for (auto &s : std::vector<Ref<View>>(v->subviews())) displayTree(s.get());
}

void composeInto(View *v, unsigned char *rgba, int stride, int width, int height, double ox, double oy) {
    // (ox, oy): the view's origin in the image, lower-left based. A view placed beyond any
    // image (or at a position that is not a number) shows nothing, nor do its subviews.
    const double limit = 1 << 20;
    // The negated comparison also catches NaN, which fails every comparison, and keeps the later
    // casts to int in range.
    if (!(std::fabs(ox) < limit) || !(std::fabs(oy) < limit)) return;
    std::vector<unsigned char> px;
    int w = 0, h = 0;
    if (v->readPresented(px, w, h) && w > 0 && h > 0) {
        const bool blend = v->layer() != nullptr; // a layer tree may leave parts transparent
        for (int row = 0; row < h; ++row) {
            // Row 0 of px is the view's top row.
            double yTopDown = height - (oy + h) + row;
            int dy = static_cast<int>(std::floor(yTopDown));
            if (dy < 0 || dy >= height) continue;
            int x0 = static_cast<int>(std::floor(ox));
            // Clips the row to the image. With ox -3.5, x0 is -4, so the first 4 source pixels are
            // skipped; a 50-pixel row in a 100-pixel image then copies pixels 4 to 49.
            int from = std::max(0, -x0), to = std::min(w, width - x0);
            if (from >= to) continue;
            unsigned char *d = rgba + static_cast<size_t>(dy) * stride + static_cast<size_t>(x0 + from) * 4;
            const unsigned char *s = px.data() + (static_cast<size_t>(row) * w + from) * 4;
            if (!blend) {
                std::memcpy(d, s, static_cast<size_t>(to - from) * 4);
                continue;
            }
            Compositor::blendOver(d, s, to - from);
        }
    }
    // Subviews are painted after their parent and in list order, so later ones cover earlier ones.
    for (auto &s : std::vector<Ref<View>>(v->subviews())) {
        Rect f = s->frame();
        composeInto(s.get(), rgba, stride, width, height, ox + f.origin.x, oy + f.origin.y);
    }
}
} // namespace

void displayPass() {
    for (Window *w : Window::all()) {
        if (View *c = w->contentView()) displayTree(c);
    }
}

bool composeView(View *view, unsigned char *rgba, int stride, int width, int height, unsigned char backgroundAlpha) {
    if (!view || !rgba || width < 1 || height < 1 || stride < width * 4) return false;
    // A view alone whose opaque picture covers the image (an OpenGL view's) is read straight
    // into it, with no black to fill first and no copy between.
    if (readBackShortcuts() && view->subviews().empty() && !view->layer() &&
        view->readPresentedInto(rgba, stride, width, height))
        return true;
    for (int y = 0; y < height; ++y) {
        unsigned char *row = rgba + static_cast<size_t>(y) * stride;
        for (int x = 0; x < width; ++x) {
            row[x * 4 + 0] = row[x * 4 + 1] = row[x * 4 + 2] = 0;
            row[x * 4 + 3] = backgroundAlpha;
        }
    }
    // The root starts at (0, 0) whatever its own frame origin, so the image shows the view's
    // bounds from their lower-left corner.
    composeInto(view, rgba, stride, width, height, 0, 0);
    return true;
}

} // namespace kit
