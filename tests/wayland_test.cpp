// kit's Wayland backend on a compositor of the test's own (weston, headless): windows as
// xdg-shell top-level surfaces, the subsurfaces of OpenGL views and of layer-backed views, what
// the compositor shows (its screenshots), resizes, keys, pointer buttons and the wheel through a
// seat the test drives, close requests, hidden windows, the main run loop sleeping on the
// connection and a host's own loop; then the player in a real window.
//
// This program has a main() of its own: kit has to start on Wayland before any test runs, where
// the shared test main starts it headless.
#include "TestPattern.h"
#include "process_util.h"
#include "support/gl_test_util.h"
#include "support/wayland_fixture.h"
#include "support/yuv_test_util.h"

#include <kestal/kestal.h>
#include <kestal/kit.h>

#include "kit/OpenGLView.h"
#include "kit/RunLoop.h"
#include "kit/Window.h"
#include "layerview/DisplayLayerView.h"

#include <poll.h>

#include <atomic>
#include <cmath>
#include <functional>
#include <thread>

using namespace proc;
using namespace wltest;

namespace wltest {
Weston &compositor() {
    static Weston w;
    return w;
}
} // namespace wltest

namespace {

const auto &kBars = play::barColours();

// An OpenGL view that clears to its colour and counts what kit asks of it.
class ColourView : public kit::OpenGLView {
public:
    std::array<float, 3> colour{1, 0, 0};
    std::atomic<int> draws{0}, reshapes{0};
    std::vector<kit::Point> rightClicks;

    void drawRect(kit::Rect) override { draw(); }
    void draw() {
        kit::ContextLock lk(openGLContext());
        if (!lk.ok()) return;
        kit::Rect b = bounds();
        glViewport(0, 0, static_cast<int>(b.size.width), static_cast<int>(b.size.height));
        glClearColor(colour[0], colour[1], colour[2], 1);
        glClear(GL_COLOR_BUFFER_BIT);
        openGLContext()->flushBuffer();
        ++draws;
    }
    void reshape() override { ++reshapes; }
    void rightMouseDown(kit::Event *e) override { rightClicks.push_back(e->locationInWindow()); }
};

kit::Ref<ColourView> makeColourView(kit::Rect frame) {
    const uint32_t attrs[] = {kit::PFADoubleBuffer, kit::PFAColorSize, 24, kit::PFAAlphaSize, 8,
                              kit::PFADepthSize, 24, kit::PFAWindow, 0};
    auto pf = kit::PixelFormat::create(attrs);
    auto v = kit::make<ColourView>();
    if (!pf || !v->initWithFrame(frame, pf.get())) return nullptr;
    return v;
}

// Whether a screenshot shows a rectangle of one colour at (x, y) of size w x h (top-down),
// looking at its corners and centre, a pixel inside each.
bool shows(const RgbImage &shot, int x, int y, int w, int h, int r, int g, int b) {
    if (shot.empty()) return false;
    for (auto [px, py] : {std::pair{x + 1, y + 1}, std::pair{x + w - 2, y + 1}, std::pair{x + 1, y + h - 2},
                          std::pair{x + w - 2, y + h - 2}, std::pair{x + w / 2, y + h / 2}}) {
        if (px < 0 || py < 0 || px >= shot.width || py >= shot.height) return false;
        if (!near(shot.at(px, py), r, g, b, 3)) return false;
    }
    return true;
}

TEST(Wayland, AWindowMapsWithItsConfigureAndItsOpenGLViewShowsAtItsFrame) {
    KitObjectRef win = KitWindowCreate(320, 240, "kestal wayland test");
    ASSERT_NE(win, nullptr);
    EXPECT_NE(KitWindowNativeHandle(win), 0ul);
    auto view = makeColourView(kit::Rect(40, 30, 200, 100));
    ASSERT_TRUE(view);
    asView(KitWindowContentView(win))->addSubview(view.get());
    ASSERT_TRUE(pumpUntil([&] { return view->draws > 0; }));
    EXPECT_NE(KitViewNativeHandle(view->handle()), 0ul);
    EXPECT_NE(KitViewNativeHandle(view->handle()), KitWindowNativeHandle(win));

    testutil::Image img = testutil::readWindow(win, 320, 240);
    ASSERT_FALSE(img.empty());
    struct Probe {
        int x, y;
        bool red;
    } probes[] = {{140, 160, true}, {40, 110, true}, {239, 209, true}, {39, 110, false},
                  {240, 209, false}, {40, 109, false}, {40, 210, false}, {5, 5, false}};
    for (const Probe &p : probes) {
        SCOPED_TRACE(std::to_string(p.x) + "," + std::to_string(p.y));
        EXPECT_TRUE(p.red ? near(img.at(p.x, p.y), 255, 0, 0) : near(img.at(p.x, p.y), 0, 0, 0));
    }
    // The compositor shows exactly that: the black window with the red view at its frame.
    auto at = waitOnOutput(win, 320, 240);
    ASSERT_TRUE(at) << "the window's picture is not on weston's output";
    RgbImage shot = compositor().screenshot();
    EXPECT_TRUE(shows(shot, at->first + 40, at->second + 240 - 30 - 100, 200, 100, 255, 0, 0));
    EXPECT_TRUE(shows(shot, at->first, at->second, 40, 240, 0, 0, 0));

    testutil::Image own = testutil::readView(view->handle());
    ASSERT_EQ(own.width, 200);
    EXPECT_TRUE(near(own.at(0, 0), 255, 0, 0));
    EXPECT_TRUE(near(own.at(199, 99), 255, 0, 0));
    KitRelease(win);
}

} // namespace

int main(int argc, char **argv) { return wltest::runOnOwnWeston(argc, argv, "wayland_test"); }
