// SPDX-License-Identifier: MIT
// The GTK3 example (examples/gtk3_host.c) as a user runs it, on X11 (under an Xvfb of the
// test's own) and on Wayland (under a weston of its own): the screen is read back while it
// shows the Kestal view, and again while the same program runs without kit. The video's
// pixels must be where the view is, and everything else of the window (GTK's title bar, shadow,
// label and button) exactly as without kit.
#include "host_screen.h"

#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <signal.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

using namespace proc;
using namespace hostscreen;

namespace {

using Clock = std::chrono::steady_clock;

// The example's picture: 320 x 180, left half red (Y 81, U 90, V 240), right half green (Y 145,
// U 54, V 34), BT.601 limited range, drawn at its own size.
constexpr int kVideoWidth = 320, kVideoHeight = 180;
constexpr std::array<int, 3> kLeft = {255, 0, 0}, kRight = {0, 255, 1};

bool near(const unsigned char *p, const std::array<int, 3> &c, int tol) {
    return std::abs(p[0] - c[0]) <= tol && std::abs(p[1] - c[1]) <= tol && std::abs(p[2] - c[2]) <= tol;
}
// Where the picture shows in a shot: the top-left corner of a 320 x 180 block whose left half
// is red and right half green (a column either side of the middle may blend the two).
std::optional<std::pair<int, int>> findVideo(const RgbImage &shot) {
    auto fits = [&](int ox, int oy) {
        for (int y = 0; y < kVideoHeight; y += 3)
            for (int x = 0; x < kVideoWidth; x += 3) {
                if (std::abs(x - kVideoWidth / 2) <= 1) continue;
                if (!near(shot.at(ox + x, oy + y), x < kVideoWidth / 2 ? kLeft : kRight, 6)) return false;
            }
        return near(shot.at(ox + kVideoWidth - 1, oy + kVideoHeight - 1), kRight, 6);
    };
    for (int y = 0; y + kVideoHeight <= shot.height; ++y)
        for (int x = 0; x + kVideoWidth <= shot.width; ++x)
            if (near(shot.at(x, y), kLeft, 6) && fits(x, y)) return std::make_pair(x, y);
    return std::nullopt;
}

// One run of the example: started, read back until the screen holds still (three shots alike,
// with the picture in them when it has the view), ended with SIGTERM.
struct ExampleRun {
    RgbImage shot;
    Box window;
    std::optional<std::pair<int, int>> video; // in the shot
    std::string out;
};

void runExample(HostScreen &screen, bool withVideo, ExampleRun &run) {
    const RgbImage empty = settled(screen);
    ASSERT_FALSE(empty.empty()) << "the screen cannot be read";
    std::vector<std::string> env = screen.env();
    for (const char *e : {"NO_AT_BRIDGE=1", "GSETTINGS_BACKEND=memory", "GTK_THEME=Adwaita", "GTK_CSD=", "GDK_SCALE=1",
                          "GTK_MODULES=", "LP_NUM_THREADS=2"})
        env.push_back(e);
    Process p;
    std::vector<std::string> args = {KESTAL_GTK3_HOST};
    if (!withVideo) args.push_back("--no-video");
    ASSERT_TRUE(p.start(args, env));
    ASSERT_TRUE(p.waitForOutput("gtk3_host: ready", 120)) << p.out() << p.err();
    RgbImage last = settledWith(screen, [&](const RgbImage &now) { return !withVideo || findVideo(now); });
    ::kill(p.pid(), SIGTERM);
    const int status = p.wait(120);
    run.out = p.out();
    EXPECT_EQ(status, 0) << p.out() << p.err();
    EXPECT_NE(run.out.find("gtk3_host: done"), std::string::npos) << run.out << p.err();
    ASSERT_FALSE(last.empty()) << "the screen did not settle" << (withVideo ? " with the picture in it" : "") << "\n"
                               << p.out() << p.err();
    run.shot = std::move(last);
    auto box = changed(run.shot, empty);
    ASSERT_TRUE(box) << "the window is not on the screen";
    run.window = *box;
    if (withVideo) run.video = findVideo(run.shot);
}

class Gtk3Host : public ::testing::TestWithParam<const char *> {};

TEST_P(Gtk3Host, TheViewShowsThePictureAndGtksWidgetsStayDrawnAroundIt) {
    std::unique_ptr<HostScreen> screen;
    if (std::string(GetParam()) == "wayland")
        screen =
            std::make_unique<WestonScreen>(KESTAL_TEST_SEAT_MODULE, std::vector<std::string>{"GDK_BACKEND=wayland"});
    else screen = std::make_unique<XvfbScreen>(std::vector<std::string>{"GDK_BACKEND=x11"});
    ASSERT_TRUE(screen->start()) << GetParam() << " could not be started";

    ExampleRun bare, video;
    runExample(*screen, false, bare);
    if (HasFatalFailure()) return;
    runExample(*screen, true, video);
    if (HasFatalFailure()) return;
    ASSERT_TRUE(video.video);
    const int vx = video.video->first, vy = video.video->second;

    // The window is the same size with or without kit, the view lies inside it, and the
    // picture is where the view is: the example reads its view back too.
    EXPECT_EQ(video.window.w, bare.window.w);
    EXPECT_EQ(video.window.h, bare.window.h);
    EXPECT_GE(vx, video.window.x);
    EXPECT_GE(vy, video.window.y);
    EXPECT_LE(vx + kVideoWidth, video.window.x + video.window.w);
    EXPECT_LE(vy + kVideoHeight, video.window.y + video.window.h);
    EXPECT_NE(video.out.find("view left 25"), std::string::npos) << video.out;

    // GTK's widgets are there in both: the label's text above the view, the button's below it
    // (and, on Wayland, the title in GTK's own title bar above the label).
    const int relTop = vy - video.window.y, relBottom = relTop + kVideoHeight;
    EXPECT_GT(darkPixels(bare.shot, bare.window, bare.window.y, bare.window.y + relTop), 50) << "no label text";
    EXPECT_GT(darkPixels(bare.shot, bare.window, bare.window.y + relBottom, bare.window.y + bare.window.h), 20)
        << "no button text";

    // Most of the window around the view is GTK's light background (Adwaita's #f6f5f4), not
    // black nor the screen under the window.
    int light = 0, around = 0;
    for (int y = video.window.y; y < video.window.y + video.window.h; ++y)
        for (int x = video.window.x; x < video.window.x + video.window.w; ++x) {
            if (x >= vx && x < vx + kVideoWidth && y >= vy && y < vy + kVideoHeight) continue;
            ++around;
            if (near(video.shot.at(x, y), {246, 245, 244}, 4)) ++light;
        }
    EXPECT_GT(light, around / 3) << light << " of " << around << " pixels around the view are GTK's background";

    // Everything of the window but the view is as the program draws it without kit.
    int differ = 0, firstX = -1, firstY = -1;
    const int w = std::min(video.window.w, bare.window.w), h = std::min(video.window.h, bare.window.h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const int sx = video.window.x + x, sy = video.window.y + y;
            if (sx >= vx && sx < vx + kVideoWidth && sy >= vy && sy < vy + kVideoHeight) continue;
            const unsigned char *a = video.shot.at(sx, sy), *b = bare.shot.at(bare.window.x + x, bare.window.y + y);
            if (std::abs(a[0] - b[0]) > 2 || std::abs(a[1] - b[1]) > 2 || std::abs(a[2] - b[2]) > 2) {
                if (!differ++) firstX = x, firstY = y;
            }
        }
    EXPECT_EQ(differ, 0) << differ << " pixels of the window differ from the run without kit, the first at " << firstX
                         << ", " << firstY << " in the window (" << video.window.w << " x " << video.window.h
                         << "); the view at " << vx - video.window.x << ", " << relTop;
}

INSTANTIATE_TEST_SUITE_P(OnEachWindowSystem, Gtk3Host, ::testing::Values("x11", "wayland"),
                         [](const auto &info) { return std::string(info.param); });

} // namespace

int main(int argc, char **argv) {
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
