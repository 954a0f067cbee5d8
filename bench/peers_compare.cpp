// Side by side, in one process and one run: what it costs to put one planar YUV 4:2:0 picture
// on a 1280 x 720 output through Kestal, through the same GL work written plainly, through
// SDL2's OpenGL renderer, through a CPU conversion with libyuv, and what a plain copy of the
// planes costs. Then the OSD text path (host-thread latency of KSSetOSDMessage, text to
// bitmap) and frame capture against its floor.
//
// Every side draws the same pictures into a 1280 x 720 RGBA8 target with linear filtering,
// clears to black, places the picture centred in its own proportions, and ends each frame the
// same way: it reads one pixel (the centre) of what it presented, so the frame is complete
// when the read returns. The sides run in interleaved blocks (the order rotates with each
// repetition), after warm-up blocks that compile the shaders and make the textures; source
// pictures come from a ring larger than the last-level cache. Ratios are formed within each
// repetition and then summarised.
//
// Usage: peers_compare [--reps N] [--scale F] [--no-sdl] [--twins] [--profile SIDE WxH SECONDS]
//   --reps     repetitions per picture size (default 41)
//   --scale    multiplies the frames per block (default 1)
//   --no-sdl   leaves SDL2 out
//   --twins    adds a second Kestal view and a second floor: the spread between equals
//   --profile  runs one side alone in a loop (kestal, floor, floor-const, sdl, libyuv, memcpy)
#include <kestal/kestal.h>
#include <kestal/kit.h>

#include "frames/PlayImageBuffer.h"
#include "kit/OpenGL.h"
#include "kit/String.h"
#include "osd/VOutTextRender.h"
#include "view/DisplayOpenGLView.h"
#include "yuv/YUVProgram.h"

#include <SDL2/SDL.h>
#include <epoxy/egl.h>
#include <epoxy/gl.h>
#include <libyuv.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <functional>
#include <memory>
#include <mutex>
#include <sched.h>
#include <string>
#include <thread>
#include <time.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr int kOutW = 1280;
constexpr int kOutH = 720;
// The pixel every side reads back: the centre of the output, in GL's bottom-up rows.
constexpr int kProbeX = kOutW / 2;
constexpr int kProbeY = kOutH / 2;
// Total bytes of each picture ring: well above the 32 MiB last-level cache of the machines
// this runs on, so every frame reads its planes from memory as a player's decoder leaves them.
constexpr size_t kRingBytes = size_t(96) << 20;

double wallNow() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return double(ts.tv_sec) + ts.tv_nsec * 1e-9;
}

// CPU time of the whole process: the calling thread and every llvmpipe worker.
double cpuNow() {
    timespec ts;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + ts.tv_nsec * 1e-9;
}

// CPU time of the calling (host) thread alone: what a push costs the thread that pushes,
// without the time it waits and without the rasteriser's threads.
double threadCpuNow() {
    timespec ts;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + ts.tv_nsec * 1e-9;
}

std::string loadAverage() {
    char buf[128] = {};
    if (FILE *f = std::fopen("/proc/loadavg", "r")) {
        if (!std::fgets(buf, sizeof buf, f)) buf[0] = 0;
        std::fclose(f);
    }
    std::string s(buf);
    while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
    return s;
}

double quantile(std::vector<double> v, double q) {
    if (v.empty()) return NAN;
    std::sort(v.begin(), v.end());
    const double pos = q * double(v.size() - 1);
    const size_t lo = size_t(pos);
    const size_t hi = std::min(lo + 1, v.size() - 1);
    return v[lo] + (v[hi] - v[lo]) * (pos - double(lo));
}
double median(const std::vector<double> &v) { return quantile(v, 0.5); }

int cpusInAffinity() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) != 0) return -1;
    return CPU_COUNT(&set);
}

// llvmpipe names its rasteriser threads "llvmpipe-N"; their number is the size of its pool.
int llvmpipeThreads() {
    int n = 0;
    DIR *d = opendir("/proc/self/task");
    if (!d) return -1;
    while (dirent *e = readdir(d)) {
        if (e->d_name[0] == '.') continue;
        std::string path = std::string("/proc/self/task/") + e->d_name + "/comm";
        if (FILE *f = std::fopen(path.c_str(), "r")) {
            char name[64] = {};
            if (std::fgets(name, sizeof name, f) && std::strncmp(name, "llvmpipe", 8) == 0) ++n;
            std::fclose(f);
        }
    }
    closedir(d);
    return n;
}

// ---------------------------------------------------------------------------------------
// Source pictures

// A tightly packed I420 picture (pitches equal to the plane widths), as a decoder hands it
// over, with the host record that points at it.
struct Picture {
    int width = 0, height = 0;
    int cw = 0, ch = 0;
    std::vector<uint8_t> y, u, v;
    YUV_IMAGE record{};
};

// A slow triangle wave (period 2 * half), so that neighbouring pixels differ by at most one
// level and a half-texel difference between two renderers does not change the probe.
inline int tri(int x, int half) {
    const int m = x % (2 * half);
    return m < half ? m : 2 * half - m;
}

void fillPicture(Picture &p, int index) {
    std::vector<int> col(size_t(p.width));
    for (int x = 0; x < p.width; ++x) col[size_t(x)] = tri(x + 37 * index, 256) * 100 / 256;
    for (int row = 0; row < p.height; ++row) {
        const int base = 16 + tri(row + 11 * index, 200) * 100 / 200;
        uint8_t *line = p.y.data() + size_t(row) * p.width;
        for (int x = 0; x < p.width; ++x) line[x] = uint8_t(base + col[size_t(x)]);
    }
    for (int row = 0; row < p.ch; ++row) {
        uint8_t *lu = p.u.data() + size_t(row) * p.cw;
        uint8_t *lv = p.v.data() + size_t(row) * p.cw;
        for (int x = 0; x < p.cw; ++x) {
            lu[x] = uint8_t(96 + tri(x + row + 5 * index, 128) / 2);
            lv[x] = uint8_t(96 + tri(x + 2 * row + 3 * index, 128) / 2);
        }
    }
}

// Picture number `index` of w x h: its three planes, tightly packed and filled.
void makePicture(Picture &p, int w, int h, int index) {
    p.width = w;
    p.height = h;
    p.cw = (w + 1) / 2;
    p.ch = (h + 1) / 2;
    p.y.resize(size_t(w) * h);
    p.u.resize(size_t(p.cw) * p.ch);
    p.v.resize(size_t(p.cw) * p.ch);
    fillPicture(p, index);
}

class Ring {
public:
    Ring(int w, int h) {
        const size_t bytes = size_t(w) * h + 2 * size_t((w + 1) / 2) * ((h + 1) / 2);
        const size_t count = std::max<size_t>(4, (kRingBytes + bytes - 1) / bytes);
        pics_.resize(count);
        for (size_t i = 0; i < count; ++i) {
            Picture &p = pics_[i];
            makePicture(p, w, h, int(i));
            YUV_IMAGE &r = p.record;
            r.format = 2;
            r.y = p.y.data();
            r.u = p.u.data();
            r.v = p.v.data();
            r.width = w;
            r.height = h;
            r.y_pitch = w;
            r.u_pitch = p.cw;
            r.v_pitch = p.cw;
        }
    }
    const Picture &next() {
        const Picture &p = pics_[at_];
        at_ = (at_ + 1) % pics_.size();
        return p;
    }
    const Picture &first() const { return pics_[0]; }
    size_t size() const { return pics_.size(); }
    int width() const { return pics_[0].width; }
    int height() const { return pics_[0].height; }

private:
    std::vector<Picture> pics_;
    size_t at_ = 0;
};

// Where a picture of w x h lands in the output, in fractions of the output with the origin
// at the lower left: centred, in its own proportions, as large as fits.
struct Region {
    double x = 0, y = 0, w = 1, h = 1;
};

Region fitRegion(int w, int h) {
    const double pictureAspect = double(w) / h;
    const double outAspect = double(kOutW) / kOutH;
    Region r;
    if (pictureAspect > outAspect) {
        r.h = outAspect / pictureAspect;
        r.y = (1 - r.h) / 2;
    } else {
        r.w = pictureAspect / outAspect;
        r.x = (1 - r.w) / 2;
    }
    return r;
}

// ---------------------------------------------------------------------------------------
// The sides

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
    bool create() {
        dpy_ = eglGetPlatformDisplayEXT(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
        if (dpy_ == EGL_NO_DISPLAY || !eglInitialize(dpy_, nullptr, nullptr)) return false;
        eglBindAPI(EGL_OPENGL_API);
        const EGLint want[] = {EGL_RENDERABLE_TYPE, EGL_OPENGL_BIT, EGL_RED_SIZE, 8, EGL_GREEN_SIZE, 8,
                               EGL_BLUE_SIZE, 8, EGL_ALPHA_SIZE, 8, EGL_DEPTH_SIZE, 24,
                               EGL_SURFACE_TYPE, EGL_DONT_CARE, EGL_NONE};
        EGLConfig cfg = nullptr;
        EGLint n = 0;
        if (!eglChooseConfig(dpy_, want, &cfg, 1, &n) || n < 1) return false;
        std::vector<EGLint> attribs = {EGL_CONTEXT_OPENGL_PROFILE_MASK,
                                       EGL_CONTEXT_OPENGL_COMPATIBILITY_PROFILE_BIT};
        const char *exts = eglQueryString(dpy_, EGL_EXTENSIONS);
        if (exts && std::strstr(exts, "EGL_KHR_context_flush_control")) {
            attribs.push_back(EGL_CONTEXT_RELEASE_BEHAVIOR_KHR);
            attribs.push_back(EGL_CONTEXT_RELEASE_BEHAVIOR_NONE_KHR);
        }
        attribs.push_back(EGL_NONE);
        ctx_ = eglCreateContext(dpy_, cfg, EGL_NO_CONTEXT, attribs.data());
        if (ctx_ == EGL_NO_CONTEXT) return false;
        makeCurrent();
        glGenFramebuffers(1, &fbo_);
        glGenRenderbuffers(2, rb_);
        glBindRenderbuffer(GL_RENDERBUFFER, rb_[0]);
        glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, kOutW, kOutH);
        glBindRenderbuffer(GL_RENDERBUFFER, rb_[1]);
        glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH_COMPONENT24, kOutW, kOutH);
        glBindFramebuffer(GL_FRAMEBUFFER, fbo_);
        glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, rb_[0]);
        glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, rb_[1]);
        const bool ok = glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
        glViewport(0, 0, kOutW, kOutH);
        glDisable(GL_DEPTH_TEST);
        glDisable(GL_BLEND);
        glDepthMask(GL_FALSE);
        glClearColor(0, 0, 0, 1);
        release();
        return ok;
    }
    ~PlainContext() {
        if (ctx_ != EGL_NO_CONTEXT) eglDestroyContext(dpy_, ctx_);
    }
    void makeCurrent() {
        eglMakeCurrent(dpy_, EGL_NO_SURFACE, EGL_NO_SURFACE, ctx_);
        if (fbo_) glBindFramebuffer(GL_FRAMEBUFFER, fbo_);
    }
    void release() { eglMakeCurrent(dpy_, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT); }

private:
    EGLDisplay dpy_ = EGL_NO_DISPLAY;
    EGLContext ctx_ = EGL_NO_CONTEXT;
    GLuint fbo_ = 0;
    GLuint rb_[2] = {0, 0};
};

void readProbe(uint8_t out[4]) {
    glReadPixels(kProbeX, kProbeY, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, out);
}

// The quad of a region in clip coordinates, texture rows top down, one texture coordinate
// given to each of `units` texture units.
void drawQuad(const Region &r, int units) {
    const float l = float(2 * r.x - 1), rt = float(2 * (r.x + r.w) - 1);
    const float b = float(2 * r.y - 1), t = float(2 * (r.y + r.h) - 1);
    const float s[4] = {0, 1, 1, 0}, tc[4] = {0, 0, 1, 1};
    const float vx[4] = {l, rt, rt, l}, vy[4] = {t, t, b, b};
    glBegin(GL_QUADS);
    for (int i = 0; i < 4; ++i) {
        for (int u = 0; u < units; ++u) glMultiTexCoord2f(GLenum(GL_TEXTURE0 + u), s[i], tc[i]);
        glVertex2f(vx[i], vy[i]);
    }
    glEnd();
}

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
    void shareView(const KestalSide &other) {
        view_ = other.view_;
    }
    const char *name() const override { return label_; }
    bool prepare(int, int) override { return view_ != nullptr; }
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
    KSHANDLE handle_ = nullptr;
    kestal::DisplayOpenGLView *view_ = nullptr;
};

// Three luminance textures of a picture's plane sizes, linear, clamped.
void makePlaneTextures(GLuint tex[3], int w, int h) {
    glGenTextures(3, tex);
    for (int i = 0; i < 3; ++i) {
        glActiveTexture(GLenum(GL_TEXTURE0 + i));
        glBindTexture(GL_TEXTURE_2D, tex[i]);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        const int tw = i == 0 ? w : (w + 1) / 2, th = i == 0 ? h : (h + 1) / 2;
        glTexImage2D(GL_TEXTURE_2D, 0, GL_LUMINANCE, tw, th, 0, GL_LUMINANCE, GL_UNSIGNED_BYTE, nullptr);
    }
    glActiveTexture(GL_TEXTURE0);
}

// The YUV program with the matrix written into its text as constants instead of read from
// program.local parameters; otherwise the same instructions.
std::string constantProgramText(const float rows[4][4]) {
    char params[512];
    std::snprintf(params, sizeof params,
                  "PARAM coefficient[4] = { {%.9g, %.9g, %.9g, 0}, {%.9g, %.9g, %.9g, 0}, "
                  "{%.9g, %.9g, %.9g, 0}, {%.9g, %.9g, %.9g, 0} };",
                  rows[0][0], rows[0][1], rows[0][2], rows[1][0], rows[1][1], rows[1][2], rows[2][0],
                  rows[2][1], rows[2][2], rows[3][0], rows[3][1], rows[3][2]);
    std::string text = kestal::kYUVProgramText;
    const std::string local = "PARAM coefficient[4] = { program.local[0..3] };";
    const size_t at = text.find(local);
    if (at == std::string::npos) return std::string();
    text.replace(at, local.size(), params);
    return text;
}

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
    bool prepare(int w, int h) override {
        ctx_.makeCurrent();
        if (tex_[0]) glDeleteTextures(3, tex_);
        if (program_) glDeleteProgramsARB(1, &program_);
        makePlaneTextures(tex_, w, h);
        glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
        kestal::parameterRows(kestal::matrixForHeight(h), rows_);
        if (constants_) {
            const std::string text = constantProgramText(rows_);
            while (glGetError() != GL_NO_ERROR) {
            }
            glGenProgramsARB(1, &program_);
            glBindProgramARB(GL_FRAGMENT_PROGRAM_ARB, program_);
            glProgramStringARB(GL_FRAGMENT_PROGRAM_ARB, GL_PROGRAM_FORMAT_ASCII_ARB, GLsizei(text.size()),
                               text.data());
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
    void begin() override { ctx_.makeCurrent(); }
    void end() override { ctx_.release(); }
    void frame(const Picture &p) override {
        glClear(GL_COLOR_BUFFER_BIT);
        const uint8_t *planes[3] = {p.y.data(), p.u.data(), p.v.data()};
        for (int i = 0; i < 3; ++i) {
            const int tw = i == 0 ? width_ : p.cw, th = i == 0 ? height_ : p.ch;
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
};

// (c) SDL2 with its OpenGL renderer on the offscreen video driver (an EGL pbuffer of 1280 x
// 720), linear scaling: an IYUV streaming texture, SDL_UpdateYUVTexture, clear,
// SDL_RenderCopyF into the letterboxed rectangle, SDL_RenderPresent, the centre pixel.
class SDLSide : public Side {
public:
    ~SDLSide() override {
        if (texture_) SDL_DestroyTexture(texture_);
        if (renderer_) SDL_DestroyRenderer(renderer_);
        if (window_) SDL_DestroyWindow(window_);
        if (window_) SDL_QuitSubSystem(SDL_INIT_VIDEO);
    }
    const char *name() const override { return "SDL2 opengl renderer"; }
    // Returns a description of what it runs on, or an empty string when it cannot run.
    std::string create() {
        setenv("SDL_VIDEODRIVER", "offscreen", 0);
        SDL_SetHint(SDL_HINT_RENDER_DRIVER, "opengl");
        SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, "1");
        SDL_SetHint(SDL_HINT_RENDER_BATCHING, "1");
        if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) return {};
        // BT.601 up to 576 lines and BT.709 above, as Kestal chooses (SDL's default is BT.601
        // at every size); the cost is the same either way.
        SDL_SetYUVConversionMode(SDL_YUV_CONVERSION_AUTOMATIC);
        window_ = SDL_CreateWindow("peers", 0, 0, kOutW, kOutH, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
        if (!window_) return {};
        renderer_ = SDL_CreateRenderer(window_, -1, SDL_RENDERER_ACCELERATED);
        if (!renderer_) return {};
        SDL_RendererInfo info{};
        SDL_GetRendererInfo(renderer_, &info);
        int ow = 0, oh = 0;
        SDL_GetRendererOutputSize(renderer_, &ow, &oh);
        // The renderer's context is current right after creation.
        const char *gl = reinterpret_cast<const char *>(glGetString(GL_RENDERER));
        std::string what = std::string("video driver ") + SDL_GetCurrentVideoDriver() + ", renderer " +
                           info.name + ", GL_RENDERER " + (gl ? gl : "?") + ", output " + std::to_string(ow) +
                           "x" + std::to_string(oh);
        if (std::strcmp(info.name, "opengl") != 0 || !gl || ow != kOutW || oh != kOutH) what.insert(0, "UNEXPECTED: ");
        end();
        return what;
    }
    bool prepare(int w, int h) override {
        if (texture_) SDL_DestroyTexture(texture_);
        texture_ = SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_IYUV, SDL_TEXTUREACCESS_STREAMING, w, h);
        if (!texture_) return false;
        SDL_SetTextureScaleMode(texture_, SDL_ScaleModeLinear);
        const Region r = fitRegion(w, h);
        // SDL's rectangles are top-down.
        dst_ = SDL_FRect{float(r.x * kOutW), float((1 - r.y - r.h) * kOutH), float(r.w * kOutW), float(r.h * kOutH)};
        end();
        return true;
    }
    // SDL keeps its own note of the current context; the other sides switch contexts behind
    // its back, so it gives its context up at the end of each block and makes it current
    // itself at the next render call.
    void end() override { SDL_GL_MakeCurrent(window_, nullptr); }
    void frame(const Picture &p) override {
        SDL_UpdateYUVTexture(texture_, nullptr, p.y.data(), p.width, p.u.data(), p.cw, p.v.data(), p.cw);
        SDL_SetRenderDrawColor(renderer_, 0, 0, 0, 255);
        SDL_RenderClear(renderer_);
        SDL_RenderCopyF(renderer_, texture_, nullptr, &dst_);
        SDL_RenderPresent(renderer_);
        const SDL_Rect one{kProbeX, kOutH - 1 - kProbeY, 1, 1};
        SDL_RenderReadPixels(renderer_, &one, SDL_PIXELFORMAT_ABGR8888, probe_, 4);
    }

private:
    SDL_Window *window_ = nullptr;
    SDL_Renderer *renderer_ = nullptr;
    SDL_Texture *texture_ = nullptr;
    SDL_FRect dst_{};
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
        libyuv::I420ToARGBMatrix(p.y.data(), p.width, p.v.data(), p.cw, p.u.data(), p.cw, rgba_.data(), width_ * 4,
                                 m, width_, height_);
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

// (e) A copy of the three planes into buffers of their size: the least any display path
// that takes the host's planes must touch.
class MemcpySide : public Side {
public:
    const char *name() const override { return "memcpy of the planes"; }
    bool prepare(int w, int h) override {
        y_.assign(size_t(w) * h, 0);
        c_.assign(2 * size_t((w + 1) / 2) * ((h + 1) / 2), 0);
        return true;
    }
    void frame(const Picture &p) override {
        std::memcpy(y_.data(), p.y.data(), p.y.size());
        std::memcpy(c_.data(), p.u.data(), p.u.size());
        std::memcpy(c_.data() + p.u.size(), p.v.data(), p.v.size());
        probe_[0] = y_[y_.size() / 2];
    }

private:
    std::vector<uint8_t> y_, c_;
};

// The copy step of Kestal's copy path alone: the view's picture buffer taking a picture whose
// width is not a multiple of 8 (it copies the planes into its own padded frame).
class BufferCopySide : public Side {
public:
    const char *name() const override { return "PlayImageBuffer::updateImage"; }
    bool prepare(int, int) override {
        buffer_ = kit::make<kestal::PlayImageBuffer>();
        return buffer_ != nullptr;
    }
    void frame(const Picture &p) override {
        PlayYUVImage play{};
        play.y = const_cast<uint8_t *>(p.y.data());
        play.u = const_cast<uint8_t *>(p.u.data());
        play.v = const_cast<uint8_t *>(p.v.data());
        play.width = p.width;
        play.height = p.height;
        play.y_pitch = p.width;
        play.u_pitch = play.v_pitch = p.cw;
        buffer_->updateImage(&play);
        if (const PlayYUVImage *held = buffer_->imageInfo()) probe_[0] = held->y[held->y_pitch * (held->height / 2)];
    }

private:
    kit::Ref<kestal::PlayImageBuffer> buffer_;
};

// ---------------------------------------------------------------------------------------
// Measurement

struct Entry {
    Entry(Side *s, Ring *r, std::string l, bool probe = true) : side(s), ring(r), label(std::move(l)), hasProbe(probe) {}
    Side *side;
    Ring *ring;
    std::string label;
    bool hasProbe;
    std::vector<double> wall, cpu, host; // per repetition, seconds per frame
};

struct Block {
    double wall, cpu, host;
};

Block runBlock(Entry &e, int frames) {
    e.side->begin();
    const double c0 = cpuNow(), h0 = threadCpuNow(), t0 = wallNow();
    for (int i = 0; i < frames; ++i) e.side->frame(e.ring->next());
    const double t1 = wallNow(), h1 = threadCpuNow(), c1 = cpuNow();
    e.side->end();
    return Block{(t1 - t0) / frames, (c1 - c0) / frames, (h1 - h0) / frames};
}

struct Options {
    int reps = 41;
    double scale = 1.0;
    bool sdl = true;
    // --twins: a second Kestal view and a second floor at each size, to show the spread
    // between two sides that do exactly the same work.
    bool twins = false;
    // --profile: one side alone, in a loop, for a profiler to look at.
    std::string profileSide;
    int profileW = 0, profileH = 0;
    double profileSeconds = 0;
};

struct GroupResult {
    std::string title;
    std::vector<Entry> entries;
};

// Runs every entry in interleaved blocks: warm-up blocks first (shaders, textures, first
// touches of the ring), then `reps` repetitions, each of which runs one block of every entry,
// starting at a different entry each time.
void runGroup(std::vector<Entry> &entries, int frames, int reps) {
    for (int warm = 0; warm < 2; ++warm)
        for (Entry &e : entries) runBlock(e, std::max(4, frames / 2));
    for (int r = 0; r < reps; ++r) {
        for (size_t k = 0; k < entries.size(); ++k) {
            Entry &e = entries[(k + size_t(r)) % entries.size()];
            const Block b = runBlock(e, frames);
            e.wall.push_back(b.wall);
            e.cpu.push_back(b.cpu);
            e.host.push_back(b.host);
        }
    }
}

// Pairwise ratios a/b within each repetition.
std::vector<double> pairedRatios(const std::vector<double> &a, const std::vector<double> &b) {
    std::vector<double> r;
    for (size_t i = 0; i < a.size() && i < b.size(); ++i) r.push_back(a[i] / b[i]);
    return r;
}

std::string fmtSpread(const std::vector<double> &v, double scale, const char *f = "%.3f") {
    char buf[128], lo[32], hi[32], md[32];
    std::snprintf(md, sizeof md, f, median(v) * scale);
    std::snprintf(lo, sizeof lo, f, quantile(v, 0.25) * scale);
    std::snprintf(hi, sizeof hi, f, quantile(v, 0.75) * scale);
    std::snprintf(buf, sizeof buf, "%s [%s..%s]", md, lo, hi);
    return buf;
}

void printGroup(const char *title, int frames, std::vector<Entry> &entries, int pixels, Entry *floor, Entry *sdl) {
    std::printf("\n%s: %d frames per block, %zu repetitions, median [p25..p75] over repetitions\n", title,
                frames, entries.empty() ? size_t(0) : entries[0].wall.size());
    std::printf("  %-34s %-24s %-7s %-24s %-22s %-22s %-22s\n", "side", "ms/frame", "ns/px", "CPU ms/frame, all thr.",
                "host thread CPU ms", "ratio vs floor", "ratio vs SDL2");
    for (Entry &e : entries) {
        const double ns = median(e.wall) * 1e9 / double(pixels);
        std::string vsFloor = floor && floor != &e ? fmtSpread(pairedRatios(e.wall, floor->wall), 1) : "-";
        std::string vsSdl = sdl && sdl != &e ? fmtSpread(pairedRatios(e.wall, sdl->wall), 1) : "-";
        std::printf("  %-34s %-24s %-7.2f %-24s %-22s %-22s %-22s\n", e.label.c_str(), fmtSpread(e.wall, 1e3).c_str(),
                    ns, fmtSpread(e.cpu, 1e3).c_str(), fmtSpread(e.host, 1e3).c_str(), vsFloor.c_str(),
                    vsSdl.c_str());
    }
}

bool probesAgree(const uint8_t *a, const uint8_t *b, int tolerance) {
    for (int i = 0; i < 3; ++i)
        if (std::abs(int(a[i]) - int(b[i])) > tolerance) return false;
    return true;
}

// Draws the ring's first picture on every side and compares the centre pixels with the
// first side's: every side really shows the picture.
bool checkProbes(std::vector<Entry> &entries) {
    bool ok = true;
    const uint8_t *ref = nullptr;
    std::string line;
    for (Entry &e : entries) {
        if (!e.hasProbe) continue;
        e.side->begin();
        e.side->frame(e.ring->first());
        e.side->end();
        const uint8_t *p = e.side->probe();
        char buf[96];
        std::snprintf(buf, sizeof buf, " %s=(%d,%d,%d)", e.label.c_str(), p[0], p[1], p[2]);
        line += buf;
        if (!ref) ref = p;
        else if (!probesAgree(ref, p, 6)) ok = false;
    }
    std::printf("  centre pixel:%s -> %s\n", line.c_str(), ok ? "agree" : "DISAGREE");
    return ok;
}



// ---------------------------------------------------------------------------------------
// OSD text

// A 40-character OSD text, different for each index, as a player shows it.
std::string osdText(int i) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "00:%02d:%02d / 01:32:10  Volume %02d%%  1080p", (i / 60) % 60, i % 60, i % 100);
    std::string s(buf);
    s.resize(40, ' ');
    return s;
}

struct Latency {
    double median = NAN, p99 = NAN, max = NAN;
};

Latency summarise(const std::vector<double> &v) {
    return Latency{median(v), quantile(v, 0.99), quantile(v, 1.0)};
}

// The kernel thread ids of this process's threads with the given name.
std::vector<pid_t> threadsNamed(const char *name) {
    std::vector<pid_t> tids;
    DIR *d = opendir("/proc/self/task");
    if (!d) return tids;
    while (dirent *e = readdir(d)) {
        if (e->d_name[0] == '.') continue;
        std::string path = std::string("/proc/self/task/") + e->d_name + "/comm";
        if (FILE *f = std::fopen(path.c_str(), "r")) {
            char comm[64] = {};
            if (std::fgets(comm, sizeof comm, f)) {
                std::string c(comm);
                while (!c.empty() && c.back() == '\n') c.pop_back();
                if (c == name) tids.push_back(pid_t(std::atol(e->d_name)));
            }
            std::fclose(f);
        }
    }
    closedir(d);
    return tids;
}

// Puts the OSD workers under a scheduling policy (SCHED_OTHER or SCHED_BATCH). A SCHED_BATCH
// thread does not preempt the running thread when it is woken.
bool setWorkerPolicy(int policy) {
    bool any = false;
    for (pid_t tid : threadsNamed("VOutTextRender")) {
        sched_param sp{};
        any = sched_setscheduler(tid, policy, &sp) == 0 || any;
    }
    return any;
}

// Host-thread time of KSSetOSDMessage between pushes, as a player sets its OSD while it
// plays: one 1080p push, one OSD text, `calls` times. The worker's scheduling policy
// alternates between blocks of calls: the default, and SCHED_BATCH in `batch` (when given).
Latency osdSetLatency(KestalSide &kestal, Ring &ring, int calls, int needsDisplay, Latency *batch = nullptr) {
    std::vector<KitObjectRef> texts;
    for (int i = 0; i < 64; ++i) texts.push_back(KitStringCreate(osdText(i + 64 * needsDisplay).c_str()));
    std::vector<double> us[2];
    const int blocks = batch ? 8 : 1;
    bool batchFailed = false;
    for (int b = 0; b < blocks; ++b) {
        const int which = b % 2;
        if (batch && !setWorkerPolicy(which ? SCHED_BATCH : SCHED_OTHER)) batchFailed = true;
        for (int i = 0; i < calls / blocks; ++i) {
            kestal.frame(ring.next());
            const double t0 = wallNow();
            KSSetOSDMessage(kestal.handle(), texts[size_t(i) % texts.size()], needsDisplay);
            us[which].push_back((wallNow() - t0) * 1e6);
        }
    }
    if (batch) {
        setWorkerPolicy(SCHED_OTHER);
        *batch = batchFailed ? Latency{} : summarise(us[1]);
    }
    // Let the worker finish what was queued, then take the OSD away again.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    KSSetOSDMessage(kestal.handle(), nullptr, 0);
    for (KitObjectRef t : texts) KitRelease(t);
    return summarise(us[0]);
}

class BitmapCatcher : public kestal::VOutTextRenderDelegate {
public:
    void renderDidFinish(kit::BitmapImageRep *bitmap, kit::String *, int64_t) override {
        std::lock_guard<std::mutex> g(m_);
        width_ = bitmap ? bitmap->pixelsWide() : 0;
        height_ = bitmap ? bitmap->pixelsHigh() : 0;
        ++delivered_;
        cv_.notify_all();
    }
    int delivered() {
        std::lock_guard<std::mutex> g(m_);
        return delivered_;
    }
    bool waitFor(int count, double seconds) {
        std::unique_lock<std::mutex> g(m_);
        return cv_.wait_for(g, std::chrono::duration<double>(seconds), [&] { return delivered_ >= count; });
    }
    int width() {
        std::lock_guard<std::mutex> g(m_);
        return width_;
    }
    int height() {
        std::lock_guard<std::mutex> g(m_);
        return height_;
    }

private:
    std::mutex m_;
    std::condition_variable cv_;
    int delivered_ = 0, width_ = 0, height_ = 0;
};

struct TextResults {
    Latency direct, queued;
    int width = 0, height = 0;
};

// A 40-character text to its bitmap: one whole task run on this thread (layout,
// rasterisation, delivery), and the same through the worker, from render() to delivery.
TextResults textToBitmap(int count) {
    TextResults out;
    kit::Ref<kestal::VOutTextRender> renderer = kestal::VOutTextRender::create();
    if (!renderer) return out;
    BitmapCatcher catcher;
    renderer->setDelegate(&catcher);
    std::vector<kit::Ref<kit::String>> texts;
    for (int i = 0; i < 32; ++i) texts.push_back(kit::String::create(osdText(i)));
    for (int i = 0; i < 8; ++i) renderer->_render(texts[size_t(i)].get()); // font and face set up
    std::vector<double> direct, queued;
    for (int i = 0; i < count; ++i) {
        const double t0 = wallNow();
        renderer->_render(texts[size_t(i) % texts.size()].get());
        direct.push_back((wallNow() - t0) * 1e3);
    }
    for (int i = 0; i < count; ++i) {
        const int before = catcher.delivered();
        const double t0 = wallNow();
        renderer->render(texts[size_t(i) % texts.size()].get());
        if (!catcher.waitFor(before + 1, 5.0)) break;
        queued.push_back((wallNow() - t0) * 1e3);
    }
    out.direct = summarise(direct);
    out.queued = summarise(queued);
    out.width = catcher.width();
    out.height = catcher.height();
    renderer->setDelegate(nullptr);
    return out;
}

// ---------------------------------------------------------------------------------------
// Frame capture

std::wstring widen(const std::string &s) { return std::wstring(s.begin(), s.end()); }

struct CaptureResult {
    int width = 0, height = 0;
    std::vector<double> kestal, floor; // seconds per capture, per repetition
    bool sameFile = false;
};

bool sameContents(const std::string &a, const std::string &b) {
    FILE *fa = std::fopen(a.c_str(), "rb"), *fb = std::fopen(b.c_str(), "rb");
    bool same = fa && fb;
    while (same) {
        char ba[65536], bb[65536];
        const size_t na = std::fread(ba, 1, sizeof ba, fa), nb = std::fread(bb, 1, sizeof bb, fb);
        if (na != nb || std::memcmp(ba, bb, na) != 0) same = false;
        if (na == 0 || na < sizeof ba) break;
    }
    if (fa) std::fclose(fa);
    if (fb) std::fclose(fb);
    return same;
}

// CaptureMediaFrameToFile against its floor: the same libyuv conversion into a bottom-up
// 24-bit bitmap (rows padded to 4 bytes) kept from call to call, and the same 54 header bytes
// and pixels written to a file.
CaptureResult measureCapture(int w, int h, const std::string &dir, int reps, int perBlock) {
    CaptureResult out;
    out.width = w;
    out.height = h;
    MEDIA_FRAME *frame = CreateYV12Frame(w, h, 0, 1);
    const YUV_IMAGE *rec = frame ? MediaFrame_2_YUVImage(frame) : nullptr;
    if (!rec) return out;
    {
        Picture pattern;
        makePicture(pattern, w, h, 1);
        libyuv::CopyPlane(pattern.y.data(), w, rec->y, rec->y_pitch, w, h);
        libyuv::CopyPlane(pattern.u.data(), pattern.cw, rec->u, rec->u_pitch, pattern.cw, pattern.ch);
        libyuv::CopyPlane(pattern.v.data(), pattern.cw, rec->v, rec->v_pitch, pattern.cw, pattern.ch);
    }
    const std::string kPath = dir + "/kestal-" + std::to_string(w) + ".bmp";
    const std::string fPath = dir + "/floor-" + std::to_string(w) + ".bmp";
    const std::wstring kWide = widen(kPath);

    const int64_t rowBytes = ((int64_t(w) * 24 + 31) / 32) * 4;
    std::vector<uint8_t> bits(size_t(rowBytes * h), 0);
    uint8_t head[54] = {};
    auto le32 = [&](int at, uint32_t v) {
        for (int i = 0; i < 4; ++i) head[at + i] = uint8_t(v >> (8 * i));
    };
    head[0] = 'B';
    head[1] = 'M';
    le32(2, uint32_t(54 + bits.size()));
    le32(10, 54);
    le32(14, 40);
    le32(18, uint32_t(w));
    le32(22, uint32_t(h));
    head[26] = 1;
    head[28] = 24;
    le32(34, uint32_t(bits.size()));
    le32(38, 2835);
    le32(42, 2835);
    auto floorCapture = [&] {
        const libyuv::YuvConstants *m = h <= 576 ? &libyuv::kYuvI601Constants : &libyuv::kYuvH709Constants;
        libyuv::I420ToRGB24Matrix(rec->y, rec->y_pitch, rec->u, rec->u_pitch, rec->v, rec->v_pitch,
                                  bits.data() + rowBytes * (h - 1), -int(rowBytes), m, w, h);
        const int fd = ::open(fPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        if (fd < 0) return;
        bool ok = ::write(fd, head, sizeof head) == ssize_t(sizeof head);
        ok = ok && ::write(fd, bits.data(), bits.size()) == ssize_t(bits.size());
        ::close(fd);
        (void)ok;
    };
    auto kestalCapture = [&] { CaptureMediaFrameToFile(frame, w, h, kWide.c_str()); };

    for (int i = 0; i < 2; ++i) {
        kestalCapture();
        floorCapture();
    }
    out.sameFile = sameContents(kPath, fPath);
    for (int r = 0; r < reps; ++r) {
        for (int k = 0; k < 2; ++k) {
            const bool kestalFirst = (r % 2) == 0;
            const bool doKestal = (k == 0) == kestalFirst;
            const double t0 = wallNow();
            for (int i = 0; i < perBlock; ++i) doKestal ? kestalCapture() : floorCapture();
            const double t = (wallNow() - t0) / perBlock;
            (doKestal ? out.kestal : out.floor).push_back(t);
        }
    }
    ::unlink(kPath.c_str());
    ::unlink(fPath.c_str());
    ReleaseYV12Frame(frame);
    return out;
}

// ---------------------------------------------------------------------------------------
// Targets

struct Verdicts {
    std::vector<std::string> lines;
    void add(const char *what, double value, const char *op, double limit, const char *unit = "") {
        const bool met = std::strcmp(op, "<=") == 0 ? value <= limit : value >= limit;
        char buf[256];
        std::snprintf(buf, sizeof buf, "  %-58s %9.3f%s %s %.3f%s  %s", what, value, unit, op, limit, unit,
                      std::isnan(value) ? "NOT MEASURED" : met ? "met" : "NOT MET");
        lines.push_back(buf);
    }
    void note(const std::string &s) { lines.push_back("  " + s); }
};

// Releases the context of whichever side left one current, and reads the context release
// behaviour that the Kestal view's context was made with.
const char *releaseBehaviour(KestalSide &kestal) {
    kit::ContextLock lk(kestal.view()->openGLContext());
    GLint v = -1;
    glGetIntegerv(GL_CONTEXT_RELEASE_BEHAVIOR, &v);
    while (glGetError() != GL_NO_ERROR) {
    }
    return v == 0 ? "NONE (no flush when the context is released)"
                  : v == GL_CONTEXT_RELEASE_BEHAVIOR_FLUSH ? "FLUSH" : "unknown";
}

struct SizeCase {
    const char *title;
    int w, h;
    int frames;
};

} // namespace

int main(int argc, char **argv) {
    Options opt;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--reps") && i + 1 < argc) opt.reps = std::max(3, std::atoi(argv[++i]));
        else if (!std::strcmp(argv[i], "--scale") && i + 1 < argc) opt.scale = std::max(0.1, std::atof(argv[++i]));
        else if (!std::strcmp(argv[i], "--no-sdl")) opt.sdl = false;
        else if (!std::strcmp(argv[i], "--twins")) opt.twins = true;
        else if (!std::strcmp(argv[i], "--profile") && i + 3 < argc) {
            opt.profileSide = argv[++i];
            if (std::sscanf(argv[++i], "%dx%d", &opt.profileW, &opt.profileH) != 2 || opt.profileW < 2 ||
                opt.profileH < 2 || opt.profileW > 8192 || opt.profileH > 8192) {
                std::fprintf(stderr, "--profile: size as WxH, 2..8192\n");
                return 2;
            }
            opt.profileSeconds = std::max(0.1, std::atof(argv[++i]));
        } else {
            std::fprintf(stderr,
                         "usage: %s [--reps N] [--scale F] [--no-sdl] [--twins] [--profile SIDE WxH SECONDS]\n"
                         "  SIDE: kestal, floor, floor-const, sdl, libyuv, memcpy\n",
                         argv[0]);
            return 2;
        }
    }
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    // The view writes a trace line each time it works out its placement; counted, not shown.
    static std::atomic<long> logLines{0};
    KitLogSetHandler([](const char *, void *) { logLines.fetch_add(1, std::memory_order_relaxed); }, nullptr);
    if (KitInit(KIT_BACKEND_HEADLESS) != 1) {
        std::fprintf(stderr, "KitInit failed\n");
        return 1;
    }

    KestalSide kestal;
    FloorSide floor(false), floorConst(true);
    SDLSide sdl;
    LibyuvSide cpu;
    MemcpySide copy;
    if (!kestal.create()) {
        std::fprintf(stderr, "KSCreateKestal failed\n");
        return 1;
    }
    if (!floor.create() || !floorConst.create() || !cpu.create()) {
        std::fprintf(stderr, "plain EGL contexts cannot be made\n");
        return 1;
    }
    KestalSide kestalTwin("kestal twin");
    FloorSide floorTwin(false);
    if (opt.twins && (!kestalTwin.create() || !floorTwin.create())) {
        std::fprintf(stderr, "--twins: the second view or floor cannot be made\n");
        return 1;
    }
    std::string sdlInfo = opt.sdl ? sdl.create() : std::string();
    const bool haveSdl = !sdlInfo.empty();

    std::printf("peers_compare: output %dx%d, linear filtering, one centre pixel read back per frame\n", kOutW, kOutH);
    std::printf("  CPUs in affinity: %d; llvmpipe rasteriser threads: %d; load average at start: %s\n",
                cpusInAffinity(), llvmpipeThreads(), loadAverage().c_str());
    {
        kit::ContextLock lk(kestal.view()->openGLContext());
        std::printf("  Kestal: GL_RENDERER %s, GL_VERSION %s\n", glGetString(GL_RENDERER), glGetString(GL_VERSION));
    }
    std::printf("  Kestal context release behaviour: %s\n", releaseBehaviour(kestal));
    {
        // What a push pays for taking its context: lock, make current, unlock (release).
        kit::OpenGLContext *ctx = kestal.view()->openGLContext();
        std::vector<double> us;
        for (int r = 0; r < 9; ++r) {
            const double t0 = wallNow();
            for (int i = 0; i < 2000; ++i) kit::ContextLock lk(ctx);
            us.push_back((wallNow() - t0) / 2000 * 1e6);
        }
        std::printf("  Kestal context lock + make current + release: %.2f us (median of 9 x 2000)\n", median(us));
    }
    std::printf("  SDL2 %s\n", haveSdl ? sdlInfo.c_str() : "not run");

    if (!opt.profileSide.empty()) {
        Side *side = nullptr;
        if (opt.profileSide == "kestal") side = &kestal;
        else if (opt.profileSide == "floor") side = &floor;
        else if (opt.profileSide == "floor-const") side = &floorConst;
        else if (opt.profileSide == "sdl" && haveSdl) side = &sdl;
        else if (opt.profileSide == "libyuv") side = &cpu;
        else if (opt.profileSide == "memcpy") side = &copy;
        if (!side || !side->prepare(opt.profileW, opt.profileH)) {
            std::fprintf(stderr, "--profile: no side \"%s\" here\n", opt.profileSide.c_str());
            return 2;
        }
        Ring ring(opt.profileW, opt.profileH);
        Entry e(side, &ring, opt.profileSide);
        runBlock(e, 10);
        long frames = 0;
        const double t0 = wallNow(), c0 = cpuNow();
        side->begin();
        while (wallNow() - t0 < opt.profileSeconds) {
            side->frame(ring.next());
            ++frames;
        }
        side->end();
        const double t = wallNow() - t0, c = cpuNow() - c0;
        std::printf("profile %s %dx%d: %ld frames, %.3f ms/frame, CPU %.3f ms/frame\n", opt.profileSide.c_str(),
                    opt.profileW, opt.profileH, frames, t * 1e3 / double(frames), c * 1e3 / double(frames));
        return 0;
    }

    Verdicts verdicts;
    const double s = opt.scale;
    const SizeCase cases[] = {
        {"1280x720", 1280, 720, int(12 * s)},
        {"1920x1080", 1920, 1080, int(10 * s)},
        {"3840x2160", 3840, 2160, int(5 * s)},
    };
    std::vector<std::pair<std::string, double>> perPixel; // kestal ns per source pixel
    for (const SizeCase &c : cases) {
        Ring ring(c.w, c.h);
        std::vector<Entry> entries = {{&kestal, &ring, "(a) kestal KSShowYUV420Image"},
                                      {&floor, &ring, "(b) floor (plain GL)"},
                                      {&floorConst, &ring, "(b') floor, matrix as constants"}};
        if (haveSdl) entries.push_back({&sdl, &ring, "(c) SDL2 opengl renderer"});
        entries.push_back({&cpu, &ring, "(d) libyuv I420ToABGR + RGBA"});
        entries.push_back({&copy, &ring, "(e) memcpy of the planes", false});
        if (opt.twins) {
            entries.push_back({&kestalTwin, &ring, "(a2) a second kestal view"});
            entries.push_back({&floorTwin, &ring, "(b2) a second floor"});
        }
        bool prepared = true;
        for (Entry &e : entries) prepared = e.side->prepare(c.w, c.h) && prepared;
        if (!prepared) {
            std::printf("\n%s: a side could not be prepared; skipped\n", c.title);
            continue;
        }
        std::printf("\n%s: ring of %zu pictures (%.0f MiB)\n", c.title, ring.size(),
                    double(ring.size()) * c.w * c.h * 1.5 / (1 << 20));
        checkProbes(entries);
        runGroup(entries, std::max(4, c.frames), opt.reps);
        Entry *a = &entries[0], *b = &entries[1], *bc = &entries[2], *sd = haveSdl ? &entries[3] : nullptr;
        printGroup(c.title, std::max(4, c.frames), entries, c.w * c.h, b, sd);
        const double ab = median(pairedRatios(a->wall, b->wall));
        char what[128];
        std::snprintf(what, sizeof what, "%s (a)/(b) kestal vs floor", c.title);
        verdicts.add(what, ab, "<=", 1.05);
        if (sd) {
            // (a)/(c) with the per-fragment cost of program.local parameters taken out:
            // (a)/(c) x (b')/(b), paired within each repetition.
            std::vector<double> adjusted;
            for (size_t i = 0; i < a->wall.size(); ++i)
                adjusted.push_back(a->wall[i] / sd->wall[i] * bc->wall[i] / b->wall[i]);
            std::snprintf(what, sizeof what, "%s (a)/(c) kestal vs SDL2", c.title);
            verdicts.add(what, median(pairedRatios(a->wall, sd->wall)), "<=", 1.15);
            std::snprintf(what, sizeof what, "%s (b)/(b') cost of program.local reads", c.title);
            verdicts.note(std::string(what) + ": " + fmtSpread(pairedRatios(b->wall, bc->wall), 1));
            std::snprintf(what, sizeof what, "%s (a)/(c) x (b')/(b): what remains", c.title);
            verdicts.note(std::string(what) + ": " + fmtSpread(adjusted, 1));
        }
        if (opt.twins) {
            Entry &a2 = entries[entries.size() - 2], &b2 = entries.back();
            std::snprintf(what, sizeof what, "%s (a2)/(a) and (b2)/(b), equal work", c.title);
            verdicts.note(std::string(what) + ": " + fmtSpread(pairedRatios(a2.wall, a->wall), 1) + " and " +
                          fmtSpread(pairedRatios(b2.wall, b->wall), 1));
        }
        perPixel.push_back({c.title, median(a->wall) * 1e9 / (double(c.w) * c.h)});
    }

    // The copy path: a width that is not a multiple of 8 makes the view copy the planes into
    // its own padded frame. Its extra cost over the same push of a 1920-wide picture, against
    // a plain copy of the same planes.
    {
        Ring odd(1918, 1080), even(1920, 1080);
        KestalSide kestalEven("kestal 1920");
        kestalEven.shareView(kestal);
        FloorSide floorEven(false);
        if (!floorEven.create()) return 1;
        std::vector<Entry> entries = {{&kestal, &odd, "(a) kestal 1918x1080 (copy path)"},
                                      {&kestalEven, &even, "(a) kestal 1920x1080"},
                                      {&floor, &odd, "(b) floor (plain GL) 1918"}};
        if (haveSdl) entries.push_back({&sdl, &odd, "(c) SDL2 opengl renderer 1918"});
        entries.push_back({&floorEven, &even, "(b) floor (plain GL) 1920"});
        entries.push_back({&copy, &odd, "(e) memcpy of the 1918 planes", false});
        BufferCopySide bufferCopy;
        entries.push_back({&bufferCopy, &odd, "    its copy step alone", false});
        bool prepared = true;
        for (Entry &e : entries) prepared = e.side->prepare(e.ring->width(), e.ring->height()) && prepared;
        const int frames = std::max(4, int(10 * s));
        if (prepared) {
            std::printf("\n1918x1080 copy path: rings of %zu and %zu pictures\n", odd.size(), even.size());
            checkProbes(entries);
            // Twice the repetitions: the difference of two whole frames is a small number.
            runGroup(entries, frames, 2 * opt.reps);
            printGroup("1918x1080 copy path", frames, entries, 1918 * 1080, &entries[2],
                       haveSdl ? &entries[3] : nullptr);
            Entry &memcpyEntry = entries[entries.size() - 2], &copyStep = entries.back();
            // The copy runs on the pushing thread, so its cost shows cleanly in that thread's CPU
            // time; the wall-clock difference of two whole frames carries the rasteriser's
            // noise as well.
            // The same difference for the plain GL work shows what the picture's own geometry
            // costs (its placement leaves partly covered tiles at the left and right edges).
            Entry &floorOdd = entries[2], &floorEvenEntry = entries[haveSdl ? 4 : 3];
            std::vector<double> extraWall, extraHost, geometry;
            for (size_t i = 0; i < entries[0].wall.size(); ++i) {
                extraWall.push_back((entries[0].wall[i] - entries[1].wall[i]) / memcpyEntry.wall[i]);
                extraHost.push_back((entries[0].host[i] - entries[1].host[i]) / memcpyEntry.host[i]);
                geometry.push_back((floorOdd.wall[i] - floorEvenEntry.wall[i]) / memcpyEntry.wall[i]);
            }
            std::printf("  extra cost of the copy path, in plain copies of the planes:\n");
            std::printf("    host thread CPU (a 1918 - a 1920) / (e):  %s\n", fmtSpread(extraHost, 1).c_str());
            std::printf("    wall clock      (a 1918 - a 1920) / (e):  %s\n", fmtSpread(extraWall, 1).c_str());
            std::printf("    the floor's own (b 1918 - b 1920) / (e):  %s\n", fmtSpread(geometry, 1).c_str());
            std::printf("    the copy step alone / (e):                %s\n",
                        fmtSpread(pairedRatios(copyStep.wall, memcpyEntry.wall), 1).c_str());
            verdicts.add("copy path, host CPU: (a 1918 - a 1920) / (e 1918)", median(extraHost), "<=", 1.3);
            verdicts.add("copy path, wall: (a 1918 - a 1920) / (e 1918)", median(extraWall), "<=", 1.3);
        }
    }

    // OSD: the host thread's cost of setting a text, and a text's way to its bitmap.
    {
        Ring ring(1920, 1080);
        kestal.prepare(1920, 1080);
        for (int i = 0; i < 5; ++i) kestal.frame(ring.next());
        const int calls = std::max(50, int(400 * s));
        // The first text starts the view's OSD worker.
        KitObjectRef first = KitStringCreate(osdText(0).c_str());
        KSSetOSDMessage(kestal.handle(), first, 0);
        KitRelease(first);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        Latency batch;
        const Latency quiet = osdSetLatency(kestal, ring, calls, 0, &batch);
        const Latency redraw = osdSetLatency(kestal, ring, std::max(20, calls / 4), 1);
        std::printf("\nKSSetOSDMessage on the host thread, one call after each 1080p push, %d calls:\n", calls);
        auto line = [](const char *what, const Latency &l) {
            std::printf("  %-50s median %8.2f us  p99 %8.2f us  max %8.2f us\n", what, l.median, l.p99, l.max);
        };
        line("needs display 0 (queues the text)", quiet);
        line("  the same, OSD worker at SCHED_BATCH", batch);
        line("needs display 1 (queues, then redraws at once)", redraw);
        verdicts.add("KSSetOSDMessage median, host thread", quiet.median, "<=", 20, " us");
        verdicts.add("  the same, OSD worker at SCHED_BATCH", batch.median, "<=", 20, " us");
        const TextResults text = textToBitmap(std::max(20, int(100 * s)));
        std::printf("\n40-character text to bitmap (%dx%d):\n", text.width, text.height);
        std::printf("  one task on the calling thread:  median %6.3f ms  p99 %6.3f ms\n", text.direct.median,
                    text.direct.p99);
        std::printf("  render() to delivery by worker:  median %6.3f ms  p99 %6.3f ms\n", text.queued.median,
                    text.queued.p99);
        verdicts.add("40-character text to bitmap, median", text.direct.median, "<=", 2, " ms");
    }

    // Frame capture against its floor.
    {
        char tmpl[] = "/tmp/kestal-peers-XXXXXX";
        const char *dir = mkdtemp(tmpl);
        if (dir) {
            std::printf("\nCaptureMediaFrameToFile against its floor (libyuv conversion + writing the same bytes):\n");
            for (const SizeCase &c : {SizeCase{"1920x1080", 1920, 1080, 0}, SizeCase{"3840x2160", 3840, 2160, 0}}) {
                const CaptureResult r = measureCapture(c.w, c.h, dir, opt.reps, c.w > 2000 ? 2 : 5);
                if (r.kestal.empty()) continue;
                const std::vector<double> ratio = pairedRatios(r.kestal, r.floor);
                std::printf("  %-10s capture %s ms   floor %s ms   ratio %s   files identical: %s\n", c.title,
                            fmtSpread(r.kestal, 1e3).c_str(), fmtSpread(r.floor, 1e3).c_str(),
                            fmtSpread(ratio, 1).c_str(), r.sameFile ? "yes" : "NO");
                char what[96];
                std::snprintf(what, sizeof what, "capture %s / its floor", c.title);
                verdicts.add(what, median(ratio), "<=", 1.5);
            }
            rmdir(dir);
        }
    }

    std::printf("\nllvmpipe rasteriser threads at the end: %d; load average at the end: %s\n", llvmpipeThreads(),
                loadAverage().c_str());
    std::printf("kit log lines (placement traces) dropped: %ld\n", logLines.load());
    std::printf("\nKestal cost per source pixel (median ms per frame / pixels):\n");
    for (auto &p : perPixel) std::printf("  %-10s %.2f ns/px\n", p.first.c_str(), p.second);

    std::printf("\nTargets (medians of ratios paired within each repetition):\n");
    for (const std::string &l : verdicts.lines) std::printf("%s\n", l.c_str());
    return 0;
}
