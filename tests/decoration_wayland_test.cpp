// SPDX-License-Identifier: MIT
// kit's top-level windows on a compositor that draws no decorations (weston 10 has no
// xdg-decoration): libdecor's plugin draws a title bar and borders around the window's content,
// outside its size, and the title bar moves the window under the pointer of the test's seat.
#include "process_util.h"
#include "support/gl_test_util.h"
#include "support/wayland_fixture.h"

#include <kestal/kit.h>

#include "kit/Window.h"

#include <cmath>

using namespace proc;
using namespace wltest;

namespace wltest {
Weston &compositor() {
    static Weston w;
    return w;
}
} // namespace wltest

namespace {

// weston.ini's background (process_util.h).
constexpr int kBackground[3] = {0x10, 0x20, 0x30};

bool isBackground(const unsigned char *p) {
    return std::abs(p[0] - kBackground[0]) <= 3 && std::abs(p[1] - kBackground[1]) <= 3 &&
           std::abs(p[2] - kBackground[2]) <= 3;
}

// A window with a green OpenGL view filling it, found on the output.
struct GreenWindow {
    KitObjectRef win = nullptr;
    kit::Ref<ColourView> view;
    int x = 0, y = 0; // the content's top-left corner on the output
    ~GreenWindow() { KitRelease(win); }
};

void makeGreenWindow(GreenWindow &g, int width, int height, const char *title) {
    g.win = KitWindowCreate(width, height, title);
    ASSERT_NE(g.win, nullptr);
    g.view = makeColourView(kit::Rect(0, 0, width, height));
    ASSERT_TRUE(g.view);
    g.view->colour = {0, 1, 0};
    asView(KitWindowContentView(g.win))->addSubview(g.view.get());
    ASSERT_TRUE(pumpUntil([&] { return g.view->draws > 0; }));
    auto at = waitOnOutput(g.win, width, height);
    ASSERT_TRUE(at) << "the window is not on weston's output";
    g.x = at->first;
    g.y = at->second;
}

TEST(DecorationWayland, AWindowHasATitleBarAboveItsContentWhichKeepsItsSize) {
    constexpr int kW = 240, kH = 160;
    GreenWindow g;
    ASSERT_NO_FATAL_FAILURE(makeGreenWindow(g, kW, kH, "decorated"));
    // The content is the window's size, decorations outside it.
    EXPECT_EQ(asWindow(g.win)->width(), kW);
    EXPECT_EQ(asWindow(g.win)->height(), kH);
    testutil::Image content = testutil::readWindow(g.win, kW, kH);
    ASSERT_FALSE(content.empty());
    EXPECT_TRUE(near(content.at(0, 0), 0, 255, 0));
    EXPECT_TRUE(near(content.at(kW - 1, kH - 1), 0, 255, 0));

    // Above the content, across its width, a title bar: drawn, not the background.
    RgbImage shot = compositor().screenshot();
    ASSERT_FALSE(shot.empty());
    ASSERT_GE(g.y, 20) << "no room above the window for a title bar";
    int drawn = 0, all = 0;
    for (int y = g.y - 16; y < g.y - 4; ++y)
        for (int x = g.x + 4; x < g.x + kW - 4; ++x, ++all)
            if (!isBackground(shot.at(x, y))) ++drawn;
    EXPECT_GT(drawn, all * 9 / 10) << drawn << " of " << all << " pixels above the content are drawn";
    // The content itself is what the window shows, unchanged by the decorations.
    EXPECT_TRUE(shows(shot, g.x, g.y, kW, kH, 0, 255, 0));
}

TEST(DecorationWayland, TheTitleBarMovesTheWindowUnderTheSeatsPointer) {
    constexpr int kW = 200, kH = 120;
    GreenWindow g;
    ASSERT_NO_FATAL_FAILURE(makeGreenWindow(g, kW, kH, "moved"));
    Weston &c = compositor();
    // Pressed in the title bar a quarter of the way across (left of its buttons), dragged by
    // (dx, dy), released.
    const int px = g.x + kW / 4, py = g.y - 12;
    const int dx = g.x + kW + 150 < kOutputWidth ? 150 : -150, dy = g.y + kH + 100 < kOutputHeight ? 100 : -20;
    ASSERT_TRUE(c.moveTo(px, py));
    testutil::pump(0.1);
    ASSERT_TRUE(c.input("button " + std::to_string(BTN_LEFT) + " 1"));
    // The move starts once kit has handed the press to the decoration and it asked the shell:
    // the pointer goes on moving to the same place until the window is seen there.
    bool moved = false;
    for (auto until = Clock::now() + std::chrono::seconds(30); !moved && Clock::now() < until;) {
        c.moveTo(px + dx, py + dy);
        KitRunLoopRunFor(0.05);
        RgbImage shot = c.screenshot();
        moved = shows(shot, g.x + dx, g.y + dy, kW, kH, 0, 255, 0) && !shows(shot, g.x, g.y, kW, kH, 0, 255, 0);
    }
    ASSERT_TRUE(c.input("button " + std::to_string(BTN_LEFT) + " 0"));
    EXPECT_TRUE(moved) << "the window did not follow the pointer";
    testutil::pump(0.1);
    // Where it stays, at its size.
    auto at = waitOnOutput(g.win, kW, kH);
    ASSERT_TRUE(at);
    EXPECT_EQ(at->first, g.x + dx);
    EXPECT_EQ(at->second, g.y + dy);
    EXPECT_EQ(asWindow(g.win)->width(), kW);
}

} // namespace

int main(int argc, char **argv) { return wltest::runOnOwnWeston(argc, argv, "decoration_wayland_test"); }
