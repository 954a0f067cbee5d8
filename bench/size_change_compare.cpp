// SPDX-License-Identifier: MIT
// The first push after a change of picture size against a steady push, in one run.
//
//   size_change_compare [--no-shader-cache | --shader-cache] [steady-frames] [repetitions]
//
// A 1280 x 720 view (headless) is fed a stream that switches between two picture sizes, as
// adaptive streaming does: steady-frames pushes of one size, then the other size, and so on.
// Every push is timed on its own and made complete with a one-pixel read-back, so the work a
// size change brings (textures and program made again, the driver compiling what it draws
// with) is inside the push that causes it. Per repetition the first push of a size is divided
// by the median of the steady pushes of that size around it; the median of those ratios over
// the repetitions is printed, in steady frames (goal: at most 2).
//
// Mesa keeps the machine code it compiles in an on-disk cache, which hides most of a program
// that is compiled again. Without an option the program measures with the cache as the
// machine has it and then runs itself again with --no-shader-cache, which turns the cache off
// (MESA_SHADER_CACHE_DISABLE), as on a machine whose cache is cold, absent or not writable;
// --shader-cache measures only the first.
#include "peers/Pictures.h"
#include "view/DisplayOpenGLView.h"

#include <kestal/kestal.h>
#include <kestal/kit.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

double percentile(std::vector<double> v, double p) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[std::min(v.size() - 1, size_t(p * double(v.size())))];
}

// One push and its one-pixel read-back, in milliseconds.
double push(KSHANDLE h, const peers::Picture &p) {
    const YUV_IMAGE r = p.record;
    const auto t0 = std::chrono::steady_clock::now();
    KSShowYUV420Image(h, &r);
    auto *v = dynamic_cast<kestal::DisplayOpenGLView *>(kit::Object::fromHandle(h));
    {
        kit::ContextLock lk(v->openGLContext());
        glBindFramebuffer(GL_READ_FRAMEBUFFER, v->openGLContext()->frontFramebuffer());
        unsigned char px[4];
        glReadPixels(0, 0, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, px);
    }
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

struct Pair {
    const char *name;
    int w0, h0, w1, h1;
};

} // namespace

int main(int argc, char **argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    const bool noCache = !args.empty() && args[0] == "--no-shader-cache";
    const bool cacheOnly = !args.empty() && args[0] == "--shader-cache";
    if (noCache || cacheOnly) args.erase(args.begin());
    if (noCache) setenv("MESA_SHADER_CACHE_DISABLE", "true", 1); // before the driver is loaded
    const int steady = args.size() > 0 ? std::max(3, std::atoi(args[0].c_str())) : 9;
    const int reps = args.size() > 1 ? std::max(1, std::atoi(args[1].c_str())) : 15;
    if (!KitInit(KIT_BACKEND_HEADLESS)) return 1;
    std::printf("shader cache: %s\n", noCache ? "off" : "as the machine has it");
    KitLogSetHandler([](const char *, void *) {}, nullptr); // the placement trace is not timed output

    const Pair pairs[] = {
        {"1920x1080 <-> 1280x720 (by reference)", 1920, 1080, 1280, 720},
        {"854x480 <-> 1280x720 (854 copied)", 854, 480, 1280, 720},
    };
    std::printf("%-40s %12s %12s %14s %16s\n", "sizes (into 1280x720)", "steady ms", "first ms", "first/steady",
                "p25..p75");
    for (const Pair &pair : pairs) {
        FRAME_RECT f{0, 0, 1280, 720};
        KSHANDLE h = KSCreateKestal(nullptr, &f);
        // Pictures from rings larger than the cache, as a decoder leaves them.
        peers::Ring rings[2] = {peers::Ring(pair.w0, pair.h0), peers::Ring(pair.w1, pair.h1)};
        // Warm-up: both sizes drawn a few times, so that what a process does once (the first
        // program, the driver's first compilation) is not counted as a size change.
        for (int i = 0; i < 3; ++i)
            for (int s = 0; s < 2; ++s)
                for (int k = 0; k < 3; ++k) push(h, rings[s].next());

        std::vector<double> ratios, firsts, steadies;
        int side = 0;
        for (int rep = 0; rep < 2 * reps; ++rep) {
            side = 1 - side; // a change of size every time
            std::vector<double> ms;
            for (int k = 0; k < steady; ++k) ms.push_back(push(h, rings[side].next()));
            const double first = ms[0];
            const double rest = median(std::vector<double>(ms.begin() + 1, ms.end()));
            ratios.push_back(first / rest);
            firsts.push_back(first);
            steadies.push_back(rest);
        }
        char spread[48];
        std::snprintf(spread, sizeof spread, "%.2f..%.2f", percentile(ratios, 0.25), percentile(ratios, 0.75));
        std::printf("%-40s %12.3f %12.3f %14.2f %16s\n", pair.name, median(steadies), median(firsts), median(ratios),
                    spread);
        KSDestroyKestal(h);
    }
    std::printf("goal: the first push after a size change at most 2 steady pushes\n");
    if (noCache || cacheOnly) return 0;
    // The same without the driver's shader cache, in a process of its own.
    std::fflush(stdout);
    std::vector<std::string> again{argv[0], "--no-shader-cache"};
    again.insert(again.end(), args.begin(), args.end());
    std::vector<char *> cargs;
    for (auto &a : again) cargs.push_back(a.data());
    cargs.push_back(nullptr);
    const pid_t child = fork();
    if (child == 0) {
        execv("/proc/self/exe", cargs.data());
        _exit(127);
    }
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child) return 1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}
