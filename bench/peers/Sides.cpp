// SPDX-License-Identifier: MIT
#include "Sides.h"

#include <cstring>
#include <vector>

namespace peers {

// Sets up an off-screen desktop GL context that draws into its own framebuffer, and supplies the
// shared steps of drawing a quad and reading the centre pixel. create must succeed first; after
// that a block of work goes between makeCurrent and release, so that other contexts can be used on
// the same thread. drawQuad and readProbe act on whatever context and framebuffer are current.
bool PlainContext::create() {
    dpy_ = eglGetPlatformDisplayEXT(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
    if (dpy_ == EGL_NO_DISPLAY || !eglInitialize(dpy_, nullptr, nullptr)) return false;
    eglBindAPI(EGL_OPENGL_API);
    // clang-format off
    const EGLint want[] = {EGL_RENDERABLE_TYPE, EGL_OPENGL_BIT, EGL_RED_SIZE, 8, EGL_GREEN_SIZE, 8,
                           EGL_BLUE_SIZE, 8, EGL_ALPHA_SIZE, 8, EGL_DEPTH_SIZE, 24,
                           EGL_SURFACE_TYPE, EGL_DONT_CARE, EGL_NONE};
    // clang-format on
    EGLConfig cfg = nullptr;
    EGLint n = 0;
    // The call can succeed with no matching config, so the count is checked as well.
    if (!eglChooseConfig(dpy_, want, &cfg, 1, &n) || n < 1) return false;
    // glBegin, luminance textures and ARB programs are absent from the core profile, so the
    // compatibility profile is required.
    std::vector<EGLint> attribs = {EGL_CONTEXT_OPENGL_PROFILE_MASK, EGL_CONTEXT_OPENGL_COMPATIBILITY_PROFILE_BIT};
    const char *exts = eglQueryString(dpy_, EGL_EXTENSIONS);
    // Asks for no implicit flush when the context is released. The attribute is passed only if the
    // extension is listed, as an unknown one makes context creation fail.
    if (exts && std::strstr(exts, "EGL_KHR_context_flush_control")) {
        attribs.push_back(EGL_CONTEXT_RELEASE_BEHAVIOR_KHR);
        attribs.push_back(EGL_CONTEXT_RELEASE_BEHAVIOR_NONE_KHR);
    }
    attribs.push_back(EGL_NONE);
    ctx_ = eglCreateContext(dpy_, cfg, EGL_NO_CONTEXT, attribs.data());
    if (ctx_ == EGL_NO_CONTEXT) return false;
    makeCurrent();
    glGenFramebuffers(1, &fbo_);
    // There is no window surface, so colour and depth go to renderbuffers of the output size.
    glGenRenderbuffers(2, rb_);
    glBindRenderbuffer(GL_RENDERBUFFER, rb_[0]);
    glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, kOutW, kOutH);
    glBindRenderbuffer(GL_RENDERBUFFER, rb_[1]);
    glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH_COMPONENT24, kOutW, kOutH);
    glBindFramebuffer(GL_FRAMEBUFFER, fbo_);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, rb_[0]);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, rb_[1]);
    const bool ok = glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
    // This state stays with the context across release and makeCurrent, so frames needn't set it
    // again.
    glViewport(0, 0, kOutW, kOutH);
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_BLEND);
    glDepthMask(GL_FALSE);
    glClearColor(0, 0, 0, 1);
    release();
    return ok;
}

PlainContext::~PlainContext() {
    if (ctx_ != EGL_NO_CONTEXT) eglDestroyContext(dpy_, ctx_);
}

void PlainContext::makeCurrent() {
    eglMakeCurrent(dpy_, EGL_NO_SURFACE, EGL_NO_SURFACE, ctx_);
    // Puts the context's own framebuffer back in case another was left bound.
    if (fbo_) glBindFramebuffer(GL_FRAMEBUFFER, fbo_);
}

void PlainContext::release() { eglMakeCurrent(dpy_, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT); }

// Writes four bytes, R, G, B, A, from the read framebuffer bound at the time; the caller must have
// bound the right one.
void readProbe(uint8_t out[4]) { glReadPixels(kProbeX, kProbeY, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, out); }

void drawQuad(const Region &r, int units) {
    // Maps fractions 0 to 1 onto clip coordinates -1 to 1: x = 0.125 with w = 0.75 gives -0.75 and
    // 0.75.
    const float l = float(2 * r.x - 1), rt = float(2 * (r.x + r.w) - 1);
    const float b = float(2 * r.y - 1), t = float(2 * (r.y + r.h) - 1);
    // The top corners get texture row 0, because pictures are stored top row first while GL's rows
    // run bottom-up.
    const float s[4] = {0, 1, 1, 0}, tc[4] = {0, 0, 1, 1};
    const float vx[4] = {l, rt, rt, l}, vy[4] = {t, t, b, b};
    glBegin(GL_QUADS);
    for (int i = 0; i < 4; ++i) {
        // Each unit's coordinate must be set before glVertex2f, which emits the vertex with the
        // current values.
        for (int u = 0; u < units; ++u) glMultiTexCoord2f(GLenum(GL_TEXTURE0 + u), s[i], tc[i]);
        glVertex2f(vx[i], vy[i]);
    }
    glEnd();
}

} // namespace peers
