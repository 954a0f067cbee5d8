// SPDX-License-Identifier: MIT
// What reading a view back costs against plain GL, side by side in one run.
//
//   readback_compare [--size WxH] [frames-per-sample] [repetitions]
//
// Headless. One Kestal view shows a W x H picture (1280 x 720 by default) at its own size; each
// frame is a push (KSShowYUV420Image) followed by a read of the whole view, in three ways:
//   floor          glReadPixels of the view's drawable into the caller's buffer, the context
//                  locked (what the GL read alone costs, rows bottom up as GL gives them)
//   kit            KitViewReadPixels: top row first and opaque, as kit.h promises
//   kit, before    the same with kit's read-back shortcuts off (kit::setReadBackShortcuts), as
//                  every read was before them: read into a buffer of the view's own, the rows
//                  flipped on the CPU, made opaque, copied into the caller's image over black
// Each is timed as the calling thread's CPU time and as wall time per frame; ratios to the floor
// are paired within each repetition and the median is printed.
#include "compare_util.h"

#include "kit/OpenGL.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

using compare::glView;
using compare::median;
using compare::Picture;

namespace {

double threadMs() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

void quiet(const char *, void *) {}

} // namespace

int main(int argc, char **argv) {
    int W = 1280, H = 720;
    std::vector<int> counts;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--size") == 0 && i + 1 < argc) {
            if (std::sscanf(argv[++i], "%dx%d", &W, &H) != 2 || W < 16 || H < 16 || W > 8192 || H > 8192) {
                std::fprintf(stderr, "--size wants WxH between 16 and 8192\n");
                return 2;
            }
        } else {
            counts.push_back(std::max(1, std::atoi(argv[i])));
        }
    }
    const int frames = counts.size() > 0 ? counts[0] : 30;
    const int reps = counts.size() > 1 ? counts[1] : 9;
    KitLogSetHandler(quiet, nullptr);
    if (!KitInit(KIT_BACKEND_HEADLESS)) {
        std::fprintf(stderr, "KitInit failed\n");
        return 1;
    }
    std::vector<Picture> ring;
    for (int i = 0; i < 4; ++i) ring.emplace_back(W, H, i * 11);
    FRAME_RECT frame{0, 0, W, H};
    KSHANDLE view = KSCreateKestal(nullptr, &frame);
    if (!view || !ring.back().frame) {
        std::fprintf(stderr, "could not make the view\n");
        return 1;
    }
    std::vector<unsigned char> out(size_t(W) * H * 4);
    auto floorRead = [&] {
        kit::OpenGLContext *c = glView(view)->openGLContext();
        kit::ContextLock lk(c);
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glReadPixels(0, 0, W, H, GL_RGBA, GL_UNSIGNED_BYTE, out.data());
        glPixelStorei(GL_PACK_ALIGNMENT, 4);
    };
    auto kitRead = [&] { KitViewReadPixels(static_cast<KitObjectRef>(view), out.data(), W * 4); };
    struct Sample {
        double cpu, wall;
    };
    auto run = [&](int way) {
        kit::setReadBackShortcuts(way != 2);
        const double c0 = threadMs();
        const auto t0 = std::chrono::steady_clock::now();
        for (int i = 0; i < frames; ++i) {
            KSShowYUV420Image(view, &ring[size_t(i) % ring.size()].record);
            if (way == 0) floorRead();
            else kitRead();
        }
        const double wall = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
        kit::setReadBackShortcuts(true);
        return Sample{(threadMs() - c0) / frames, wall / frames};
    };
    for (int way = 0; way < 3; ++way) run(way); // warm-up
    std::vector<double> cpu[3], wall[3], rc[3], rw[3], readOnly[3];
    for (int k = 0; k < reps; ++k) {
        Sample s[3];
        for (int way = 0; way < 3; ++way) s[way] = run(way);
        for (int way = 0; way < 3; ++way) {
            cpu[way].push_back(s[way].cpu);
            wall[way].push_back(s[way].wall);
            rc[way].push_back(s[way].cpu / s[0].cpu);
            rw[way].push_back(s[way].wall / s[0].wall);
            readOnly[way].push_back(s[way].cpu - s[0].cpu);
        }
    }
    const char *names[3] = {"push + glReadPixels (floor)", "push + KitViewReadPixels",
                            "push + KitViewReadPixels, before"};
    std::printf("%dx%d headless, per frame         thread CPU ms  ratio   wall ms  ratio   CPU over floor ms\n", W, H);
    for (int way = 0; way < 3; ++way)
        std::printf("  %-36s %8.3f %6.2f %9.3f %6.2f %9.3f\n", names[way], median(cpu[way]), median(rc[way]),
                    median(wall[way]), median(rw[way]), median(readOnly[way]));
    KSDestroyKestal(view);
    return 0;
}
