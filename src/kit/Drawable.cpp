// SPDX-License-Identifier: MIT
#include "Drawable.h"

#include "OpenGL.h"

namespace kit {
namespace {

GLenum depthFormat(int bits) {
    if (bits <= 16) return GL_DEPTH_COMPONENT16;
    if (bits <= 24) return GL_DEPTH_COMPONENT24;
    return GL_DEPTH_COMPONENT32;
}

} // namespace

void FramebufferDrawable::deleteStorage() {
    if (fbo_) glDeleteFramebuffers(1, &fbo_);
    if (colour_) glDeleteRenderbuffers(1, &colour_);
    if (depth_) glDeleteRenderbuffers(1, &depth_);
    fbo_ = colour_ = depth_ = 0;
    width_ = height_ = 0;
}

// The storage made anew at (w, h), bound to GL_FRAMEBUFFER; false, with none and nothing bound,
// when GL cannot make a complete one of that size.
bool FramebufferDrawable::makeStorage(OpenGLContext &context, int w, int h) {
    deleteStorage();
    GLint maxSize = 0;
    glGetIntegerv(GL_MAX_RENDERBUFFER_SIZE, &maxSize);
    if (w < 1 || h < 1 || w > maxSize || h > maxSize) {
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        return false;
    }
    glGenFramebuffers(1, &fbo_);
    glGenRenderbuffers(1, &colour_);
    glBindRenderbuffer(GL_RENDERBUFFER, colour_);
    glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, w, h);
    glBindFramebuffer(GL_FRAMEBUFFER, fbo_);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, colour_);
    const int depthBits = context.pixelFormat() ? context.pixelFormat()->depthBits() : 0;
    if (context.depthBufferEnabled() && depthBits > 0) {
        glGenRenderbuffers(1, &depth_);
        glBindRenderbuffer(GL_RENDERBUFFER, depth_);
        glRenderbufferStorage(GL_RENDERBUFFER, depthFormat(depthBits), w, h);
        glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, depth_);
    }
    glBindRenderbuffer(GL_RENDERBUFFER, 0);
    // A new drawable starts black, like a freshly mapped window.
    GLfloat clear[4];
    glGetFloatv(GL_COLOR_CLEAR_VALUE, clear);
    GLboolean scissor = glIsEnabled(GL_SCISSOR_TEST);
    glDisable(GL_SCISSOR_TEST);
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT | (depth_ ? GL_DEPTH_BUFFER_BIT : 0));
    // Done now: llvmpipe holds a clear it has not run yet, and the buffer with it, past the
    // buffer's deletion when the context is bound to another drawable before it runs (as when
    // a view resized before it entered a window takes its window surface).
    glFlush();
    glClearColor(clear[0], clear[1], clear[2], clear[3]);
    if (scissor) glEnable(GL_SCISSOR_TEST);
    fresh_ = true;
    if (glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE) {
        deleteStorage();
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        return false;
    }
    width_ = w;
    height_ = h;
    return true;
}

void FramebufferDrawable::resize(OpenGLContext &context, int w, int h) {
    if (w == width_ && h == height_ && (fbo_ || w < 1 || h < 1)) return;
    makeStorage(context, w, h);
}

void FramebufferDrawable::depthChanged(OpenGLContext &context) {
    if (!fbo_) return;
    const int w = width_, h = height_;
    makeStorage(context, w, h);
}

bool FramebufferDrawable::present(OpenGLContext &) {
    glFlush();
    if (!fbo_) return false;
    // The one colour buffer now holds the presented picture; a subclass may show it.
    fresh_ = false;
    presented(fbo_, width_, height_);
    return true;
}

void FramebufferDrawable::takeOver(OpenGLContext &, Drawable &previous) {
    auto *before = dynamic_cast<FramebufferDrawable *>(&previous);
    if (!before || before == this || !before->fbo_) return;
    deleteStorage();
    fbo_ = before->fbo_;
    colour_ = before->colour_;
    depth_ = before->depth_;
    fresh_ = before->fresh_;
    width_ = before->width_;
    height_ = before->height_;
    before->fbo_ = before->colour_ = before->depth_ = 0;
    before->width_ = before->height_ = 0;
}

void FramebufferDrawable::letGo(OpenGLContext &) { deleteStorage(); }

bool WindowDrawable::present(OpenGLContext &context) {
    eglSwapBuffers(context.eglDisplay(), surface_);
    return true;
}

} // namespace kit
