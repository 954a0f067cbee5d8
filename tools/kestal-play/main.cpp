// SPDX-License-Identifier: MIT
// kestal-play: a host of Kestal written against its C interface. The main thread runs kit (a
// window, a Kestal view in its content view, the main run loop), the window's keys and the
// OSD; a decode thread (Playback) takes pictures from the source and pushes them with
// KSShowYUV420Image (8-bit 4:2:0) or KSShowPicture (the other formats the library takes) at
// their times on the media clock, or as fast as it can, in the colour description
// (KSSetColorDescription, KSSetChromaLocation) and display aspect (KSSetDefaultAspectRatio) they
// carry.
#include "Audio.h"
#include "Keys.h"
#include "Options.h"
#include "Playback.h"
#include "PngWriter.h"
#include "Source.h"
#include "WindowFit.h"

#include <kestal/kestal.h>
#include <kestal/kit.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cmath>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#ifndef KESTAL_PLAY_VERSION
#define KESTAL_PLAY_VERSION "unknown"
#endif

using namespace play;
using Clock = std::chrono::steady_clock;

namespace {

std::atomic<bool> g_interrupted{false};
void onSignal(int) { g_interrupted.store(true); }

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// How long a key's effect stays on the OSD.
constexpr double kMessageSeconds = 2.0;
// How often the OSD's position and state are written again while shown.
constexpr double kOSDRefreshSeconds = 0.25;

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
            std::memcpy(img->y + static_cast<size_t>(y) * img->y_pitch, p.y + static_cast<ptrdiff_t>(y) * p.yPitch,
                        static_cast<size_t>(p.width));
        for (int y = 0; y < ch; ++y) {
            std::memcpy(img->u + static_cast<size_t>(y) * img->u_pitch, p.u + static_cast<ptrdiff_t>(y) * p.uPitch,
                        static_cast<size_t>(cw));
            std::memcpy(img->v + static_cast<size_t>(y) * img->v_pitch, p.v + static_cast<ptrdiff_t>(y) * p.vPitch,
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

// How the decode thread puts a picture on screen: the view's settings that follow the stream
// (its sample aspect), the picture itself, and what --verbose and --capture want of it.
class Presenter {
public:
    Presenter(const Options &opt, const FrameSource &source, KSHANDLE view) : opt_(opt), source_(source), view_(view) {}

    void show(const Picture &p) {
        if (opt_.verbose && (p.width != shownW_ || p.height != shownH_ || p.yPitch != shownPitch_ ||
                             p.matrix != shownMatrix_ || p.fullRange != shownFull_)) {
            std::fprintf(stderr,
                         "kestal-play: picture %dx%d, pitches %d/%d/%d, %s (%s); %s %s range, sample aspect %d:%d, "
                         "chroma location %d\n",
                         p.width, p.height, p.yPitch, p.uPitch, p.vPitch, source_.describe().c_str(),
                         source_.path().c_str(), matrixName(p.matrix), p.fullRange ? "full" : "limited", p.sarNum,
                         p.sarDen, p.chromaLocation);
            shownW_ = p.width;
            shownH_ = p.height;
            shownPitch_ = p.yPitch;
            shownMatrix_ = p.matrix;
            shownFull_ = p.fullRange;
        }
        applyAspect(p);
        applyColours(p);
        if (p.chromaLocation != chromaLocation_) {
            KSSetChromaLocation(view_, p.chromaLocation);
            chromaLocation_ = p.chromaLocation;
        }
        if (p.format != KS_PIXEL_FORMAT_I420) {
            // Another format the library takes, pushed as the decoder gave it.
            KS_PICTURE pic{};
            pic.format = p.format;
            pic.width = p.width;
            pic.height = p.height;
            pic.planes[0] = p.y;
            pic.planes[1] = p.u;
            pic.planes[2] = p.v;
            pic.pitches[0] = p.yPitch;
            pic.pitches[1] = p.uPitch;
            pic.pitches[2] = p.vPitch;
            pic.bits = p.bits;
            const int32_t rc = KSShowPicture(view_, &pic);
            if (rc != KS_OK && opt_.verbose && rc != shownError_)
                std::fprintf(stderr, "kestal-play: the view refused a picture (%d)\n", rc);
            shownError_ = rc;
            nativeShown_ = true;
            return;
        }
        nativeShown_ = false;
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
        KSShowYUV420Image(view_, &img);
        // Which picture went to the screen when, on the steady clock (the system's monotonic
        // one), for lining it up with what was heard.
        if (opt_.verbose)
            std::fprintf(stderr, "kestal-play: shown %.6f at %.6f\n", p.pts,
                         std::chrono::duration<double>(Clock::now().time_since_epoch()).count());
        if (!opt_.capture.empty()) last_.keep(p);
    }

    // The last picture as a BMP file: a 4:2:0 one through the frame capture, as always; one of
    // another format as the view shows it, at its own size.
    bool saveCapture() const {
        if (nativeShown_) return KSCaptureViewToFile(view_, opt_.capture.c_str(), KS_CAPTURE_BMP) == KS_OK;
        return last_.save(opt_.capture);
    }

    // The display aspect of a picture: the user's, else its samples' shape applied to its size.
    static void displaySize(const Options &opt, const Picture &p, double &w, double &h) {
        h = p.height;
        if (opt.aspectW > 0 && opt.aspectH > 0) w = h * opt.aspectW / opt.aspectH;
        else w = static_cast<double>(p.width) * p.sarNum / p.sarDen;
    }

private:
    // Pictures of square samples need nothing; others tell the view the proportions they are
    // to be seen in (unless the user gave them).
    void applyAspect(const Picture &p) {
        if (opt_.aspectW > 0 && opt_.aspectH > 0) return;
        const double w = static_cast<double>(p.width) * p.sarNum, h = static_cast<double>(p.height) * p.sarDen;
        if (w == aspectW_ && h == aspectH_) return;
        if (p.sarNum != p.sarDen || aspectW_ > 0)
            KSSetDefaultAspectRatio(view_, static_cast<float>(w), static_cast<float>(h));
        aspectW_ = w;
        aspectH_ = h;
    }

    // The view converts on the GPU in the picture's own matrix and range; it is told when they
    // change, before the picture that has them.
    void applyColours(const Picture &p) {
        applyHDR(p);
        if (coloursSet_ && p.matrix == colourMatrix_ && p.fullRange == colourFull_) return;
        int32_t matrix = KS_COLOR_MATRIX_AUTO;
        switch (p.matrix) {
        case Matrix::BT601: matrix = KS_COLOR_MATRIX_BT601; break;
        case Matrix::BT709: matrix = KS_COLOR_MATRIX_BT709; break;
        case Matrix::BT2020: matrix = KS_COLOR_MATRIX_BT2020; break;
        case Matrix::Auto: break;
        }
        KSSetColorDescription(view_, matrix, p.fullRange ? KS_COLOR_RANGE_FULL : KS_COLOR_RANGE_LIMITED);
        coloursSet_ = true;
        colourMatrix_ = p.matrix;
        colourFull_ = p.fullRange;
    }

    // The primaries, transfer and HDR metadata the stream declares, told to the view when they
    // change; one line when the view starts tone-mapping ("HDR10 (PQ, 1000 nits) shown on SDR").
    void applyHDR(const Picture &p) {
        if (hdrSet_ && p.primaries == primaries_ && p.transfer == transfer_ && p.hdr == hdr_) return;
        const int32_t primaries[] = {KS_COLOR_PRIMARIES_AUTO, KS_COLOR_PRIMARIES_BT709, KS_COLOR_PRIMARIES_BT601_525,
                                     KS_COLOR_PRIMARIES_BT601_625, KS_COLOR_PRIMARIES_BT2020};
        const int32_t transfers[] = {KS_COLOR_TRANSFER_SDR, KS_COLOR_TRANSFER_PQ, KS_COLOR_TRANSFER_HLG};
        KSSetColorPrimaries(view_, primaries[static_cast<int>(p.primaries)]);
        KSSetColorTransfer(view_, transfers[static_cast<int>(p.transfer)]);
        // Metadata the library refuses (a minimum above the peak, say) is left out whole.
        if (KSSetHDRMetadata(view_, p.hdr.masteringPeak, p.hdr.masteringMin, p.hdr.maxCLL) != KS_OK)
            KSSetHDRMetadata(view_, 0, 0, 0);
        const bool toneMapped = p.transfer != Transfer::SDR;
        if (toneMapped && (!hdrSet_ || transfer_ != p.transfer || !(hdr_ == p.hdr))) {
            if (p.transfer == Transfer::PQ) {
                // The peak the view's tone curve starts from (kestal.h, KSSetColorTransfer).
                double peak = 0;
                for (double v : {p.hdr.masteringPeak, p.hdr.maxCLL})
                    if (v > 0 && v <= 10000) peak = peak > 0 ? std::min(peak, v) : v;
                std::fprintf(stderr, "kestal-play: HDR10 (PQ, %.0f nits) shown on SDR\n", peak > 0 ? peak : 1000.0);
            } else {
                std::fprintf(stderr, "kestal-play: HLG (1000 nits) shown on SDR\n");
            }
        }
        hdrSet_ = true;
        primaries_ = p.primaries;
        transfer_ = p.transfer;
        hdr_ = p.hdr;
    }

    const Options &opt_;
    const FrameSource &source_;
    KSHANDLE view_;
    LastFrame last_;
    double aspectW_ = 0, aspectH_ = 0;
    bool coloursSet_ = false;
    bool hdrSet_ = false;
    Primaries primaries_ = Primaries::Auto;
    Transfer transfer_ = Transfer::SDR;
    HDRMetadata hdr_;
    int chromaLocation_ = KS_CHROMA_LOCATION_UNSPECIFIED;
    bool nativeShown_ = false; // the last picture went through KSShowPicture
    int32_t shownError_ = KS_OK;
    Matrix colourMatrix_ = Matrix::Auto;
    bool colourFull_ = false;
    int shownW_ = 0, shownH_ = 0, shownPitch_ = 0;
    Matrix shownMatrix_ = Matrix::Auto;
    bool shownFull_ = false;
};

void setOSD(KSHANDLE view, const std::string &text, bool redraw) {
    if (text.empty()) {
        KSSetOSDMessage(view, nullptr, 1);
        return;
    }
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

// "  A-V +0.012": how far the picture on screen is ahead of the sound; "" without sound.
std::string avText(const Playback::Status &s) {
    if (std::isnan(s.avDiff)) return "";
    char t[32];
    std::snprintf(t, sizeof t, "  A-V %+.3f", s.avDiff);
    return t;
}

// "00:12.3 / 01:00.0  paused  1.00x  3 dropped  A-V +0.012".
std::string statusLine(const Playback::Status &s) {
    std::string text = formatTime(s.position);
    if (s.duration > 0) text += " / " + formatTime(s.duration);
    char rest[96];
    std::snprintf(rest, sizeof rest, "  %s  %.2fx  %ld dropped%s",
                  s.ended    ? "end"
                  : s.paused ? "paused"
                             : "playing",
                  s.speed, s.dropped, s.loop ? "  loop" : "");
    return text + rest + avText(s);
}

// The seek bar: a second Kestal view along the window's lower edge, shown while the pointer
// moves (and for a while after), whose picture the player draws: the part played bright, the
// rest dark. A click on it seeks to where it was clicked. Main thread.
class SeekBar {
public:
    static constexpr int kHeight = 16;      // points
    static constexpr double kShowFor = 2.0; // seconds after the last motion

    ~SeekBar() { hide(); }

    // Shows it (again) over the lower edge of `content`, for kShowFor seconds.
    void show(KitObjectRef content, double share) {
        until_ = Clock::now() + std::chrono::milliseconds(static_cast<int>(kShowFor * 1000));
        if (!view_) {
            double f[4] = {0, 0, 0, 0};
            KitViewGetFrame(content, f);
            width_ = std::max(2, static_cast<int>(f[2]));
            FRAME_RECT frame{0, 0, width_, kHeight};
            view_ = KSCreateKestal(content, &frame);
            if (!view_) return;
            KSSetDisplayResizeMode(view_, 0); // the picture fills the bar
            drawn_ = -1;
        }
        draw(share);
    }
    // Follows the window's width.
    void resize(double width) {
        if (!view_) return;
        width_ = std::max(2, static_cast<int>(width));
        KitViewSetFrame(static_cast<KitObjectRef>(view_), 0, 0, width_, kHeight);
        drawn_ = -1;
    }
    // Hides it once its time is up; draws the position meanwhile.
    void tick(double share) {
        if (!view_) return;
        if (Clock::now() >= until_) hide();
        else draw(share);
    }
    void hide() {
        if (!view_) return;
        KitViewRemoveFromSuperview(static_cast<KitObjectRef>(view_));
        KSDestroyKestal(view_);
        view_ = nullptr;
    }
    // The share of the duration a click at `x` (the bar's own points) stands for, when `view` is
    // the bar; -1 otherwise.
    double shareAt(KitObjectRef view, double x) const {
        if (!view_ || view != static_cast<KitObjectRef>(view_)) return -1;
        return std::clamp(x / width_, 0.0, 1.0);
    }
    bool shown() const { return view_ != nullptr; }

private:
    void draw(double share) {
        const int w = (width_ + 1) & ~1, h = kHeight;
        const int played = static_cast<int>(std::lround(std::clamp(share, 0.0, 1.0) * w));
        if (played == drawn_) return;
        drawn_ = played;
        y_.assign(static_cast<size_t>(w) * h, 0);
        for (int r = 0; r < h; ++r)
            for (int x = 0; x < w; ++x)
                y_[static_cast<size_t>(r) * w + x] = r < 2 || r >= h - 2 ? 16 : x < played ? 235 : 64;
        uv_.assign(static_cast<size_t>(w / 2) * (h / 2), 128);
        YUV_IMAGE img{};
        img.format = 2;
        img.y = y_.data();
        img.u = uv_.data();
        img.v = uv_.data();
        img.width = w;
        img.height = h;
        img.y_pitch = w;
        img.u_pitch = img.v_pitch = w / 2;
        KSShowYUV420Image(view_, &img);
    }

    KSHANDLE view_ = nullptr;
    int width_ = 0, drawn_ = -1;
    Clock::time_point until_;
    std::vector<uint8_t> y_, uv_;
};

// The main thread's side of the player: the window's keys, the mouse, the OSD, the key script.
struct Controls {
    explicit Controls(const Options &o) : opt(o) {}

    const Options &opt;
    Playback *playback = nullptr; // the playlist item's
    int advance = 0;              // < or > pressed: -1 or 1
    KSHANDLE view = nullptr;
    KitObjectRef window = nullptr;
    AudioOutput *audio = nullptr;
    KitObjectRef content = nullptr;
    SeekBar bar;
    // A left click not yet known to be a single one: its time (the window system's, or when
    // read), when it was read, and where.
    bool fullScreen = false;      // as asked last
    Clock::time_point lastMotion; // of the pointer, for hiding it in full screen
    bool pointerHidden = false, idleInhibited = false, saidNoInhibit = false;
    bool clickPending = false;
    double clickTime = 0, clickX = 0, clickY = 0;
    Clock::time_point clickRead;
    double wheel = 0; // wheel steps not yet turned into seeks
    int mode = 1;
    bool osdOn = false;
    bool quit = false;
    bool windowDestroyed = false;

    // A message of the main thread's own, shown like the playback's.
    std::string message;
    Clock::time_point messageUntil;
    long playbackSerial = 0;

    // The OSD as last written, and when.
    std::string osdShown;
    Clock::time_point osdWritten;

    // Presses a key. Returns the playback command's ticket, 0 for keys the main thread does
    // alone.
    long press(Key key) {
        switch (key) {
        case Key::Quit: quit = true; return 0;
        case Key::Pause: return playback->togglePause();
        case Key::SeekBack: return playback->seekBy(-5);
        case Key::SeekForward: return playback->seekBy(5);
        case Key::SeekBackLong: return playback->seekBy(-60);
        case Key::SeekForwardLong: return playback->seekBy(60);
        case Key::SeekBackExact: return playback->seekExactBy(-1);
        case Key::SeekForwardExact: return playback->seekExactBy(1);
        // clang-format off
        case Key::Percent10: case Key::Percent20: case Key::Percent30: case Key::Percent40:
        case Key::Percent50: case Key::Percent60: case Key::Percent70: case Key::Percent80: {
            // clang-format on
            const double d = playback->status().duration;
            if (d <= 0) {
                say("Cannot seek to a share of it: the duration is not known");
                return 0;
            }
            const int tenths = static_cast<int>(key) - static_cast<int>(Key::Percent10) + 1;
            return playback->seekTo(d * tenths / 10);
        }
        case Key::StepBack: return playback->stepBack();
        case Key::PlaylistPrevious: advance = -1; return 0;
        case Key::PlaylistNext: advance = 1; return 0;
        case Key::Deinterlace: return playback->toggleDeinterlacing();
        case Key::VolumeDown:
        case Key::VolumeUp: {
            if (!audio) return noSound();
            char t[32];
            std::snprintf(t, sizeof t, "Volume %.0f %%", audio->changeVolume(key == Key::VolumeUp ? 0.1 : -0.1) * 100);
            say(t);
            return 0;
        }
        case Key::Mute:
            if (!audio) return noSound();
            say(audio->toggleMute() ? "Mute" : "Sound on");
            return 0;
        case Key::DelayLess:
        case Key::DelayMore: {
            if (!audio) return noSound();
            char t[48];
            std::snprintf(t, sizeof t, "Audio delay %+.1f s", audio->changeDelay(key == Key::DelayMore ? 0.1 : -0.1));
            say(t);
            return 0;
        }
        case Key::NextAudio:
            if (!audio) return noSound();
            say("Audio " + audio->nextStream());
            return 0;
        case Key::Step: return playback->step();
        case Key::Loop: return playback->toggleLoop();
        case Key::Slower: return playback->changeSpeed(0.8);
        case Key::Faster: return playback->changeSpeed(1.25);
        case Key::NormalSpeed: return playback->changeSpeed(0);
        case Key::FullScreen: {
            const int on = !KitWindowIsFullScreen(window);
            const bool done = KitWindowSetFullScreen(window, on);
            if (done) fullScreen = on;
            lastMotion = Clock::now();
            say(done ? (on ? "Full screen" : "Window") : "Full screen: not available here");
            return 0;
        }
        case Key::ResizeMode:
            mode = (mode + 1) % 4;
            KSSetDisplayResizeMode(view, mode);
            KSUpdate(view);
            if (!opt.quiet) std::fprintf(stderr, "\nkestal-play: resize mode %d (%s)\n", mode, modeName(mode));
            say("Resize mode " + std::to_string(mode) + " (" + modeName(mode) + ")");
            return 0;
        case Key::OSD:
            // Its effect is the OSD itself coming and going.
            osdOn = !osdOn;
            messageUntil = Clock::now();
            refreshOSD(true);
            return 0;
        case Key::Screenshot: screenshot(); return 0;
        case Key::None: return 0;
        }
        return 0;
    }

    // Saves what the view shows (its latest picture, through the library's capture) as the
    // first kestal-play-NNNN.png not yet in the screenshot folder, and says so.
    void screenshot() {
        std::string path;
        for (int n = 1; n <= 9999 && path.empty(); ++n) {
            char name[32];
            std::snprintf(name, sizeof name, "kestal-play-%04d.png", n);
            std::string candidate = opt.screenshotDir + "/" + name;
            if (access(candidate.c_str(), F_OK) != 0) path = candidate;
        }
        if (path.empty()) {
            say("Screenshot: no free name kestal-play-NNNN.png left in " + opt.screenshotDir);
            return;
        }
        const int32_t rc = KSCaptureViewToFile(view, path.c_str(), KS_CAPTURE_PNG);
        if (rc != KS_OK) {
            char why[256] = "";
            KSGetLastError(why, sizeof why);
            if (opt.verbose)
                std::fprintf(stderr, "kestal-play: screenshot %s not saved (%d: %s)\n", path.c_str(), rc, why);
            say(rc == KS_ERROR_NOTHING_TO_SHOW ? "Screenshot: no picture yet" : "Screenshot failed: " + path);
            return;
        }
        if (opt.verbose) std::fprintf(stderr, "kestal-play: screenshot saved to %s\n", path.c_str());
        say("Screenshot " + path);
    }

    long noSound() {
        say("No sound");
        return 0;
    }

    void say(const std::string &text) {
        message = text;
        messageUntil = Clock::now() + std::chrono::milliseconds(static_cast<int>(kMessageSeconds * 1000));
        refreshOSD(true);
    }

    // Writes the OSD again when its text changed, or (`force`) now.
    void refreshOSD(bool force) {
        auto [serial, text] = playback->message();
        if (serial != playbackSerial) {
            playbackSerial = serial;
            message = text;
            messageUntil = Clock::now() + std::chrono::milliseconds(static_cast<int>(kMessageSeconds * 1000));
        }
        const auto now = Clock::now();
        if (!force && seconds(now - osdWritten) < kOSDRefreshSeconds) return;
        const Playback::Status s = playback->status();
        const bool messageOn = now < messageUntil;
        std::string osd;
        auto line = [&](const std::string &l) { osd += (osd.empty() ? "" : "\n") + l; };
        if (osdOn && !opt.osd.empty()) line(opt.osd);
        if (messageOn) line(message);
        if (messageOn || (osdOn && (opt.osdStats || opt.osd.empty()))) line(statusLine(s));
        osdWritten = now;
        if (osd == osdShown) return;
        osdShown = osd;
        if (opt.verbose) {
            std::string joined = osd.empty() ? "(none)" : osd;
            for (size_t at = joined.find('\n'); at != std::string::npos; at = joined.find('\n', at))
                joined.replace(at, 1, " | ");
            std::fprintf(stderr, "kestal-play: OSD: %s\n", joined.c_str());
        }
        // While pictures come, the next one brings the text along; otherwise it is drawn now.
        setOSD(view, osd, s.paused || s.ended || osd.empty());
    }
};

// A second click within this long of the first, this close to it, makes a double click.
constexpr double kDoubleClickSeconds = 0.4, kDoubleClickPoints = 6;
// Seconds a step of the wheel seeks (away from the user: forward).
constexpr double kWheelSeconds = 5;

double shareOf(const Playback::Status &s) { return s.duration > 0 ? s.position / s.duration : 0; }

// A left click plays or pauses once it is clear that no second click makes it a double
// click, which toggles full screen instead and leaves the pause alone. Clicks are timed by the
// window system's clock where it gives one (two clicks that came together stay together
// however late they are read), else by when they are read.
void onMouseDown(Controls *c, const KitEvent *e) {
    if (e->button != KIT_BUTTON_LEFT) return;
    const double share = c->bar.shareAt(e->view, e->viewX);
    if (share >= 0) {
        const double d = c->playback->status().duration;
        if (d > 0) c->playback->seekTo(share * d);
        c->bar.show(c->content, share);
        return;
    }
    const double t = e->time > 0 ? e->time : seconds(Clock::now().time_since_epoch());
    if (c->clickPending) {
        const bool twice = t - c->clickTime < kDoubleClickSeconds &&
                           std::fabs(e->x - c->clickX) <= kDoubleClickPoints &&
                           std::fabs(e->y - c->clickY) <= kDoubleClickPoints;
        c->clickPending = false;
        if (twice) {
            c->press(Key::FullScreen);
            return;
        }
        c->press(Key::Pause); // the click before was a click of its own
    }
    c->clickPending = true;
    c->clickTime = t;
    c->clickRead = Clock::now();
    c->clickX = e->x;
    c->clickY = e->y;
}

// While pictures play the screen saver is held off; in full screen the pointer goes after a
// second without motion. Main thread, between passes of the run loop.
constexpr double kPointerSeconds = 1.0;
void keepDesktop(Controls *c, const Playback::Status &s) {
    const bool playing = !s.paused && !s.ended;
    if (playing != c->idleInhibited) {
        const bool done = KitWindowSetIdleInhibited(c->window, playing) != 0;
        if (done || !playing) c->idleInhibited = playing;
        if (!done && playing && !c->saidNoInhibit) {
            c->saidNoInhibit = true;
            if (c->opt.verbose) std::fprintf(stderr, "kestal-play: the screen saver cannot be held off here\n");
        }
    }
    const bool hide = c->fullScreen && seconds(Clock::now() - c->lastMotion) >= kPointerSeconds;
    if (hide != c->pointerHidden && KitWindowSetPointerHidden(c->window, hide)) c->pointerHidden = hide;
}

// The pending click's pause, once a double click can no longer come. Main thread.
void settleClick(Controls *c) {
    if (c->clickPending && seconds(Clock::now() - c->clickRead) >= kDoubleClickSeconds) {
        c->clickPending = false;
        c->press(Key::Pause);
    }
}

void onWindowEvent(const KitEvent *e, void *context) {
    auto *c = static_cast<Controls *>(context);
    switch (e->type) {
    case KIT_EVENT_KEY_DOWN: c->press(keyOf(e->keysym, e->text, (e->modifiers & KIT_MOD_SHIFT) != 0)); break;
    case KIT_EVENT_MOUSE_DOWN: onMouseDown(c, e); break;
    case KIT_EVENT_MOUSE_MOVED:
        c->lastMotion = Clock::now();
        c->bar.show(c->content, shareOf(c->playback->status()));
        break;
    case KIT_EVENT_SCROLL:
        c->wheel += e->scrollY;
        while (std::fabs(c->wheel) >= 1) {
            const double step = c->wheel > 0 ? 1 : -1;
            c->wheel -= step;
            c->playback->seekBy(step * kWheelSeconds);
        }
        break;
    case KIT_EVENT_RESIZE: c->bar.resize(e->width); break;
    case KIT_EVENT_CLOSE_REQUEST: c->quit = true; break;
    case KIT_EVENT_DESTROYED:
        // Nothing shows the pictures any more: the player stops, and says so at the end.
        c->windowDestroyed = true;
        c->quit = true;
        break;
    default: break;
    }
}

// Presses the keys of --keys, each once the one before has taken effect and its condition
// holds. Main thread, between passes of the run loop.
class KeyScript {
public:
    explicit KeyScript(std::vector<ScriptStep> steps) : steps_(std::move(steps)) {}

    // Before the decode thread starts: a first step gated on a picture sets its gate now, or
    // the pictures up to it could all be shown (with --fast, in a few milliseconds) before the
    // first poll runs and the gate would land on a later picture.
    void start(Controls &c) {
        // A new playlist item has a playback of its own: the tickets and the gate of the one
        // before do not count there.
        ticket_ = 0;
        holding_ = false;
        if (next_ >= steps_.size() || steps_[next_].at < 0 || steps_[next_].wait > 0) return;
        c.playback->holdAt(steps_[next_].at);
        holding_ = true;
    }

    void poll(Controls &c) {
        while (next_ < steps_.size() && !c.quit) {
            if (ticket_ && !c.playback->done(ticket_)) return;
            ticket_ = 0;
            const ScriptStep &s = steps_[next_];
            const auto now = Clock::now();
            if (s.wait > 0) {
                if (!waiting_) {
                    waiting_ = true;
                    waitUntil_ = now +
                                 std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(s.wait));
                }
                if (now < waitUntil_) return;
                waiting_ = false;
                ++next_;
                continue;
            }
            if (s.atEnd && !c.playback->status().ended) return;
            if (s.at >= 0) {
                if (!holding_) {
                    c.playback->holdAt(s.at);
                    holding_ = true;
                }
                if (!c.playback->held()) return;
            }
            ticket_ = c.press(s.key);
            if (c.advance) { // another playlist item: start() sets the next gate on its playback
                ++next_;
                return;
            }
            // The next step's picture may come before this loop runs again: its gate is set
            // now, with the release of this one.
            const double nextAt = next_ + 1 < steps_.size() ? steps_[next_ + 1].at : -1;
            if (holding_) c.playback->release(nextAt);
            else if (nextAt >= 0) c.playback->holdAt(nextAt);
            holding_ = nextAt >= 0;
            ++next_;
        }
    }

private:
    std::vector<ScriptStep> steps_;
    size_t next_ = 0;
    long ticket_ = 0;
    bool waiting_ = false, holding_ = false;
    Clock::time_point waitUntil_;
};

// The progress line's rate: pictures shown over about the last second.
class RateMeter {
public:
    double rate(Clock::time_point now, long shown) {
        samples_.push_back({now, shown});
        while (samples_.size() > 2 && seconds(now - samples_[1].first) >= 1.0) samples_.pop_front();
        const double span = seconds(now - samples_.front().first);
        return span > 0 ? static_cast<double>(shown - samples_.front().second) / span : 0.0;
    }

private:
    std::deque<std::pair<Clock::time_point, long>> samples_;
};

int fail(const std::string &message) {
    std::fprintf(stderr, "kestal-play: %s\n", message.c_str());
    return 1;
}

// One file of the playlist, opened: its source, its first picture (from --start on) and its
// sound.
struct Item {
    std::unique_ptr<FrameSource> source;
    Picture first;
    std::unique_ptr<AudioOutput> audio;
};

// Opens `file` ("" for the test pattern) and decodes its first picture, so that a file that
// cannot be shown fails before it is played. False with `err` set.
bool openItem(const Options &opt, const std::string &file, Item &item, std::string &err) {
    item = Item{};
    if (file.empty()) {
        item.source = openTestPattern(opt.patternWidth, opt.patternHeight, opt.patternFps);
    } else if (file != "-" && looksLikeY4m(file)) {
        item.source = openY4m(file, err);
    } else {
        item.source = openFFmpeg(file, opt.verbose, err);
    }
    if (!item.source) return false;
    FrameSource &source = *item.source;
    if (opt.start > 0) {
        if (!source.canSeek()) {
            err = "--start: cannot seek in " + (file == "-" ? std::string("the standard input") : file);
            return false;
        }
        if (!source.seekExact(opt.start, 0, 1e-3)) {
            err = "--start: " + source.error();
            return false;
        }
    }
    if (!source.next(item.first)) {
        const std::string &e = source.error();
        err = e.empty() ? "'" + file + "' holds no pictures" + (opt.start > 0 ? " from --start on" : "") : e;
        return false;
    }
    // The sound, from its own reading of the file (not of the standard input, which the
    // video reads, nor with --fast, which has no clock to keep to).
    if (opt.audio && !opt.fast && !file.empty() && file != "-" && !looksLikeY4m(file)) {
        AudioOutput::Settings as;
        as.volume = opt.volume / 100;
        as.delay = opt.audioDelay;
        as.verbose = opt.verbose;
        bool noDevice = false;
        std::string aerr;
        item.audio = AudioOutput::open(file, as, aerr, noDevice);
        // Said once: the next files would find no device either.
        static bool saidNoDevice = false;
        if (!item.audio && !aerr.empty() && !(noDevice && saidNoDevice))
            std::fprintf(stderr, "kestal-play: %s\n", aerr.c_str());
        if (noDevice) saidNoDevice = true;
        if (item.audio && opt.verbose)
            std::fprintf(stderr, "kestal-play: audio %s; s16, %d Hz, %d channels\n", item.audio->describe().c_str(),
                         item.audio->deviceRate(), item.audio->deviceChannels());
    }
    return true;
}

std::string displayName(const std::string &file) {
    return file.empty() ? "test pattern" : file == "-" ? "standard input" : file;
}

} // namespace

int main(int argc, char **argv) {
    Options opt;
    const std::string version = std::string("kestal-play ") + KESTAL_PLAY_VERSION + " (libkestal " +
                                KSGetVersionString() + ")";
    if (int rc = parseOptions(argc, argv, opt, version)) return rc < 0 ? 0 : rc;
    std::vector<ScriptStep> script;
    std::string err;
    if (!opt.keys.empty() && !parseKeyScript(opt.keys, script, err)) {
        std::fprintf(stderr, "kestal-play: --keys: %s\n", err.c_str());
        return 2;
    }

    // The playlist: the files in their order (the test pattern without any). The first that
    // opens is opened before any window appears; with a single file, one that cannot be shown
    // fails at once.
    std::vector<std::string> files = opt.files;
    if (files.empty()) files.push_back("");
    size_t index = 0;
    Item item;
    int rc = 0;
    while (!openItem(opt, files[index], item, err)) {
        rc = fail(err);
        if (++index == files.size()) return rc;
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
        else
            std::fprintf(stderr,
                         "kestal-play: no Wayland compositor or X display could be reached; running headless\n");
        onScreen = std::strcmp(backendName, "headless") != 0;
    }
    if (!onScreen && !KitInit(KIT_BACKEND_HEADLESS)) return fail("kit could not start: no EGL display");
    // Headless, the pattern would run for ever: it stops after ten seconds unless told.
    if (!onScreen && opt.file.empty() && opt.frames < 0) opt.frames = 250;

    // The window: the first picture as it is to be seen, on the screen it goes to.
    WindowSize size{opt.windowWidth, opt.windowHeight};
    if (size.width <= 0) {
        double dw = 0, dh = 0, area[4] = {0, 0, 0, 0};
        Presenter::displaySize(opt, item.first, dw, dh);
        const bool haveArea = onScreen && KitScreenGetWorkArea(area);
        size = fitWindow(dw, dh, haveArea ? area + 2 : nullptr);
    }
    const std::string title = "kestal-play: " + displayName(files[index]);
    KitObjectRef window = KitWindowCreate(size.width, size.height, title.c_str());
    if (!window)
        return fail("kit could not make a " + std::to_string(size.width) + "x" + std::to_string(size.height) +
                    " window");
    KitObjectRef content = KitWindowContentView(window);
    FRAME_RECT frame{0, 0, size.width, size.height};
    KSHANDLE view = KSCreateKestal(content, &frame);
    if (!view) {
        KitRelease(window);
        return fail("Kestal could not make its OpenGL view");
    }
    KSSetDisplayResizeMode(view, opt.resizeMode);
    // White text with a black outline, 2 points wide: the OSD reads on bright pictures too.
    KS_OSD_STYLE osdStyle{};
    osdStyle.structSize = sizeof osdStyle;
    osdStyle.pointSize = 17;
    for (int c = 0; c < 3; ++c) {
        osdStyle.textColor[c] = 255;
        osdStyle.outlineColor[c] = 0;
    }
    osdStyle.textColor[3] = osdStyle.outlineColor[3] = 255;
    osdStyle.outlineWidth = 2;
    KSSetOSDStyle(view, &osdStyle);
    if (opt.aspectW > 0 && opt.aspectH > 0) KSSetDefaultAspectRatio(view, opt.aspectW, opt.aspectH);
    if (opt.scale > 0) KSSetGeometricScaleFactor(view, opt.scale);

    // Keys, the close button and the window's destruction count from the moment the window is
    // there (events are delivered only while the run loop runs, below).
    Controls controls(opt);
    controls.view = view;
    controls.window = window;
    controls.content = content;
    controls.mode = opt.resizeMode;
    controls.osdOn = !opt.osd.empty() || opt.osdStats;
    KitWindowSetEventHandler(window, onWindowEvent, &controls);
    KeyScript keyScript(script);

    struct sigaction sa {};
    sa.sa_handler = onSignal;
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);

    const bool progress = !opt.quiet && isatty(STDERR_FILENO);
    KitRunLoopRunFor(0.02); // the window's first display pass
    std::unique_ptr<Presenter> presenter;
    for (bool firstItem = true;; firstItem = false) {
        presenter = std::make_unique<Presenter>(opt, *item.source, view);
        Playback::Settings settings;
        settings.fast = opt.fast;
        settings.loop = opt.loop;
        settings.keepOpen = opt.keepOpen && index + 1 == files.size();
        settings.startPaused = opt.pause && firstItem;
        settings.speed = opt.speed;
        settings.frames = opt.frames;
        settings.start = opt.start;
        settings.end = opt.end;
        settings.exactSeek = opt.hrSeek;
        settings.audio = item.audio.get();
        Presenter *shown = presenter.get();
        Playback playback(*item.source, settings, [shown](const Picture &p) { shown->show(p); });
        controls.playback = &playback;
        controls.audio = item.audio.get();
        controls.playbackSerial = 0;
        if (!firstItem)
            controls.say(std::to_string(index + 1) + "/" + std::to_string(files.size()) + ": " +
                         displayName(files[index]));
        else if (controls.osdOn) controls.refreshOSD(true);

        const Clock::time_point start = Clock::now();
        keyScript.start(controls);
        std::thread decoder([&] { playback.run(item.first); });
        Clock::time_point lastProgress = start;
        RateMeter meter;
        while (!playback.finished()) {
            KitRunLoopRunFor(0.02);
            if (g_interrupted.load()) controls.quit = true;
            keyScript.poll(controls);
            if (controls.quit || controls.advance) break;
            controls.refreshOSD(false);
            controls.bar.tick(shareOf(playback.status()));
            settleClick(&controls);
            keepDesktop(&controls, playback.status());
            const auto now = Clock::now();
            if (progress && now - lastProgress >= std::chrono::milliseconds(250)) {
                const Playback::Status s = playback.status();
                std::string where = formatTime(s.position) + (s.duration > 0 ? " / " + formatTime(s.duration) : "");
                std::fprintf(stderr, "\r%s  %ld frames  %.1f fps  %ld dropped  %ld late%s%s   ", where.c_str(), s.shown,
                             meter.rate(now, s.shown), s.dropped, s.late, avText(s).c_str(),
                             s.ended    ? "  end"
                             : s.paused ? "  paused"
                                        : "");
                lastProgress = now;
            }
        }
        playback.stop();
        decoder.join();
        const double elapsed = seconds(Clock::now() - start);
        if (progress) std::fputc('\n', stderr);

        const Playback::Status s = playback.status();
        char av[96] = "";
        if (s.avCount > 0)
            std::snprintf(av, sizeof av, "; A-V mean %.1f ms, largest %.1f ms", s.avSum / s.avCount * 1000,
                          s.avMax * 1000);
        std::printf("kestal-play: %ld frames in %.2f s, %.1f fps, %ld late, %ld dropped (%dx%d %s, %s)%s\n", s.shown,
                    elapsed, elapsed > 0 ? static_cast<double>(s.shown) / elapsed : 0.0, s.late, s.dropped,
                    item.first.width, item.first.height, item.source->describe().c_str(), backendName, av);
        std::fflush(stdout);
        if (const std::string e = playback.error(); !e.empty()) rc = fail(e);
        controls.playback = nullptr;
        controls.audio = nullptr;
        if (controls.quit) break;

        // The next file (the end of one, or >), or the one before (<; the first again from the
        // start); those that cannot be opened are passed over.
        const int step = controls.advance < 0 ? -1 : 1;
        controls.advance = 0;
        size_t next = index;
        bool opened = false;
        Item nextItem;
        while (!opened) {
            if (step < 0 && next == 0) break;
            next = step < 0 ? next - 1 : next + 1;
            if (next >= files.size()) break;
            opened = openItem(opt, files[next], nextItem, err);
            if (!opened) rc = fail(err);
        }
        if (!opened && step < 0) opened = openItem(opt, files[next = 0], nextItem, err);
        if (!opened) break;
        item = std::move(nextItem);
        index = next;
    }
    controls.bar.hide();
    if (controls.idleInhibited) KitWindowSetIdleInhibited(window, 0);
    KitRunLoopRunFor(0.05); // resizes and redraws still queued reach the screen

    if (controls.windowDestroyed) rc = fail("the window was destroyed by another program; stopped");
    if (!opt.capture.empty() && !presenter->saveCapture())
        rc = fail("could not capture the last picture to '" + opt.capture + "'");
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
    presenter.reset();
    KSDestroyKestal(view);
    KitRelease(window);
    return rc;
}
