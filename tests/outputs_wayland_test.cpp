// SPDX-License-Identifier: MIT
// kit's Wayland windows on a compositor of two outputs of different scales: a weston on
// weston's Wayland backend (two outputs side by side, 640 x 400 at scale 1 and 800 x 500 at
// scale 2), nested in a headless weston of the program's own, with the test seat in the nested
// one. A window moved from one output to the other takes the scale and the work area of the one
// it is on; its views render at that scale.
//
// This program has a main() of its own: both compositors start, and kit on the nested one,
// before any test runs.
#include "process_util.h"
#include "support/gl_test_util.h"
#include "support/yuv_test_util.h"

#include <gtest/gtest.h>

#include <kestal/kestal.h>
#include <kestal/kit.h>

#include <sys/stat.h>

#include <cstdio>
#include <fstream>

using namespace proc;

namespace {

using Clock = std::chrono::steady_clock;

// The nested compositor's outputs, in points, side by side from (0, 0).
constexpr int kLeftW = 640, kLeftH = 400, kRightW = 800, kRightH = 500;

Weston g_parent;
Process g_nested;
int g_seat = -1;
std::string g_dir, g_socket;

bool seat(const std::string &line) {
    const std::string l = line + "\n";
    return g_seat >= 0 && ::write(g_seat, l.data(), l.size()) == static_cast<ssize_t>(l.size());
}

bool startNested() {
    if (!g_parent.start(2000, 1200, "")) return false;
    g_dir = g_parent.runtimeDir();
    g_socket = "kestal-nested-" + std::to_string(::getpid());
    const std::string ini = g_dir + "/nested.ini";
    {
        std::ofstream f(ini);
        f << "[core]\nidle-time=0\nrequire-input=false\n"
             "[shell]\npanel-position=none\nbackground-color=0xff102030\nlocking=false\n"
             "animation=none\nclose-animation=none\nstartup-animation=none\nfocus-animation=none\n"
             "[input-method]\npath=\n"
             "[output]\nname=wayland0\nmode="
          << kLeftW << "x" << kLeftH << "\n[output]\nname=wayland1\nmode=" << kRightW << "x" << kRightH
          << "\nscale=2\n";
    }
    const std::string fifo = g_dir + "/nested-seat";
    if (::mkfifo(fifo.c_str(), 0600) != 0) return false;
    std::vector<std::string> env = {"XDG_RUNTIME_DIR=" + g_dir, "WAYLAND_DISPLAY=" + g_parent.socket(),
                                    "DISPLAY=", "WAYLAND_SOCKET=", "KESTAL_TEST_SEAT_FIFO=" + fifo};
    if (!g_nested.start({"weston", "--backend=wayland-backend.so", "--use-pixman", "--output-count=2",
                         "--socket=" + g_socket, "--config=" + ini, "--idle-time=0",
                         "--modules=" KESTAL_TEST_SEAT_MODULE, "--log=" + g_dir + "/nested.log"},
                        env))
        return false;
    const std::string ready = fifo + ".ready";
    for (auto until = Clock::now() + std::chrono::seconds(30); !fileExists(ready);) {
        if (Clock::now() > until || ::waitpid(g_nested.pid(), nullptr, WNOHANG) != 0) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    g_seat = ::open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
    ::setenv("XDG_RUNTIME_DIR", g_dir.c_str(), 1);
    ::setenv("WAYLAND_DISPLAY", g_socket.c_str(), 1);
    ::unsetenv("WAYLAND_SOCKET");
    ::unsetenv("DISPLAY");
    return g_seat >= 0;
}

bool pumpUntil(const std::function<bool()> &done, double seconds = 20) {
    for (auto until = Clock::now() + std::chrono::duration<double>(seconds); !done();) {
        if (Clock::now() > until) return false;
        KitRunLoopRunFor(0.01);
    }
    return true;
}

// A picture of single-pixel stripes (luma 16 and 235 by columns), grey chroma.
testutil::TestPicture stripes(int width, int height) {
    testutil::TestPicture pic(width, height);
    pic.fillWith([](int x, int) { return static_cast<uint8_t>(x % 2 ? 235 : 16); },
                 [](int, int) { return uint8_t(128); }, [](int, int) { return uint8_t(128); });
    return pic;
}

// Whether a device-pixel read of the view shows the stripes, pixel for pixel.
bool showsStripes(KitObjectRef view, int width, int height) {
    std::vector<unsigned char> px(static_cast<size_t>(width) * height * 4);
    if (!KitViewReadDevicePixels(view, px.data(), width * 4)) return false;
    for (int y = 0; y < height; y += 7)
        for (int x = 0; x < width; ++x) {
            const unsigned char *p = &px[(static_cast<size_t>(y) * width + x) * 4];
            const int want = x % 2 ? 255 : 0;
            if (std::abs(p[0] - want) > 4 || std::abs(p[1] - want) > 4 || std::abs(p[2] - want) > 4) return false;
        }
    return true;
}

TEST(OutputsWayland, AWindowTakesTheScaleAndWorkAreaOfTheOutputItIsOn) {
    constexpr int kW = 200, kH = 150;
    KitObjectRef win = KitWindowCreate(kW, kH, "between outputs");
    ASSERT_NE(win, nullptr);
    FRAME_RECT frame{0, 0, kW, kH};
    KSHANDLE kestal = KSCreateKestal(KitWindowContentView(win), &frame);
    ASSERT_NE(kestal, nullptr);
    auto view = static_cast<KitObjectRef>(kestal);

    struct Step {
        const char *name;
        int x, y;       // where the window goes, in the compositor's space (points)
        double scale;   // KitWindowGetScale there
        double area[4]; // KitWindowGetWorkArea there
    } steps[] = {
        {"on the left output", 100, 100, 1, {0, 0, kLeftW, kLeftH}},
        {"on the right output, of scale 2", kLeftW + 200, 150, 2, {0, 0, kRightW, kRightH}},
        {"back on the left", 50, 50, 1, {0, 0, kLeftW, kLeftH}},
    };
    for (const Step &s : steps) {
        SCOPED_TRACE(s.name);
        ASSERT_TRUE(seat("placetop " + std::to_string(s.x) + " " + std::to_string(s.y)));
        double area[4] = {0, 0, 0, 0};
        EXPECT_TRUE(pumpUntil([&] {
            return KitWindowGetScale(win) == s.scale && KitWindowGetWorkArea(win, area) == 1 && area[2] == s.area[2];
        })) << KitWindowGetScale(win)
            << ", " << area[2] << " x " << area[3];
        for (int i = 0; i < 4; ++i) EXPECT_EQ(area[i], s.area[i]) << i;
        // The view's drawable follows: a picture of its pixels shows pixel for pixel.
        const int pw = static_cast<int>(kW * s.scale), ph = static_cast<int>(kH * s.scale);
        int size[2] = {0, 0};
        ASSERT_EQ(KitViewGetPixelSize(view, size), 1);
        EXPECT_EQ(size[0], pw);
        EXPECT_EQ(size[1], ph);
        testutil::TestPicture pic = stripes(pw, ph);
        YUV_IMAGE rec = pic.record();
        EXPECT_TRUE(pumpUntil([&] {
            KSShowYUV420Image(kestal, &rec);
            return showsStripes(view, pw, ph);
        })) << "the view does not render at "
            << pw << " x " << ph;
    }

    // Full screen on the output the window is on: the right one's size, then back.
    ASSERT_TRUE(seat("placetop " + std::to_string(kLeftW + 100) + " 100"));
    ASSERT_TRUE(pumpUntil([&] { return KitWindowGetScale(win) == 2; }));
    ASSERT_EQ(KitWindowSetFullScreen(win, 1), 1);
    double f[4] = {0, 0, 0, 0};
    EXPECT_TRUE(pumpUntil([&] {
        KitViewGetFrame(KitWindowContentView(win), f);
        return KitWindowIsFullScreen(win) == 1 && f[2] == kRightW && f[3] == kRightH;
    })) << f[2]
        << " x " << f[3];
    ASSERT_EQ(KitWindowSetFullScreen(win, 0), 1);
    EXPECT_TRUE(pumpUntil([&] {
        KitViewGetFrame(KitWindowContentView(win), f);
        return KitWindowIsFullScreen(win) == 0 && f[2] == kW && f[3] == kH;
    })) << f[2]
        << " x " << f[3];
    KSDestroyKestal(kestal);
    KitRelease(win);
}

} // namespace

int main(int argc, char **argv) {
    ::testing::InitGoogleTest(&argc, argv);
    if (!GTEST_FLAG_GET(list_tests)) {
        if (!startNested()) {
            std::fprintf(stderr, "outputs_wayland_test: the nested weston could not be started\n%s",
                         g_parent.log().c_str());
            return 1;
        }
        if (KitInit(KIT_BACKEND_WAYLAND) != 1) {
            std::fprintf(stderr, "outputs_wayland_test: kit could not start on the nested weston\n");
            return 1;
        }
    }
    testutil::installGLErrorListener();
    const int result = RUN_ALL_TESTS();
    if (g_seat >= 0) ::close(g_seat);
    if (g_nested.pid() > 0) {
        ::kill(g_nested.pid(), SIGTERM);
        g_nested.wait(10);
    }
    return result;
}
