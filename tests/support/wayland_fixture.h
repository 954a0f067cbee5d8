/* SPDX-License-Identifier: MIT */
// The fixture of the tests of kit's Wayland backend: a compositor of the test program's own
// (weston, headless, tests/process_util.h), a seat in it that the test drives, and helpers to
// find what kit shows in weston's screenshots.
#pragma once

#include "process_util.h"
#include "support/gl_test_util.h"
#include "support/seen_events.h"

#include <kestal/kit.h>

#include "kit/OpenGLView.h"
#include "kit/Window.h"

#include <epoxy/gl.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>
#include <vector>

namespace wltest {

using namespace proc;
using Clock = std::chrono::steady_clock;

// evdev codes of the keys and buttons the tests use.
enum : int {
    // clang-format off
    KEY_ESC = 1, KEY_Q = 16, KEY_A = 30, KEY_O = 24, KEY_LEFTSHIFT = 42, KEY_LEFTCTRL = 29,
    KEY_SPACE = 57, KEY_LEFT = 105, KEY_E = 18, KEY_F = 33,
    BTN_LEFT = 272, BTN_RIGHT = 273, BTN_MIDDLE = 274
};
// clang-format on

// The output of the tests' compositor.
constexpr int kOutputWidth = 1280, kOutputHeight = 800;

inline kit::Window *asWindow(KitObjectRef w) { return dynamic_cast<kit::Window *>(kit::Object::fromHandle(w)); }
inline kit::View *asView(KitObjectRef v) { return dynamic_cast<kit::View *>(kit::Object::fromHandle(v)); }

// The program's compositor, started by its main() before any test.
Weston &compositor();

// Runs the main run loop until `done` holds, at most `seconds`.
inline bool pumpUntil(const std::function<bool()> &done, double seconds = 20) {
    auto until = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    while (!done()) {
        if (Clock::now() > until) return false;
        KitRunLoopRunFor(0.01);
    }
    return true;
}

inline bool near(const unsigned char *p, int r, int g, int b, int tol = 3) {
    return std::abs(p[0] - r) <= tol && std::abs(p[1] - g) <= tol && std::abs(p[2] - b) <= tol;
}

// Where a window's picture (RGBA, as KitWindowReadPixels gives it) lies on the compositor's
// output (a screenshot, RGB): the top-left corner at which every pixel matches within `tol`.
inline std::optional<std::pair<int, int>> findOnOutput(const RgbImage &shot, const testutil::Image &win, int tol = 3) {
    if (shot.empty() || win.empty() || win.width > shot.width || win.height > shot.height) return std::nullopt;
    auto matches = [&](int ox, int oy, int x, int y) {
        const unsigned char *s = shot.at(ox + x, oy + y), *w = win.at(x, y);
        return std::abs(s[0] - w[0]) <= tol && std::abs(s[1] - w[1]) <= tol && std::abs(s[2] - w[2]) <= tol;
    };
    // A coarse grid of the picture first, then every pixel.
    for (int oy = 0; oy + win.height <= shot.height; ++oy)
        for (int ox = 0; ox + win.width <= shot.width; ++ox) {
            bool ok = true;
            for (int y = 0; y < win.height && ok; y += std::max(1, win.height / 8))
                for (int x = 0; x < win.width && ok; x += std::max(1, win.width / 8)) ok = matches(ox, oy, x, y);
            if (!ok || !matches(ox, oy, win.width - 1, win.height - 1)) continue;
            for (int y = 0; y < win.height && ok; ++y)
                for (int x = 0; x < win.width && ok; ++x) ok = matches(ox, oy, x, y);
            if (ok) return std::make_pair(ox, oy);
        }
    return std::nullopt;
}

// Takes screenshots until `img` (a window's or a view's picture) shows on the output; where it
// lies then. The main loop runs meanwhile.
inline std::optional<std::pair<int, int>> waitForImage(const std::function<testutil::Image()> &img,
                                                       double seconds = 30) {
    auto until = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    compositor().park(); // the cursor is part of the output
    while (Clock::now() < until) {
        KitRunLoopRunFor(0.05);
        testutil::Image want = img();
        RgbImage shot = compositor().screenshot();
        if (auto at = findOnOutput(shot, want)) return at;
        if (std::getenv("KESTAL_TEST_DUMP")) {
            FILE *f = std::fopen("/tmp/dump-shot.ppm", "wb");
            std::fprintf(f, "P6 %d %d 255\n", shot.width, shot.height);
            std::fwrite(shot.px.data(), 1, shot.px.size(), f);
            std::fclose(f);
            f = std::fopen("/tmp/dump-win.ppm", "wb");
            std::fprintf(f, "P6 %d %d 255\n", want.width, want.height);
            for (size_t i = 0; i < want.rgba.size(); i += 4) std::fwrite(&want.rgba[i], 1, 3, f);
            std::fclose(f);
        }
    }
    return std::nullopt;
}

// Where a window's picture (KitWindowReadPixels) shows on the output, once it does.
inline std::optional<std::pair<int, int>> waitOnOutput(KitObjectRef window, int width, int height,
                                                       double seconds = 30) {
    return waitForImage([&] { return testutil::readWindow(window, width, height); }, seconds);
}

// An OpenGL view that clears to its colour and counts what kit asks of it.
class ColourView : public kit::OpenGLView {
public:
    std::array<float, 3> colour{1, 0, 0};
    float alpha = 1;
    std::atomic<int> draws{0}, reshapes{0};
    std::atomic<bool> holdDraws{false}; // kit's display passes draw nothing while set
    std::vector<kit::Point> rightClicks;

    void drawRect(kit::Rect) override {
        if (!holdDraws) draw();
    }
    void draw() {
        kit::ContextLock lk(openGLContext());
        if (!lk.ok()) return;
        kit::Rect b = bounds();
        glViewport(0, 0, static_cast<int>(b.size.width), static_cast<int>(b.size.height));
        glClearColor(colour[0], colour[1], colour[2], alpha);
        glClear(GL_COLOR_BUFFER_BIT);
        openGLContext()->flushBuffer();
        ++draws;
    }
    void reshape() override { ++reshapes; }
    void rightMouseDown(kit::Event *e) override { rightClicks.push_back(e->locationInWindow()); }
};

inline kit::Ref<ColourView> makeColourView(kit::Rect frame) {
    const uint32_t attrs[] = {
        kit::PFADoubleBuffer, kit::PFAColorSize, 24, kit::PFAAlphaSize, 8, kit::PFADepthSize, 24, kit::PFAWindow, 0};
    auto pf = kit::PixelFormat::create(attrs);
    auto v = kit::make<ColourView>();
    if (!pf || !v->initWithFrame(frame, pf.get())) return nullptr;
    return v;
}

// Whether a screenshot shows a rectangle of one colour at (x, y) of size w x h (top-down),
// looking at its corners and centre, a pixel inside each.
inline bool shows(const RgbImage &shot, int x, int y, int w, int h, int r, int g, int b) {
    if (shot.empty()) return false;
    for (auto [px, py] : {std::pair{x + 1, y + 1}, std::pair{x + w - 2, y + 1}, std::pair{x + 1, y + h - 2},
                          std::pair{x + w - 2, y + h - 2}, std::pair{x + w / 2, y + h / 2}}) {
        if (px < 0 || py < 0 || px >= shot.width || py >= shot.height) return false;
        if (!near(shot.at(px, py), r, g, b, 3)) return false;
    }
    return true;
}

using testutil::SeenEvents;

// main() of a Wayland test program: its own compositor, and kit on it (or on a connection the
// program makes itself, when `init` is given), before any test runs.
// `scale`: the output's scale (weston's headless output is kOutputWidth x kOutputHeight points
// whatever its scale: its mode has `scale` times the pixels).
// `westonEnv`: more of weston's environment (Weston::start).
inline int runOnOwnWeston(int argc, char **argv, const char *program, const std::function<bool()> &init = {},
                          int scale = 1, const std::vector<std::string> &westonEnv = {}) {
    ::testing::InitGoogleTest(&argc, argv);
    if (!GTEST_FLAG_GET(list_tests)) {
        if (!compositor().start(kOutputWidth, kOutputHeight, KESTAL_TEST_SEAT_MODULE, scale, westonEnv)) {
            std::fprintf(stderr, "%s: weston could not be started\n%s", program, compositor().log().c_str());
            return 1;
        }
        compositor().becomeClient();
        if (!(init ? init() : KitInit(KIT_BACKEND_WAYLAND) == 1)) {
            std::fprintf(stderr, "%s: kit could not start on weston\n", program);
            return 1;
        }
    }
    testutil::installGLErrorListener();
    return RUN_ALL_TESTS();
}

} // namespace wltest
