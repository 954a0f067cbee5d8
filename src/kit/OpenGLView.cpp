#include "OpenGLView.h"

#include "Backend.h"
#include "PixelRows.h"
#include "RunLoop.h"
#include "Window.h"

#include <cmath>

namespace kit {
namespace {
int drawablePixels(double d) {
    if (!std::isfinite(d) || d < 1) return 0;
    if (d > 1 << 15) return 1 << 15;
    return static_cast<int>(d);
}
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
    Rect b = bounds();
    context_->resizeDrawable(drawablePixels(b.size.width), drawablePixels(b.size.height));
    return true;
}

void OpenGLView::update() {
    if (!context_) return;
    ContextLock lk(context_.get());
    if (!lk.ok()) return;
    Rect b = bounds();
    context_->resizeDrawable(drawablePixels(b.size.width), drawablePixels(b.size.height));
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
}

bool OpenGLView::readPresented(std::vector<unsigned char> &rgba, int &width, int &height) {
    if (!context_) return false;
    // What the screen shows, where the backend has one that it can read.
    if (Backend *b = backend(); b && b->readViewScreen(this, rgba, width, height)) return true;
    if (!context_->readFront(rgba, width, height)) return false;
    // What an OpenGL view presents is opaque on screen, whatever alpha its drawing left in
    // the drawable (the YUV program writes none).
    makeOpaque(rgba);
    return true;
}

} // namespace kit
