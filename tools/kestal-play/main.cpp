// kestal-play: a host of Kestal written against its C interface. The main thread runs kit (a
// window, a Kestal view in its content view, the main run loop); a decode thread pulls pictures
// from the source and pushes them with KSShowYUV420Image, at their timestamps or as fast as it
// can.
#include "Options.h"
#include "PngWriter.h"
#include "Source.h"

#include <kestal/kestal.h>
#include <kestal/kit.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

using namespace play;
using Clock = std::chrono::steady_clock;

namespace {

std::atomic<bool> g_interrupted{false};
void onSignal(int) { g_interrupted.store(true); }

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// UTF-8 to the 4-byte wide characters CaptureMediaFrameToFile takes; bad bytes become U+FFFD.
std::wstring widen(const std::string &s) {
    std::wstring out;
    for (size_t i = 0; i < s.size();) {
        auto c = static_cast<unsigned char>(s[i]);
        int n = c < 0x80 ? 0 : (c >> 5) == 6 ? 1 : (c >> 4) == 14 ? 2 : (c >> 3) == 30 ? 3 : -1;
        uint32_t cp = n == 0 ? c : n == 1 ? (c & 0x1f) : n == 2 ? (c & 0x0f) : (c & 0x07);
        bool ok = n >= 0 && i + static_cast<size_t>(n) < s.size();
        for (int k = 1; ok && k <= n; ++k) {
            auto cc = static_cast<unsigned char>(s[i + static_cast<size_t>(k)]);
            if ((cc >> 6) != 2) ok = false;
            cp = (cp << 6) | (cc & 0x3f);
        }
        if (!ok) {
            out += static_cast<wchar_t>(0xfffd);
            ++i;
            continue;
        }
        out += static_cast<wchar_t>(cp);
        i += static_cast<size_t>(n) + 1;
    }
    return out;
}

struct Stats {
    std::atomic<long> pushed{0};
    std::atomic<long> late{0};
};

// The last picture pushed, kept as a YV12 media frame for --capture.
class LastFrame {
public:
    ~LastFrame() { ReleaseYV12Frame(frame_); }
    bool keep(const Picture &p) {
        if (!frame_ || w_ != p.width || h_ != p.height) {
            ReleaseYV12Frame(frame_);
            frame_ = CreateYV12Frame(p.width, p.height, 0, 0);
            w_ = p.width;
            h_ = p.height;
            if (!frame_) return false;
        }
        YUV_IMAGE *img = MediaFrame_2_YUVImage(frame_);
        const int cw = (p.width + 1) / 2, ch = (p.height + 1) / 2;
        for (int y = 0; y < p.height; ++y)
            std::memcpy(img->y + static_cast<size_t>(y) * img->y_pitch, p.y + static_cast<size_t>(y) * p.yPitch,
                        static_cast<size_t>(p.width));
        for (int y = 0; y < ch; ++y) {
            std::memcpy(img->u + static_cast<size_t>(y) * img->u_pitch, p.u + static_cast<size_t>(y) * p.uPitch,
                        static_cast<size_t>(cw));
            std::memcpy(img->v + static_cast<size_t>(y) * img->v_pitch, p.v + static_cast<size_t>(y) * p.vPitch,
                        static_cast<size_t>(cw));
        }
        return true;
    }
    bool save(const std::string &file) const {
        if (!frame_) return false;
        std::wstring path = widen(file);
        return CaptureMediaFrameToFile(frame_, w_, h_, path.c_str()) == 1;
    }

private:
    MEDIA_FRAME *frame_ = nullptr;
    int w_ = 0, h_ = 0;
};

struct Player {
    Options opt;
    std::unique_ptr<FrameSource> source;
    Picture first;
    KSHANDLE view = nullptr;

    std::atomic<bool> quit{false};
    std::atomic<bool> finished{false};
    bool windowDestroyed = false; // main thread
    std::mutex m;
    std::condition_variable cv;
    std::string error; // the source's, under m
    bool captured = false;
    Stats stats;
    Clock::time_point start;

    void stop() {
        {
            std::lock_guard<std::mutex> g(m);
            quit.store(true);
        }
        cv.notify_all();
    }

    // Waits until `due`; false when the player is quitting.
    bool sleepUntil(Clock::time_point due) {
        std::unique_lock<std::mutex> lk(m);
        return !cv.wait_until(lk, due, [&] { return quit.load(); });
    }

    void printGeometry(const Picture &p) const {
        std::fprintf(stderr, "kestal-play: picture %dx%d, pitches %d/%d/%d, %s (%s)\n", p.width, p.height, p.yPitch,
                     p.uPitch, p.vPitch, source->describe().c_str(), source->path().c_str());
    }

    void decode() {
        Picture p = first;
        LastFrame last;
        const double frameTime = 1.0 / source->frameRate();
        double basePts = p.pts;
        Clock::time_point base = Clock::now();
        int shownW = 0, shownH = 0, shownPitch = 0;
        for (long n = 0;;) {
            if (quit.load()) break;
            if (!opt.fast) {
                if (p.pts < basePts) { // the timestamps went back: start the clock again
                    basePts = p.pts;
                    base = Clock::now();
                }
                auto due = base + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(p.pts - basePts));
                if (!sleepUntil(due)) break;
                if (seconds(Clock::now() - due) > frameTime / 2) stats.late.fetch_add(1);
            }
            if (opt.verbose && (p.width != shownW || p.height != shownH || p.yPitch != shownPitch)) {
                printGeometry(p);
                shownW = p.width;
                shownH = p.height;
                shownPitch = p.yPitch;
            }
            YUV_IMAGE img{};
            img.format = 2;
            img.y = const_cast<uint8_t *>(p.y);
            img.u = const_cast<uint8_t *>(p.u);
            img.v = const_cast<uint8_t *>(p.v);
            img.width = p.width;
            img.height = p.height;
            img.y_pitch = p.yPitch;
            img.u_pitch = p.uPitch;
            img.v_pitch = p.vPitch;
            KSShowYUV420Image(view, &img);
            if (!opt.capture.empty()) last.keep(p);
            stats.pushed.store(++n);
            if (opt.frames > 0 && n >= opt.frames) break;
            if (!source->next(p)) {
                std::lock_guard<std::mutex> g(m);
                error = source->error();
                break;
            }
        }
        if (!opt.capture.empty()) captured = last.save(opt.capture);
        finished.store(true);
    }
};

std::string osdText(const Player &pl, double elapsed) {
    std::string text = pl.opt.osd;
    if (pl.opt.osdStats || text.empty()) {
        char line[96];
        long n = pl.stats.pushed.load();
        int minutes = static_cast<int>(elapsed / 60);
        std::snprintf(line, sizeof line, "%02d:%04.1f  frame %ld  %.1f fps", minutes, elapsed - minutes * 60.0, n,
                      elapsed > 0 ? static_cast<double>(n) / elapsed : 0.0);
        if (!text.empty()) text += "\n";
        text += line;
    }
    return text;
}

void setOSD(KSHANDLE view, const std::string &text, bool redraw) {
    KitObjectRef s = KitStringCreate(text.c_str());
    KSSetOSDMessage(view, s, redraw ? 1 : 0);
    KitRelease(s);
}

const char *modeName(int mode) {
    static const char *names[] = {"stretch", "keep proportions", "16:9", "4:3"};
    return names[mode & 3];
}

// kit's log: the view writes a trace of every placement, which only --verbose shows; kit's
// own diagnostics ("kit: ...") always show.
void onLogLine(const char *line, void *verbose) {
    if (*static_cast<bool *>(verbose) || std::strncmp(line, "kit:", 4) == 0 || std::strncmp(line, "KitInit", 7) == 0)
        std::fprintf(stderr, "%s\n", line);
}

// What the window's keys and the window system do to the player; main thread, from inside the
// run loop.
struct WindowControl {
    Player *player;
    int mode;
    bool osdOn;
};

void onWindowEvent(const KitEvent *e, void *context) {
    auto *c = static_cast<WindowControl *>(context);
    Player &pl = *c->player;
    switch (e->type) {
    case KIT_EVENT_KEY_DOWN: {
        const std::string text = e->text;
        if (text == "q" || text == "Q" || e->keysym == 0xff1b /* Escape */) {
            pl.stop();
        } else if (text == "a" || text == "A") {
            c->mode = (c->mode + 1) % 4;
            KSSetDisplayResizeMode(pl.view, c->mode);
            KSUpdate(pl.view);
            if (!pl.opt.quiet) std::fprintf(stderr, "\nkestal-play: resize mode %d (%s)\n", c->mode, modeName(c->mode));
        } else if (text == "o" || text == "O") {
            c->osdOn = !c->osdOn;
            if (c->osdOn) setOSD(pl.view, osdText(pl, seconds(Clock::now() - pl.start)), true);
            else KSSetOSDMessage(pl.view, nullptr, 1);
        }
        break;
    }
    case KIT_EVENT_CLOSE_REQUEST: pl.stop(); break;
    case KIT_EVENT_DESTROYED:
        // Nothing shows the pictures any more: the player stops, and says so at the end.
        pl.windowDestroyed = true;
        pl.stop();
        break;
    default: break;
    }
}

int fail(const std::string &message) {
    std::fprintf(stderr, "kestal-play: %s\n", message.c_str());
    return 1;
}

} // namespace

int main(int argc, char **argv) {
    Player pl;
    if (int rc = parseOptions(argc, argv, pl.opt)) return rc < 0 ? 0 : rc;
    Options &opt = pl.opt;

    // The source is opened, and its first picture decoded, before any window appears, so that
    // a file that cannot be shown fails at once.
    std::string err;
    if (opt.file.empty()) {
        pl.source = openTestPattern(opt.patternWidth, opt.patternHeight, opt.patternFps);
    } else if (looksLikeY4m(opt.file)) {
        pl.source = openY4m(opt.file, err);
    } else {
        pl.source = openFFmpeg(opt.file, opt.verbose, err);
    }
    if (!pl.source) return fail(err);
    if (!pl.source->next(pl.first)) {
        const std::string &e = pl.source->error();
        return fail(e.empty() ? "'" + opt.file + "' holds no pictures" : e);
    }

    KitLogSetHandler(onLogLine, &opt.verbose);
    bool onScreen = false;
    const char *backendName = "headless";
    if (!opt.headless) {
        // Wayland when the session names a compositor, else X11 when it names a display.
        const char *wayland = std::getenv("WAYLAND_DISPLAY");
        const char *display = std::getenv("DISPLAY");
        if (wayland && *wayland && KitInit(KIT_BACKEND_WAYLAND)) backendName = "wayland";
        else if (display && *display && KitInit(KIT_BACKEND_X11)) backendName = "x11";
        else std::fprintf(stderr, "kestal-play: no Wayland compositor or X display could be reached; running headless\n");
        onScreen = std::strcmp(backendName, "headless") != 0;
    }
    if (!onScreen && !KitInit(KIT_BACKEND_HEADLESS)) return fail("kit could not start: no EGL display");
    // Headless, the pattern would run for ever: it stops after ten seconds unless told.
    if (!onScreen && opt.file.empty() && opt.frames < 0) opt.frames = 250;

    const int winW = opt.windowWidth > 0 ? opt.windowWidth : pl.first.width;
    const int winH = opt.windowHeight > 0 ? opt.windowHeight : pl.first.height;
    std::string title = "kestal-play: " + (opt.file.empty() ? std::string("test pattern") : opt.file);
    KitObjectRef window = KitWindowCreate(winW, winH, title.c_str());
    if (!window) return fail("kit could not make a " + std::to_string(winW) + "x" + std::to_string(winH) + " window");
    pl.start = Clock::now();
    // Keys, the close button and the window's destruction count from the moment the window is
    // there (events are delivered only while the run loop runs, below).
    WindowControl control{&pl, opt.resizeMode, !opt.osd.empty() || opt.osdStats};
    KitWindowSetEventHandler(window, onWindowEvent, &control);
    bool &osdOn = control.osdOn;
    KitObjectRef content = KitWindowContentView(window);
    FRAME_RECT frame{0, 0, winW, winH};
    pl.view = KSCreateKestal(content, &frame);
    if (!pl.view) {
        KitRelease(window);
        return fail("Kestal could not make its OpenGL view");
    }
    KSSetDisplayResizeMode(pl.view, opt.resizeMode);
    if (opt.aspectW > 0 && opt.aspectH > 0) KSSetDefaultAspectRatio(pl.view, opt.aspectW, opt.aspectH);
    if (opt.scale > 0) KSSetGeometricScaleFactor(pl.view, opt.scale);
    if (osdOn) setOSD(pl.view, osdText(pl, 0), true);

    struct sigaction sa {};
    sa.sa_handler = onSignal;
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);

    const bool progress = !opt.quiet && isatty(STDERR_FILENO);
    KitRunLoopRunFor(0.02); // the window's first display pass
    pl.start = Clock::now();
    std::thread decoder([&] { pl.decode(); });
    Clock::time_point lastProgress = pl.start, lastOSD = pl.start;
    while (!pl.finished.load()) {
        KitRunLoopRunFor(0.02);
        if (g_interrupted.load()) pl.stop();
        auto now = Clock::now();
        if (progress && now - lastProgress >= std::chrono::milliseconds(250)) {
            double t = seconds(now - pl.start);
            long n = pl.stats.pushed.load();
            std::fprintf(stderr, "\r%ld frames  %.1f fps  %ld late   ", n, t > 0 ? n / t : 0.0, pl.stats.late.load());
            lastProgress = now;
        }
        if (osdOn && opt.osdStats && now - lastOSD >= std::chrono::milliseconds(500)) {
            setOSD(pl.view, osdText(pl, seconds(now - pl.start)), false);
            lastOSD = now;
        }
    }
    decoder.join();
    const double elapsed = seconds(Clock::now() - pl.start);
    if (progress) std::fputc('\n', stderr);
    KitRunLoopRunFor(0.05); // resizes and redraws still queued reach the screen

    int rc = 0;
    const long n = pl.stats.pushed.load();
    std::printf("kestal-play: %ld frames in %.2f s, %.1f fps, %ld late (%dx%d %s, %s)\n", n, elapsed,
                elapsed > 0 ? n / elapsed : 0.0, pl.stats.late.load(), pl.first.width, pl.first.height,
                pl.source->describe().c_str(), backendName);
    std::fflush(stdout);
    if (pl.windowDestroyed) rc = fail("the window was destroyed by another program; stopped");
    if (!pl.error.empty()) rc = fail(pl.error);
    if (!opt.capture.empty() && !pl.captured) rc = fail("could not capture the last picture to '" + opt.capture + "'");
    if (!opt.screenshot.empty()) {
        double f[4] = {0, 0, 0, 0};
        KitViewGetFrame(content, f);
        const int w = static_cast<int>(f[2]), h = static_cast<int>(f[3]);
        std::vector<unsigned char> px(static_cast<size_t>(std::max(w, 1)) * std::max(h, 1) * 4);
        std::string werr;
        if (w < 1 || h < 1 || !KitWindowReadPixels(window, px.data(), w * 4)) {
            rc = fail("could not read the window's pixels");
        } else if (!writePng(opt.screenshot, px.data(), w, h, w * 4, werr)) {
            rc = fail(werr);
        }
    }
    KSDestroyKestal(pl.view);
    KitRelease(window);
    return rc;
}
