// SPDX-License-Identifier: MIT
// The host-drawn view against the main view, side by side: what a picture costs from the push
// to the pixels in a framebuffer.
//   main view      KSShowYUV420Image into a headless KSCreateKestal view of the picture's size
//                  (upload, draw, present), a block of pictures ended by one KitViewReadPixels,
//                  which waits for the last one
//   host-drawn     KSShowYUV420Image into a host-drawn view (the copy) and
//                  KSRenderHostDrawnKestal into a framebuffer object of the same size in a core
//                  3.2 context of this program's own, a block ended by glFinish
//   redraw         KSRenderHostDrawnKestal alone, no new picture (no upload), likewise
// Blocks of 30 pictures alternate, five of each per size; the table gives the medians of the
// blocks' milliseconds per picture and the ratio host-drawn / main view of the medians.
#include <kestal/kestal.h>
#include <kestal/kit.h>

#include <epoxy/egl.h>
#include <epoxy/gl.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

struct Picture {
    int w, h;
    std::vector<uint8_t> y, u, v;
    Picture(int width, int height) : w(width), h(height), y(size_t(w) * h), u(size_t(w / 2) * (h / 2)), v(u.size()) {
        for (size_t i = 0; i < y.size(); ++i) y[i] = uint8_t(16 + (i * 7) % 220);
        for (size_t i = 0; i < u.size(); ++i) u[i] = uint8_t(40 + (i * 3) % 180), v[i] = uint8_t(200 - (i * 5) % 150);
    }
    YUV_IMAGE record() {
        YUV_IMAGE r{};
        r.width = w, r.height = h;
        r.y = y.data(), r.u = u.data(), r.v = v.data();
        r.y_pitch = w, r.u_pitch = r.v_pitch = w / 2;
        return r;
    }
};

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

} // namespace

int main() {
    if (!KitInit(KIT_BACKEND_HEADLESS)) return 1;
    KitLogSetStderrLevel(KIT_LOG_WARNING);
    EGLDisplay dpy = eglGetPlatformDisplayEXT(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
    if (dpy == EGL_NO_DISPLAY || !eglInitialize(dpy, nullptr, nullptr) || !eglBindAPI(EGL_OPENGL_API)) return 1;
    const EGLint want[] = {EGL_RENDERABLE_TYPE, EGL_OPENGL_BIT, EGL_SURFACE_TYPE, EGL_DONT_CARE, EGL_NONE};
    EGLConfig cfg = nullptr;
    EGLint n = 0;
    eglChooseConfig(dpy, want, &cfg, 1, &n);
    const EGLint core[] = {
        EGL_CONTEXT_MAJOR_VERSION,           3,       EGL_CONTEXT_MINOR_VERSION, 2, EGL_CONTEXT_OPENGL_PROFILE_MASK,
        EGL_CONTEXT_OPENGL_CORE_PROFILE_BIT, EGL_NONE};
    EGLContext ctx = eglCreateContext(dpy, cfg, EGL_NO_CONTEXT, core);
    if (ctx == EGL_NO_CONTEXT) return 1;

    std::printf("%-10s %12s %12s %12s %12s\n", "size", "main ms", "host ms", "redraw ms", "host/main");
    const int kBlock = 30, kRounds = 5;
    for (auto [w, h] : {std::pair{1280, 720}, std::pair{1920, 1080}}) {
        Picture a(w, h), b(w, h);
        b.y.assign(b.y.size(), 120);
        KitObjectRef window = KitWindowCreate(w, h, "main view");
        const FRAME_RECT frame{0, 0, w, h};
        KSHANDLE mainView = KSCreateKestal(KitWindowContentView(window), &frame);
        KSHANDLE hostView = KSCreateHostDrawnKestal(w, h);
        eglMakeCurrent(dpy, EGL_NO_SURFACE, EGL_NO_SURFACE, ctx);
        GLuint fbo = 0, rb = 0;
        glGenRenderbuffers(1, &rb);
        glBindRenderbuffer(GL_RENDERBUFFER, rb);
        glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, w, h);
        glGenFramebuffers(1, &fbo);
        glBindFramebuffer(GL_FRAMEBUFFER, fbo);
        glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, rb);
        std::vector<unsigned char> px(size_t(w) * h * 4);
        std::vector<double> mainMs, hostMs, redrawMs;
        for (int round = 0; round <= kRounds; ++round) { // round 0 warms up
            auto t0 = Clock::now();
            for (int i = 0; i < kBlock; ++i) {
                const YUV_IMAGE r = (i % 2 ? b : a).record();
                KSShowYUV420Image(mainView, &r);
            }
            KitViewReadPixels(static_cast<KitObjectRef>(mainView), px.data(), w * 4);
            auto t1 = Clock::now();
            for (int i = 0; i < kBlock; ++i) {
                const YUV_IMAGE r = (i % 2 ? b : a).record();
                KSShowYUV420Image(hostView, &r);
                KSRenderHostDrawnKestal(hostView, fbo, w, h);
            }
            glFinish();
            auto t2 = Clock::now();
            for (int i = 0; i < kBlock; ++i) KSRenderHostDrawnKestal(hostView, fbo, w, h);
            glFinish();
            auto t3 = Clock::now();
            if (round == 0) continue;
            auto ms = [&](Clock::time_point x, Clock::time_point y) {
                return std::chrono::duration<double, std::milli>(y - x).count() / kBlock;
            };
            mainMs.push_back(ms(t0, t1));
            hostMs.push_back(ms(t1, t2));
            redrawMs.push_back(ms(t2, t3));
        }
        char size[32];
        std::snprintf(size, sizeof size, "%dx%d", w, h);
        std::printf("%-10s %12.2f %12.2f %12.2f %12.2f\n", size, median(mainMs), median(hostMs), median(redrawMs),
                    median(hostMs) / median(mainMs));
        KSDestroyKestal(hostView); // with the context current: its objects go
        glDeleteFramebuffers(1, &fbo);
        glDeleteRenderbuffers(1, &rb);
        eglMakeCurrent(dpy, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
        KSDestroyKestal(mainView);
        KitRelease(window);
    }
    eglDestroyContext(dpy, ctx);
    return 0;
}
