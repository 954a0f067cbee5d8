/* SPDX-License-Identifier: MIT */
// What every side of the comparison is, and the plain GL context and drawing helpers the GL
// sides share.
#pragma once

#include "Pictures.h"

#include <epoxy/egl.h>
#include <epoxy/gl.h>

#include <cstdint>

namespace peers {

class Side {
public:
    virtual ~Side() = default;
    virtual const char *name() const = 0;
    // Makes what the side needs for pictures of w x h (untimed).
    virtual bool prepare(int w, int h) = 0;
    // Around a block of frames; untimed.
    virtual void begin() {}
    virtual void end() {}
    // One complete frame: the picture is on the output and its centre pixel has been read.
    virtual void frame(const Picture &p) = 0;
    // The centre pixel that the last frame read.
    const uint8_t *probe() const { return probe_; }

protected:
    uint8_t probe_[4] = {};
};

// An EGL context of its own on Mesa's surfaceless platform, drawing into one 1280 x 720 RGBA8
// framebuffer object with a 24-bit depth buffer (what a Kestal view draws into).
class PlainContext {
public:
    bool create();
    ~PlainContext();
    void makeCurrent();
    void release();

private:
    EGLDisplay dpy_ = EGL_NO_DISPLAY;
    EGLContext ctx_ = EGL_NO_CONTEXT;
    GLuint fbo_ = 0;
    GLuint rb_[2] = {0, 0};
};

// The centre pixel of the current read framebuffer.
void readProbe(uint8_t out[4]);
// The quad of a region in clip coordinates, texture rows top down, one texture coordinate
// given to each of `units` texture units.
void drawQuad(const Region &r, int units);

} // namespace peers
