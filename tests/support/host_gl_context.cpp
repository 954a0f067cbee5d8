// SPDX-License-Identifier: MIT
#include "host_gl_context.h"

namespace testutil {

// Each failure returns with ctx_ still EGL_NO_CONTEXT, which makes makeCurrent() return false and
// the destructor do nothing.
HostGLContext::HostGLContext() {
    dpy_ = eglGetPlatformDisplayEXT(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
    if (dpy_ == EGL_NO_DISPLAY || !eglInitialize(dpy_, nullptr, nullptr)) return;
    // EGL creates contexts for the API bound on the thread, and its default is OpenGL ES.
    eglBindAPI(EGL_OPENGL_API);
    // Without EGL_DONT_CARE the surface type would default to window configs.
    const EGLint want[] = {EGL_RENDERABLE_TYPE, EGL_OPENGL_BIT, EGL_SURFACE_TYPE, EGL_DONT_CARE, EGL_NONE};
    EGLConfig cfg = nullptr;
    EGLint n = 0;
    if (!eglChooseConfig(dpy_, want, &cfg, 1, &n) || n < 1) return;
    ctx_ = eglCreateContext(dpy_, cfg, EGL_NO_CONTEXT, nullptr);
}

HostGLContext::~HostGLContext() {
    if (ctx_ == EGL_NO_CONTEXT) return;
    // GL names can be deleted only with their context current; otherwise they go with the context.
    if (eglGetCurrentContext() == ctx_) {
        if (fbo_) glDeleteFramebuffers(1, &fbo_);
        if (rb_) glDeleteRenderbuffers(1, &rb_);
        eglMakeCurrent(dpy_, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    }
    eglDestroyContext(dpy_, ctx_);
}

bool HostGLContext::makeCurrent() {
    if (ctx_ == EGL_NO_CONTEXT || !eglMakeCurrent(dpy_, EGL_NO_SURFACE, EGL_NO_SURFACE, ctx_)) return false;
    // Made on the first call, because GL objects need a current context and there is no surface to
    // draw to.
    if (!fbo_) {
        glGenRenderbuffers(1, &rb_);
        glBindRenderbuffer(GL_RENDERBUFFER, rb_);
        glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, 4, 4);
        glGenFramebuffers(1, &fbo_);
        glBindFramebuffer(GL_FRAMEBUFFER, fbo_);
        glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, rb_);
    }
    glBindFramebuffer(GL_FRAMEBUFFER, fbo_);
    return glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
}

// Needs makeCurrent() first. The clear sets alpha to 1, so (1, 0, 0) reads back as 255, 0, 0, 255,
// while a failed read leaves four zeros.
std::array<unsigned char, 4> HostGLContext::clearAndRead(float r, float g, float b) {
    std::array<unsigned char, 4> px{};
    glBindFramebuffer(GL_FRAMEBUFFER, fbo_);
    glViewport(0, 0, 4, 4);
    glClearColor(r, g, b, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    glReadPixels(1, 1, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
    return px;
}

} // namespace testutil
