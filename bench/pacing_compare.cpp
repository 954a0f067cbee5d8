// SPDX-License-Identifier: MIT
// pacing_compare: kestal-play, ffplay and mpv side by side, playing the same 1080p60 clip in a
// window on an X server of the program's own (Xvfb), under a background load of N busy threads.
//
// What each player does is seen from outside, the same way for both: every picture of the clip
// carries its index as a bar code along its top edge, and an observer connection reads that
// strip from the player's window on the server (XGetImage of two rows, about a thousand times
// a second) and notes when each index first appears. Then, per run:
//   - seen: pictures that appeared; missed: the rest (dropped by the player, or shown for less
//     than the time between two reads);
//   - late: pictures that appeared more than one frame period after their time, the times
//     taken from the run's own start: the 5th percentile of (appearance - index / rate) over the
//     run, so that a few early pictures do not set it;
//   - lateness: the median, 95th percentile and largest (appearance - time) in ms;
//   - what the player says of itself: kestal-play's last line (late, dropped), ffplay's status
//     line (fd: frames dropped), mpv's status line (its dropped pictures, as it counts them:
//     those its output left out and those its decoder left out).
// The load is N threads of the program spinning on integer work for the whole of each run.
// Beside them, the X server's CPU time (its /proc/PID/stat, 10 ms ticks) per picture the player
// says it showed, from a second run of the same player that nobody watches; and kestal-play once
// more on a second server started without MIT-SHM, where its window presents through an EGL
// window surface (Mesa's swap).
//
//   pacing_compare [--seconds S] [--loads N,N,...] [--player PATH] [--ffplay PATH] [--mpv PATH] [--keep DIR]
//                  [--audio]
//
// mpv runs when it is installed (a line says so when it is not), on the same server in a window
// of the same size, through its OpenGL output on an EGL context of its own (--vo=gpu
// --gpu-context=x11egl: llvmpipe, as for the other two; its auto-probe finds no context on Xvfb).
//
// --audio: the clip has a sound track (a 440 Hz tone, AAC) and every player plays it, through
// SDL's disk driver into /dev/null (which takes the samples at the device's real-time pace, so
// each player's audio clock runs as on a sound card; mpv gets there through its SDL output,
// --ao=sdl); the last column adds the A-V difference each player reports: kestal-play's mean and
// largest over its pictures, ffplay's and mpv's median and largest |A-V| of their status lines.
//
// Defaults: 8 s, loads 0, the cores this process may use, and twice that; the kestal-play of
// this build; ffplay and mpv from PATH. The players run one after the other, their order turned by one from
// one load to the next.
#include <X11/Xlib.h>
#include <X11/Xatom.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#ifndef KESTAL_PLAY_PATH
#define KESTAL_PLAY_PATH "kestal-play"
#endif

namespace {

using Clock = std::chrono::steady_clock;
bool g_audio = false; // --audio
constexpr int kWidth = 1920, kHeight = 1080, kFps = 60, kBits = 12, kStrip = 64;

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// A child process with its output in files.
struct Child {
    pid_t pid = -1;
    bool withAudio = false;
    std::string outFile, errFile;

    bool start(const std::vector<std::string> &args, const std::string &display, const std::string &out,
               const std::string &err) {
        outFile = out;
        errFile = err;
        pid = ::fork();
        if (pid < 0) return false;
        if (pid == 0) {
            ::setenv("DISPLAY", display.c_str(), 1);
            if (withAudio) {
                ::setenv("SDL_AUDIODRIVER", "disk", 1);
                ::setenv("SDL_DISKAUDIOFILE", "/dev/null", 1);
            }
            const int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            const int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            const int in = ::open("/dev/null", O_RDONLY);
            if (o >= 0) ::dup2(o, 1);
            if (e >= 0) ::dup2(e, 2);
            if (in >= 0) ::dup2(in, 0);
            std::vector<char *> argv;
            for (const auto &a : args) argv.push_back(const_cast<char *>(a.c_str()));
            argv.push_back(nullptr);
            ::execvp(argv[0], argv.data());
            ::_exit(127);
        }
        return true;
    }
    bool running() {
        if (pid <= 0) return false;
        int status = 0;
        if (::waitpid(pid, &status, WNOHANG) == pid) {
            pid = -1;
            exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            return false;
        }
        return true;
    }
    void kill() {
        if (pid > 0) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
            pid = -1;
        }
    }
    ~Child() { kill(); }
    int exitStatus = -1;
};

std::string readFile(const std::string &f) {
    std::ifstream in(f, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Xvfb on a display number it picks itself.
struct XServer {
    pid_t pid = -1;
    std::string display;
    bool start(bool withSharedMemory = true) {
        int fds[2];
        if (::pipe(fds) != 0) return false;
        pid = ::fork();
        if (pid < 0) return false;
        if (pid == 0) {
            ::close(fds[0]);
            const int devnull = ::open("/dev/null", O_WRONLY);
            if (devnull >= 0) {
                ::dup2(devnull, 1);
                ::dup2(devnull, 2);
            }
            const std::string fd = std::to_string(fds[1]);
            if (withSharedMemory)
                ::execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1920x1200x24", "-nolisten", "tcp",
                         "-noreset", static_cast<char *>(nullptr));
            else
                ::execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1920x1200x24", "-nolisten", "tcp",
                         "-noreset", "-extension", "MIT-SHM", static_cast<char *>(nullptr));
            ::_exit(127);
        }
        ::close(fds[1]);
        std::string number;
        for (;;) {
            pollfd p{fds[0], POLLIN, 0};
            if (::poll(&p, 1, 20000) <= 0) break;
            char c = 0;
            if (::read(fds[0], &c, 1) <= 0 || c == '\n') break;
            number += c;
        }
        ::close(fds[0]);
        if (number.empty()) return false;
        display = ":" + number;
        return true;
    }
    ~XServer() {
        if (pid > 0) {
            ::kill(pid, SIGTERM);
            ::waitpid(pid, nullptr, 0);
        }
    }
};

// N threads spinning until stopped.
class Load {
public:
    explicit Load(int n) {
        for (int i = 0; i < n; ++i)
            threads_.emplace_back([this] {
                volatile unsigned long x = 1;
                while (!stop_.load(std::memory_order_relaxed))
                    for (int k = 0; k < 100000; ++k) x = x * 6364136223846793005ul + 1442695040888963407ul;
            });
    }
    ~Load() {
        stop_ = true;
        for (auto &t : threads_) t.join();
    }

private:
    std::atomic<bool> stop_{false};
    std::vector<std::thread> threads_;
};

// The top-level window of a process (its _NET_WM_PID), 0 while there is none mapped.
Window windowOf(Display *x, pid_t pid) {
    const Atom pidAtom = XInternAtom(x, "_NET_WM_PID", False);
    Window root = 0, parent = 0, *kids = nullptr;
    unsigned n = 0;
    Window found = 0;
    if (!XQueryTree(x, DefaultRootWindow(x), &root, &parent, &kids, &n)) return 0;
    for (unsigned i = 0; i < n && !found; ++i) {
        Atom type = 0;
        int format = 0;
        unsigned long items = 0, after = 0;
        unsigned char *data = nullptr;
        if (XGetWindowProperty(x, kids[i], pidAtom, 0, 1, False, XA_CARDINAL, &type, &format, &items, &after, &data) ==
                Success &&
            data) {
            XWindowAttributes a{};
            if (items == 1 && *reinterpret_cast<long *>(data) == pid && XGetWindowAttributes(x, kids[i], &a) &&
                a.map_state == IsViewable)
                found = kids[i];
            XFree(data);
        }
    }
    if (kids) XFree(kids);
    return found;
}

int errorsIgnored(Display *, XErrorEvent *) { return 0; } // the window goes when the player ends

// The index in the strip of a window w x h: rows a quarter and three quarters down the strip,
// the upper one with the bits, the lower one with their complement; -1 when they disagree.
int readIndex(Display *x, Window win, int w, int h) {
    const int stripH = std::max(2, kStrip * h / kHeight);
    int bitsTop[kBits], bitsBottom[kBits];
    for (int row = 0; row < 2; ++row) {
        XImage *img = XGetImage(x, win, 0, row == 0 ? stripH / 4 : stripH * 3 / 4, static_cast<unsigned>(w), 1,
                                AllPlanes, ZPixmap);
        if (!img) return -1;
        for (int b = 0; b < kBits; ++b) {
            const unsigned long p = XGetPixel(img, (2 * b + 1) * w / (2 * kBits), 0);
            const int green = static_cast<int>((p >> 8) & 0xff);
            (row == 0 ? bitsTop : bitsBottom)[b] = green > 128;
        }
        XDestroyImage(img);
    }
    int index = 0;
    for (int b = 0; b < kBits; ++b) {
        if (bitsTop[b] == bitsBottom[b]) return -1;
        index = index * 2 + bitsTop[b];
    }
    return index;
}

struct Run {
    std::string player;
    int load = 0;
    int frames = 0;
    long seen = 0, late = 0;
    double p50 = 0, p95 = 0, worst = 0; // lateness, ms
    std::string own;                    // what the player says
    long shown = 0;                     // pictures the player says it showed
    long serverShown = 0;               // the same in the run without the observer
    double serverMs = 0;                // the X server's CPU time over the run
    bool ok = false;
};

// A process's CPU time so far (user and system), in ms, from /proc.
double processCpuMs(pid_t pid) {
    const std::string stat = readFile("/proc/" + std::to_string(pid) + "/stat");
    const size_t close = stat.rfind(')');
    if (close == std::string::npos) return 0;
    std::stringstream in(stat.substr(close + 2));
    std::string field;
    unsigned long long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && in >> field; ++i) {
        if (i == 14) utime = std::stoull(field);
        if (i == 15) stime = std::stoull(field);
    }
    return static_cast<double>(utime + stime) * 1000.0 / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

double percentile(std::vector<double> v, double q) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<size_t>(q * static_cast<double>(v.size() - 1) + 0.5))];
}

// Plays the clip with one player and watches its window until it ends.
Run watch(const std::string &name, const std::vector<std::string> &args, const std::string &display, pid_t server,
          int frames, const std::string &dir, int load, bool observe = true) {
    Run r;
    r.player = name;
    r.load = load;
    r.frames = frames;
    Display *x = XOpenDisplay(display.c_str());
    if (!x) return r;
    XSetErrorHandler(errorsIgnored);
    Load busy(load);
    Child child;
    child.withAudio = g_audio;
    const double server0 = processCpuMs(server);
    const std::string file = name.substr(0, name.find(' '));
    if (!child.start(args, display, dir + "/" + file + ".out", dir + "/" + file + ".err")) return r;
    std::vector<double> firstSeen(static_cast<size_t>(frames), -1);
    const auto start = Clock::now();
    Window win = 0;
    int w = 0, h = 0;
    const auto deadline = start + std::chrono::seconds(60 + frames / kFps * 4);
    while (child.running() && Clock::now() < deadline) {
        if (!win) {
            win = windowOf(x, child.pid);
            if (win) {
                XWindowAttributes a{};
                XGetWindowAttributes(x, win, &a);
                w = a.width;
                h = a.height;
            } else {
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
                continue;
            }
        }
        if (!observe) {
            // Nobody reads the window: the server's time is the player's alone.
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            continue;
        }
        const int i = readIndex(x, win, w, h);
        const double t = seconds(Clock::now() - start);
        if (i >= 0 && i < frames && firstSeen[static_cast<size_t>(i)] < 0) firstSeen[static_cast<size_t>(i)] = t;
        std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    child.kill();
    XCloseDisplay(x);
    r.serverMs = processCpuMs(server) - server0;
    std::vector<double> offsets;
    for (int k = 0; k < frames; ++k)
        if (firstSeen[static_cast<size_t>(k)] >= 0)
            offsets.push_back(firstSeen[static_cast<size_t>(k)] - static_cast<double>(k) / kFps);
    r.seen = static_cast<long>(offsets.size());
    const double anchor = percentile(offsets, 0.05);
    std::vector<double> lateness;
    for (double o : offsets) {
        const double l = o - anchor;
        lateness.push_back(std::max(0.0, l) * 1000);
        if (l > 1.0 / kFps) ++r.late;
    }
    r.p50 = percentile(lateness, 0.5);
    r.p95 = percentile(lateness, 0.95);
    r.worst = lateness.empty() ? 0 : *std::max_element(lateness.begin(), lateness.end());
    // What the player says of itself.
    const std::string out = readFile(dir + "/" + file + ".out"), err = readFile(dir + "/" + file + ".err");
    if (file == "kestal-play") {
        const size_t at = out.rfind("kestal-play: ");
        long shown = 0, late = 0, dropped = 0;
        double s = 0, fps = 0;
        if (at != std::string::npos &&
            std::sscanf(out.c_str() + at, "kestal-play: %ld frames in %lf s, %lf fps, %ld late, %ld dropped", &shown,
                        &s, &fps, &late, &dropped) == 5)
            r.own = std::to_string(shown) + " shown, " + std::to_string(late) + " late, " + std::to_string(dropped) +
                    " dropped";
        r.shown = shown;
        double mean = 0, largest = 0;
        const size_t av = out.find("; A-V mean ", at == std::string::npos ? 0 : at);
        if (av != std::string::npos &&
            std::sscanf(out.c_str() + av, "; A-V mean %lf ms, largest %lf ms", &mean, &largest) == 2) {
            char t[80];
            std::snprintf(t, sizeof t, "; A-V mean %.1f ms, largest %.1f ms", mean, largest);
            r.own += t;
        }
    } else if (file == "mpv") {
        // The status line (see mpvArgs), on stderr, rewritten in place while it plays.
        const std::string both = out + err;
        const size_t at = both.rfind("mpv-status ");
        const size_t voAt = at == std::string::npos ? at : both.find(" vo-dropped=", at);
        long vo = 0, dec = 0;
        if (voAt != std::string::npos &&
            std::sscanf(both.c_str() + voAt, " vo-dropped=%ld decoder-dropped=%ld", &vo, &dec) == 2) {
            r.own = std::to_string(vo + dec) + " dropped (" + std::to_string(vo) + " by its output, " +
                    std::to_string(dec) + " by its decoder)";
            r.shown = std::max(0L, frames - vo - dec);
        }
        std::vector<double> av;
        // A-V is empty (not a number) while there is no picture or no sound yet.
        for (size_t p = both.find("mpv-status A-V="); p != std::string::npos; p = both.find("mpv-status A-V=", p + 1)) {
            char *end = nullptr;
            const double v = std::strtod(both.c_str() + p + 15, &end);
            if (end != both.c_str() + p + 15 && std::isfinite(v)) av.push_back(std::fabs(v) * 1000);
        }
        if (!av.empty()) {
            char t[80];
            std::snprintf(t, sizeof t, "; |A-V| median %.1f ms, largest %.1f ms", percentile(av, 0.5),
                          *std::max_element(av.begin(), av.end()));
            r.own += t;
        }
    } else {
        const size_t at = err.rfind("fd=");
        if (at != std::string::npos) {
            const long dropped = std::atol(err.c_str() + at + 3);
            r.own = std::to_string(dropped) + " dropped (fd)";
            r.shown = std::max(0L, frames - dropped);
        }
        std::vector<double> av;
        for (size_t p = err.find("A-V:"); p != std::string::npos; p = err.find("A-V:", p + 1))
            if (const double v = std::atof(err.c_str() + p + 4); std::isfinite(v)) av.push_back(std::fabs(v) * 1000);
        if (!av.empty()) {
            char t[80];
            std::snprintf(t, sizeof t, "; |A-V| median %.1f ms, largest %.1f ms", percentile(av, 0.5),
                          *std::max_element(av.begin(), av.end()));
            r.own += t;
        }
    }
    r.ok = observe ? r.seen > 0 : r.shown > 0;
    return r;
}

bool makeClip(const std::string &file, int secondsLong) {
    // testsrc2 (moving, so the decoder has real work), the index along the top edge.
    const std::string bits = "if(bitand(N\\,pow(2\\," + std::to_string(kBits - 1) + "-floor(X*" +
                             std::to_string(kBits) + "/W)))\\,if(lt(Y\\," + std::to_string(kStrip / 2) +
                             ")\\,235\\,16)\\,if(lt(Y\\," + std::to_string(kStrip / 2) + ")\\,16\\,235))";
    // With --audio a tone as long as the pictures is the third input, mapped beside them.
    const std::string cmd = "ffmpeg -nostdin -y -loglevel error -f lavfi -i testsrc2=size=1920x1080:rate=60 -f lavfi "
                            // clang-format off
                            "-i color=black:size=1920x" + std::to_string(kStrip) + ":rate=60" +
                            (g_audio ? " -f lavfi -i sine=frequency=440:sample_rate=48000" : "") + " -filter_complex "
                            "\"[1]format=gray,geq=lum='" + bits + "'[b];[0][b]overlay=0:0:shortest=1,format=yuv420p[v]\" "
                            "-map [v]" + (g_audio ? " -map 2:a -c:a aac" : "") + " -t " + std::to_string(secondsLong) +
                            " -c:v libx264 -preset veryfast -crf 20 -g 60 '" + file + "'";
    // clang-format on
    return std::system(cmd.c_str()) == 0;
}

// Whether a program can be run: a path to an executable, or a name found on PATH.
bool runnable(const std::string &program) {
    if (program.find('/') != std::string::npos) return ::access(program.c_str(), X_OK) == 0;
    const char *path = std::getenv("PATH");
    std::stringstream s(path ? path : "");
    for (std::string d; std::getline(s, d, ':');)
        if (!d.empty() && ::access((d + "/" + program).c_str(), X_OK) == 0) return true;
    return false;
}

int coresAvailable() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) != 0) return static_cast<int>(std::thread::hardware_concurrency());
    return CPU_COUNT(&set);
}

} // namespace

int main(int argc, char **argv) {
    int secondsLong = 8;
    std::vector<int> loads;
    std::string player = KESTAL_PLAY_PATH, ffplay = "ffplay", mpv = "mpv", keep;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto value = [&]() -> std::string { return i + 1 < argc ? argv[++i] : ""; };
        if (a == "--seconds") secondsLong = std::max(1, std::atoi(value().c_str()));
        else if (a == "--loads") {
            std::stringstream s(value());
            for (std::string n; std::getline(s, n, ',');) loads.push_back(std::max(0, std::atoi(n.c_str())));
        } else if (a == "--player") player = value();
        else if (a == "--ffplay") ffplay = value();
        else if (a == "--mpv") mpv = value();
        else if (a == "--keep") keep = value();
        else if (a == "--audio") g_audio = true;
        else {
            std::fprintf(
                stderr,
                "usage: pacing_compare [--seconds S] [--loads N,N,...] [--player PATH] [--ffplay PATH] [--mpv PATH] [--keep DIR] [--audio]\n");
            return 2;
        }
    }
    const int cores = coresAvailable();
    if (loads.empty()) loads = {0, cores, 2 * cores};

    char tmpl[] = "/tmp/kestal-pacing-XXXXXX";
    const std::string dir = keep.empty() ? (::mkdtemp(tmpl) ? tmpl : "") : keep;
    if (dir.empty()) return 1;
    const std::string clip = dir + "/clip60.mp4";
    std::printf("pacing_compare: %d s of 1920x1080 at 60 fps (H.264)%s, %d cores, in Xvfb 1920x1200\n", secondsLong,
                g_audio ? " with a sound track (AAC, played into SDL's disk driver)" : "", cores);
    std::fflush(stdout);
    if (!makeClip(clip, secondsLong)) {
        std::fprintf(stderr, "pacing_compare: ffmpeg could not make the clip\n");
        return 1;
    }
    XServer server, plainServer;
    if (!server.start() || !plainServer.start(false)) {
        std::fprintf(stderr, "pacing_compare: Xvfb could not be started\n");
        return 1;
    }
    const int frames = secondsLong * kFps;
    const std::vector<std::string> kestal = {player, "--quiet", "--window", "1920x1080", clip};
    std::vector<std::string> peer = {ffplay, "-autoexit", "-an",   "-x",     "1920", "-y",
                                     "1080", "-loglevel", "error", "-stats", clip};
    if (g_audio) peer.erase(peer.begin() + 2); // with its sound
    // mpv with its own settings only, no on-screen controls, its status line on stderr without
    // a terminal: the A-V difference (avsync: seconds, unrounded) and the pictures left out, every update.
    const bool withMpv = runnable(mpv);
    // clang-format off
    std::vector<std::string> mpvArgs = {mpv, "--no-config", "--vo=gpu", "--gpu-context=x11egl", "--geometry=1920x1080",
                                        "--no-osc", "--no-input-terminal", "--msg-level=all=error,statusline=status",
                                        // clang-format on
                                        "--term-status-msg=mpv-status A-V=${=avsync} vo-dropped=${frame-drop-count} "
                                        "decoder-dropped=${decoder-frame-drop-count}\n",
                                        g_audio ? "--ao=sdl" : "--no-audio", clip};
    if (!withMpv) std::printf("mpv: not found (%s), left out\n", mpv.c_str());
    auto argsOf = [&](const std::string &name) -> const std::vector<std::string> & {
        return name == "ffplay" ? peer : name == "mpv" ? mpvArgs : kestal;
    };
    std::printf(
        "\n| load (busy threads) | player | seen of %d | late (> 1 period) | lateness p50 / p95 / max ms | the player's own count | X server CPU ms / shown picture, unwatched |\n",
        frames);
    std::printf("|---|---|---|---|---|---|---|\n");
    for (size_t l = 0; l < loads.size(); ++l) {
        std::vector<Run> runs;
        // The order turns by one from one load to the next.
        std::vector<std::string> order = {"kestal-play", "ffplay"};
        if (withMpv) order.push_back("mpv");
        std::rotate(order.begin(), order.begin() + static_cast<long>(l % order.size()), order.end());
        for (const std::string &name : order)
            runs.push_back(watch(name, argsOf(name), server.display, server.pid, frames, dir, loads[l]));
        // kestal-play again on a server without MIT-SHM: its windows present through EGL window
        // surfaces there, as every window did before kit put frames through shared memory.
        runs.push_back(watch("kestal-play (no MIT-SHM: EGL)", kestal, plainServer.display, plainServer.pid, frames, dir,
                             loads[l]));
        // The server's time per picture is taken from runs that nobody watches (the observer's
        // reads cost the server as much as a player's frames).
        for (Run &r : runs) {
            const bool plain = r.player.find("EGL") != std::string::npos;
            const Run quiet = watch(r.player, argsOf(r.player.substr(0, r.player.find(' '))),
                                    plain ? plainServer.display : server.display, plain ? plainServer.pid : server.pid,
                                    frames, dir, loads[l], false);
            r.serverMs = quiet.serverMs;
            r.serverShown = quiet.shown;
        }
        std::sort(runs.begin(), runs.end(), [](const Run &a, const Run &b) { return a.player > b.player; });
        for (const Run &r : runs) {
            if (!r.ok) {
                std::printf("| %d | %s | (no picture seen; see %s) | | | | |\n", r.load, r.player.c_str(), dir.c_str());
                continue;
            }
            std::printf("| %d | %s | %ld | %ld | %.1f / %.1f / %.1f | %s | %.2f |\n", r.load, r.player.c_str(), r.seen,
                        r.late, r.p50, r.p95, r.worst, r.own.c_str(),
                        r.serverShown > 0 ? r.serverMs / static_cast<double>(r.serverShown) : 0.0);
        }
        std::fflush(stdout);
    }
    if (keep.empty()) std::system(("rm -rf '" + dir + "'").c_str());
    return 0;
}
