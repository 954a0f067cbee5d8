// X11 backend: a kit window is a top-level X window; an OpenGL view in a window is a child X
// window at the view's frame with an EGL window surface on Mesa's X11 platform, so that the
// context's buffer swap presents it. A layer-backed view in a window is a child X window of the
// window's own visual into which the composited layer tree is put (XPutImage) after each display
// pass that redrew it. Window reads come from the screen (XGetImage).
//
// Two connections: `events_` is used by the main thread for windows, events and reads; EGL
// has a connection of its own (`gl_`), which Mesa uses from whatever thread swaps. Events for
// kit's windows therefore only ever arrive on `events_`, and the main run loop can sleep on its
// descriptor.
#include "kit/Backend.h"
#include "kit/Layer.h"
#include "kit/Log.h"
#include "kit/OpenGLView.h"
#include "kit/RunLoop.h"
#include "kit/Window.h"
#include "kit/x11/LayerViews.h"
#include "kit/x11/WindowInput.h"
#include "kit/x11/XImagePixels.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace kit {
namespace {

using XWindow = ::Window;

std::mutex g_handlerMutex;
std::function<void(const WindowKey &)> g_keyHandler;
std::function<void(Window *)> g_closeHandler;

std::atomic<int> g_xErrors{0};

// Xlib's default handler ends the process; kit reports and goes on (a read of a window that
// went away, a surface of a window being destroyed).
int onXError(Display *dpy, XErrorEvent *e) {
    if (g_xErrors.fetch_add(1) < 20) {
        char text[128] = {0};
        XGetErrorText(dpy, e->error_code, text, sizeof text - 1);
        log("kit: X error %s (request %d.%d)", text, e->request_code, e->minor_code);
    }
    return 0;
}

// Pixels of a view's extent: finite, at least 1, at most X's limit.
int extentPixels(double d) {
    if (!std::isfinite(d) || d < 1) return 0;
    return static_cast<int>(std::min(d, 32767.0));
}

int coordPixels(double d) {
    if (!std::isfinite(d)) return 0;
    return static_cast<int>(std::lround(std::clamp(d, -32768.0, 32767.0)));
}

class X11Backend final : public Backend {
public:
    X11Backend(Display *events, Display *gl, EGLDisplay egl) : events_(events), gl_(gl), egl_(egl) {
        wmProtocols_ = XInternAtom(events_, "WM_PROTOCOLS", False);
        wmDelete_ = XInternAtom(events_, "WM_DELETE_WINDOW", False);
        netWmName_ = XInternAtom(events_, "_NET_WM_NAME", False);
        netWmPid_ = XInternAtom(events_, "_NET_WM_PID", False);
        utf8String_ = XInternAtom(events_, "UTF8_STRING", False);
    }

    BackendKind kind() const override { return BackendKind::X11; }
    EGLDisplay eglDisplay() const override { return egl_; }
    EGLint windowSurfaceBit() const override { return EGL_WINDOW_BIT; }
    bool hasEventWait() const override { return true; }

    void waitForEvents(int wakeFd, double seconds) override {
        // XPending also flushes requests still in Xlib's buffer before the sleep.
        if (XPending(events_) > 0) return;
        pollfd fds[2] = {{ConnectionNumber(events_), POLLIN, 0}, {wakeFd, POLLIN, 0}};
        double ms = std::ceil(std::clamp(seconds, 0.0, 86400.0) * 1000.0);
        ::poll(fds, wakeFd >= 0 ? 2 : 1, static_cast<int>(std::min(ms, 1e9)));
    }

    void pumpEvents(double) override {
        while (XPending(events_) > 0) {
            XEvent ev;
            XNextEvent(events_, &ev);
            handle(ev);
        }
        placeAllViews();
    }

    void windowCreated(Window *w) override {
        const int screen = DefaultScreen(events_);
        XSetWindowAttributes a{};
        a.background_pixel = BlackPixel(events_, screen);
        a.border_pixel = 0;
        a.event_mask = ExposureMask | StructureNotifyMask | KeyPressMask | ButtonPressMask;
        XWindow xid = XCreateWindow(events_, RootWindow(events_, screen), 0, 0, static_cast<unsigned>(w->width()),
                                    static_cast<unsigned>(w->height()), 0, CopyFromParent, InputOutput,
                                    CopyFromParent, CWBackPixel | CWBorderPixel | CWEventMask, &a);
        if (!xid) {
            log("kit: no X window could be made for \"%s\"", w->title().c_str());
            return;
        }
        XSetWMProtocols(events_, xid, &wmDelete_, 1);
        long pid = static_cast<long>(::getpid());
        XChangeProperty(events_, xid, netWmPid_, XA_CARDINAL, 32, PropModeReplace,
                        reinterpret_cast<unsigned char *>(&pid), 1);
        XClassHint hint{const_cast<char *>("kestal"), const_cast<char *>("Kestal")};
        XSetClassHint(events_, xid, &hint);
        setTitle(xid, w->title().c_str());
        {
            std::lock_guard<std::mutex> g(m_);
            windows_[xid] = WindowRec{w, w->width(), w->height()};
        }
        w->setNativeHandle(reinterpret_cast<void *>(static_cast<uintptr_t>(xid)));
        XMapWindow(events_, xid);
        waitForMap(xid);
    }

    void windowDestroyed(Window *w) override {
        XWindow xid = xidOf(w);
        if (!xid) return;
        std::vector<View *> orphans;
        {
            std::lock_guard<std::mutex> g(m_);
            windows_.erase(xid);
            for (auto &[v, rec] : views_)
                if (rec.window == w) orphans.push_back(v);
        }
        for (View *v : orphans) detach(v);
        w->setNativeHandle(nullptr);
        XDestroyWindow(events_, xid);
        // Done by the server when this returns: a flush only queues the request, and another
        // client (the host's own connection) could still see the window afterwards.
        XSync(events_, False);
        afterOffMainCall();
    }

    void windowResized(Window *w) override {
        XWindow xid = xidOf(w);
        if (!xid) return;
        bool differs = false;
        {
            std::lock_guard<std::mutex> g(m_);
            auto it = windows_.find(xid);
            if (it == windows_.end()) return;
            differs = it->second.width != w->width() || it->second.height != w->height();
            it->second.width = w->width();
            it->second.height = w->height();
        }
        // A resize asked for by the host; one that came from the server is already there.
        if (differs && isMainThread()) {
            XResizeWindow(events_, xid, static_cast<unsigned>(w->width()), static_cast<unsigned>(w->height()));
            XFlush(events_);
        }
        requestPlacement();
    }

    void windowTitle(Window *w, const char *title) override {
        if (XWindow xid = xidOf(w); xid && isMainThread()) setTitle(xid, title ? title : "");
    }

    void glViewAttached(View *v) override {
        auto *glv = dynamic_cast<OpenGLView *>(v);
        if (!glv || !glv->openGLContext() || !glv->pixelFormat() || !isMainThread()) return;
        Window *w = v->window();
        XWindow parent = xidOf(w);
        if (!parent) return;
        {
            std::lock_guard<std::mutex> g(m_);
            if (views_.count(v)) return;
        }
        EGLConfig cfg = glv->pixelFormat()->config();
        EGLint visualId = 0;
        eglGetConfigAttrib(egl_, cfg, EGL_NATIVE_VISUAL_ID, &visualId);
        XVisualInfo want{};
        want.visualid = static_cast<VisualID>(visualId);
        want.screen = DefaultScreen(events_);
        int n = 0;
        XVisualInfo *vi = XGetVisualInfo(events_, VisualIDMask | VisualScreenMask, &want, &n);
        if (!vi || n < 1) {
            if (vi) XFree(vi);
            log("kit: the pixel format has no X visual; the OpenGL view stays off screen");
            return;
        }
        ViewRec rec;
        rec.view = glv;
        rec.gl = glv;
        rec.window = w;
        rec.depth = vi->depth;
        rec.visual = vi->visual;
        rec.colormap = XCreateColormap(events_, RootWindow(events_, vi->screen), vi->visual, AllocNone);
        XFree(vi);
        makeChild(rec, parent); // black until the first swap, like a new drawable
        // EGL's connection must see the window before it makes a surface of it.
        XSync(events_, False);
        XWindow xid = rec.xid;
        rec.surface = eglCreatePlatformWindowSurfaceEXT(egl_, cfg, &xid, nullptr);
        if (rec.surface == EGL_NO_SURFACE) {
            log("kit: eglCreatePlatformWindowSurface failed (0x%x)", eglGetError());
            XDestroyWindow(events_, rec.xid);
            XFreeColormap(events_, rec.colormap);
            return;
        }
        // Swaps keep the back buffer, so that what a view presents can be read back through
        // GL where the server cannot give it (a window partly off the screen).
        eglSurfaceAttrib(egl_, rec.surface, EGL_SWAP_BEHAVIOR, EGL_BUFFER_PRESERVED);
        {
            std::lock_guard<std::mutex> g(m_);
            views_[v] = rec;
            children_[rec.xid] = v;
        }
        v->setNeedsDisplay(true);
    }

    void glViewDetached(View *v) override { detach(v); }

    // Takes a view's child window away, whichever kind it is.
    void detach(View *v) {
        ViewRec rec;
        {
            std::lock_guard<std::mutex> g(m_);
            auto it = views_.find(v);
            if (it == views_.end()) return;
            rec = it->second;
            views_.erase(it);
            children_.erase(rec.xid);
        }
        // From here on the context finds no surface: locking it binds it without one, which
        // takes the surface out of use on this thread before it goes.
        if (rec.gl) {
            OpenGLContext *ctx = rec.gl->openGLContext();
            ContextLock lk(ctx);
            eglDestroySurface(egl_, rec.surface);
            // A view that lives on draws into framebuffer objects again; one being destroyed
            // (no references left) needs no drawable.
            if (lk.ok() && rec.gl->retainCount() > 0) {
                Rect b = rec.gl->bounds();
                ctx->resizeDrawable(extentPixels(b.size.width), extentPixels(b.size.height));
            }
        }
        if (rec.gc) XFreeGC(events_, rec.gc);
        XDestroyWindow(events_, rec.xid);
        if (rec.colormap) XFreeColormap(events_, rec.colormap);
        XSync(events_, False); // the child window is gone for every client once this returns
        afterOffMainCall();
    }

    void glViewGeometryChanged(View *) override { requestPlacement(); }

    EGLSurface glViewSurface(View *v) override {
        std::lock_guard<std::mutex> g(m_);
        auto it = views_.find(v);
        return it == views_.end() ? EGL_NO_SURFACE : it->second.surface;
    }

    // A layer-backed view gets a child window when it is in a window and loses it otherwise.
    void syncLayerView(View *v) {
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
    void presentLayerView(View *v) {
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

    bool readWindowScreen(Window *w, unsigned char *rgba, int stride) override {
        XWindow xid = xidOf(w);
        if (!xid || !rgba || stride < w->width() * 4) return false;
        XWindowAttributes attr{};
        if (!XGetWindowAttributes(events_, xid, &attr) || attr.map_state != IsViewable) return false;
        const int width = w->width(), height = w->height();
        if (attr.width != width || attr.height != height || !wholeOnScreen(xid, width, height)) return false;
        XSync(gl_, False); // the swaps made so far have reached the server
        XImage *img = XGetImage(events_, xid, 0, 0, static_cast<unsigned>(width), static_cast<unsigned>(height),
                                AllPlanes, ZPixmap);
        bool ok = img != nullptr;
        if (img) {
            copyImage(img, attr.visual, rgba, stride, 0, 0, width, height);
            XDestroyImage(img);
            // Children of another depth are not part of the parent's image: read them in.
            std::vector<ViewRec> others;
            {
                std::lock_guard<std::mutex> g(m_);
                for (auto &[v, rec] : views_)
                    if (rec.window == w && rec.mapped && rec.depth != attr.depth) others.push_back(rec);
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
        afterOffMainCall();
        return ok;
    }

    bool readViewScreen(View *v, unsigned char *rgba, int stride) override {
        ViewRec rec;
        {
            std::lock_guard<std::mutex> g(m_);
            auto it = views_.find(v);
            if (it == views_.end() || !it->second.gl) return false;
            rec = it->second;
        }
        const OpenGLContext *ctx = rec.gl->openGLContext();
        const int width = ctx->drawableWidth(), height = ctx->drawableHeight();
        const bool ok = stride >= width * 4 && readChildScreen(rec, rgba, stride, 0, 0, width, height);
        afterOffMainCall();
        return ok;
    }

private:
    struct WindowRec {
        Window *window = nullptr;
        int width = 0, height = 0; // as the server last had it
    };
    struct Geometry {
        int x = 0, y = 0, w = 0, h = 0; // X coordinates in the top-level window: origin top left
        bool operator==(const Geometry &o) const { return x == o.x && y == o.y && w == o.w && h == o.h; }
    };
    // The last picture put into a layer-backed view's window, in the window's pixel layout.
    struct Shown {
        std::vector<char> bytes;
        int width = 0, height = 0;
    };
    struct ViewRec {
        View *view = nullptr;
        OpenGLView *gl = nullptr; // null for a layer-backed view
        Window *window = nullptr;
        XWindow xid = 0;
        Colormap colormap = 0; // 0: the parent's
        Visual *visual = nullptr;
        int depth = 0;
        EGLSurface surface = EGL_NO_SURFACE;
        GC gc = nullptr; // layer-backed views: for XPutImage
        std::shared_ptr<const Shown> shown;
        Geometry placed;
        bool mapped = false;
    };

    // Creates the child window of rec's view in parent at the view's frame: black, with
    // rec's visual and depth, mapped when it has an area.
    void makeChild(ViewRec &rec, XWindow parent) {
        XSetWindowAttributes a{};
        unsigned long mask = CWBorderPixel | CWBackPixel | CWEventMask;
        if (rec.colormap) {
            a.colormap = rec.colormap;
            mask |= CWColormap;
        }
        a.border_pixel = 0;
        a.background_pixel = 0;
        a.event_mask = ExposureMask;
        Geometry geo = geometryOf(rec.view, rec.window);
        rec.xid = XCreateWindow(events_, parent, geo.x, geo.y, static_cast<unsigned>(std::max(geo.w, 1)),
                                static_cast<unsigned>(std::max(geo.h, 1)), 0, rec.depth, InputOutput, rec.visual,
                                mask, &a);
        rec.placed = geo;
        if (geo.w > 0 && geo.h > 0) {
            XMapWindow(events_, rec.xid);
            rec.mapped = true;
        }
    }

    // A layer-backed view's child window has the top-level window's visual (the screen's
    // default), so that reads of the window include it.
    void attachLayerView(View *v) {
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
            if (!said.exchange(true)) log("kit: the screen's visual is not TrueColor; layer-backed views stay off screen");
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

    bool findLayerRec(View *v, ViewRec &rec) {
        std::lock_guard<std::mutex> g(m_);
        auto it = views_.find(v);
        if (it == views_.end() || it->second.gl) return false;
        rec = it->second;
        return true;
    }

    // Puts part of the last picture back into a layer-backed view's window (an expose). False
    // when there is none of the window's present size.
    bool putShown(View *v, int x, int y, int width, int height) {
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

    XWindow xidOf(Window *w) const {
        return w ? static_cast<XWindow>(reinterpret_cast<uintptr_t>(w->nativeHandle())) : 0;
    }

    void setTitle(XWindow xid, const char *title) {
        XStoreName(events_, xid, title);
        XChangeProperty(events_, xid, netWmName_, utf8String_, 8, PropModeReplace,
                        reinterpret_cast<const unsigned char *>(title), static_cast<int>(std::strlen(title)));
    }

    // Waits (a bounded time) until the server or the window manager has mapped the window,
    // so that it can be read right away. Other events stay queued.
    void waitForMap(XWindow xid) {
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        XEvent ev;
        while (!XCheckTypedWindowEvent(events_, xid, MapNotify, &ev)) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
            if (left.count() <= 0) return;
            XFlush(events_);
            pollfd fd{ConnectionNumber(events_), POLLIN, 0};
            ::poll(&fd, 1, static_cast<int>(std::min<long long>(left.count(), 50)));
            XEventsQueued(events_, QueuedAfterReading);
        }
        XPutBackEvent(events_, &ev);
    }

    // Where a view's child window goes: its frame in window coordinates, turned top-down.
    static Geometry geometryOf(View *v, Window *w) {
        Point o = v->convertPointToWindow(Point{0, 0});
        Rect f = v->frame();
        Geometry g;
        g.w = extentPixels(f.size.width);
        g.h = extentPixels(f.size.height);
        g.x = coordPixels(o.x);
        g.y = coordPixels(w->height() - (o.y + f.size.height));
        return g;
    }

    // Geometry changes come from the main thread's view tree; from elsewhere they are
    // handed to it.
    void requestPlacement() {
        if (isMainThread()) {
            placeAllViews();
        } else if (RunLoop *m = RunLoop::main()) {
            m->wake(); // the next pump places the views
        }
    }

    void placeAllViews() {
        std::vector<std::pair<View *, ViewRec>> recs;
        {
            std::lock_guard<std::mutex> g(m_);
            for (auto &[v, rec] : views_) recs.emplace_back(v, rec);
        }
        bool changed = false;
        for (auto &[v, rec] : recs) {
            Geometry geo = geometryOf(v, rec.window);
            bool show = geo.w > 0 && geo.h > 0;
            if (geo == rec.placed && show == rec.mapped) continue;
            if (show) {
                XMoveResizeWindow(events_, rec.xid, geo.x, geo.y, static_cast<unsigned>(geo.w),
                                  static_cast<unsigned>(geo.h));
                if (!rec.mapped) XMapWindow(events_, rec.xid);
            } else if (rec.mapped) {
                XUnmapWindow(events_, rec.xid);
            }
            changed = true;
            std::lock_guard<std::mutex> g(m_);
            if (auto it = views_.find(v); it != views_.end()) {
                it->second.placed = geo;
                it->second.mapped = show;
            }
        }
        // EGL's connection sizes the next frame from what the server has now.
        if (changed) XSync(events_, False);
    }

    // Reads an OpenGL view's child window from the server into rgba at (dx, dy) of a dw x dh
    // destination. The server has its image only when the window is mapped at its drawable's
    // size and lies wholly on the screen, inside its parent; otherwise false.
    bool readChildScreen(const ViewRec &rec, unsigned char *rgba, int stride, int dx, int dy, int dw, int dh) {
        if (!rec.gl || !rec.mapped) return false;
        OpenGLContext *ctx = rec.gl->openGLContext();
        const int width = ctx->drawableWidth(), height = ctx->drawableHeight();
        if (width < 1 || height < 1) return false;
        XWindowAttributes attr{}, pa{};
        const Geometry &c = rec.placed;
        XWindow parent = xidOf(rec.window);
        if (!XGetWindowAttributes(events_, rec.xid, &attr) || attr.map_state != IsViewable ||
            attr.width != width || attr.height != height || !parent || !XGetWindowAttributes(events_, parent, &pa) ||
            c.x < 0 || c.y < 0 || c.x + width > pa.width || c.y + height > pa.height ||
            !wholeOnScreen(rec.xid, width, height))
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
    bool wholeOnScreen(XWindow xid, int w, int h) {
        XWindowAttributes a{};
        int x = 0, y = 0;
        XWindow child = 0;
        if (!XGetWindowAttributes(events_, xid, &a) || !a.screen ||
            !XTranslateCoordinates(events_, xid, a.root, 0, 0, &x, &y, &child))
            return false;
        return x >= 0 && y >= 0 && x + w <= WidthOfScreen(a.screen) && y + h <= HeightOfScreen(a.screen);
    }

    // Xlib may have read events for the main thread while another thread waited for a
    // reply; the main loop's sleep must not miss them.
    void afterOffMainCall() {
        if (!isMainThread())
            if (RunLoop *m = RunLoop::main()) m->wake();
    }

    Window *windowOf(XWindow xid) {
        std::lock_guard<std::mutex> g(m_);
        auto it = windows_.find(xid);
        return it == windows_.end() ? nullptr : it->second.window;
    }

    View *childView(XWindow xid) {
        std::lock_guard<std::mutex> g(m_);
        auto it = children_.find(xid);
        return it == children_.end() ? nullptr : it->second;
    }

    static void markTree(View *v) {
        v->setNeedsDisplay(true);
        for (auto &s : v->subviews()) markTree(s.get());
    }

    // The deepest view under a point given in v's own coordinates; later subviews lie on top.
    static View *hitTest(View *v, Point p) {
        const auto &subs = v->subviews();
        for (auto it = subs.rbegin(); it != subs.rend(); ++it) {
            Rect f = (*it)->frame();
            Point q{p.x - f.origin.x, p.y - f.origin.y};
            if (q.x >= 0 && q.y >= 0 && q.x < f.size.width && q.y < f.size.height) return hitTest(it->get(), q);
        }
        return v;
    }

    void handle(XEvent &ev) {
        switch (ev.type) {
        case Expose: {
            if (View *v = childView(ev.xexpose.window)) {
                if (!putShown(v, ev.xexpose.x, ev.xexpose.y, ev.xexpose.width, ev.xexpose.height))
                    v->setNeedsDisplay(true);
            } else if (Window *w = windowOf(ev.xexpose.window); w && ev.xexpose.count == 0) {
                markTree(w->contentView());
            }
            break;
        }
        case ConfigureNotify: {
            Window *w = windowOf(ev.xconfigure.window);
            if (!w) break;
            {
                std::lock_guard<std::mutex> g(m_);
                auto it = windows_.find(ev.xconfigure.window);
                if (it == windows_.end()) break;
                it->second.width = ev.xconfigure.width;
                it->second.height = ev.xconfigure.height;
            }
            Ref<Window> keep(w);
            w->setSize(ev.xconfigure.width, ev.xconfigure.height);
            placeAllViews();
            break;
        }
        case KeyPress: {
            Window *w = windowOf(ev.xkey.window);
            if (!w) break;
            char buf[32] = {0};
            KeySym sym = 0;
            int n = XLookupString(&ev.xkey, buf, sizeof buf - 1, &sym, nullptr);
            WindowKey key;
            key.window = w;
            key.keysym = static_cast<unsigned long>(sym);
            for (int i = 0; i < n; ++i) { // Latin-1 to UTF-8
                auto c = static_cast<unsigned char>(buf[i]);
                if (c < 0x80) {
                    key.text += static_cast<char>(c);
                } else {
                    key.text += static_cast<char>(0xc0 | (c >> 6));
                    key.text += static_cast<char>(0x80 | (c & 0x3f));
                }
            }
            std::function<void(const WindowKey &)> handler;
            {
                std::lock_guard<std::mutex> g(g_handlerMutex);
                handler = g_keyHandler;
            }
            Ref<Window> keep(w);
            if (handler) handler(key);
            break;
        }
        case ButtonPress: {
            if (ev.xbutton.button != Button3) break;
            Window *w = windowOf(ev.xbutton.window);
            if (!w || !w->contentView()) break;
            Ref<Window> keep(w);
            // Window coordinates: origin at the lower-left corner, y up.
            Point p{static_cast<double>(ev.xbutton.x), static_cast<double>(w->height() - ev.xbutton.y)};
            Ref<View> target(hitTest(w->contentView(), p));
            auto e = make<Event>(Event::Type::RightMouseDown, p);
            target->rightMouseDown(e.get());
            break;
        }
        case ClientMessage: {
            if (ev.xclient.message_type != wmProtocols_ || ev.xclient.format != 32 ||
                static_cast<Atom>(ev.xclient.data.l[0]) != wmDelete_)
                break;
            Window *w = windowOf(ev.xclient.window);
            if (!w) break;
            Ref<Window> keep(w);
            w->setCloseRequested();
            std::function<void(Window *)> handler;
            {
                std::lock_guard<std::mutex> g(g_handlerMutex);
                handler = g_closeHandler;
            }
            if (handler) {
                handler(w);
            } else if (XWindow xid = xidOf(w)) {
                XUnmapWindow(events_, xid);
                XFlush(events_);
            }
            break;
        }
        default:
            break;
        }
    }

    Display *events_;
    Display *gl_;
    EGLDisplay egl_;
    Atom wmProtocols_ = 0, wmDelete_ = 0, netWmName_ = 0, netWmPid_ = 0, utf8String_ = 0;

    std::mutex m_; // the maps below; X calls themselves are thread-safe (XInitThreads)
    std::map<XWindow, WindowRec> windows_;
    std::map<View *, ViewRec> views_;
    std::map<XWindow, View *> children_;
};

} // namespace

void setKeyPressHandler(std::function<void(const WindowKey &)> handler) {
    std::lock_guard<std::mutex> g(g_handlerMutex);
    g_keyHandler = std::move(handler);
}

void setCloseHandler(std::function<void(Window *)> handler) {
    std::lock_guard<std::mutex> g(g_handlerMutex);
    g_closeHandler = std::move(handler);
}

namespace {
X11Backend *x11Backend() {
    Backend *b = backend();
    return b && b->kind() == BackendKind::X11 ? static_cast<X11Backend *>(b) : nullptr;
}
} // namespace

void layerViewWindowChanged(View *view) {
    if (X11Backend *b = x11Backend(); b && view) b->syncLayerView(view);
}

void layerViewDisplayed(View *view) {
    if (X11Backend *b = x11Backend(); b && view) b->presentLayerView(view);
}

Backend *createX11Backend() {
    // EGL swaps from the threads that push pictures while the main thread reads events.
    XInitThreads();
    Display *events = XOpenDisplay(nullptr);
    if (!events) return nullptr;
    Display *gl = XOpenDisplay(DisplayString(events));
    if (!gl) {
        XCloseDisplay(events);
        return nullptr;
    }
    XSetErrorHandler(onXError);
    const char *exts = eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS);
    EGLDisplay egl = EGL_NO_DISPLAY;
    if (exts && (std::strstr(exts, "EGL_KHR_platform_x11") || std::strstr(exts, "EGL_EXT_platform_x11")))
        egl = eglGetPlatformDisplayEXT(EGL_PLATFORM_X11_KHR, gl, nullptr);
    EGLint major = 0, minor = 0;
    if (egl == EGL_NO_DISPLAY || !eglInitialize(egl, &major, &minor) || !eglBindAPI(EGL_OPENGL_API)) {
        log("kit: EGL cannot run on the X display %s", DisplayString(events));
        XCloseDisplay(gl);
        XCloseDisplay(events);
        return nullptr;
    }
    return new X11Backend(events, gl, egl);
}

} // namespace kit
