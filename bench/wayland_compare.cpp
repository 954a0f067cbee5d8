// SPDX-License-Identifier: MIT
// Pushing into a Wayland window against the same push into an X11 window and headless, side
// by side in one run.
//
//   wayland_compare [--size WxH] [frames-per-sample] [repetitions]
//
// Needs an X server ($DISPLAY; Xvfb will do) and a Wayland compositor ($WAYLAND_DISPLAY; weston
// on its headless backend will do), each with a screen larger than one W x H window (1920 x 1080
// by default); scripts/bench starts both. kit runs on one backend per process, so the program
// runs itself three times over, as children (--child headless|x11|wayland), and times them in
// turn within each repetition, in an order that rotates, after warm-up: the ratios are paired
// within each repetition, and the median is printed.
//
// In each child a Kestal view of the picture's size shows a W x H picture in a window (headless:
// a framebuffer object; X11: kit's MIT-SHM present of the view's framebuffer object; Wayland: a
// subsurface into which kit puts the view's framebuffer object through its own wl_shm
// buffers), and one in no window (a framebuffer object in every backend), timed as the push
// alone (KSShowYUV420Image) and as the push plus a one-pixel read of what it presented (the
// frame complete), with the process's CPU time per frame. The Wayland child also times its
// window presented the way it was before ("window, EGL surface": the view re-entered its window
// with kit::setWaylandSharedBuffers(false), a wl_egl_window and an EGL window surface swapped by
// kit), and that way with each of the two steps kit adds to its swap turned off: the back
// buffer's alpha set to one, and its copy kept for reads.
#include "compare_util.h"
#include "kit/OpenGLView.h"
#include "kit/wayland/WaylandPresentSteps.h"

#include <kestal/kestal.h>
#include <kestal/kit.h>

#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

using compare::cpuMs;
using compare::median;
using compare::msPerFrame;
using compare::Picture;
using compare::readOnePixel;

namespace {

void quiet(const char *, void *) {}

// ---- A child: one backend ----

struct Variant {
    const char *name;
    KSHANDLE view;
    bool opaqueFill = true, keepCopy = true;
    bool shared = true; // Wayland: the window's view presents through kit's buffers
};

int child(const char *backendName, int W, int H) {
    const int backend = std::strcmp(backendName, "x11") == 0       ? KIT_BACKEND_X11
                        : std::strcmp(backendName, "wayland") == 0 ? KIT_BACKEND_WAYLAND
                                                                   : KIT_BACKEND_HEADLESS;
    KitLogSetHandler(quiet, nullptr); // the placement's trace
    if (!KitInit(backend)) {
        std::fprintf(stderr, "wayland_compare: kit could not start on %s\n", backendName);
        return 1;
    }
    std::vector<Picture> ring;
    for (int i = 0; i < 4; ++i) ring.emplace_back(W, H, i * 11);
    FRAME_RECT frame{0, 0, W, H};
    KitObjectRef win = KitWindowCreate(W, H, backendName);
    KSHANDLE windowed = KSCreateKestal(KitWindowContentView(win), &frame);
    KSHANDLE offscreen = KSCreateKestal(nullptr, &frame);
    if (!ring.back().frame || !windowed || !offscreen) {
        std::fprintf(stderr, "wayland_compare: could not make the views on %s\n", backendName);
        return 1;
    }
    std::vector<Variant> variants = {{"window", windowed}, {"offscreen", offscreen}};
    if (backend == KIT_BACKEND_WAYLAND) {
        variants.push_back({"window, EGL surface", windowed, true, true, false});
        variants.push_back({"window, EGL surface, no alpha fill", windowed, false, true, false});
        variants.push_back({"window, EGL surface, no copy", windowed, true, false, false});
        variants.push_back({"window, EGL surface, neither", windowed, false, false, false});
    }
    for (int i = 0; i < 10; ++i) KitRunLoopRunFor(0.02); // mapped, configured
    // The window's view presents one way or the other as it enters its window: it leaves and
    // enters again to change (outside the timing; one window, so that neither way is covered).
    bool shared = true;
    auto presentWay = [&](bool want) {
        if (backend != KIT_BACKEND_WAYLAND || want == shared) return;
        kit::OpenGLView *v = compare::glView(windowed);
        kit::View *content = v->superview();
        kit::Ref<kit::View> keep(v);
        v->removeFromSuperview();
        kit::setWaylandSharedBuffers(want);
        content->addSubview(v);
        kit::setWaylandSharedBuffers(true);
        for (int i = 0; i < 5; ++i) KitRunLoopRunFor(0.02);
        shared = want;
    };
    auto push = [&](KSHANDLE v, bool read) {
        return [&, v, read](int i) {
            KSShowYUV420Image(v, &ring[size_t(i) % ring.size()].record);
            if (read) readOnePixel(v);
        };
    };
    for (const Variant &v : variants) { // programs compiled, textures made
        presentWay(v.shared);
        msPerFrame(5, push(v.view, true));
    }
    std::printf("ready\n");
    std::fflush(stdout);

    // Commands on stdin, one a line: "run N" times each variant over N frames; "quit".
    std::string line;
    for (;;) {
        pollfd p{0, POLLIN, 0};
        if (::poll(&p, 1, 10) == 0) {
            KitRunLoopRunFor(0); // the compositor's events meanwhile
            continue;
        }
        char buf[64];
        if (!std::fgets(buf, sizeof buf, stdin) || std::strncmp(buf, "quit", 4) == 0) break;
        const int frames = std::max(1, std::atoi(buf + 4));
        for (const Variant &v : variants) {
            if (backend == KIT_BACKEND_WAYLAND) {
                presentWay(v.shared);
                kit::setWaylandPresentSteps(v.opaqueFill, v.keepCopy);
                msPerFrame(2, push(v.view, true)); // the way's buffers made
            }
            const kit::WaylandPresentCounts before = kit::waylandPresentCounts();
            const double c0 = cpuMs();
            const double pushMs = msPerFrame(frames, push(v.view, false));
            const double c1 = cpuMs();
            const double readMs = msPerFrame(frames, push(v.view, true));
            const double c2 = cpuMs();
            const kit::WaylandPresentCounts after = kit::waylandPresentCounts();
            std::printf("%s|%f|%f|%f|%f|%llu|%llu\n", v.name, pushMs, readMs, (c1 - c0) / frames, (c2 - c1) / frames,
                        static_cast<unsigned long long>(after.sent - before.sent),
                        static_cast<unsigned long long>(after.withheld - before.withheld));
            KitRunLoopRunFor(0);
        }
        kit::setWaylandPresentSteps(true, true);
        presentWay(true);
        std::printf("end\n");
        std::fflush(stdout);
    }
    KSDestroyKestal(windowed);
    KSDestroyKestal(offscreen);
    KitRelease(win);
    return 0;
}

// ---- The driver ----

struct Sample {
    double push = 0, read = 0, pushCpu = 0, readCpu = 0;
    unsigned long long sent = 0, withheld = 0;
};

class Child {
public:
    bool start(const char *self, const char *backend, const std::string &size) {
        int in[2], out[2];
        if (::pipe(in) != 0 || ::pipe(out) != 0) return false;
        pid_ = ::fork();
        if (pid_ < 0) return false;
        if (pid_ == 0) {
            ::dup2(in[0], 0);
            ::dup2(out[1], 1);
            ::close(in[1]);
            ::close(out[0]);
            ::execl(self, self, "--child", backend, "--size", size.c_str(), static_cast<char *>(nullptr));
            ::_exit(127);
        }
        ::close(in[0]);
        ::close(out[1]);
        to_ = ::fdopen(in[1], "w");
        from_ = ::fdopen(out[0], "r");
        char line[256];
        return from_ && std::fgets(line, sizeof line, from_) && std::strncmp(line, "ready", 5) == 0;
    }
    // One repetition: each variant's sample, by name.
    bool run(int frames, std::map<std::string, Sample> &out) {
        std::fprintf(to_, "run %d\n", frames);
        std::fflush(to_);
        char line[512];
        while (std::fgets(line, sizeof line, from_)) {
            if (std::strncmp(line, "end", 3) == 0) return true;
            char name[128] = {0};
            Sample s;
            if (std::sscanf(line, "%127[^|]|%lf|%lf|%lf|%lf|%llu|%llu", name, &s.push, &s.read, &s.pushCpu, &s.readCpu,
                            &s.sent, &s.withheld) == 7)
                out[name] = s;
        }
        return false;
    }
    ~Child() {
        if (to_) {
            std::fprintf(to_, "quit\n");
            std::fclose(to_);
        }
        if (from_) std::fclose(from_);
        if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
    }

private:
    pid_t pid_ = -1;
    FILE *to_ = nullptr, *from_ = nullptr;
};

} // namespace

int main(int argc, char **argv) {
    int W = 1920, H = 1080;
    std::vector<int> counts;
    const char *childOf = nullptr;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--size") == 0 && i + 1 < argc) {
            if (std::sscanf(argv[++i], "%dx%d", &W, &H) != 2 || W < 16 || H < 16 || W > 8192 || H > 8192) {
                std::fprintf(stderr, "--size wants WxH between 16 and 8192\n");
                return 2;
            }
        } else if (std::strcmp(argv[i], "--child") == 0 && i + 1 < argc) {
            childOf = argv[++i];
        } else {
            counts.push_back(std::max(1, std::atoi(argv[i])));
        }
    }
    if (childOf) return child(childOf, W, H);
    const int frames = counts.size() > 0 ? counts[0] : 20;
    const int reps = counts.size() > 1 ? counts[1] : 9;
    if (!std::getenv("DISPLAY") || !std::getenv("WAYLAND_DISPLAY")) {
        std::fprintf(stderr, "wayland_compare needs DISPLAY and WAYLAND_DISPLAY (scripts/bench starts both servers)\n");
        return 1;
    }
    const std::string size = std::to_string(W) + "x" + std::to_string(H);
    const char *names[3] = {"headless", "x11", "wayland"};
    Child children[3];
    for (int c = 0; c < 3; ++c)
        if (!children[c].start("/proc/self/exe", names[c], size)) {
            std::fprintf(stderr, "wayland_compare: the %s child did not start\n", names[c]);
            return 1;
        }

    // samples[backend][variant] over repetitions, and the paired ratios.
    std::map<std::string, std::map<std::string, std::vector<Sample>>> samples;
    std::map<std::string, std::vector<double>> ratios;
    unsigned long long sent = 0, withheld = 0;
    for (int k = 0; k < reps; ++k) {
        std::map<std::string, Sample> got[3];
        for (int j = 0; j < 3; ++j) {
            const int c = (j + k) % 3;
            if (!children[c].run(frames, got[c])) {
                std::fprintf(stderr, "wayland_compare: the %s child stopped\n", names[c]);
                return 1;
            }
        }
        for (int c = 0; c < 3; ++c)
            for (auto &[variant, s] : got[c]) {
                samples[names[c]][variant].push_back(s);
                if (c == 2 && variant.rfind("window", 0) == 0) {
                    sent += s.sent;
                    withheld += s.withheld;
                }
            }
        const Sample &headless = got[0]["window"], &x11 = got[1]["window"], &wl = got[2]["window"];
        ratios["push: X11 / headless"].push_back(x11.push / headless.push);
        ratios["push: Wayland / headless"].push_back(wl.push / headless.push);
        ratios["push: Wayland / X11"].push_back(wl.push / x11.push);
        ratios["push + read: X11 / headless"].push_back(x11.read / headless.read);
        ratios["push + read: Wayland / headless"].push_back(wl.read / headless.read);
        ratios["push + read: Wayland / X11"].push_back(wl.read / x11.read);
        ratios["push: X11 window / its offscreen view"].push_back(x11.push / got[1]["offscreen"].push);
        ratios["push: Wayland window / its offscreen view"].push_back(wl.push / got[2]["offscreen"].push);
        const Sample &egl = got[2]["window, EGL surface"];
        ratios["push: Wayland window, EGL surface / its offscreen view"].push_back(egl.push / got[2]["offscreen"].push);
        ratios["push + read: Wayland window / its offscreen view"].push_back(wl.read / got[2]["offscreen"].read);
        ratios["push + read: Wayland window, EGL surface / its offscreen view"].push_back(egl.read /
                                                                                          got[2]["offscreen"].read);
        ratios["push CPU: Wayland window / its offscreen view"].push_back(wl.pushCpu / got[2]["offscreen"].pushCpu);
        ratios["push CPU: Wayland window, EGL surface / its offscreen view"].push_back(egl.pushCpu /
                                                                                       got[2]["offscreen"].pushCpu);
        ratios["push: Wayland EGL surface / the same without alpha fill"].push_back(
            egl.push / got[2]["window, EGL surface, no alpha fill"].push);
        ratios["push: Wayland EGL surface / the same without copy"].push_back(
            egl.push / got[2]["window, EGL surface, no copy"].push);
        ratios["push: Wayland EGL surface / the same without either"].push_back(
            egl.push / got[2]["window, EGL surface, neither"].push);
        ratios["alpha fill, ms (paired difference)"].push_back(egl.push -
                                                               got[2]["window, EGL surface, no alpha fill"].push);
        ratios["copy, ms (paired difference)"].push_back(egl.push - got[2]["window, EGL surface, no copy"].push);
    }

    std::printf("%dx%d picture in a view of its size, per frame, medians of %d repetitions of %d frames\n", W, H, reps,
                frames);
    std::printf("  %-44s %9s %9s %13s %9s\n", "", "push ms", "CPU ms", "push+read ms", "CPU ms");
    for (int c = 0; c < 3; ++c)
        for (auto &[variant, v] : samples[names[c]]) {
            std::vector<double> p, r, pc, rc;
            for (const Sample &s : v) {
                p.push_back(s.push);
                r.push_back(s.read);
                pc.push_back(s.pushCpu);
                rc.push_back(s.readCpu);
            }
            const std::string label = std::string(names[c]) + ": " + variant;
            std::printf("  %-44s %9.3f %9.3f %13.3f %9.3f\n", label.c_str(), median(p), median(pc), median(r),
                        median(rc));
        }
    std::printf("paired within each repetition, median:\n");
    for (auto &[name, v] : ratios) std::printf("  %-58s %8.2f\n", name.c_str(), median(v));
    std::printf("Wayland window frames sent to the compositor: %llu, withheld (no frame callback for 0.1 s): %llu\n",
                sent, withheld);
    return 0;
}
