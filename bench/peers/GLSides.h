/* SPDX-License-Identifier: MIT */
// The GL sides: (a) Kestal through its exported push, (b) the same GL work written plainly
// (and (b') with the matrix compiled into the program), (d) a CPU conversion with libyuv and
// one RGBA upload.
#pragma once

#include "Sides.h"
#include "Stats.h"

#include "frames/PlayImageBuffer.h"
#include "kit/OpenGL.h"
#include "view/DisplayOpenGLView.h"
#include "yuv/YUVProgram.h"

#include <kestal/kestal.h>

#include <libyuv.h>

#include <string>
#include <vector>

namespace peers {

// (a) Kestal: KSShowYUV420Image into a 1280 x 720 view; then the centre pixel of the front
// (presented) buffer, read in the view's own context.
class KestalSide : public Side {
public:
    explicit KestalSide(const char *label = "kestal") : label_(label) {}
    ~KestalSide() override {
        if (handle_) KSDestroyKestal(handle_);
    }
    bool create() {
        const FRAME_RECT frame{0, 0, kOutW, kOutH};
        handle_ = KSCreateKestal(nullptr, &frame);
        view_ = static_cast<kestal::DisplayOpenGLView *>(handle_);
        return view_ && view_->openGLContext();
    }
    // Another side that pushes into the same view (the same textures and context).
    void shareView(const KestalSide &other) { view_ = other.view_; }
    // Pictures whose width is not a multiple of 8 copied into the view's padded frame before
    // the upload, as the view did before it padded them in the textures (set on the view's
    // buffer at the start of each of this side's blocks).
    void copyOddWidths(bool copy) { copyOddWidths_ = copy; }
    const char *name() const override { return label_; }
    bool prepare(int, int) override { return view_ != nullptr; }
    void begin() override {
        if (view_ && view_->buffer()) view_->buffer()->setPadsAtUpload(!copyOddWidths_);
    }
    void frame(const Picture &p) override {
        KSShowYUV420Image(view_, &p.record);
        kit::OpenGLContext *ctx = view_->openGLContext();
        kit::ContextLock lk(ctx);
        glBindFramebuffer(GL_READ_FRAMEBUFFER, ctx->frontFramebuffer());
        readProbe(probe_);
    }
    kestal::DisplayOpenGLView *view() const { return view_; }
    KSHANDLE handle() const { return handle_; }

private:
    const char *label_;
    bool copyOddWidths_ = false;
    KSHANDLE handle_ = nullptr;
    kestal::DisplayOpenGLView *view_ = nullptr;
};

// Three luminance textures of a picture's plane sizes, linear, clamped.
void makePlaneTextures(GLuint tex[3], int w, int h);
// The YUV program with the matrix written into its text as constants instead of read from
// program.local parameters; otherwise the same instructions.
std::string constantProgramText(const float rows[4][4]);

// (b) The floor: the same GL work as a Kestal push, written plainly in a context that stays
// current for the whole block: clear, three glTexSubImage2D, the YUV program with its four
// local parameters, one quad, the centre pixel. With `constants`, the program has the
// matrix compiled in instead (what SDL2's shaders do); it isolates the cost of reading
// program.local parameters per fragment.
class FloorSide : public Side {
public:
    explicit FloorSide(bool constants) : constants_(constants) {}
    const char *name() const override { return constants_ ? "floor, matrix as constants" : "floor (plain GL)"; }
    bool create() { return ctx_.create(); }
    // Each picture first copied by a picture buffer into its padded frame, and that uploaded
    // (as Kestal's view did with widths that are not multiples of 8): the copy step timed on
    // its own inside each frame, on the thread's CPU clock (copySeconds, one value per block).
    void copyFirst() { buffer_ = kit::make<kestal::PlayImageBuffer>(); }
    const std::vector<double> &copySeconds() const { return copyPerBlock_; }
    void begin() override {
        ctx_.makeCurrent();
        copyInBlock_ = 0;
        framesInBlock_ = 0;
    }
    void end() override {
        ctx_.release();
        if (buffer_ && framesInBlock_ > 0) copyPerBlock_.push_back(copyInBlock_ / framesInBlock_);
    }
    bool prepare(int w, int h) override {
        ctx_.makeCurrent();
        if (tex_[0]) glDeleteTextures(3, tex_);
        if (program_) glDeleteProgramsARB(1, &program_);
        makePlaneTextures(tex_, buffer_ ? kestal::AlignSize(w) : w, h);
        glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
        kestal::parameterRows(kestal::matrixForHeight(h), rows_);
        if (constants_) {
            const std::string text = constantProgramText(rows_);
            while (glGetError() != GL_NO_ERROR) {
            }
            glGenProgramsARB(1, &program_);
            glBindProgramARB(GL_FRAGMENT_PROGRAM_ARB, program_);
            glProgramStringARB(GL_FRAGMENT_PROGRAM_ARB, GL_PROGRAM_FORMAT_ASCII_ARB, GLsizei(text.size()), text.data());
            if (text.empty() || glGetError() != GL_NO_ERROR) {
                glDeleteProgramsARB(1, &program_);
                program_ = 0;
            }
        } else {
            program_ = kestal::loadYUVProgram();
        }
        region_ = fitRegion(w, h);
        width_ = w;
        height_ = h;
        ctx_.release();
        return program_ != 0;
    }
    void frame(const Picture &p) override {
        glClear(GL_COLOR_BUFFER_BIT);
        const uint8_t *planes[3] = {p.y.data(), p.u.data(), p.v.data()};
        int widths[3] = {width_, p.cw, p.cw};
        if (buffer_) {
            PlayYUVImage play{};
            play.y = const_cast<uint8_t *>(p.y.data());
            play.u = const_cast<uint8_t *>(p.u.data());
            play.v = const_cast<uint8_t *>(p.v.data());
            play.width = p.width;
            play.height = p.height;
            play.y_pitch = p.width;
            play.u_pitch = play.v_pitch = p.cw;
            const double t0 = threadCpuNow();
            buffer_->updateImage(&play);
            copyInBlock_ += threadCpuNow() - t0;
            ++framesInBlock_;
            if (const PlayYUVImage *f = buffer_->imageInfo()) {
                planes[0] = f->y;
                planes[1] = f->u;
                planes[2] = f->v;
                widths[0] = f->y_pitch;
                widths[1] = widths[2] = f->u_pitch;
            }
        }
        for (int i = 0; i < 3; ++i) {
            const int tw = widths[i], th = i == 0 ? height_ : p.ch;
            glActiveTexture(GLenum(GL_TEXTURE0 + i));
            glBindTexture(GL_TEXTURE_2D, tex_[i]);
            glPixelStorei(GL_UNPACK_ROW_LENGTH, tw);
            glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, tw, th, GL_LUMINANCE, GL_UNSIGNED_BYTE, planes[i]);
        }
        glEnable(GL_FRAGMENT_PROGRAM_ARB);
        if (!constants_)
            for (int i = 0; i < 4; ++i) glProgramLocalParameter4fvARB(GL_FRAGMENT_PROGRAM_ARB, GLuint(i), rows_[i]);
        drawQuad(region_, 3);
        glDisable(GL_FRAGMENT_PROGRAM_ARB);
        readProbe(probe_);
    }

private:
    bool constants_;
    PlainContext ctx_;
    GLuint tex_[3] = {0, 0, 0};
    GLuint program_ = 0;
    float rows_[4][4] = {};
    Region region_;
    int width_ = 0, height_ = 0;
    kit::Ref<kestal::PlayImageBuffer> buffer_;
    double copyInBlock_ = 0;
    int framesInBlock_ = 0;
    std::vector<double> copyPerBlock_;
};

// (d) CPU conversion: libyuv converts the planes to RGBA bytes (I420ToABGR's kernel, with the
// BT.709 constants for pictures taller than 576 lines as the GPU sides use them), one RGBA
// texture upload, one textured quad, the centre pixel.
class LibyuvSide : public Side {
public:
    const char *name() const override { return "libyuv I420ToABGR + RGBA upload"; }
    bool create() { return ctx_.create(); }
    bool prepare(int w, int h) override {
        ctx_.makeCurrent();
        if (tex_) glDeleteTextures(1, &tex_);
        glGenTextures(1, &tex_);
        glActiveTexture(GL_TEXTURE0);
        glBindTexture(GL_TEXTURE_2D, tex_);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
        glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_REPLACE);
        glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
        glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
        rgba_.assign(size_t(w) * h * 4, 0);
        region_ = fitRegion(w, h);
        width_ = w;
        height_ = h;
        ctx_.release();
        return true;
    }
    void begin() override { ctx_.makeCurrent(); }
    void end() override { ctx_.release(); }
    void frame(const Picture &p) override {
        // ABGR in libyuv's naming is R, G, B, A in memory: I420ToABGR is the ARGB kernel with
        // U and V exchanged and the "Yvu" constants.
        const libyuv::YuvConstants *m = p.height <= 576 ? &libyuv::kYvuI601Constants : &libyuv::kYvuH709Constants;
        libyuv::I420ToARGBMatrix(p.y.data(), p.width, p.v.data(), p.cw, p.u.data(), p.cw, rgba_.data(), width_ * 4, m,
                                 width_, height_);
        glClear(GL_COLOR_BUFFER_BIT);
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, width_, height_, GL_RGBA, GL_UNSIGNED_BYTE, rgba_.data());
        glEnable(GL_TEXTURE_2D);
        drawQuad(region_, 1);
        glDisable(GL_TEXTURE_2D);
        readProbe(probe_);
    }

private:
    PlainContext ctx_;
    GLuint tex_ = 0;
    std::vector<uint8_t> rgba_;
    Region region_;
    int width_ = 0, height_ = 0;
};

} // namespace peers
