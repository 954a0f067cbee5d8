// SPDX-License-Identifier: MIT
// The main loop while a host resizes its window a thousand times a second and threads push
// into a Kestal view in it as fast as they can.
//
//   resize_storm_compare [seconds-per-case] [repetitions]
//
// Needs an X server ($DISPLAY; Xvfb will do). A plain host window of the program's own
// connection holds an embedded kit window (KitWindowCreateForNative) with one Kestal view
// filling it, fed a 640 x 480 picture by 0, 1 or 4 threads without pacing. With the storm on,
// another thread of the host, on a connection of its own, resizes the host window about every
// millisecond (sizes from 320 x 240 to 719 x 539) and unmaps and maps it every 50 resizes. The
// main thread calls KitRunLoopRunFor(0.002) over and over; each call is timed.
// Per case: the slowest call, the 99th percentile and the median, in ms; pushes per second of
// all threads together; the resizes the storm made. Cases are interleaved over the repetitions;
// figures are the median over repetitions (the slowest call: the worst of them).
// A starved main loop would never return while the pushers push: they stop 10 s after the
// case's time whatever the main loop does, and such a case shows a slowest call of seconds.
#include <kestal/kestal.h>
#include <kestal/kit.h>

#include "compare_util.h"

#include <X11/Xlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

struct Result {
    double slowest = 0, p99 = 0, median = 0; // ms
    double pushRate = 0;                     // pushes per second, all threads
    int resizes = 0, calls = 0;
};

double at(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, size_t(p * double(v.size())))];
}

Result runCase(Display *x, int pushers, bool storm, double seconds, const compare::Picture &pic) {
    const int screen = DefaultScreen(x);
    ::Window host =
        XCreateSimpleWindow(x, DefaultRootWindow(x), 0, 0, 640, 480, 0, BlackPixel(x, screen), BlackPixel(x, screen));
    XMapWindow(x, host);
    XSync(x, False);
    Result r;
    KitObjectRef win = KitWindowCreateForNative(host);
    if (!win) return r;
    FRAME_RECT frame{0, 0, 640, 480};
    KSHANDLE view = KSCreateKestal(KitWindowContentView(win), &frame);
    if (!view) return r;
    const YUV_IMAGE rec = pic.record;
    KSShowYUV420Image(view, &rec);
    KitRunLoopRunFor(0.1);

    std::atomic<bool> over{false}, stop{false};
    std::atomic<int> resizes{0};
    std::atomic<long> pushes{0};
    const auto start = Clock::now();
    const auto end = start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    const auto giveUp = end + std::chrono::seconds(10);
    std::thread hostThread([&] {
        Display *d = storm ? XOpenDisplay(DisplayString(x)) : nullptr;
        for (int i = 0; Clock::now() < end; ++i) {
            if (d) {
                XResizeWindow(d, host, unsigned(320 + (i * 37) % 400), unsigned(240 + (i * 53) % 300));
                if (i % 50 == 25) XUnmapWindow(d, host);
                if (i % 50 == 26) XMapWindow(d, host);
                XFlush(d);
                ++resizes;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        if (d) {
            XMapWindow(d, host);
            XSync(d, False);
            XCloseDisplay(d);
        }
        over = true;
    });
    std::vector<std::thread> threads;
    for (int i = 0; i < pushers; ++i)
        threads.emplace_back([&] {
            while (!stop && Clock::now() < giveUp) {
                KSShowYUV420Image(view, &rec);
                if (Clock::now() < end) ++pushes;
            }
        });
    std::vector<double> ms;
    while (!over) {
        const auto t0 = Clock::now();
        KitRunLoopRunFor(0.002);
        ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    }
    stop = true;
    for (auto &t : threads) t.join();
    hostThread.join();
    r.slowest = at(ms, 1.0);
    r.p99 = at(ms, 0.99);
    r.median = at(ms, 0.5);
    r.calls = int(ms.size());
    r.pushRate = double(pushes) / seconds;
    r.resizes = resizes;
    KSDestroyKestal(view);
    KitRelease(win);
    XDestroyWindow(x, host);
    XSync(x, False);
    KitRunLoopRunFor(0.05);
    return r;
}

} // namespace

int main(int argc, char **argv) {
    const double seconds = argc > 1 ? std::max(0.5, std::atof(argv[1])) : 3.0;
    const int reps = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
    if (!KitInit(KIT_BACKEND_X11)) {
        std::fprintf(stderr, "resize_storm_compare: no X server (run it under xvfb-run)\n");
        return 1;
    }
    KitLogSetHandler([](const char *, void *) {}, nullptr);
    Display *x = XOpenDisplay(nullptr);
    if (!x) return 1;
    compare::Picture pic(640, 480);

    struct Case {
        int pushers;
        bool storm;
        std::vector<Result> runs;
    } cases[] = {{0, true, {}}, {1, false, {}}, {1, true, {}}, {4, false, {}}, {4, true, {}}};
    for (int rep = 0; rep < reps; ++rep)
        for (Case &c : cases) c.runs.push_back(runCase(x, c.pushers, c.storm, seconds, pic));

    std::printf("%d repetitions of %.1f s per case; KitRunLoopRunFor(0.002) in ms\n", reps, seconds);
    std::printf("| pushers | storm | slowest (worst) | slowest (median) | p99 | median | pushes/s | resizes/s |\n");
    std::printf("|---|---|---|---|---|---|---|---|\n");
    for (const Case &c : cases) {
        std::vector<double> slowest, p99, med, rate, resizes;
        for (const Result &r : c.runs) {
            slowest.push_back(r.slowest);
            p99.push_back(r.p99);
            med.push_back(r.median);
            rate.push_back(r.pushRate);
            resizes.push_back(r.resizes / seconds);
        }
        std::printf("| %d | %s | %.1f | %.1f | %.1f | %.2f | %.0f | %.0f |\n", c.pushers, c.storm ? "1 kHz" : "off",
                    at(slowest, 1.0), at(slowest, 0.5), at(p99, 0.5), at(med, 0.5), at(rate, 0.5), at(resizes, 0.5));
    }
    XCloseDisplay(x);
    return 0;
}
