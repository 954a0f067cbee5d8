// SPDX-License-Identifier: MIT
// Memory of a view against its floor, side by side in one run.
//
//   memory_compare [--x11] [--size WxH] [views]
//
// Each side runs in a child process of its own (forked before anything touches GL), so that
// neither inherits the other's heap: it starts kit, then makes views one after the other and
// reads its resident set (/proc/self/statm) before the first, after the first and after the
// last. A view is what KSCreateKestal makes in a window of its own, at the view's size, with
// one picture of that size pushed (textures made, drawn, presented) and the main run loop
// turned so that the window shows it. The floor is the least that shows such a picture: a bare
// OpenGL context (the view's pixel format) with three plane textures and one RGBA8 colour
// buffer, the picture uploaded and drawn into it with the same YUV program. Headless kit by
// default; --x11 puts the views' windows on the X server of $DISPLAY (Xvfb will do). The floor
// is the same on both: a colour buffer and nothing of a window. Views default to 50.
#include "compare_util.h"
#include "kit/Backend.h"
#include "kit/OpenGL.h"
#include "kit/RunLoop.h"
#include "yuv/YUVProgram.h"

#include <kestal/kestal.h>
#include <kestal/kit.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

using namespace kestal;
using compare::Picture;

namespace {

double residentMiB() {
    FILE *f = std::fopen("/proc/self/statm", "r");
    if (!f) return 0;
    long size = 0, resident = 0;
    const int n = std::fscanf(f, "%ld %ld", &size, &resident);
    std::fclose(f);
    if (n != 2) return 0;
    return double(resident) * double(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}


// clang-format off
const uint32_t kViewAttrs[] = {kit::PFADoubleBuffer, kit::PFAAccelerated, kit::PFANoRecovery, kit::PFAColorSize,
                               24, kit::PFAAlphaSize, 8, kit::PFADepthSize, 24, kit::PFAWindow, 0};
// clang-format on

// The floor: a context with one colour buffer and three plane textures, the picture drawn once.
struct Floor {
    EGLDisplay dpy = EGL_NO_DISPLAY;
    EGLContext ctx = EGL_NO_CONTEXT;
    GLuint fbo = 0, color = 0, tex[3] = {0, 0, 0}, program = 0;

    bool make(kit::PixelFormat *pf, const Picture &p, int W, int H) {
        dpy = kit::backend()->eglDisplay();
        const EGLint attribs[] = {EGL_CONTEXT_OPENGL_PROFILE_MASK, EGL_CONTEXT_OPENGL_COMPATIBILITY_PROFILE_BIT,
                                  EGL_NONE};
        ctx = eglCreateContext(dpy, pf->config(), EGL_NO_CONTEXT, attribs);
        if (ctx == EGL_NO_CONTEXT || !eglMakeCurrent(dpy, EGL_NO_SURFACE, EGL_NO_SURFACE, ctx)) return false;
        glGenFramebuffers(1, &fbo);
        glGenRenderbuffers(1, &color);
        glBindRenderbuffer(GL_RENDERBUFFER, color);
        glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, W, H);
        glBindFramebuffer(GL_FRAMEBUFFER, fbo);
        glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, color);
        if (glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE) return false;
        glViewport(0, 0, W, H);
        program = loadYUVProgram();
        float rows[4][4];
        parameterRows(matrixForHeight(p.record.height), rows);
        const uint8_t *planes[3] = {p.record.y, p.record.u, p.record.v};
        const int pitches[3] = {p.record.y_pitch, p.record.u_pitch, p.record.v_pitch};
        glGenTextures(3, tex);
        glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
        for (int i = 0; i < 3; ++i) {
            const int tw = i ? (p.record.width + 1) / 2 : p.record.width;
            const int th = i ? (p.record.height + 1) / 2 : p.record.height;
            glActiveTextureARB(GL_TEXTURE0_ARB + i);
            glBindTexture(GL_TEXTURE_2D, tex[i]);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
            glTexImage2D(GL_TEXTURE_2D, 0, GL_LUMINANCE, tw, th, 0, GL_LUMINANCE, GL_UNSIGNED_BYTE, nullptr);
            glPixelStorei(GL_UNPACK_ROW_LENGTH, pitches[i]);
            glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, tw, th, GL_LUMINANCE, GL_UNSIGNED_BYTE, planes[i]);
        }
        glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
        glClearColor(0, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT);
        glEnable(GL_FRAGMENT_PROGRAM_ARB);
        for (int i = 0; i < 4; ++i) glProgramLocalParameter4fvARB(GL_FRAGMENT_PROGRAM_ARB, i, rows[i]);
        glBegin(GL_QUADS);
        const float s[4] = {0, 1, 1, 0}, t[4] = {0, 0, 1, 1}, x[4] = {-1, 1, 1, -1}, y[4] = {1, 1, -1, -1};
        for (int v = 0; v < 4; ++v) {
            for (int u = 0; u < 3; ++u) glMultiTexCoord2fARB(GL_TEXTURE0_ARB + u, s[v], t[v]);
            glVertex2f(x[v], y[v]);
        }
        glEnd();
        glDisable(GL_FRAGMENT_PROGRAM_ARB);
        unsigned char px[4];
        glReadPixels(W / 2, H / 2, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, px); // the frame is complete
        eglMakeCurrent(dpy, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
        return true;
    }
};

struct Result {
    double before = 0, first = 0, last = 0;
    int made = 0;
};

void quiet(const char *, void *) {}

// One side in this (child) process.
Result runSide(bool floorSide, int backend, int W, int H, int count) {
    Result r;
    KitLogSetHandler(quiet, nullptr); // the placement's trace
    if (!KitInit(backend)) return r;
    Picture picture(W, H);
    if (!picture.frame) return r;
    kit::Ref<kit::PixelFormat> pf = kit::PixelFormat::create(kViewAttrs);
    if (!pf) return r;
    kit::RunLoop::current()->runFor(0.05);
    r.before = residentMiB();
    std::vector<KitObjectRef> windows;
    std::vector<KSHANDLE> views;
    std::vector<Floor> floors(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
        if (floorSide) {
            if (!floors[static_cast<size_t>(i)].make(pf.get(), picture, W, H)) break;
        } else {
            KitObjectRef window = KitWindowCreate(W, H, "memory");
            FRAME_RECT frame{0, 0, W, H};
            KSHANDLE view = window ? KSCreateKestal(KitWindowContentView(window), &frame) : nullptr;
            if (!view) break;
            windows.push_back(window);
            views.push_back(view);
            KSShowYUV420Image(view, &picture.record);
            kit::RunLoop::current()->runFor(0.01);
        }
        ++r.made;
        if (i == 0) r.first = residentMiB();
    }
    kit::RunLoop::current()->runFor(0.05);
    r.last = residentMiB();
    return r;
}

Result inChild(bool floorSide, int backend, int W, int H, int count) {
    int fds[2];
    Result r;
    if (pipe(fds) != 0) return r;
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        Result mine = runSide(floorSide, backend, W, H, count);
        const ssize_t n = write(fds[1], &mine, sizeof mine);
        _exit(n == static_cast<ssize_t>(sizeof mine) ? 0 : 1);
    }
    close(fds[1]);
    if (pid > 0) {
        if (read(fds[0], &r, sizeof r) != static_cast<ssize_t>(sizeof r)) r = Result{};
        waitpid(pid, nullptr, 0);
    }
    close(fds[0]);
    return r;
}

} // namespace

int main(int argc, char **argv) {
    int backend = KIT_BACKEND_HEADLESS;
    int W = 1280, H = 720, count = 50;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--x11") == 0) {
            backend = KIT_BACKEND_X11;
        } else if (std::strcmp(argv[i], "--size") == 0 && i + 1 < argc) {
            if (std::sscanf(argv[++i], "%dx%d", &W, &H) != 2 || W < 16 || H < 16 || W > 8192 || H > 8192) {
                std::fprintf(stderr, "--size wants WxH between 16 and 8192\n");
                return 2;
            }
        } else {
            count = std::clamp(std::atoi(argv[i]), 1, 500);
        }
    }
    const Result view = inChild(false, backend, W, H, count);
    const Result floor = inChild(true, backend, W, H, count);
    if (view.made < count || floor.made < count) {
        std::fprintf(stderr, "could not make %d of each (views %d, floors %d)%s\n", count, view.made, floor.made,
                     backend == KIT_BACKEND_X11 ? "; is DISPLAY set?" : "");
        return 1;
    }
    const double v1 = view.first - view.before, f1 = floor.first - floor.before;
    const double vn = (view.last - view.before) / count, fn = (floor.last - floor.before) / count;
    std::printf("%dx%d views (%s), resident MiB per view\n", W, H, backend == KIT_BACKEND_X11 ? "X11" : "headless");
    std::printf("%-34s %10s %10s %8s\n", "", "view", "floor", "ratio");
    std::printf("%-34s %10.1f %10.1f %8.2f\n", "the first", v1, f1, v1 / f1);
    char row[64];
    std::snprintf(row, sizeof row, "each of %d", count);
    std::printf("%-34s %10.1f %10.1f %8.2f\n", row, vn, fn, vn / fn);
    std::snprintf(row, sizeof row, "all %d, MiB", count);
    std::printf("%-34s %10.0f %10.0f\n", row, view.last - view.before, floor.last - floor.before);
    return 0;
}
