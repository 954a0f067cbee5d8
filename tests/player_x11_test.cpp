// SPDX-License-Identifier: MIT
// The player in a window on an X server of the test's own (1920 x 1200), as a user sees it: the
// window fitted to the screen's work area and to the stream's display aspect, full screen with
// and without a window manager, pause, frame step and seek by key, the OSD following the
// position, and a stall of the process. Keys go to the window from the test's connection
// (XSendEvent), and what the window shows is read from the server.
//
// This program has a main() of its own: kit starts on X11, on an Xvfb of the program's own.
#include "player_clips.h"
#include "player_window.h"

#include <X11/extensions/Xfixes.h>
#include <X11/extensions/scrnsaver.h>
#include <X11/keysym.h>

#include <set>

using namespace x11test;
using namespace playtest;

namespace {

constexpr int kScreenW = 1920, kScreenH = 1200;

class PlayerScreenTest : public PlayerWindowTest {
protected:
    void TearDown() override {
        if (x_) {
            XDeleteProperty(x_, DefaultRootWindow(x_), XInternAtom(x_, "_NET_WORKAREA", False));
            XSync(x_, False);
        }
        PlayerWindowTest::TearDown();
    }
    void setWorkArea(long x, long y, long w, long h) {
        long area[4] = {x, y, w, h};
        XChangeProperty(x_, DefaultRootWindow(x_), XInternAtom(x_, "_NET_WORKAREA", False), XA_CARDINAL, 32,
                        PropModeReplace, reinterpret_cast<unsigned char *>(area), 4);
        XSync(x_, False);
    }
    // The index picture on screen, -1 while there is none.
    int indexOnScreen(::Window w) { return indexShown(screen(w)); }
    bool waitForIndex(::Window w, const std::function<bool(int)> &ok) {
        return waitForScreen(w, [&](const RgbImage &img) {
            const int i = indexShown(img);
            return i >= 0 && ok(i);
        });
    }
};

// The window opens at the picture's display size, at most 90 % of the work area each way in the
// picture's proportions, and tiny pictures scaled up; the picture fills it.
TEST_F(PlayerScreenTest, TheWindowOpensFittedToTheWorkArea) {
    TempDir dir;
    writeIndexY4m(dir / "tiny.y4m", 32, 18, 50, 25);
    struct Case {
        const char *name;
        std::vector<long> workArea; // x y w h (top-down); empty: none, the screen counts
        std::vector<std::string> args;
        unsigned w, h;
    } cases[] = {
        {"4096x2160 on the whole screen", {}, {"--size", "4096x2160"}, 1728, 911},
        {"1280x720 in a 1000x700 work area", {0, 0, 1000, 700}, {"--size", "1280x720"}, 900, 506},
        {"1920x1080 beside a panel", {200, 0, 1720, 1200}, {"--size", "1920x1080"}, 1548, 871},
        {"a picture that fits as it is", {}, {"--size", "640x360"}, 640, 360},
        {"a tiny clip", {}, {dir / "tiny.y4m"}, 320, 180},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        XDeleteProperty(x_, DefaultRootWindow(x_), XInternAtom(x_, "_NET_WORKAREA", False));
        if (!c.workArea.empty()) setWorkArea(c.workArea[0], c.workArea[1], c.workArea[2], c.workArea[3]);
        std::vector<std::string> args = {playerPath(), "--quiet", "--fps", "25"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        Process p;
        ASSERT_TRUE(p.start(args));
        const ::Window w = waitForWindow(p);
        ASSERT_NE(w, 0u) << p.err();
        const Geometry g = geometry(w);
        EXPECT_EQ(g.w, c.w);
        EXPECT_EQ(g.h, c.h);
        if (c.args[0] == "--size") {
            EXPECT_TRUE(waitForScreen(w, [&](const RgbImage &img) { return barsAt(img, 0, 0, c.w, c.h); }));
        } else {
            EXPECT_TRUE(waitForIndex(w, [](int i) { return i > 0; })) << "the tiny clip fills the window";
        }
        sendKey(w, XK_q);
        EXPECT_EQ(p.wait(60), 0) << p.err();
    }
}

// A 720 x 576 clip of 64:45 samples opens a 1024 x 576 window and fills it without bars.
TEST_F(PlayerScreenTest, AnAnamorphicClipFillsA1024x576Window) {
    TempDir dir;
    writeIndexY4m(dir / "ana.y4m", 720, 576, 200, 25);
    // The sample aspect goes in through ffmpeg, as a camera's file would carry it.
    ASSERT_EQ(ffmpeg({"-i", dir / "ana.y4m", "-vf", "setsar=64/45", "-c:v", "libx264", "-qp", "0", "-preset",
                      "ultrafast", dir / "ana.mp4"})
                  .status,
              0);
    Process p;
    ASSERT_TRUE(p.start({playerPath(), "--quiet", "--pause", dir / "ana.mp4"}));
    const ::Window w = waitForWindow(p);
    ASSERT_NE(w, 0u) << p.err();
    const Geometry g = geometry(w);
    EXPECT_EQ(g.w, 1024u);
    EXPECT_EQ(g.h, 576u);
    // Picture 0: every bit 0, so the upper half is black and the lower half white, edge to edge.
    EXPECT_TRUE(waitForScreen(w, [](const RgbImage &img) {
        if (img.width != 1024 || indexShown(img) != 0) return false;
        for (int x : {0, 1, 512, 1022, 1023})
            if (!near(img.at(x, 500), 255, 255, 255, 4) || !near(img.at(x, 100), 0, 0, 0, 4)) return false;
        return true;
    }));
    sendKey(w, XK_q);
    EXPECT_EQ(p.wait(60), 0) << p.err();
}

// f puts the window over the whole screen, the picture filling it in its proportions, and back:
// without a window manager, and asked of one.
TEST_F(PlayerScreenTest, FullScreenFillsTheScreenAndComesBack) {
    for (bool managed : {false, true}) {
        SCOPED_TRACE(managed ? "under a window manager" : "without a window manager");
        WindowManager wm;
        if (managed) {
            ASSERT_TRUE(wm.start(x_, DisplayString(x_))) << "evilwm (scripts/setup installs it): " << wm.output();
        }
        Process p;
        ASSERT_TRUE(p.start({playerPath(), "--quiet", "--size", "640x360"}));
        const ::Window w = waitForWindow(p);
        ASSERT_NE(w, 0u) << p.err();
        ASSERT_TRUE(
            waitForScreen(w, [](const RgbImage &img) { return img.width == 640 && barsAt(img, 0, 0, 640, 360); }));
        const Geometry before = onScreen(w);
        EXPECT_FALSE(fullScreenState(w));

        sendKey(w, XK_f);
        // 1920 x 1080 of picture in the middle of the 1920 x 1200 screen, black above and below.
        EXPECT_TRUE(waitForScreen(w, [](const RgbImage &img) {
            return img.width == kScreenW && img.height == kScreenH && barsAt(img, 0, 60, 1920, 1080) &&
                   isBlack(img, 0, 0, 1920, 58) && isBlack(img, 0, 1142, 1920, 58);
        }));
        const Geometry full = onScreen(w);
        EXPECT_EQ(full.x, 0);
        EXPECT_EQ(full.y, 0);
        EXPECT_EQ(full.w, static_cast<unsigned>(kScreenW));
        EXPECT_EQ(full.h, static_cast<unsigned>(kScreenH));
        EXPECT_TRUE(fullScreenState(w));

        sendKey(w, XK_f);
        EXPECT_TRUE(
            waitForScreen(w, [](const RgbImage &img) { return img.width == 640 && barsAt(img, 0, 0, 640, 360); }));
        const Geometry after = onScreen(w);
        EXPECT_EQ(after.x, before.x);
        EXPECT_EQ(after.y, before.y);
        EXPECT_EQ(after.h, 360u);
        EXPECT_FALSE(fullScreenState(w));
        sendKey(w, XK_q);
        EXPECT_EQ(p.wait(60), 0) << p.err();
    }
}

// In a window as headless: a full-range clip and a BT.470BG-tagged 1080p clip show what their
// own samples stand for in their range and matrix, computed here in double precision, within 3
// levels where the picture is flat.
TEST_F(PlayerScreenTest, RangesAndMatricesShowAsTheStreamSays) {
    struct Case {
        const char *name;
        int w, h;
        std::vector<std::string> encode;
        const char *pixFmt;
        double kr, kb;
        bool full;
        // clang-format off
    } cases[] = {
        {"full-range H.264 (yuvj420p)", 640, 360, {"-pix_fmt", "yuvj420p"}, "yuvj420p", 0.299, 0.114, true},
        {"BT.470BG-tagged 1080p", 1920, 1080, {"-pix_fmt", "yuv420p", "-colorspace", "bt470bg"}, "yuv420p", 0.299, 0.114,
         false},
    };
    // clang-format on
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string size = std::to_string(c.w) + "x" + std::to_string(c.h);
        std::vector<std::string> args = {"-f",        "lavfi", "-i",      "smptebars=size=" + size + ":rate=25",
                                         "-frames:v", "1",     "-c:v",    "libx264",
                                         "-qp",       "0",     "-preset", "ultrafast"};
        args.insert(args.end(), c.encode.begin(), c.encode.end());
        args.push_back(dir / "c.mp4");
        ASSERT_EQ(ffmpeg(args).status, 0);
        Samples samples;
        std::string decoded;
        ASSERT_TRUE(decodeSamples(dir, dir / "c.mp4", c.w, c.h, samples, decoded)) << decoded;
        EXPECT_EQ(decoded, c.pixFmt);
        const RgbImage reference = referenceRgb(samples, c.kr, c.kb, c.full);
        // Made once, before the player starts: each poll then only compares. Made in every poll
        // (81 neighbours per pixel), a 1080p comparison took 9 s under ASan on two cores, so
        // that a poll that came before the picture left too little of the wait for the next.
        const FlatSamples flat = flatSamples(samples);
        Process p;
        ASSERT_TRUE(p.start({playerPath(), "--quiet", "--keep-open", "--window", size, dir / "c.mp4"}));
        const ::Window w = waitForWindow(p);
        ASSERT_NE(w, 0u) << p.err();
        long compared = 0;
        int worst = -1;
        // The picture, once it is there, and as it stays.
        EXPECT_TRUE(waitForScreen(w,
                                  [&](const RgbImage &img) {
                                      worst = flatSampleDifference(flat, reference, img, compared);
                                      return worst >= 0 && worst <= 3;
                                  }))
            << "largest difference " << worst;
        EXPECT_GT(compared, c.w * c.h * 2 / 5);
        sendKey(w, XK_q);
        EXPECT_EQ(p.wait(60), 0) << p.err();
    }
}

// Keys in the window: space holds the picture, '.' shows the next one, Right lands within one
// key-frame interval (2 s) after 5 s on, space plays on from there.
TEST_F(PlayerScreenTest, PauseStepAndSeekByKey) {
    TempDir dir;
    ASSERT_TRUE(makeIndexClip(dir, "gop.mp4", 320, 240, 600, 10, 20));
    Process p;
    ASSERT_TRUE(p.start({playerPath(), "--quiet", dir / "gop.mp4"}));
    const ::Window w = waitForWindow(p);
    ASSERT_NE(w, 0u) << p.err();
    ASSERT_TRUE(waitForIndex(w, [](int i) { return i >= 5; })) << "playing";

    sendKey(w, XK_space);
    // Paused: once the picture stops changing it stays the same for a second.
    int held = -1;
    for (int tries = 0; tries < 50 && held < 0; ++tries) {
        const int a = indexOnScreen(w);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        if (a >= 0 && a == indexOnScreen(w)) held = a;
    }
    ASSERT_GE(held, 5);
    std::this_thread::sleep_for(std::chrono::seconds(1));
    EXPECT_EQ(indexOnScreen(w), held) << "the pause holds the picture";

    sendKey(w, XK_period);
    EXPECT_TRUE(waitForIndex(w, [&](int i) { return i == held + 1; })) << "one picture on";
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_EQ(indexOnScreen(w), held + 1) << "and paused again";

    sendKey(w, XK_Right);
    const int target = held + 1 + 50;
    int landed = -1;
    EXPECT_TRUE(waitForIndex(w, [&](int i) {
        landed = i;
        return i >= target;
    }));
    EXPECT_LE(landed, target + 20);

    sendKey(w, XK_space);
    EXPECT_TRUE(waitForIndex(w, [&](int i) { return i > landed + 5; })) << "playing on from there";
    sendKey(w, XK_q);
    EXPECT_EQ(p.wait(60), 0) << p.err();
}

// While shown, the OSD follows the position (its text changes several times a second as the
// time goes on), and a key's effect shows for a moment even with the OSD off.
TEST_F(PlayerScreenTest, TheOSDFollowsThePositionAndShowsEachKey) {
    Process p;
    ASSERT_TRUE(p.start({playerPath(), "--quiet", "--size", "640x360", "--osd-stats"}));
    const ::Window w = waitForWindow(p);
    ASSERT_NE(w, 0u) << p.err();
    ASSERT_TRUE(
        waitForScreen(w, [](const RgbImage &img) { return img.width == 640 && osdShown(img, play::barColours()); }));
    // The OSD's place over the bars, read for three seconds.
    std::set<std::vector<unsigned char>> seen;
    const auto until = Clock::now() + std::chrono::seconds(3);
    while (Clock::now() < until) {
        RgbImage img = screen(w);
        if (img.width == 640) {
            std::vector<unsigned char> crop;
            for (int y = 31; y < 61; ++y) crop.insert(crop.end(), img.at(15, y), img.at(15, y) + 200 * 3);
            seen.insert(crop);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(40));
    }
    // Updated four times a second; at least twice a second would give six.
    EXPECT_GE(seen.size(), 6u);

    sendKey(w, XK_o); // off
    EXPECT_TRUE(
        waitForScreen(w, [](const RgbImage &img) { return img.width == 640 && !osdShown(img, play::barColours()); }));
    sendKey(w, XK_l);
    EXPECT_TRUE(waitForScreen(w, [](const RgbImage &img) {
        return img.width == 640 && osdShown(img, play::barColours());
    })) << "the effect of l shows";
    EXPECT_TRUE(waitForScreen(w, [](const RgbImage &img) {
        return img.width == 640 && !osdShown(img, play::barColours());
    })) << "for a moment";
    sendKey(w, XK_q);
    EXPECT_EQ(p.wait(60), 0) << p.err();
}

// The player stopped for a second in a window: the pictures due meanwhile are dropped, and the
// rest are on time.
TEST_F(PlayerScreenTest, AStallDropsPicturesInsteadOfRacing) {
    Result r = runWithAStall({playerPath(), "--verbose", "--size", "320x240", "--fps", "25", "--frames", "200"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("x11"), std::string::npos) << r.out;
    const Summary s = summaryOf(r.out);
    EXPECT_EQ(s.shown + s.dropped, 200) << r.out;
    EXPECT_GE(s.dropped, 20) << r.out;
}

// The mouse, through the window's events: the wheel seeks 5 s a step; moving the pointer shows
// the seek bar along the lower edge (dark, the part played bright), and a click on it seeks
// there; a left click elsewhere plays or pauses; a double click toggles full screen and leaves
// the pause as it was.
TEST_F(PlayerScreenTest, TheMousePausesSeeksAndGoesFullScreen) {
    TempDir dir;
    writeIndexY4m(dir / "index.y4m", 320, 240, 300, 10); // 30 s
    Process p;
    ASSERT_TRUE(p.start({playerPath(), "--quiet", "--pause", dir / "index.y4m"}));
    const ::Window w = waitForWindow(p);
    ASSERT_NE(w, 0u) << p.err();
    ASSERT_TRUE(waitForIndex(w, [](int i) { return i == 0; })) << p.err();
    auto click = [&](unsigned button, int x, int y) {
        sendButton(w, button, x, y);
        sendButton(w, button, x, y, 0, ButtonRelease);
    };
    click(Button4, 160, 60); // the wheel away from the user
    EXPECT_TRUE(waitForIndex(w, [](int i) { return i == 50; })) << "the wheel did not seek 5 s on";
    click(Button5, 160, 60);
    EXPECT_TRUE(waitForIndex(w, [](int i) { return i == 0; })) << "the wheel did not seek 5 s back";

    // The bar: 16 rows at the bottom, dark from the start (the picture there is white).
    auto grey = [](const RgbImage &img, int x, int lo, int hi) {
        const unsigned char *px = img.at(x, img.height - 8);
        return px[0] >= lo && px[0] <= hi && std::abs(px[0] - px[1]) < 8 && std::abs(px[0] - px[2]) < 8;
    };
    sendMotion(w, 160, 100);
    EXPECT_TRUE(waitForScreen(w, [&](const RgbImage &img) { return grey(img, 100, 40, 80) && grey(img, 300, 40, 80); }))
        << "no dark seek bar along the lower edge";
    click(Button1, 240, 232); // three quarters along it
    EXPECT_TRUE(waitForIndex(w, [](int i) { return i == 225; })) << "a click on the bar did not seek to 22.5 s";
    EXPECT_TRUE(waitForScreen(w, [&](const RgbImage &img) {
        return grey(img, 200, 220, 255) && grey(img, 300, 40, 80);
    })) << "the bar does not show three quarters played";
    // The bar goes 2 s after the pointer stopped: the picture's white lower half again.
    EXPECT_TRUE(waitForScreen(w, [&](const RgbImage &img) { return !grey(img, 100, 0, 200); }));

    click(Button1, 160, 60); // plays
    EXPECT_TRUE(waitForIndex(w, [](int i) { return i > 226; })) << "a click did not play";
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    click(Button1, 160, 60); // pauses
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const int held = indexOnScreen(w);
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    EXPECT_EQ(indexOnScreen(w), held) << "a second click did not pause";

    click(Button1, 100, 100);
    click(Button1, 100, 100);
    EXPECT_TRUE(waitForScreen(w, [](const RgbImage &img) { return img.width == kScreenW && img.height == kScreenH; }))
        << "a double click did not go full screen";
    EXPECT_TRUE(fullScreenState(w));
    // 4:3 over 1920 x 1200: 1600 x 1200 of picture from x = 160.
    int after = -1;
    EXPECT_TRUE(
        waitForScreen(w, [&](const RgbImage &img) { return (after = indexShown(img, 160, 0, 1600, 1200)) >= 0; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_EQ(indexShown(screen(w), 160, 0, 1600, 1200), held) << "the double click changed the pause";
    sendKey(w, XK_q);
    EXPECT_EQ(p.wait(60), 0) << p.err();
}

// While pictures play the server's screen saver does not come (its time set to 1 s here); once
// paused it does. In full screen the pointer's image goes after a second without motion, and
// comes back when it moves.
TEST_F(PlayerScreenTest, TheScreenSaverWaitsAndThePointerGoesInFullScreen) {
    TempDir dir;
    writeIndexY4m(dir / "index.y4m", 320, 240, 600, 10); // 60 s
    int event = 0, error = 0;
    ASSERT_TRUE(XScreenSaverQueryExtension(x_, &event, &error)) << "the X server has no MIT-SCREEN-SAVER";
    XSetScreenSaver(x_, 1, 0, DontPreferBlanking, AllowExposures);
    XResetScreenSaver(x_);
    XSync(x_, False);
    auto saverOn = [&] {
        XScreenSaverInfo *info = XScreenSaverAllocInfo();
        XScreenSaverQueryInfo(x_, DefaultRootWindow(x_), info);
        const bool on = info->state == ScreenSaverOn;
        XFree(info);
        return on;
    };
    // Without a player the saver comes after its second.
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    EXPECT_TRUE(saverOn()) << "the server's screen saver does not work here";
    XResetScreenSaver(x_);
    XSync(x_, False);

    Process p;
    ASSERT_TRUE(p.start({playerPath(), "--quiet", dir / "index.y4m"}));
    const ::Window w = waitForWindow(p);
    ASSERT_NE(w, 0u) << p.err();
    ASSERT_TRUE(waitForIndex(w, [](int i) { return i > 0; })) << p.err();
    XResetScreenSaver(x_);
    XSync(x_, False);
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    EXPECT_FALSE(saverOn()) << "the screen saver came while the video played";
    sendKey(w, XK_space);
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    EXPECT_TRUE(saverOn()) << "the screen saver is still held off while paused";
    XResetScreenSaver(x_);
    XSetScreenSaver(x_, 0, 0, DontPreferBlanking, AllowExposures);
    XSync(x_, False);

    // The pointer over the full-screen window: its image is empty once it has rested a second.
    auto cursorVisible = [&] {
        XFixesCursorImage *c = XFixesGetCursorImage(x_);
        bool any = false;
        for (int i = 0; c && i < c->width * c->height; ++i) any = any || (c->pixels[i] >> 24) != 0;
        if (c) XFree(c);
        return any;
    };
    int fixesEvent = 0, fixesError = 0;
    ASSERT_TRUE(XFixesQueryExtension(x_, &fixesEvent, &fixesError));
    sendKey(w, XK_f);
    ASSERT_TRUE(waitForScreen(w, [](const RgbImage &img) { return img.width == kScreenW; }));
    XWarpPointer(x_, None, DefaultRootWindow(x_), 0, 0, 0, 0, 960, 600);
    XSync(x_, False);
    auto until = Clock::now() + std::chrono::seconds(30);
    while (cursorVisible() && Clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(cursorVisible()) << "the pointer stayed over the full-screen picture";
    sendMotion(w, 900, 500);
    until = Clock::now() + std::chrono::seconds(30);
    while (!cursorVisible() && Clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_TRUE(cursorVisible()) << "the pointer did not come back when it moved";
    sendKey(w, XK_q);
    EXPECT_EQ(p.wait(60), 0) << p.err();
}

} // namespace

int main(int argc, char **argv) { return x11test::runOnOwnXServer(argc, argv, "player_x11_test"); }
