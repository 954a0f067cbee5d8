// SPDX-License-Identifier: MIT
// The host-drawn view in real toolkits' own GL contexts, as a user runs the examples: the
// SDL2 program (examples/sdl2_gl.c) in a compatibility and a core-profile context under an
// Xvfb of the test's own, and the GTK4 program (examples/gtk4_glarea.c, GtkGLArea's core
// context) under Xvfb and under a weston of its own. Each writes what its render drew, read
// back with glReadPixels; that must be what a KSCreateKestal view of the same size shows of
// the same picture and OSD, within 3 levels.
#include "process_util.h"
#include "support/gl_test_util.h"

#include <kestal/kestal.h>
#include <kestal/kit.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

using namespace proc;

namespace {

constexpr int kWidth = 400, kHeight = 300, kVideoWidth = 320, kVideoHeight = 180;

bool pumpUntil(const std::function<bool()> &done) {
    for (int i = 0; i < 2000; ++i) {
        if (done()) return true;
        KitRunLoopRunFor(0.01);
    }
    return done();
}

// The examples' picture and OSD in a KSCreateKestal view of their area's size, once the OSD
// shows (RGB, top row first).
std::vector<unsigned char> reference() {
    std::vector<uint8_t> y(kVideoWidth * kVideoHeight), u(kVideoWidth / 2 * kVideoHeight / 2), v(u.size());
    for (int r = 0; r < kVideoHeight; ++r)
        for (int c = 0; c < kVideoWidth; ++c) y[size_t(r) * kVideoWidth + c] = c < kVideoWidth / 2 ? 81 : 145;
    for (int r = 0; r < kVideoHeight / 2; ++r)
        for (int c = 0; c < kVideoWidth / 2; ++c) {
            u[size_t(r) * kVideoWidth / 2 + c] = c < kVideoWidth / 4 ? 90 : 54;
            v[size_t(r) * kVideoWidth / 2 + c] = c < kVideoWidth / 4 ? 240 : 34;
        }
    YUV_IMAGE image{};
    image.width = kVideoWidth;
    image.height = kVideoHeight;
    image.y = y.data(), image.u = u.data(), image.v = v.data();
    image.y_pitch = kVideoWidth;
    image.u_pitch = image.v_pitch = kVideoWidth / 2;
    KitObjectRef window = KitWindowCreate(kWidth, kHeight, "reference");
    const FRAME_RECT frame{0, 0, kWidth, kHeight};
    KSHANDLE view = KSCreateKestal(KitWindowContentView(window), &frame);
    KSShowYUV420Image(view, &image);
    const testutil::Image bare = testutil::readView(static_cast<KitObjectRef>(view));
    KitObjectRef text = KitStringCreate("host-drawn");
    KSSetOSDMessage(view, text, 1);
    KitRelease(text);
    testutil::Image shown;
    const bool osd = pumpUntil([&] {
        shown = testutil::readView(static_cast<KitObjectRef>(view));
        return !shown.empty() && shown.rgba != bare.rgba;
    });
    KSDestroyKestal(view);
    KitRelease(window);
    std::vector<unsigned char> rgb;
    if (!osd) return rgb; // the OSD never showed
    for (size_t i = 0; i < shown.rgba.size(); i += 4) rgb.insert(rgb.end(), &shown.rgba[i], &shown.rgba[i] + 3);
    return rgb;
}

// A binary PPM's pixels, or nothing.
std::vector<unsigned char> readPPM(const std::string &path, int &w, int &h) {
    std::ifstream f(path, std::ios::binary);
    std::string magic;
    int max = 0;
    if (!(f >> magic >> w >> h >> max) || magic != "P6" || max != 255) return {};
    f.get();
    std::vector<unsigned char> px(size_t(w) * h * 3);
    if (!f.read(reinterpret_cast<char *>(px.data()), std::streamsize(px.size()))) return {};
    return px;
}

struct AppRun {
    const char *name;
    std::vector<std::string> args; // after the program
    bool wayland;
};

class HostGLApps : public ::testing::TestWithParam<AppRun> {};

TEST_P(HostGLApps, DrawWhatTheMainViewShows) {
    const AppRun &app = GetParam();
    const std::vector<unsigned char> want = reference();
    ASSERT_EQ(want.size(), size_t(kWidth) * kHeight * 3) << "no reference";

    XServer x;
    Weston weston;
    std::vector<std::string> env = {"LP_NUM_THREADS=2", "NO_AT_BRIDGE=1", "GSETTINGS_BACKEND=memory", "GDK_SCALE=1",
                                    "GTK_A11Y=none"};
    if (app.wayland) {
        ASSERT_TRUE(weston.start(1024, 768, KESTAL_TEST_SEAT_MODULE)) << "weston could not be started";
        for (const std::string &e : weston.clientEnv()) env.push_back(e);
        env.push_back("GDK_BACKEND=wayland");
    } else {
        ASSERT_TRUE(x.start(1024, 768)) << "Xvfb could not be started";
        env.insert(env.end(), {"DISPLAY=" + x.display(), "GDK_BACKEND=x11", "WAYLAND_DISPLAY=", "SDL_VIDEODRIVER=x11"});
    }
    TempDir dir;
    const std::string dump = dir / "drawn.ppm";
    std::vector<std::string> args = app.args;
    args.push_back("--dump");
    args.push_back(dump);
    Process p;
    ASSERT_TRUE(p.start(args, env));
    const int status = p.wait(240);
    ASSERT_EQ(status, 0) << p.out() << p.err();
    EXPECT_NE(p.out().find(": done"), std::string::npos) << p.out();
    if (app.args.size() > 1 && app.args[1] == "--core") {
        EXPECT_NE(p.out().find("core profile"), std::string::npos) << p.out();
    }
    int w = 0, h = 0;
    const std::vector<unsigned char> got = readPPM(dump, w, h);
    ASSERT_EQ(w, kWidth);
    ASSERT_EQ(h, kHeight);
    ASSERT_EQ(got.size(), want.size());
    int worst = 0, at = 0;
    for (size_t i = 0; i < got.size(); ++i) {
        const int d = std::abs(int(got[i]) - int(want[i]));
        if (d > worst) worst = d, at = int(i / 3);
    }
    EXPECT_LE(worst, 3) << "worst at " << at % kWidth << ", " << at / kWidth << " (from the top)\n"
                        << p.out() << p.err();
}

INSTANTIATE_TEST_SUITE_P(Examples, HostGLApps,
                         ::testing::Values(AppRun{"SDL2Compat", {KESTAL_SDL2_GL}, false},
                                           AppRun{"SDL2Core", {KESTAL_SDL2_GL, "--core"}, false},
                                           AppRun{"GTK4X11", {KESTAL_GTK4_GLAREA}, false},
                                           AppRun{"GTK4Wayland", {KESTAL_GTK4_GLAREA}, true}),
                         [](const ::testing::TestParamInfo<AppRun> &i) { return std::string(i.param.name); });

} // namespace
