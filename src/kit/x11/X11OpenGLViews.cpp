// SPDX-License-Identifier: MIT
// OpenGL views of the X11 backend: a child window of the visual of the view's pixel format,
// with an EGL window surface that the view's context draws to and swaps.
#include "kit/x11/X11Backend.h"

#include "kit/Log.h"
#include "kit/OpenGLView.h"
#include "kit/RunLoop.h"
#include "kit/Window.h"

namespace kit {

void X11Backend::glViewAttached(View *v) {
    auto *glv = dynamic_cast<OpenGLView *>(v);
    if (!glv || !glv->openGLContext() || !glv->pixelFormat() || !isMainThread()) return;
    Window *w = v->window();
    XWindow parent = xidOf(w);
    if (!parent) return;
    {
        std::lock_guard<std::mutex> g(m_);
        if (views_.count(v)) return;
    }
    EGLConfig cfg = glv->pixelFormat()->drawableConfig(false);
    EGLint visualId = 0;
    eglGetConfigAttrib(egl_, cfg, EGL_NATIVE_VISUAL_ID, &visualId);
    XVisualInfo want{};
    want.visualid = static_cast<VisualID>(visualId);
    want.screen = DefaultScreen(events_);
    int n = 0;
    XVisualInfo *vi = XGetVisualInfo(events_, VisualIDMask | VisualScreenMask, &want, &n);
    if (!vi || n < 1) {
        if (vi) XFree(vi);
        log(LogLevel::Warning, "kit: the pixel format has no X visual; the OpenGL view stays off screen");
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
    rec.surfaceDepth = glv->openGLContext()->depthBufferEnabled() && glv->openGLContext()->configless();
    rec.surface = makeViewSurface(rec, rec.surfaceDepth);
    if (rec.surface == EGL_NO_SURFACE) {
        log(LogLevel::Error, "kit: eglCreatePlatformWindowSurface failed (0x%x)", eglGetError());
        XDestroyWindow(events_, rec.xid);
        XFreeColormap(events_, rec.colormap);
        return;
    }
    {
        std::lock_guard<std::mutex> g(m_);
        views_[v] = rec;
        children_[rec.xid] = v;
    }
    v->setNeedsDisplay(true);
}

void X11Backend::glViewDetached(View *v) { detach(v); }

void X11Backend::glViewGeometryChanged(View *) { requestPlacement(); }

// The surface of an OpenGL view's window: of the view's pixel format, with a depth buffer only
// when its context asks for one (and can draw to a config other than its own). Swaps keep the
// back buffer, so that what a view presents can be read back through GL where the server
// cannot give it (a window partly off the screen).
EGLSurface X11Backend::makeViewSurface(const ViewRec &rec, bool depth) {
    OpenGLContext *ctx = rec.gl->openGLContext();
    const EGLConfig cfg = rec.gl->pixelFormat()->drawableConfig(depth && ctx->configless());
    XWindow xid = rec.xid;
    EGLSurface surface = eglCreatePlatformWindowSurfaceEXT(egl_, cfg, &xid, nullptr);
    if (surface != EGL_NO_SURFACE) eglSurfaceAttrib(egl_, surface, EGL_SWAP_BEHAVIOR, EGL_BUFFER_PRESERVED);
    return surface;
}

// Asked with the view's context locked, each time it is made current: a context that changed
// its wish for a depth buffer gets a surface that has one, or has none.
EGLSurface X11Backend::glViewSurface(View *v) {
    std::lock_guard<std::mutex> g(m_);
    auto it = views_.find(v);
    if (it == views_.end()) return EGL_NO_SURFACE;
    ViewRec &rec = it->second;
    if (rec.gl && rec.surface != EGL_NO_SURFACE && rec.gl->openGLContext()->configless() &&
        rec.gl->openGLContext()->depthBufferEnabled() != rec.surfaceDepth) {
        // A window has one surface at a time: the old one goes first (EGL frees it once it is
        // no longer current), then the new one is made, or one like the old if that fails.
        eglDestroySurface(egl_, rec.surface);
        const bool depth = !rec.surfaceDepth;
        rec.surface = makeViewSurface(rec, depth);
        if (rec.surface != EGL_NO_SURFACE) {
            rec.surfaceDepth = depth;
        } else {
            log(LogLevel::Error, "kit: no window surface %s a depth buffer (0x%x)", depth ? "with" : "without", eglGetError());
            rec.surface = makeViewSurface(rec, !depth);
        }
    }
    return rec.surface;
}

} // namespace kit
