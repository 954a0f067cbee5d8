// SPDX-License-Identifier: MIT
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
// Its parts are in bench/peers/: the sides, running and timing them, the tables, the picture
// ring, the OSD and capture paths.
//
// Usage: peers_compare [--reps N] [--scale F] [--no-sdl] [--twins] [--only PARTS] [--profile SIDE WxH SECONDS]
//   --reps     repetitions per picture size (default 41)
//   --scale    multiplies the frames per block (default 1)
//   --no-sdl   leaves SDL2 out
//   --twins    adds a second Kestal view and a second floor: the spread between equals
//   --only     the parts to run, comma-separated: sizes, copy, osd, capture (default all)
//   --profile  runs one side alone in a loop (kestal, floor, floor-const, sdl, libyuv, memcpy)
//   --alone    with --profile: makes that side only (no other context in the process), and
//              prints the CPU time of each of the process's threads at the end
#include "peers/CapturePath.h"
#include "peers/CopySides.h"
#include "peers/GLSides.h"
#include "peers/OsdPath.h"
#include "peers/Pictures.h"
#include "peers/Run.h"
#include "peers/SDLSide.h"
#include "peers/Stats.h"
#include "peers/Table.h"

#include <kestal/kestal.h>
#include <kestal/kit.h>

#include "kit/OpenGL.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

using namespace peers;

namespace {

struct Options {
    int reps = 41;
    double scale = 1.0;
    bool sdl = true;
    // --twins: a second Kestal view and a second floor at each size, to show the spread
    // between two sides that do exactly the same work.
    bool twins = false;
    // --only: the parts to run (empty: all of them).
    std::string only;
    // --profile: one side alone, in a loop, for a profiler to look at.
    std::string profileSide;
    int profileW = 0, profileH = 0;
    double profileSeconds = 0;
    bool alone = false;
};

struct SizeCase {
    const char *title;
    int w, h;
    int frames;
};

// Every side, made once for the whole run.
struct AllSides {
    KestalSide kestal;
    FloorSide floor{false}, floorConst{true};
    SDLSide sdl;
    LibyuvSide cpu;
    MemcpySide copy;
    KestalSide kestalTwin{"kestal twin"};
    FloorSide floorTwin{false};
    bool haveSdl = false;
};

// 0 when the options are good; otherwise the exit status, after the usage.
int parseOptions(int argc, char **argv, Options &opt) {
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--reps") && i + 1 < argc) opt.reps = std::max(3, std::atoi(argv[++i]));
        else if (!std::strcmp(argv[i], "--scale") && i + 1 < argc) opt.scale = std::max(0.1, std::atof(argv[++i]));
        else if (!std::strcmp(argv[i], "--no-sdl")) opt.sdl = false;
        else if (!std::strcmp(argv[i], "--twins")) opt.twins = true;
        else if (!std::strcmp(argv[i], "--only") && i + 1 < argc) opt.only = argv[++i];
        else if (!std::strcmp(argv[i], "--alone")) opt.alone = true;
        else if (!std::strcmp(argv[i], "--profile") && i + 3 < argc) {
            opt.profileSide = argv[++i];
            if (std::sscanf(argv[++i], "%dx%d", &opt.profileW, &opt.profileH) != 2 || opt.profileW < 2 ||
                opt.profileH < 2 || opt.profileW > 8192 || opt.profileH > 8192) {
                std::fprintf(stderr, "--profile: size as WxH, 2..8192\n");
                return 2;
            }
            opt.profileSeconds = std::max(0.1, std::atof(argv[++i]));
        } else {
            std::fprintf(
                stderr,
                "usage: %s [--reps N] [--scale F] [--no-sdl] [--twins] [--only PARTS] [--profile SIDE WxH SECONDS [--alone]]\n"
                "  PARTS: sizes, copy, osd, capture, comma-separated\n"
                "  SIDE: kestal, floor, floor-const, sdl, libyuv, memcpy\n",
                argv[0]);
            return 2;
        }
    }
    return 0;
}

// Whether --only leaves the part in.
bool runs(const Options &opt, const char *part) {
    if (opt.only.empty()) return true;
    const std::string list = "," + opt.only + ",";
    return list.find("," + std::string(part) + ",") != std::string::npos;
}

// Releases the context of whichever side left one current, and reads the context release
// behaviour that the Kestal view's context was made with.
const char *releaseBehaviour(KestalSide &kestal) {
    kit::ContextLock lk(kestal.view()->openGLContext());
    GLint v = -1;
    glGetIntegerv(GL_CONTEXT_RELEASE_BEHAVIOR, &v);
    while (glGetError() != GL_NO_ERROR) {
    }
    return v == 0                                   ? "NONE (no flush when the context is released)"
           : v == GL_CONTEXT_RELEASE_BEHAVIOR_FLUSH ? "FLUSH"
                                                    : "unknown";
}

void printEnvironment(AllSides &s, const std::string &sdlInfo) {
    std::printf("peers_compare: output %dx%d, linear filtering, one centre pixel read back per frame\n", kOutW, kOutH);
    std::printf("  CPUs in affinity: %d; llvmpipe rasteriser threads: %d; load average at start: %s\n",
                cpusInAffinity(), llvmpipeThreads(), loadAverage().c_str());
    {
        kit::ContextLock lk(s.kestal.view()->openGLContext());
        std::printf("  Kestal: GL_RENDERER %s, GL_VERSION %s\n", glGetString(GL_RENDERER), glGetString(GL_VERSION));
    }
    std::printf("  Kestal context release behaviour: %s\n", releaseBehaviour(s.kestal));
    {
        // What a push pays for taking its context: lock, make current, unlock (release).
        kit::OpenGLContext *ctx = s.kestal.view()->openGLContext();
        std::vector<double> us;
        for (int r = 0; r < 9; ++r) {
            const double t0 = wallNow();
            for (int i = 0; i < 2000; ++i) kit::ContextLock lk(ctx);
            us.push_back((wallNow() - t0) / 2000 * 1e6);
        }
        std::printf("  Kestal context lock + make current + release: %.2f us (median of 9 x 2000)\n", median(us));
    }
    std::printf("  SDL2 %s\n", s.haveSdl ? sdlInfo.c_str() : "not run");
}

// --profile: one side alone, in a loop.
int profileOneSide(AllSides &s, const Options &opt) {
    Side *side = nullptr;
    if (opt.profileSide == "kestal") side = &s.kestal;
    else if (opt.profileSide == "floor") side = &s.floor;
    else if (opt.profileSide == "floor-const") side = &s.floorConst;
    else if (opt.profileSide == "sdl" && s.haveSdl) side = &s.sdl;
    else if (opt.profileSide == "libyuv") side = &s.cpu;
    else if (opt.profileSide == "memcpy") side = &s.copy;
    if (!side || !side->prepare(opt.profileW, opt.profileH)) {
        std::fprintf(stderr, "--profile: no side \"%s\" here\n", opt.profileSide.c_str());
        return 2;
    }
    Ring ring(opt.profileW, opt.profileH);
    Entry e(side, &ring, opt.profileSide);
    runBlock(e, 10);
    const std::vector<ThreadTime> before = threadTimes();
    long frames = 0;
    const double t0 = wallNow(), c0 = cpuNow(), h0 = threadCpuNow();
    side->begin();
    while (wallNow() - t0 < opt.profileSeconds) {
        side->frame(ring.next());
        ++frames;
    }
    side->end();
    const double t = wallNow() - t0, c = cpuNow() - c0, h = threadCpuNow() - h0;
    std::printf("profile %s %dx%d: %ld frames, %.3f ms/frame, CPU %.3f ms/frame, pushing thread %.3f ms/frame\n",
                opt.profileSide.c_str(), opt.profileW, opt.profileH, frames, t * 1e3 / double(frames),
                c * 1e3 / double(frames), h * 1e3 / double(frames));
    if (opt.alone) {
        // Where the process's CPU went, thread by thread (those that ran during the loop).
        std::printf("  threads (CPU ms per frame):");
        for (const ThreadTime &a : threadTimes()) {
            double was = 0;
            for (const ThreadTime &b : before)
                if (b.tid == a.tid) was = b.seconds;
            if (a.seconds - was > 1e-4 * double(frames))
                std::printf(" %s %.3f", a.name.c_str(), (a.seconds - was) * 1e3 / double(frames));
        }
        std::printf("\n");
    }
    return 0;
}

// --profile SIDE --alone: only that side is made, so that the process holds its contexts and
// threads alone, as a program of its own would.
int profileAlone(const Options &opt) {
    std::printf("peers_compare --alone: CPUs in affinity: %d; load average at start: %s\n", cpusInAffinity(),
                loadAverage().c_str());
    AllSides s;
    const std::string &n = opt.profileSide;
    bool made = false;
    if (n == "kestal") made = s.kestal.create();
    else if (n == "floor") made = s.floor.create();
    else if (n == "floor-const") made = s.floorConst.create();
    else if (n == "libyuv") made = s.cpu.create();
    else if (n == "sdl") made = s.haveSdl = !s.sdl.create().empty();
    else if (n == "memcpy") made = true;
    if (!made) {
        std::fprintf(stderr, "--alone: side \"%s\" cannot be made\n", n.c_str());
        return 1;
    }
    const int status = profileOneSide(s, opt);
    std::printf("  llvmpipe rasteriser threads: %d; load average at the end: %s\n", llvmpipeThreads(),
                loadAverage().c_str());
    return status;
}

// Every side at 720p, 1080p and 4K; Kestal's ns per source pixel into perPixel.
void measurePictureSizes(AllSides &s, const Options &opt, Verdicts &verdicts,
                         std::vector<std::pair<std::string, double>> &perPixel) {
    const double sc = opt.scale;
    const SizeCase cases[] = {
        {"1280x720", 1280, 720, int(12 * sc)},
        {"1920x1080", 1920, 1080, int(10 * sc)},
        {"3840x2160", 3840, 2160, int(5 * sc)},
    };
    for (const SizeCase &c : cases) {
        Ring ring(c.w, c.h);
        std::vector<Entry> entries = {{&s.kestal, &ring, "(a) kestal KSShowYUV420Image"},
                                      {&s.floor, &ring, "(b) floor (plain GL)"},
                                      {&s.floorConst, &ring, "(b') floor, matrix as constants"}};
        if (s.haveSdl) entries.push_back({&s.sdl, &ring, "(c) SDL2 opengl renderer"});
        entries.push_back({&s.cpu, &ring, "(d) libyuv I420ToABGR + RGBA"});
        entries.push_back({&s.copy, &ring, "(e) memcpy of the planes", false});
        if (opt.twins) {
            entries.push_back({&s.kestalTwin, &ring, "(a2) a second kestal view"});
            entries.push_back({&s.floorTwin, &ring, "(b2) a second floor"});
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
        Entry *a = &entries[0], *b = &entries[1], *bc = &entries[2], *sd = s.haveSdl ? &entries[3] : nullptr;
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
}

// The copy path: a width that is not a multiple of 8, which the view pads in its textures
// (the picture uploaded from the host's planes at a margin, the margin columns beside it);
// before, the view copied the planes into a padded frame of its own and uploaded that, as it
// still can (side a0, the same view). The extra cost of each over the same push of a
// 1920-wide picture, against a plain copy of the same planes.
bool measureCopyPath(AllSides &s, const Options &opt, Verdicts &verdicts) {
    Ring odd(1918, 1080), even(1920, 1080);
    KestalSide kestalEven("kestal 1920"), kestalCopy("kestal 1918 copied");
    kestalEven.shareView(s.kestal);
    kestalCopy.shareView(s.kestal);
    kestalCopy.copyOddWidths(true);
    FloorSide floorEven(false), floorCopy(false);
    if (!floorEven.create() || !floorCopy.create()) return false;
    floorCopy.copyFirst();
    std::vector<Entry> entries = {{&s.kestal, &odd, "(a) kestal 1918x1080 (padded at upload)"},
                                  {&kestalEven, &even, "(a) kestal 1920x1080"},
                                  {&kestalCopy, &odd, "(a0) kestal 1918, copied as before"},
                                  {&s.floor, &odd, "(b) floor (plain GL) 1918"},
                                  {&floorEven, &even, "(b) floor (plain GL) 1920"},
                                  {&floorCopy, &odd, "(b0) floor 1918, copied first"}};
    if (s.haveSdl) entries.push_back({&s.sdl, &odd, "(c) SDL2 opengl renderer 1918"});
    entries.push_back({&s.copy, &odd, "(e) memcpy of the 1918 planes", false});
    BufferCopySide bufferCopy;
    entries.push_back({&bufferCopy, &odd, "    a0's copy step alone", false});
    bool prepared = true;
    for (Entry &e : entries) prepared = e.side->prepare(e.ring->width(), e.ring->height()) && prepared;
    const int frames = std::max(4, int(10 * opt.scale));
    if (prepared) {
        std::printf("\n1918x1080 copy path: rings of %zu and %zu pictures\n", odd.size(), even.size());
        checkProbes(entries);
        // Twice the repetitions: the difference of two whole frames is a small number.
        runGroup(entries, frames, 2 * opt.reps);
        Entry &padded = entries[0], &evenEntry = entries[1], &copied = entries[2], &floorOdd = entries[3],
              &floorEvenEntry = entries[4];
        Entry &memcpyEntry = entries[entries.size() - 2], &copyStep = entries.back();
        Entry &floorCopied = entries[5];
        printGroup("1918x1080 copy path", frames, entries, 1918 * 1080, &floorOdd, s.haveSdl ? &entries[6] : nullptr);
        // The copy ran on the pushing thread, so its cost shows cleanly in that thread's CPU
        // time; the wall-clock difference of two whole frames carries the rasteriser's noise
        // as well. The same difference for the plain GL work shows what the picture's own
        // geometry and its rows of 1918 bytes cost (its placement leaves partly covered tiles
        // at the left and right edges).
        // The copy step timed inside each of b0's frames, one value per block: the last ones
        // are the repetitions' (the first come from the warm-up and the probe).
        const std::vector<double> &inFrame = floorCopy.copySeconds();
        std::vector<double> extraWall, extraHost, copiedWall, copiedHost, geometry, geometryHost, floorCopiedHost,
            copyInFrame;
        for (size_t i = 0; i < padded.wall.size() && inFrame.size() >= padded.wall.size(); ++i) {
            copyInFrame.push_back(inFrame[inFrame.size() - padded.wall.size() + i] / memcpyEntry.host[i]);
            floorCopiedHost.push_back((floorCopied.host[i] - floorEvenEntry.host[i]) / memcpyEntry.host[i]);
        }
        for (size_t i = 0; i < padded.wall.size(); ++i) {
            extraWall.push_back((padded.wall[i] - evenEntry.wall[i]) / memcpyEntry.wall[i]);
            extraHost.push_back((padded.host[i] - evenEntry.host[i]) / memcpyEntry.host[i]);
            copiedWall.push_back((copied.wall[i] - evenEntry.wall[i]) / memcpyEntry.wall[i]);
            copiedHost.push_back((copied.host[i] - evenEntry.host[i]) / memcpyEntry.host[i]);
            geometry.push_back((floorOdd.wall[i] - floorEvenEntry.wall[i]) / memcpyEntry.wall[i]);
            geometryHost.push_back((floorOdd.host[i] - floorEvenEntry.host[i]) / memcpyEntry.host[i]);
        }
        std::printf("  extra cost of the copy path, in plain copies of the planes:\n");
        std::printf("    host thread CPU (a 1918 - a 1920) / (e):    %s\n", fmtSpread(extraHost, 1).c_str());
        std::printf("    wall clock      (a 1918 - a 1920) / (e):    %s\n", fmtSpread(extraWall, 1).c_str());
        std::printf("    copied as before, host (a0 - a 1920) / (e): %s\n", fmtSpread(copiedHost, 1).c_str());
        std::printf("    copied as before, wall (a0 - a 1920) / (e): %s\n", fmtSpread(copiedWall, 1).c_str());
        std::printf("    the floor's own, host (b 1918 - b 1920) / (e): %s\n", fmtSpread(geometryHost, 1).c_str());
        std::printf("    the floor's own, wall (b 1918 - b 1920) / (e): %s\n", fmtSpread(geometry, 1).c_str());
        std::printf("    a0's copy step alone / (e):                 %s\n",
                    fmtSpread(pairedRatios(copyStep.wall, memcpyEntry.wall), 1).c_str());
        std::printf("    the floor copied first, host (b0 - b 1920) / (e): %s\n",
                    fmtSpread(floorCopiedHost, 1).c_str());
        std::printf("      its copy step inside the frame / (e):         %s\n", fmtSpread(copyInFrame, 1).c_str());
        verdicts.add("copy path, host CPU: (a 1918 - a 1920) / (e 1918)", median(extraHost), "<=", 1.3);
        verdicts.add("copy path, wall: (a 1918 - a 1920) / (e 1918)", median(extraWall), "<=", 1.3);
        verdicts.note("copied as before, host CPU: (a0 - a 1920) / (e 1918): " + fmtSpread(copiedHost, 1));
    }
    s.kestal.view()->buffer()->setPadsAtUpload(true);
    return true;
}

// OSD: the host thread's cost of setting a text, and a text's way to its bitmap.
void measureOsd(AllSides &s, const Options &opt, Verdicts &verdicts) {
    Ring ring(1920, 1080);
    s.kestal.prepare(1920, 1080);
    for (int i = 0; i < 5; ++i) s.kestal.frame(ring.next());
    const int calls = std::max(50, int(400 * opt.scale));
    // The first text starts the view's OSD worker.
    KitObjectRef first = KitStringCreate(osdText(0).c_str());
    KSSetOSDMessage(s.kestal.handle(), first, 0);
    KitRelease(first);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    Latency other;
    const Latency quiet = osdSetLatency(s.kestal, ring, calls, 0, &other);
    const Latency redraw = osdSetLatency(s.kestal, ring, std::max(20, calls / 4), 1);
    std::printf("\nKSSetOSDMessage on the host thread, one call after each 1080p push, %d calls:\n", calls);
    auto line = [](const char *what, const Latency &l) {
        std::printf("  %-50s median %8.2f us  p99 %8.2f us  max %8.2f us\n", what, l.median, l.p99, l.max);
    };
    line("needs display 0 (queues the text)", quiet);
    line("  the same, OSD worker at SCHED_OTHER (as before)", other);
    line("needs display 1 (queues, then redraws at once)", redraw);
    verdicts.add("KSSetOSDMessage median, host thread", quiet.median, "<=", 20, " us");
    const TextResults text = textToBitmap(std::max(20, int(100 * opt.scale)));
    std::printf("\n40-character text to bitmap (%dx%d):\n", text.width, text.height);
    std::printf("  one task on the calling thread:  median %6.3f ms  p99 %6.3f ms\n", text.direct.median,
                text.direct.p99);
    std::printf("  render() to delivery by worker:  median %6.3f ms  p99 %6.3f ms\n", text.queued.median,
                text.queued.p99);
    verdicts.add("40-character text to bitmap, median", text.direct.median, "<=", 2, " ms");
}

// Frame capture against its floor.
void measureCaptures(const Options &opt, Verdicts &verdicts) {
    char tmpl[] = "/tmp/kestal-peers-XXXXXX";
    const char *dir = mkdtemp(tmpl);
    if (dir) {
        std::printf(
            "\nCaptureMediaFrameToFile against its floor (libyuv's conversion, its bytes written and fsynced):\n");
        for (const SizeCase &c : {SizeCase{"1920x1080", 1920, 1080, 0}, SizeCase{"3840x2160", 3840, 2160, 0}}) {
            const CaptureResult r = measureCapture(c.w, c.h, dir, opt.reps, c.w > 2000 ? 2 : 5);
            if (r.kestal.empty()) continue;
            const std::vector<double> ratio = pairedRatios(r.kestal, r.floor);
            std::printf("  %-10s capture %s ms   floor %s ms   ratio %s   files of one size: %s\n", c.title,
                        fmtSpread(r.kestal, 1e3).c_str(), fmtSpread(r.floor, 1e3).c_str(), fmtSpread(ratio, 1).c_str(),
                        r.sameSize ? "yes" : "NO");
            char what[96];
            std::snprintf(what, sizeof what, "capture %s / its floor", c.title);
            verdicts.add(what, median(ratio), "<=", 1.5);
        }
        rmdir(dir);
    }
}

} // namespace

int main(int argc, char **argv) {
    Options opt;
    if (const int status = parseOptions(argc, argv, opt)) return status;
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    // The view writes a trace line each time it works out its placement; counted, not shown.
    static std::atomic<long> logLines{0};
    KitLogSetHandler([](const char *, void *) { logLines.fetch_add(1, std::memory_order_relaxed); }, nullptr);
    if (KitInit(KIT_BACKEND_HEADLESS) != 1) {
        std::fprintf(stderr, "KitInit failed\n");
        return 1;
    }

    if (opt.alone && !opt.profileSide.empty()) return profileAlone(opt);
    AllSides s;
    if (!s.kestal.create()) {
        std::fprintf(stderr, "KSCreateKestal failed\n");
        return 1;
    }
    if (!s.floor.create() || !s.floorConst.create() || !s.cpu.create()) {
        std::fprintf(stderr, "plain EGL contexts cannot be made\n");
        return 1;
    }
    if (opt.twins && (!s.kestalTwin.create() || !s.floorTwin.create())) {
        std::fprintf(stderr, "--twins: the second view or floor cannot be made\n");
        return 1;
    }
    std::string sdlInfo = opt.sdl ? s.sdl.create() : std::string();
    s.haveSdl = !sdlInfo.empty();

    printEnvironment(s, sdlInfo);
    if (!opt.profileSide.empty()) return profileOneSide(s, opt);

    Verdicts verdicts;
    std::vector<std::pair<std::string, double>> perPixel; // kestal ns per source pixel
    if (runs(opt, "sizes")) measurePictureSizes(s, opt, verdicts, perPixel);
    if (runs(opt, "copy") && !measureCopyPath(s, opt, verdicts)) return 1;
    if (runs(opt, "osd")) measureOsd(s, opt, verdicts);
    if (runs(opt, "capture")) measureCaptures(opt, verdicts);

    std::printf("\nllvmpipe rasteriser threads at the end: %d; load average at the end: %s\n", llvmpipeThreads(),
                loadAverage().c_str());
    std::printf("kit log lines (placement traces) dropped: %ld\n", logLines.load());
    std::printf("\nKestal cost per source pixel (median ms per frame / pixels):\n");
    for (auto &p : perPixel) std::printf("  %-10s %.2f ns/px\n", p.first.c_str(), p.second);

    std::printf("\nTargets (medians of ratios paired within each repetition):\n");
    for (const std::string &l : verdicts.lines) std::printf("%s\n", l.c_str());
    return 0;
}
