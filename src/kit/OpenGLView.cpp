// SPDX-License-Identifier: MIT
#include "OpenGLView.h"

#include "Backend.h"
#include "PixelRows.h"
#include "RunLoop.h"
#include "Window.h"
#include "Extents.h"

#include <libyuv/scale_argb.h>

#include <algorithm>
#include <cmath>

namespace kit {
namespace {
int drawablePixels(double d) { return drawableExtentPixels(d); }
} // namespace

OpenGLView::OpenGLView() = default;

OpenGLView::~OpenGLView() {
    // Letting the drawable go locks the context and so makes it current: the thread gets back
    // whatever context it had.
    SavedCurrentContext keep;
    if (Backend *b = backend(); b && window()) b->glViewDetached(this);
    if (context_) {
        ContextLock lk(context_.get());
        context_->resizeDrawable(0, 0);
        context_->setView(nullptr);
    }
}

bool OpenGLView::initWithFrame(Rect frame, PixelFormat *format) {
    if (!format) return false;
    setFrame(frame);
    format_ = Ref<PixelFormat>(format);
    context_ = OpenGLContext::create(format);
    if (!context_) return false;
    context_->setView(this);
    ContextLock lk(context_.get());
    int w = 0, h = 0;
    drawableSizeFor(w, h);
    context_->resizeDrawable(w, h);
    return true;
}

void OpenGLView::drawableSizeFor(int &width, int &height) const {
    Rect b = bounds();
    const double scale = backingScale();
    if (scale == std::floor(scale)) {
        // A whole number of pixels a point: the points' pixels times it, a whole multiple, as a
        // buffer of that scale has to be.
        const int s = static_cast<int>(scale);
        width = std::min(drawablePixels(b.size.width) * s, kMaxDrawableSize);
        height = std::min(drawablePixels(b.size.height) * s, kMaxDrawableSize);
        return;
    }
    width = drawablePixels(b.size.width * scale);
    height = drawablePixels(b.size.height * scale);
}

void OpenGLView::update() {
    if (!context_) return;
    ContextLock lk(context_.get());
    if (!lk.ok()) return;
    int w = 0, h = 0;
    drawableSizeFor(w, h);
    context_->resizeDrawable(w, h);
}

void OpenGLView::backingScaleDidChange() {
    if (!context_ || !isMainThread()) return;
    followSize();
    setNeedsDisplay(true);
}

void OpenGLView::frameSizeDidChange(Size) {
    if (!context_) return;
    if (window() && isMainThread() && Window::followingNativeSize() && context_->lockedElsewhere()) {
        sizeWaits_ = true;
        setNeedsDisplay(true);
        return;
    }
    followSize();
}

void OpenGLView::display() {
    if (!sizeWaits_ || !context_) {
        View::display();
        return;
    }
    // One wait for the lock for the size and the picture drawn at it.
    ContextLock lk(context_.get());
    followSize();
    View::display();
}

void OpenGLView::followSize() {
    sizeWaits_ = false;
    ContextLock lk(context_.get());
    update();
    reshape();
}

void OpenGLView::frameDidChange() {
    if (Backend *b = backend(); b && window()) b->glViewGeometryChanged(this);
}

void OpenGLView::windowDidChange(Window *oldWindow) {
    Backend *b = backend();
    if (!b) return;
    if (oldWindow) b->glViewDetached(this);
    if (window()) b->glViewAttached(this);
    // Out of a window the view has no display pass to take a waiting size in.
    if (sizeWaits_ && !window()) followSize();
    // A window of another backing scale than the view's last one: the drawable follows it.
    else if (context_ && isMainThread()) {
        const double was = oldWindow ? oldWindow->backingScale() : 1.0;
        if (backingScale() != was) followSize();
    }
}

bool OpenGLView::readPresented(std::vector<unsigned char> &rgba, int &width, int &height) {
    if (!readPresentedPixels(rgba, width, height)) return false;
    if (backingScale() <= 1) return true;
    Rect b = bounds();
    const int bw = drawablePixels(b.size.width), bh = drawablePixels(b.size.height);
    if (bw < 1 || bh < 1 || (bw == width && bh == height) || width < bw || height < bh) return true;
    // Each point the average of the device pixels it covers (libyuv's box filter works on each
    // of the four bytes alike, whatever their order).
    std::vector<unsigned char> out(static_cast<size_t>(bw) * bh * 4);
    if (libyuv::ARGBScale(rgba.data(), width * 4, width, height, out.data(), bw * 4, bw, bh, libyuv::kFilterBox) != 0)
        return false;
    rgba.swap(out);
    width = bw;
    height = bh;
    return true;
}

bool OpenGLView::readPresentedPixels(std::vector<unsigned char> &rgba, int &width, int &height) {
    if (!context_) return false;
    // The view's own drawable, whatever covers the view on the screen (a sibling view, another
    // window): what an OpenGL view presents is opaque there, whatever alpha its drawing left
    // in the drawable (the YUV program writes none).
    if (context_->readFront(rgba, width, height)) {
        makeOpaque(rgba);
        return true;
    }
    // A drawable that cannot be read back (a window surface whose swaps do not keep it): what
    // the backend kept of it, or what the screen shows there.
    if (Backend *b = backend(); b && b->readViewScreen(this, rgba, width, height)) return true;
    return false;
}

bool OpenGLView::readPresentedInto(unsigned char *rgba, int stride, int width, int height) {
    if (!context_ || !rgba || width < 1 || height < 1 || stride < width * 4) return false;
    // A screen the backend reads gives its own copy: taken through readPresented.
    std::vector<unsigned char> screen;
    int w = 0, h = 0;
    if (Backend *b = backend(); b && b->readViewScreen(this, screen, w, h)) {
        if (w != width || h != height) return false;
        for (int y = 0; y < height; ++y)
            std::memcpy(rgba + static_cast<size_t>(y) * stride, screen.data() + static_cast<size_t>(y) * w * 4,
                        static_cast<size_t>(w) * 4);
        return true;
    }
    if (!context_->readFrontInto(rgba, static_cast<size_t>(stride), width, height)) return false;
    // One pass on the CPU: a masked clear of the alpha by llvmpipe before the read took less of
    // this thread but more time to the picture (1280x720: 1.25-1.30 of the floor's push plus
    // read against 1.09-1.13).
    makeRowsOpaque(rgba, static_cast<size_t>(stride), width, height);
    return true;
}

} // namespace kit
