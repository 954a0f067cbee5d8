// Layer-backed views of the X11 backend. Each layer-backed view in a window gets a child X
// window at its frame (the window's own visual), and after every display pass that redrew the
// view or any layer of its tree, the composited tree is put into that window; an expose puts
// the last picture back. Main thread; called elsewhere these do nothing.
#include "kit/x11/X11Backend.h"

#include "kit/Log.h"
#include "kit/OpenGLView.h"
#include "kit/RunLoop.h"
#include "kit/Window.h"
#include "kit/x11/XImagePixels.h"

#include <algorithm>
#include <atomic>

namespace kit {

void X11Backend::layerViewWindowChanged(View *v) {
    if (v) syncLayerView(v);
}

void X11Backend::layerViewDisplayed(View *v) {
    if (v) presentLayerView(v);
}

// A layer-backed view gets a child window when it is in a window and loses it otherwise.
void X11Backend::syncLayerView(View *v) {
    if (!isMainThread()) return;
    const bool want = v->window() && v->wantsLayer() && !dynamic_cast<OpenGLView *>(v);
    ViewRec rec;
    bool has = findLayerRec(v, rec);
    if (has && (!want || rec.window != v->window())) {
        detach(v);
        has = false;
    }
    if (want && !has) attachLayerView(v);
}

// Composites the view's layer tree and puts it into the view's child window.
void X11Backend::presentLayerView(View *v) {
    if (!isMainThread()) return;
    ViewRec rec;
    if (!findLayerRec(v, rec)) {
        syncLayerView(v); // a layer gained off the main thread
        if (!findLayerRec(v, rec)) return;
    }
    // A frame changed on this pass: the window follows before the picture goes in.
    if (!(geometryOf(v, rec.window) == rec.placed)) {
        placeAllViews();
        if (!findLayerRec(v, rec)) return;
    }
    if (!rec.mapped) return;
    std::vector<unsigned char> px;
    int width = 0, height = 0;
    if (!v->readPresented(px, width, height) || width < 1 || height < 1) return;
    const int stride = width * 4;
    width = std::min(width, rec.placed.w);
    height = std::min(height, rec.placed.h);
    XImage *img = XCreateImage(events_, rec.visual, static_cast<unsigned>(rec.depth), ZPixmap, 0, nullptr,
                               static_cast<unsigned>(width), static_cast<unsigned>(height), 32, 0);
    if (!img) return;
    auto shown = std::make_shared<Shown>();
    shown->bytes.resize(static_cast<size_t>(img->bytes_per_line) * static_cast<size_t>(height));
    shown->width = width;
    shown->height = height;
    img->data = shown->bytes.data();
    fillImage(img, rec.visual, px.data(), stride);
    XPutImage(events_, rec.xid, rec.gc, img, 0, 0, 0, 0, static_cast<unsigned>(width),
              static_cast<unsigned>(height));
    img->data = nullptr; // the bytes are ours
    XDestroyImage(img);
    XFlush(events_);
    std::lock_guard<std::mutex> g(m_);
    if (auto it = views_.find(v); it != views_.end() && it->second.xid == rec.xid) it->second.shown = shown;
}

// A layer-backed view's child window has the top-level window's visual (the screen's
// default), so that reads of the window include it.
void X11Backend::attachLayerView(View *v) {
    Window *w = v->window();
    XWindow parent = xidOf(w);
    if (!parent) return;
    {
        std::lock_guard<std::mutex> g(m_);
        if (views_.count(v)) return;
    }
    const int screen = DefaultScreen(events_);
    Visual *visual = DefaultVisual(events_, screen);
    if (visual->c_class != TrueColor) {
        static std::atomic<bool> said{false};
        if (!said.exchange(true)) log(LogLevel::Warning, "kit: the screen's visual is not TrueColor; layer-backed views stay off screen");
        return;
    }
    ViewRec rec;
    rec.view = v;
    rec.window = w;
    rec.visual = visual;
    rec.depth = DefaultDepth(events_, screen);
    makeChild(rec, parent);
    rec.gc = XCreateGC(events_, rec.xid, 0, nullptr);
    XSync(events_, False); // as for an OpenGL view: the child window exists once this returns
    {
        std::lock_guard<std::mutex> g(m_);
        views_[v] = rec;
        children_[rec.xid] = v;
    }
    v->setNeedsDisplay(true);
}

bool X11Backend::findLayerRec(View *v, ViewRec &rec) {
    std::lock_guard<std::mutex> g(m_);
    auto it = views_.find(v);
    if (it == views_.end() || it->second.gl) return false;
    rec = it->second;
    return true;
}

// Puts part of the last picture back into a layer-backed view's window (an expose). False
// when there is none of the window's present size.
bool X11Backend::putShown(View *v, int x, int y, int width, int height) {
    ViewRec rec;
    if (!findLayerRec(v, rec) || !rec.shown || rec.shown->width != rec.placed.w ||
        rec.shown->height != rec.placed.h)
        return false;
    const Shown &s = *rec.shown;
    x = std::clamp(x, 0, s.width);
    y = std::clamp(y, 0, s.height);
    width = std::clamp(width, 0, s.width - x);
    height = std::clamp(height, 0, s.height - y);
    if (width == 0 || height == 0) return true;
    XImage *img = XCreateImage(events_, rec.visual, static_cast<unsigned>(rec.depth), ZPixmap, 0, nullptr,
                               static_cast<unsigned>(s.width), static_cast<unsigned>(s.height), 32, 0);
    if (!img) return false;
    if (static_cast<size_t>(img->bytes_per_line) * static_cast<size_t>(s.height) != s.bytes.size()) {
        XDestroyImage(img);
        return false;
    }
    img->data = const_cast<char *>(s.bytes.data());
    XPutImage(events_, rec.xid, rec.gc, img, x, y, x, y, static_cast<unsigned>(width), static_cast<unsigned>(height));
    img->data = nullptr;
    XDestroyImage(img);
    XFlush(events_);
    return true;
}

} // namespace kit
