// SPDX-License-Identifier: MIT
// Reads of the X11 screen: a window, with its children of other depths read in, and an OpenGL
// view's child window. The server has a window's image only while it lies wholly on the
// screen; otherwise the reads say no and kit composes the picture from what the views present.
#include "kit/x11/X11Backend.h"

#include "kit/OpenGLView.h"
#include "kit/Window.h"
#include "kit/x11/XImagePixels.h"

namespace kit {

bool X11Backend::readWindowScreen(Window *w, unsigned char *rgba, int stride) {
    XWindow xid = xidOf(w);
    if (!xid || !rgba || stride < w->width() * 4) return false;
    XWindowAttributes attr{};
    if (!XGetWindowAttributes(events_, xid, &attr) || attr.map_state != IsViewable) return false;
    const int width = w->width(), height = w->height();
    if (attr.width != width || attr.height != height || !wholeOnScreen(xid, width, height)) return false;
    XSync(gl_, False); // the swaps made so far have reached the server
    XImage *img =
        XGetImage(events_, xid, 0, 0, static_cast<unsigned>(width), static_cast<unsigned>(height), AllPlanes, ZPixmap);
    bool ok = img != nullptr;
    if (img) {
        copyImage(img, attr.visual, rgba, stride, 0, 0, width, height);
        XDestroyImage(img);
        // Children of another depth are not part of the parent's image: read them in.
        std::vector<ViewRec> others;
        {
            std::lock_guard<std::mutex> g(m_);
            for (auto &[v, rec] : views_)
                if (rec->window == w && rec->mapped && rec->depth != attr.depth) others.push_back(*rec);
        }
        // One that sticks out of the window cannot be read from the server: then the
        // window is composed from what its views present instead.
        for (const ViewRec &rec : others) {
            if (!readChildScreen(rec, rgba, stride, rec.placed.x, rec.placed.y, width, height)) {
                ok = false;
                break;
            }
        }
    }
    afterRoundTrip();
    return ok;
}

bool X11Backend::readViewScreen(View *v, std::vector<unsigned char> &rgba, int &width, int &height) {
    ViewRec rec;
    {
        std::lock_guard<std::mutex> g(m_);
        auto it = views_.find(v);
        // A view shown through shared memory is read from its framebuffer object, which holds
        // what it put into its window, without asking the server.
        if (it == views_.end() || !it->second->gl || it->second->shared) return false;
        rec = *it->second;
    }
    const OpenGLContext *ctx = rec.gl->openGLContext();
    const int w = ctx->drawableWidth(), h = ctx->drawableHeight();
    if (w < 1 || h < 1) return false;
    rgba.resize(static_cast<size_t>(w) * h * 4);
    const bool ok = readChildScreen(rec, rgba.data(), w * 4, 0, 0, w, h);
    afterRoundTrip();
    if (ok) {
        width = w;
        height = h;
    }
    return ok;
}

// Reads an OpenGL view's child window from the server into rgba at (dx, dy) of a dw x dh
// destination. The server has its image only when the window is mapped at its drawable's
// size and lies wholly on the screen, inside its parent; otherwise false.
bool X11Backend::readChildScreen(const ViewRec &rec, unsigned char *rgba, int stride, int dx, int dy, int dw, int dh) {
    if (!rec.gl || !rec.mapped) return false;
    OpenGLContext *ctx = rec.gl->openGLContext();
    const int width = ctx->drawableWidth(), height = ctx->drawableHeight();
    if (width < 1 || height < 1) return false;
    XWindowAttributes attr{}, pa{};
    const Geometry &c = rec.placed;
    XWindow parent = xidOf(rec.window);
    if (!XGetWindowAttributes(events_, rec.xid, &attr) || attr.map_state != IsViewable || attr.width != width ||
        attr.height != height || !parent || !XGetWindowAttributes(events_, parent, &pa) || c.x < 0 || c.y < 0 ||
        c.x + width > pa.width || c.y + height > pa.height || !wholeOnScreen(rec.xid, width, height))
        return false;
    XSync(gl_, False); // the swaps made so far have reached the server
    XImage *img = XGetImage(events_, rec.xid, 0, 0, static_cast<unsigned>(width), static_cast<unsigned>(height),
                            AllPlanes, ZPixmap);
    if (!img) return false;
    copyImage(img, rec.visual, rgba, stride, dx, dy, dw, dh);
    XDestroyImage(img);
    return true;
}

// Whether a w x h window lies wholly on its screen, as XGetImage needs.
bool X11Backend::wholeOnScreen(XWindow xid, int w, int h) {
    XWindowAttributes a{};
    int x = 0, y = 0;
    XWindow child = 0;
    if (!XGetWindowAttributes(events_, xid, &a) || !a.screen ||
        !XTranslateCoordinates(events_, xid, a.root, 0, 0, &x, &y, &child))
        return false;
    return x >= 0 && y >= 0 && x + w <= WidthOfScreen(a.screen) && y + h <= HeightOfScreen(a.screen);
}

} // namespace kit
