// SPDX-License-Identifier: MIT
// The Qt example (examples/qt_host.cpp) as a user runs it, on X11 (under an Xvfb of the test's
// own) and on Wayland (under a weston of its own): the screen is read back while it shows the
// Kestal view, and again while the same program runs without kit. The view must show the
// example's test pattern at every pixel as the picture stands for (within 3 levels), with its
// OSD text, and everything else of the window (Qt's title bar on Wayland, label and button)
// exactly as without kit. Then the window is made larger from outside, as a user dragging its
// corner would: the view follows the video widget and shows the pattern at twice its size.
#include "host_screen.h"
#include "picture_reference.h"

#include <gtest/gtest.h>

#include <X11/Xlib.h>

#include <signal.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

using namespace proc;
using namespace hostscreen;

namespace {

constexpr int kVideoWidth = 320, kVideoHeight = 180;

// The example's pattern, written out here from what it is: eight 75 % colour bars (white,
// yellow, cyan, green, magenta, red, blue, black; BT.601 limited range) over the top two thirds,
// eight grey steps (Y 16 + i * 219 / 7) below, each 40 pixels wide.
picref::Planes pattern() {
    static const int bars[8][3] = {{180, 128, 128}, {162, 44, 142}, {131, 156, 44}, {112, 72, 58},
                                   {84, 184, 198},  {65, 100, 212}, {35, 212, 114}, {16, 128, 128}};
    picref::Planes p(kVideoWidth, kVideoHeight);
    for (int y = 0; y < kVideoHeight; ++y)
        for (int x = 0; x < kVideoWidth; ++x) {
            const int i = x / 40;
            const bool bar = y < 120;
            p.y[size_t(y) * p.w + x] = uint8_t(bar ? bars[i][0] : 16 + i * 219 / 7);
            p.u[size_t(y / 2) * p.cw() + x / 2] = uint8_t(bar ? bars[i][1] : 128);
            p.v[size_t(y / 2) * p.cw() + x / 2] = uint8_t(bar ? bars[i][2] : 128);
        }
    return p;
}

// What the view ought to show of the pattern drawn over w x h pixels (top row first, RGB,
// unrounded): bilinear samples, as the picture stands for at any scale.
std::vector<std::array<double, 3>> expected(int w, int h) {
    static const picref::Planes p = pattern();
    std::vector<std::array<double, 3>> out(size_t(w) * h);
    for (int y = 0; y < h; ++y) {
        const picref::Tap ty = picref::tapAt((y + 0.5) * kVideoHeight / h, kVideoHeight);
        for (int x = 0; x < w; ++x) {
            const picref::Tap tx = picref::tapAt((x + 0.5) * kVideoWidth / w, kVideoWidth);
            out[size_t(y) * w + x] = picref::sample(p, tx, ty, picref::kBT601);
        }
    }
    return out;
}

// The OSD text's place in the view (drawn 15 points from the left, 31 below the top, 17-point
// type, unscaled), with a margin: left out of the comparison with the pattern.
bool inOsd(int x, int y) { return x >= 10 && x < 200 && y >= 24 && y < 70; }

struct Comparison {
    int worst = 0, worstX = -1, worstY = -1; // the largest difference outside the OSD's place
    int osdMarked = 0;                       // pixels of the OSD's place far from the pattern
};
// The view's pixels in a shot, at (ox, oy) and w x h, against the pattern drawn at that size.
Comparison compare(const RgbImage &shot, int ox, int oy, int w, int h) {
    Comparison c;
    if (ox < 0 || oy < 0 || ox + w > shot.width || oy + h > shot.height) {
        c.worst = 255;
        return c;
    }
    const auto want = expected(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const unsigned char *p = shot.at(ox + x, oy + y);
            const auto &e = want[size_t(y) * w + x];
            int d = 0, sum = 0;
            for (int k = 0; k < 3; ++k) {
                const int dk = int(std::lround(std::abs(p[k] - e[k])));
                d = std::max(d, dk);
                sum += dk;
            }
            if (inOsd(x, y)) {
                if (sum > 90) ++c.osdMarked;
            } else if (d > c.worst) {
                c.worst = d, c.worstX = x, c.worstY = y;
            }
        }
    return c;
}

// Where the pattern shows at its own size in a shot: the top-left corner of a 320 x 180 block
// that matches it within 6 levels at a grid of points away from the bars' edges and the OSD.
std::optional<std::pair<int, int>> findPattern(const RgbImage &shot) {
    static const auto want = expected(kVideoWidth, kVideoHeight);
    auto near = [&](int sx, int sy, int x, int y) {
        const unsigned char *p = shot.at(sx + x, sy + y);
        const auto &e = want[size_t(y) * kVideoWidth + x];
        return std::abs(p[0] - e[0]) <= 6 && std::abs(p[1] - e[1]) <= 6 && std::abs(p[2] - e[2]) <= 6;
    };
    for (int y = 0; y + kVideoHeight <= shot.height; ++y)
        for (int x = 0; x + kVideoWidth <= shot.width; ++x) {
            if (!near(x, y, 0, 0) || !near(x, y, kVideoWidth - 1, kVideoHeight - 1)) continue;
            bool fits = true;
            for (int py = 4; py < kVideoHeight && fits; py += 8)
                for (int px = 5; px < kVideoWidth && fits; px += 10)
                    if (!inOsd(px, py)) fits = near(x, y, px, py);
            if (fits) return std::make_pair(x, y);
        }
    return std::nullopt;
}

// The example running, and the screen it is on.
class Example {
public:
    Example(HostScreen &screen, bool withVideo) : screen_(screen), withVideo_(withVideo) {}

    // Started, and the screen read back once it holds still (with the pattern in it at its own
    // size when it has the view). `empty` is the screen before.
    void start(const RgbImage &empty) {
        std::vector<std::string> env = screen_.env();
        for (const char *e : {"QT_QPA_PLATFORMTHEME=", "QT_STYLE_OVERRIDE=", "QT_SCALE_FACTOR=1", "QT_ACCESSIBILITY=0",
                              "LP_NUM_THREADS=2"})
            env.push_back(e);
        std::vector<std::string> args = {KESTAL_QT_HOST};
        if (!withVideo_) args.push_back("--no-video");
        ASSERT_TRUE(p_.start(args, env));
        ASSERT_TRUE(p_.waitForOutput("qt_host: ready", 120)) << p_.out() << p_.err();
        shot = settledWith(screen_, [&](const RgbImage &now) { return !withVideo_ || findPattern(now); });
        ASSERT_FALSE(shot.empty()) << "the screen did not settle" << (withVideo_ ? " with the picture in it" : "")
                                   << "\n"
                                   << p_.out() << p_.err();
        auto box = changed(shot, empty);
        ASSERT_TRUE(box) << "the window is not on the screen";
        window = *box;
        if (withVideo_) video = findPattern(shot);
    }

    // Ended as a user's SIGTERM ends it; its exit status and what it printed.
    void stop() {
        ::kill(p_.pid(), SIGTERM);
        const int status = p_.wait(120);
        EXPECT_EQ(status, 0) << p_.out() << p_.err();
        EXPECT_NE(p_.out().find("qt_host: done"), std::string::npos) << p_.out() << p_.err();
    }

    bool waitForOutput(const std::string &text) { return p_.waitForOutput(text, 120); }
    const std::string &out() const { return p_.out(); }
    const std::string &err() const { return p_.err(); }

    RgbImage shot;
    Box window;
    std::optional<std::pair<int, int>> video; // the pattern's top-left corner in the shot

private:
    HostScreen &screen_;
    bool withVideo_;
    Process p_;
};

// The window made `dw` x `dh` larger from outside: on X11 (no window manager) by resizing its
// top-level X window as a window manager would, on Wayland by the shell's configure event (the
// test seat's resize, as while the user drags an edge).
bool growWindow(HostScreen &screen, const Box &window, int dw, int dh) {
    if (auto *weston = dynamic_cast<WestonScreen *>(&screen))
        return weston->weston.resizeAt(window.x + window.w / 2, window.y + window.h / 2, window.w + dw, window.h + dh);
    auto &x = dynamic_cast<XvfbScreen &>(screen);
    Window root = 0, parent = 0, *kids = nullptr;
    unsigned n = 0;
    if (!XQueryTree(x.display, RootWindow(x.display, 0), &root, &parent, &kids, &n)) return false;
    bool done = false;
    for (unsigned i = 0; i < n && !done; ++i) {
        XWindowAttributes a;
        if (!XGetWindowAttributes(x.display, kids[i], &a) || a.map_state != IsViewable) continue;
        if (a.x != window.x || a.y != window.y || a.width != window.w || a.height != window.h) continue;
        XResizeWindow(x.display, kids[i], unsigned(a.width + dw), unsigned(a.height + dh));
        XSync(x.display, False);
        done = true;
    }
    if (kids) XFree(kids);
    return done;
}

// The pixels of one rectangle (relative to each window's box) that differ by more than 2
// levels between two shots; the first one's place in `first`.
int differing(const RgbImage &a, const Box &wa, const RgbImage &b, const Box &wb, int x0, int y0, int w, int h,
              std::optional<Box> skip, std::pair<int, int> &first) {
    int n = 0;
    for (int y = y0; y < y0 + h; ++y)
        for (int x = x0; x < x0 + w; ++x) {
            if (skip && x >= skip->x && x < skip->x + skip->w && y >= skip->y && y < skip->y + skip->h) continue;
            const unsigned char *p = a.at(wa.x + x, wa.y + y), *q = b.at(wb.x + x, wb.y + y);
            if (std::abs(p[0] - q[0]) > 2 || std::abs(p[1] - q[1]) > 2 || std::abs(p[2] - q[2]) > 2)
                if (!n++) first = {x, y};
        }
    return n;
}

class QtHost : public ::testing::TestWithParam<const char *> {};

TEST_P(QtHost, TheViewShowsThePatternBesideQtsWidgetsAndFollowsTheWidget) {
    std::unique_ptr<HostScreen> screen;
    if (std::string(GetParam()) == "wayland")
        screen = std::make_unique<WestonScreen>(KESTAL_TEST_SEAT_MODULE,
                                                std::vector<std::string>{"QT_QPA_PLATFORM=wayland"});
    else screen = std::make_unique<XvfbScreen>(std::vector<std::string>{"QT_QPA_PLATFORM=xcb"});
    ASSERT_TRUE(screen->start()) << GetParam() << " could not be started";
    const RgbImage empty = settled(*screen);
    ASSERT_FALSE(empty.empty()) << "the screen cannot be read";

    Example bare(*screen, false);
    bare.start(empty);
    if (HasFatalFailure()) return;
    bare.stop();
    const RgbImage emptyAgain = settled(*screen);
    ASSERT_FALSE(emptyAgain.empty());

    Example video(*screen, true);
    video.start(emptyAgain);
    if (HasFatalFailure()) {
        video.stop();
        return;
    }
    ASSERT_TRUE(video.video);
    int vx = video.video->first, vy = video.video->second;
    const Box view{vx - video.window.x, vy - video.window.y, kVideoWidth, kVideoHeight}; // in the window

    // The view shows the pattern at every pixel, with its OSD text over it; the window is the
    // same size as without kit, with the view inside it.
    const Comparison c = compare(video.shot, vx, vy, kVideoWidth, kVideoHeight);
    EXPECT_LE(c.worst, 3) << "at " << c.worstX << ", " << c.worstY << " of the view";
    EXPECT_GT(c.osdMarked, 100) << "no OSD text over the picture";
    EXPECT_EQ(video.window.w, bare.window.w);
    EXPECT_EQ(video.window.h, bare.window.h);
    EXPECT_GE(view.x, 0);
    EXPECT_GE(view.y, 0);
    EXPECT_LE(view.x + view.w, video.window.w);
    EXPECT_LE(view.y + view.h, video.window.h);

    // Qt's widgets are drawn: the label's text above the view, the button's below it (and, on
    // Wayland, the title in Qt's own title bar above the label); everything of the window but
    // the view is as the program draws it without kit.
    EXPECT_GT(darkPixels(bare.shot, bare.window, bare.window.y, bare.window.y + view.y), 50) << "no label text";
    EXPECT_GT(darkPixels(bare.shot, bare.window, bare.window.y + view.y + view.h, bare.window.y + bare.window.h), 20)
        << "no button text";
    std::pair<int, int> first{-1, -1};
    const int w = std::min(video.window.w, bare.window.w), h = std::min(video.window.h, bare.window.h);
    EXPECT_EQ(differing(video.shot, video.window, bare.shot, bare.window, 0, 0, w, h, view, first), 0)
        << "pixels of the window differ from the run without kit, the first at " << first.first << ", " << first.second
        << " in the window (" << w << " x " << h << "); the view at " << view.x << ", " << view.y;

    // Made larger by 320 x 180, the window gives all of it to the video widget: the view
    // follows it, at the same place, and shows the pattern at twice its size there. On Wayland
    // the window is first moved to the output's top-left corner (weston puts a new window
    // anywhere), so that it still fits.
    if (auto *weston = dynamic_cast<WestonScreen *>(screen.get())) {
        ASSERT_TRUE(weston->weston.placeAt(vx, vy, 0, 0));
        const RgbImage moved = settledWith(*screen, [&](const RgbImage &now) {
            auto at = findPattern(now);
            return at && at->first == view.x && at->second == view.y;
        });
        ASSERT_FALSE(moved.empty()) << "the window was not moved to the corner";
        video.window.x = video.window.y = 0;
        vx = view.x, vy = view.y;
    }
    ASSERT_TRUE(growWindow(*screen, video.window, kVideoWidth, kVideoHeight));
    ASSERT_TRUE(video.waitForOutput("qt_host: view 640x360")) << video.out() << video.err();
    const RgbImage grown = settledWith(*screen, [&](const RgbImage &now) {
        return compare(now, vx, vy, 2 * kVideoWidth, 2 * kVideoHeight).worst <= 6;
    });
    if (grown.empty()) {
        const RgbImage now = screen->shot();
        const Comparison n = compare(now, vx, vy, 2 * kVideoWidth, 2 * kVideoHeight);
        FAIL() << "the pattern is not shown at 640 x 360 where the view is: " << n.worst << " at " << n.worstX << ", "
               << n.worstY;
    }
    const Comparison g = compare(grown, vx, vy, 2 * kVideoWidth, 2 * kVideoHeight);
    EXPECT_LE(g.worst, 3) << "at " << g.worstX << ", " << g.worstY << " of the grown view";
    EXPECT_GT(g.osdMarked, 100) << "no OSD text over the grown picture";
    // The label is where it was, as without kit; the button below the grown view.
    first = {-1, -1};
    EXPECT_EQ(differing(grown, video.window, bare.shot, bare.window, view.x, view.y - 20, kVideoWidth, 20, std::nullopt,
                        first),
              0)
        << "the label's row differs from the run without kit, first at " << first.first << ", " << first.second;
    const Box below{video.window.x, vy + 2 * kVideoHeight, video.window.w + kVideoWidth,
                    std::min(40, grown.height - (vy + 2 * kVideoHeight))};
    EXPECT_GT(darkPixels(grown, below, below.y, below.y + below.h), 20) << "no button text below the grown view";

    video.stop();
    // The example's own read-back of its view at the end, and its worker's pushes.
    int r = -1, g8 = -1, b = -1;
    const size_t at = video.out().find("view white bar ");
    ASSERT_NE(at, std::string::npos) << video.out();
    ASSERT_EQ(std::sscanf(video.out().c_str() + at, "view white bar %d %d %d", &r, &g8, &b), 3) << video.out();
    EXPECT_LE(std::max({std::abs(r - 191), std::abs(g8 - 191), std::abs(b - 191)}), 3) << video.out();
    EXPECT_NE(video.out().find("pictures pushed from a worker thread"), std::string::npos) << video.out();
}

INSTANTIATE_TEST_SUITE_P(OnEachWindowSystem, QtHost, ::testing::Values("x11", "wayland"),
                         [](const auto &info) { return std::string(info.param); });

} // namespace

int main(int argc, char **argv) {
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
