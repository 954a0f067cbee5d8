// SPDX-License-Identifier: MIT
// kit's top-level windows on a compositor that offers server-side decorations
// (xdg-decoration, from the test seat over weston): libdecor takes the compositor's, and its
// plugin draws none of its own. (The test seat's manager draws nothing either, so the output
// shows the bare window.)
#include "process_util.h"
#include "support/gl_test_util.h"
#include "support/wayland_fixture.h"

#include <kestal/kit.h>

#include "kit/Window.h"

using namespace proc;
using namespace wltest;

namespace wltest {
Weston &compositor() {
    static Weston w;
    return w;
}
} // namespace wltest

namespace {

TEST(ServerSideDecorationWayland, AWindowTakesTheCompositorsDecorationsAndDrawsNone) {
    constexpr int kW = 240, kH = 160;
    KitObjectRef win = KitWindowCreate(kW, kH, "server-side");
    ASSERT_NE(win, nullptr);
    auto view = makeColourView(kit::Rect(0, 0, kW, kH));
    ASSERT_TRUE(view);
    view->colour = {0, 1, 0};
    asView(KitWindowContentView(win))->addSubview(view.get());
    ASSERT_TRUE(pumpUntil([&] { return view->draws > 0; }));
    auto at = waitOnOutput(win, kW, kH);
    ASSERT_TRUE(at) << "the window is not on weston's output";
    EXPECT_NE(compositor().log().find("kestal test seat: decoration made"), std::string::npos)
        << "the window asked for no decoration of the compositor's";
    // Around the content the output's background: no title bar, no border of the client's.
    RgbImage shot = compositor().screenshot();
    ASSERT_GE(at->second, 20);
    for (auto [x, y] : {std::pair{at->first + kW / 2, at->second - 12}, std::pair{at->first + 10, at->second - 4},
                        std::pair{at->first - 4, at->second + kH / 2}})
        EXPECT_TRUE(near(shot.at(x, y), 0x10, 0x20, 0x30)) << x << "," << y;
    EXPECT_EQ(asWindow(win)->width(), kW);
    KitRelease(win);
}

} // namespace

int main(int argc, char **argv) {
    return wltest::runOnOwnWeston(argc, argv, "decoration_ssd_wayland_test", {}, 1, {"KESTAL_TEST_XDG_DECORATION=1"});
}
