// SPDX-License-Identifier: MIT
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
#include "support/leaving_view.h"
#include "support/wayland_fixture.h"
#include "support/yuv_test_util.h"

#include <kestal/kestal.h>
#include <kestal/kit.h>

#include "kit/OpenGLView.h"
#include "kit/RunLoop.h"
#include "kit/Window.h"
#include "kit/wayland/WaylandPresentSteps.h"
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
    } probes[] = {{140, 160, true},  {40, 110, true},  {239, 209, true}, {39, 110, false},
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


// A window with an OpenGL view of a colour of its own filling it, found on the output: where
// the window lies there (top-left, output pixels).
struct PlacedWindow {
    KitObjectRef win = nullptr;
    kit::Ref<ColourView> view;
    int x = 0, y = 0, width = 0, height = 0;
    bool found = false;
    ~PlacedWindow() { KitRelease(win); }
};
void placeWindow(PlacedWindow &p, int width, int height, std::array<float, 3> colour, const char *title = "placed") {
    p.width = width;
    p.height = height;
    p.win = KitWindowCreate(width, height, title);
    ASSERT_NE(p.win, nullptr);
    p.view = makeColourView(kit::Rect(0, 0, width, height));
    ASSERT_TRUE(p.view);
    p.view->colour = colour;
    p.view->setAutoresizingMask(kit::ViewWidthSizable | kit::ViewHeightSizable);
    asView(KitWindowContentView(p.win))->addSubview(p.view.get());
    ASSERT_TRUE(pumpUntil([&] { return p.view->draws > 0; }));
    auto at = waitOnOutput(p.win, width, height);
    ASSERT_TRUE(at) << "the window is not on weston's output";
    p.x = at->first;
    p.y = at->second;
    p.found = true;
}

// Where the tests move a window to take it off weston's output: its top-left corner there.
constexpr int kOffX = kOutputWidth + 500, kOffY = 100;

// Moves a placed window off the output, and waits until weston no longer shows its view's
// colour where it was: from then on weston sends its surfaces no frame callbacks.
::testing::AssertionResult moveOffTheOutput(const PlacedWindow &p) {
    if (!compositor().placeAt(p.x + p.width / 2, p.y + p.height / 2, kOffX, kOffY))
        return ::testing::AssertionFailure() << "the test seat did not take the move";
    auto level = [](float c) { return int(std::lround(c * 255)); };
    const int r = level(p.view->colour[0]), g = level(p.view->colour[1]), b = level(p.view->colour[2]);
    const bool gone = pumpUntil([&] {
        RgbImage shot = compositor().screenshot();
        return !shot.empty() && !shows(shot, p.x, p.y, p.width, p.height, r, g, b);
    });
    if (!gone) return ::testing::AssertionFailure() << "the window did not leave the output";
    return ::testing::AssertionSuccess();
}

// Puts a window that moveOffTheOutput took off the output back where it was.
bool moveBackOntoTheOutput(const PlacedWindow &p) {
    return compositor().placeAt(kOffX + p.width / 2, kOffY + p.height / 2, p.x, p.y);
}

TEST(Wayland, AKestalViewShowsPicturesPushedFromAHostThread) {
    KitObjectRef win = KitWindowCreate(320, 240, "kestal view");
    FRAME_RECT frame{0, 0, 320, 240};
    KSHANDLE view = KSCreateKestal(KitWindowContentView(win), &frame);
    ASSERT_NE(view, nullptr);
    KitRunLoopRunFor(0.05);
    for (auto [Y, U, V] : {std::array<int, 3>{81, 90, 240}, std::array<int, 3>{145, 54, 34}}) {
        testutil::TestPicture pic(320, 240);
        pic.fill(static_cast<uint8_t>(Y), static_cast<uint8_t>(U), static_cast<uint8_t>(V));
        const auto want = testutil::expectedRGB(Y, U, V, 240);
        const int r = int(std::lround(want[0])), g = int(std::lround(want[1])), b = int(std::lround(want[2]));
        YUV_IMAGE rec = pic.record();
        std::thread pusher([&] { KSShowYUV420Image(view, &rec); }); // from a host thread
        pusher.join();
        testutil::Image img = testutil::readWindow(win, 320, 240);
        ASSERT_FALSE(img.empty());
        for (auto [x, y] : {std::pair{0, 0}, std::pair{160, 120}, std::pair{319, 239}})
            EXPECT_TRUE(near(img.at(x, y), r, g, b)) << x << "," << y;
        EXPECT_TRUE(waitForImage([&] { return img; })) << "the pushed picture is not on weston's output";
    }
    KSDestroyKestal(view);
    KitRelease(win);
}

TEST(Wayland, KeysArriveWithTheirSymbolsTextAndModifiers) {
    PlacedWindow p;
    placeWindow(p, 200, 150, {0, 1, 0}, "keys");
    SeenEvents seen;
    ASSERT_EQ(KitWindowSetEventHandler(p.win, SeenEvents::handler, &seen), 1);
    auto &c = compositor();
    ASSERT_TRUE(c.click(BTN_LEFT, p.x + 100, p.y + 75)); // the window takes the keyboard
    KitRunLoopRunFor(0.1);
    seen.events.clear();
    ASSERT_TRUE(c.key(KEY_Q));
    ASSERT_TRUE(c.key(KEY_ESC));
    ASSERT_TRUE(c.key(KEY_LEFT));
    ASSERT_TRUE(c.input("key " + std::to_string(KEY_LEFTSHIFT) + " 1"));
    ASSERT_TRUE(c.key(KEY_A));
    ASSERT_TRUE(c.input("key " + std::to_string(KEY_LEFTSHIFT) + " 0"));
    ASSERT_TRUE(c.input("key " + std::to_string(KEY_LEFTCTRL) + " 1"));
    ASSERT_TRUE(c.key(KEY_E));
    ASSERT_TRUE(c.input("key " + std::to_string(KEY_LEFTCTRL) + " 0"));
    auto downs = [&] {
        std::vector<KitEvent> out;
        for (const KitEvent &e : seen.ofType(KIT_EVENT_KEY_DOWN))
            if (e.keysym != 0xffe1 && e.keysym != 0xffe3) out.push_back(e); // not Shift_L, Control_L
        return out;
    };
    ASSERT_TRUE(pumpUntil([&] { return downs().size() == 5; })) << downs().size();
    struct Want {
        unsigned long keysym;
        const char *text;
        unsigned modifiers;
        unsigned keycode;
    } want[] = {{0x71, "q", 0, KEY_Q + 8},
                {0xff1b, "\x1b", 0, KEY_ESC + 8},
                {0xff51, "", 0, KEY_LEFT + 8},
                {0x41, "A", KIT_MOD_SHIFT, KEY_A + 8},
                {0x65, "\x05", KIT_MOD_CONTROL, KEY_E + 8}};
    const auto got = downs();
    for (size_t i = 0; i < 5; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(got[i].window, p.win);
        EXPECT_EQ(got[i].keysym, want[i].keysym);
        EXPECT_STREQ(got[i].text, want[i].text);
        EXPECT_EQ(got[i].modifiers & (KIT_MOD_SHIFT | KIT_MOD_CONTROL), want[i].modifiers);
        EXPECT_EQ(got[i].keycode, want[i].keycode);
        EXPECT_EQ(got[i].repeat, 0);
    }
    ASSERT_TRUE(pumpUntil([&] { return seen.ofType(KIT_EVENT_KEY_UP).size() >= 7; }));
    EXPECT_STREQ(seen.ofType(KIT_EVENT_KEY_UP)[0].text, "");

    // A key held past the compositor's repeat delay repeats until it is let go.
    seen.events.clear();
    ASSERT_TRUE(c.input("key " + std::to_string(KEY_SPACE) + " 1"));
    ASSERT_TRUE(pumpUntil([&] {
        auto d = seen.ofType(KIT_EVENT_KEY_DOWN);
        return d.size() >= 3;
    }));
    ASSERT_TRUE(c.input("key " + std::to_string(KEY_SPACE) + " 0"));
    ASSERT_TRUE(pumpUntil([&] { return !seen.ofType(KIT_EVENT_KEY_UP).empty(); }));
    auto d = seen.ofType(KIT_EVENT_KEY_DOWN);
    EXPECT_EQ(d[0].repeat, 0);
    for (size_t i = 1; i < d.size(); ++i) {
        EXPECT_EQ(d[i].repeat, 1);
        EXPECT_EQ(d[i].keysym, 0x20u);
        EXPECT_STREQ(d[i].text, " ");
    }
    KitRunLoopRunFor(0.3);
    const size_t after = seen.ofType(KIT_EVENT_KEY_DOWN).size();
    KitRunLoopRunFor(0.3);
    EXPECT_EQ(seen.ofType(KIT_EVENT_KEY_DOWN).size(), after) << "the repeat stops with the release";
}

TEST(Wayland, PointerButtonsMotionAndTheWheelArriveInWindowCoordinates) {
    PlacedWindow p;
    placeWindow(p, 320, 240, {0, 1, 1}, "pointer");
    auto gl = makeColourView(kit::Rect(200, 40, 100, 100));
    gl->colour = {1, 0, 1};
    asView(KitWindowContentView(p.win))->addSubview(gl.get());
    ASSERT_TRUE(pumpUntil([&] { return gl->draws > 0; }));
    auto &c = compositor();
    // Without a handler only right clicks are taken, by the view under the pointer.
    ASSERT_TRUE(c.click(BTN_RIGHT, p.x + 250, p.y + 150)); // on the small view's subsurface
    ASSERT_TRUE(c.click(BTN_RIGHT, p.x + 50, p.y + 50));   // on the big one
    ASSERT_TRUE(pumpUntil([&] { return gl->rightClicks.size() == 1 && p.view->rightClicks.size() == 1; }));
    EXPECT_EQ(gl->rightClicks[0].x, 250);
    EXPECT_EQ(gl->rightClicks[0].y, 90); // lower-left origin
    EXPECT_EQ(p.view->rightClicks[0].x, 50);
    EXPECT_EQ(p.view->rightClicks[0].y, 190);

    SeenEvents seen;
    ASSERT_EQ(KitWindowSetEventHandler(p.win, SeenEvents::handler, &seen), 1);
    ASSERT_TRUE(c.moveTo(p.x + 100, p.y + 40));
    ASSERT_TRUE(c.input("button " + std::to_string(BTN_LEFT) + " 1"));
    ASSERT_TRUE(c.moveTo(p.x + 110, p.y + 60));
    ASSERT_TRUE(c.input("button " + std::to_string(BTN_LEFT) + " 0"));
    ASSERT_TRUE(c.input("wheel 1"));  // towards the user
    ASSERT_TRUE(c.input("wheel -2")); // away
    ASSERT_TRUE(pumpUntil([&] { return seen.ofType(KIT_EVENT_SCROLL).size() == 2; }));
    auto downs = seen.ofType(KIT_EVENT_MOUSE_DOWN), ups = seen.ofType(KIT_EVENT_MOUSE_UP);
    ASSERT_EQ(downs.size(), 1u);
    ASSERT_EQ(ups.size(), 1u);
    EXPECT_EQ(downs[0].button, KIT_BUTTON_LEFT);
    EXPECT_EQ(downs[0].x, 100);
    EXPECT_EQ(downs[0].y, 200);
    EXPECT_EQ(downs[0].view, p.view->handle());
    EXPECT_EQ(downs[0].buttons, 0u);
    EXPECT_EQ(ups[0].x, 110);
    EXPECT_EQ(ups[0].y, 180);
    EXPECT_EQ(ups[0].buttons, KIT_BUTTON_MASK(KIT_BUTTON_LEFT));
    bool movedWithButton = false;
    for (const KitEvent &e : seen.ofType(KIT_EVENT_MOUSE_MOVED))
        if (e.x == 110 && e.y == 180 && e.buttons == KIT_BUTTON_MASK(KIT_BUTTON_LEFT)) movedWithButton = true;
    EXPECT_TRUE(movedWithButton);
    auto wheel = seen.ofType(KIT_EVENT_SCROLL);
    EXPECT_EQ(wheel[0].scrollY, -1);
    EXPECT_EQ(wheel[1].scrollY, 2);
    EXPECT_EQ(wheel[0].x, 110);

    // On the small view's subsurface: the view and its own coordinates.
    seen.events.clear();
    ASSERT_TRUE(c.click(BTN_MIDDLE, p.x + 210, p.y + 190));
    ASSERT_TRUE(pumpUntil([&] { return !seen.ofType(KIT_EVENT_MOUSE_UP).empty(); }));
    auto mid = seen.ofType(KIT_EVENT_MOUSE_DOWN);
    ASSERT_EQ(mid.size(), 1u);
    EXPECT_EQ(mid[0].button, KIT_BUTTON_MIDDLE);
    EXPECT_EQ(mid[0].view, gl->handle());
    EXPECT_EQ(mid[0].x, 210);
    EXPECT_EQ(mid[0].y, 50);
    EXPECT_EQ(mid[0].viewX, 10);
    EXPECT_EQ(mid[0].viewY, 10);
}

// weston sends the window a close request (the seat module asks as a close button would).
TEST(Wayland, ACloseRequestReachesTheHandlerOrHidesTheWindow) {
    PlacedWindow a, b;
    placeWindow(a, 120, 100, {1, 0.5f, 0}, "close handled");
    placeWindow(b, 120, 100, {0.5f, 0, 1}, "close unhandled"); // on top, where they overlap
    std::vector<KitObjectRef> closed;
    SeenEvents seen;
    seen.also = [&](const KitEvent &e) {
        if (e.type == KIT_EVENT_CLOSE_REQUEST) closed.push_back(e.window);
    };
    ASSERT_EQ(KitWindowSetEventHandler(a.win, SeenEvents::handler, &seen), 1);

    // b has no handler: the window is unmapped, and weston no longer shows it.
    testutil::Image before = testutil::readWindow(b.win, 120, 100);
    ASSERT_TRUE(compositor().closeAt(b.x + 60, b.y + 50));
    ASSERT_TRUE(pumpUntil([&] { return asWindow(b.win)->closeRequested(); }));
    EXPECT_FALSE(asWindow(a.win)->closeRequested());
    ASSERT_TRUE(pumpUntil([&] {
        RgbImage shot = compositor().screenshot();
        return !shot.empty() && !findOnOutput(shot, before);
    })) << "the unhandled window is still shown";

    ASSERT_TRUE(compositor().closeAt(a.x + 60, a.y + 50));
    ASSERT_TRUE(pumpUntil([&] { return closed.size() == 1; }));
    EXPECT_EQ(closed[0], a.win);
    EXPECT_TRUE(asWindow(a.win)->closeRequested());
    EXPECT_TRUE(waitOnOutput(a.win, 120, 100)) << "the handler decides: the window stays";
}

// Pictures pushed into a hidden window's view (weston sends it no frame callbacks) neither block
// the host's thread nor go to the compositor; what the view presented is still read back.
TEST(Wayland, PushesIntoAHiddenWindowReturnAndAreReadBack) {
    PlacedWindow p;
    placeWindow(p, 160, 120, {0.2f, 0.4f, 0.6f}, "hidden");
    ASSERT_TRUE(compositor().closeAt(p.x + 80, p.y + 60));
    ASSERT_TRUE(pumpUntil([&] { return asWindow(p.win)->closeRequested(); }));
    KitRunLoopRunFor(0.2);
    std::atomic<int> pushed{0};
    std::thread host([&] {
        for (int i = 0; i < 40; ++i) {
            p.view->colour = {i % 2 ? 1.0f : 0.0f, 1, 0};
            p.view->draw();
            ++pushed;
        }
    });
    const bool returned = pumpUntil([&] { return pushed == 40; }, 60);
    host.join();
    ASSERT_TRUE(returned) << "pushes into the hidden window blocked (" << pushed << " of 40)";
    testutil::Image own = testutil::readView(p.view->handle());
    ASSERT_EQ(own.width, 160);
    EXPECT_TRUE(near(own.at(80, 60), 255, 255, 0)) << "the last picture drawn";
    testutil::Image img = testutil::readWindow(p.win, 160, 120);
    EXPECT_TRUE(near(img.at(80, 60), 255, 255, 0));
}

// The largest difference of one channel between two pictures of one size; 256 when the sizes
// differ or either is missing.
int largestDifference(const testutil::Image &a, const testutil::Image &b) {
    if (a.empty() || b.empty() || a.width != b.width || a.height != b.height) return 256;
    int worst = 0;
    for (size_t i = 0; i < a.rgba.size(); ++i) worst = std::max(worst, std::abs(int(a.rgba[i]) - int(b.rgba[i])));
    return worst;
}

// Reads of a Kestal view in a window give the picture it presented last, as the same picture
// pushed into a view in no window (a framebuffer object, as headless) reads: right after many
// frames that nobody read, pushed from a host thread, and after the view was resized (it draws
// its last picture again at the new size). The pictures vary across and down, and each frame
// differs from the one before, so that a read of an older frame, or of rows turned over, shows.
TEST(Wayland, ReadsGiveTheLastPictureAsHeadlessAfterManyUnreadFramesAndAfterAResize) {
    KitObjectRef win = KitWindowCreate(320, 240, "reads");
    FRAME_RECT frame{0, 0, 320, 240};
    KSHANDLE view = KSCreateKestal(KitWindowContentView(win), &frame);
    KSHANDLE offscreen = KSCreateKestal(nullptr, &frame);
    ASSERT_NE(view, nullptr);
    ASSERT_NE(offscreen, nullptr);
    ASSERT_TRUE(waitOnOutput(win, 320, 240)) << "the window is not on weston's output";
    std::vector<testutil::TestPicture> pictures;
    for (int i = 0; i < 5; ++i) {
        pictures.emplace_back(320, 240);
        pictures.back().fillWith([i](int x, int y) { return uint8_t(16 + (x + 2 * y + 37 * i) % 220); },
                                 [i](int x, int) { return uint8_t(40 + (3 * x + 50 * i) % 180); },
                                 [i](int, int y) { return uint8_t(40 + (4 * y + 29 * i) % 180); });
    }
    const int frames = 61;
    std::thread([&] {
        for (int i = 0; i < frames; ++i) {
            YUV_IMAGE rec = pictures[size_t(i) % pictures.size()].record();
            KSShowYUV420Image(view, &rec);
        }
    }).join();
    YUV_IMAGE last = pictures[size_t(frames - 1) % pictures.size()].record();
    KSShowYUV420Image(offscreen, &last);
    const testutil::Image want = testutil::readView(static_cast<KitObjectRef>(offscreen));
    ASSERT_EQ(want.width, 320);
    EXPECT_LE(largestDifference(testutil::readView(static_cast<KitObjectRef>(view)), want), 3)
        << "the read after " << frames << " unread frames is not the last picture";
    EXPECT_TRUE(waitOnOutput(win, 320, 240)) << "the last picture is not what weston shows";

    // Resized: the view draws its last picture again, placed in its new size.
    KitViewSetFrame(static_cast<KitObjectRef>(view), 0, 0, 240, 200);
    KitViewSetFrame(static_cast<KitObjectRef>(offscreen), 0, 0, 240, 200);
    KSShowYUV420Image(offscreen, &last);
    const testutil::Image wantResized = testutil::readView(static_cast<KitObjectRef>(offscreen));
    ASSERT_EQ(wantResized.width, 240);
    int worst = 256;
    pumpUntil([&] {
        worst = largestDifference(testutil::readView(static_cast<KitObjectRef>(view)), wantResized);
        return worst <= 3;
    });
    EXPECT_LE(worst, 3) << "the read after the resize is not the last picture at the new size";
    KSDestroyKestal(view);
    KSDestroyKestal(offscreen);
    KitRelease(win);
}

TEST(Wayland, AViewLeavingItsWindowDrawsOffScreenAndComesBack) {
    PlacedWindow p;
    placeWindow(p, 200, 150, {0.5f, 0.5f, 0.5f}, "move");
    kit::View *content = asView(KitWindowContentView(p.win));
    auto view = makeColourView(kit::Rect(20, 20, 120, 80));
    content->addSubview(view.get());
    ASSERT_TRUE(pumpUntil([&] { return view->draws > 0; }));
    const unsigned long surface = KitViewNativeHandle(view->handle());
    EXPECT_NE(surface, 0ul);

    view->removeFromSuperview();
    EXPECT_EQ(KitViewNativeHandle(view->handle()), 0ul);
    view->colour = {0, 1, 0};
    view->drawRect(view->bounds()); // into its framebuffer objects now
    testutil::Image off = testutil::readView(view->handle());
    ASSERT_EQ(off.width, 120);
    EXPECT_TRUE(near(off.at(60, 40), 0, 255, 0));
    testutil::Image gone = testutil::readWindow(p.win, 200, 150);
    EXPECT_TRUE(near(gone.at(80, 90), 128, 128, 128, 2));
    EXPECT_TRUE(waitOnOutput(p.win, 200, 150)) << "weston no longer shows the view either";

    view->colour = {1, 1, 0};
    content->addSubview(view.get());
    ASSERT_TRUE(pumpUntil([&] {
        testutil::Image back = testutil::readWindow(p.win, 200, 150);
        return !back.empty() && near(back.at(80, 90), 255, 255, 0);
    }));
    EXPECT_NE(KitViewNativeHandle(view->handle()), 0ul);
    auto at = waitOnOutput(p.win, 200, 150);
    ASSERT_TRUE(at);
    EXPECT_TRUE(shows(compositor().screenshot(), at->first + 20, at->second + 150 - 20 - 80, 120, 80, 255, 255, 0));
}

TEST(Wayland, PushesWhileAKestalViewLeavesItsWindowAndComesBackMakeNoGLError) {
    KitObjectRef win = KitWindowCreate(320, 240, "leaving");
    testutil::pushWhileTheViewLeavesItsWindow(win, 320, 240);
    KitRelease(win);
}

TEST(Wayland, ALayerBackedViewShowsItsCompositeInASubsurface) {
    KitObjectRef win = KitWindowCreate(320, 240, "layer view");
    kit::View *content = asView(KitWindowContentView(win));
    auto view = kit::make<kestal::DisplayLayerView>(kit::Rect(40, 20, 240, 180));
    content->addSubview(view.get());
    KitRunLoopRunFor(0.05);
    EXPECT_NE(KitViewNativeHandle(view->handle()), 0ul);
    testutil::TestPicture pic(160, 90);
    pic.fill(81, 90, 240);
    const auto want = testutil::expectedRGB(81, 90, 240, 90);
    std::atomic<bool> done{false};
    std::thread host([&] {
        PlayYUVImage pp = pic.play();
        view->drawYUVImage(&pp);
        done = true;
    });
    ASSERT_TRUE(pumpUntil([&] { return done.load(); }));
    host.join();
    // A 16:9 picture fills the view's width: 240 x 135, rows 62.5 to 197.5 of the window.
    ASSERT_TRUE(pumpUntil([&] {
        testutil::Image img = testutil::readWindow(win, 320, 240);
        return !img.empty() &&
               near(img.at(160, 130), int(std::lround(want[0])), int(std::lround(want[1])), int(std::lround(want[2])));
    }));
    auto at = waitOnOutput(win, 320, 240);
    ASSERT_TRUE(at) << "weston does not show the layer-backed view's composite";
    EXPECT_TRUE(shows(compositor().screenshot(), at->first + 40, at->second + 64, 240, 132, int(std::lround(want[0])),
                      int(std::lround(want[1])), int(std::lround(want[2]))));
    view->removeFromSuperview();
    EXPECT_EQ(KitViewNativeHandle(view->handle()), 0ul);
    KitRelease(win);
}

TEST(Wayland, TheMainLoopSleepsOnTheConnectionAndWakesForCallsAndEvents) {
    PlacedWindow p;
    placeWindow(p, 100, 100, {0.9f, 0.1f, 0.3f}, "wake");
    KitRunLoopRunFor(0.05);
    auto t0 = Clock::now();
    std::thread caller([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        kit::RunLoop::main()->perform([] { kit::RunLoop::main()->stop(); });
    });
    KitRunLoopRunFor(30);
    caller.join();
    EXPECT_LT(std::chrono::duration<double>(Clock::now() - t0).count(), 15) << "the queued call woke the loop";

    // A button press arriving while it sleeps.
    ASSERT_EQ(KitWindowSetEventHandler(
                  p.win,
                  [](const KitEvent *e, void *) {
                      if (e->type == KIT_EVENT_MOUSE_DOWN) kit::RunLoop::main()->stop();
                  },
                  nullptr),
              1);
    KitRunLoopRunFor(0.05);
    t0 = Clock::now();
    std::thread presser([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        compositor().click(BTN_LEFT, p.x + 50, p.y + 50);
    });
    KitRunLoopRunFor(30);
    presser.join();
    EXPECT_LT(std::chrono::duration<double>(Clock::now() - t0).count(), 15) << "the press woke the loop";
}

// A host's own loop on kit's descriptor: it becomes readable for the compositor's events, and
// KitRunLoopDispatch hands them to the handler.
TEST(Wayland, AHostLoopOnKitsDescriptorGetsTheCompositorsEvents) {
    PlacedWindow p;
    placeWindow(p, 100, 100, {0.3f, 0.9f, 0.1f}, "host loop");
    std::vector<KitEvent> got;
    ASSERT_EQ(KitWindowSetEventHandler(
                  p.win, [](const KitEvent *e, void *c) { static_cast<std::vector<KitEvent> *>(c)->push_back(*e); },
                  &got),
              1);
    const int fd = KitRunLoopGetDescriptor();
    ASSERT_GE(fd, 0);
    for (int i = 0; i < 10; ++i) KitRunLoopDispatch(); // what is due now
    std::thread presser([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        compositor().click(BTN_LEFT, p.x + 30, p.y + 30);
    });
    auto until = Clock::now() + std::chrono::seconds(30);
    bool down = false;
    while (!down && Clock::now() < until) {
        pollfd pfd{fd, POLLIN, 0};
        const int timeout = KitRunLoopTimeout();
        ::poll(&pfd, 1, timeout < 0 ? 1000 : timeout);
        KitRunLoopDispatch();
        for (const KitEvent &e : got) down = down || e.type == KIT_EVENT_MOUSE_DOWN;
    }
    presser.join();
    EXPECT_TRUE(down);
    KitWindowSetEventHandler(p.win, nullptr, nullptr);
}

// A 480 x 360 window with a handler that keeps its events and a Kestal view filling it, which
// shows a 4:3 picture of one colour (r, g, b as the view shows it) pushed from a host thread.
struct KestalWindow {
    KitObjectRef win = nullptr;
    KSHANDLE kestal = nullptr;
    SeenEvents seen;
    testutil::TestPicture pic{480, 360};
    int r = 0, g = 0, b = 0;
    ~KestalWindow() {
        if (kestal) KSDestroyKestal(kestal);
        KitRelease(win);
    }
};
void makeKestalWindow(KestalWindow &k, const char *title) {
    k.win = KitWindowCreate(480, 360, title);
    ASSERT_NE(k.win, nullptr);
    ASSERT_EQ(KitWindowSetEventHandler(k.win, SeenEvents::handler, &k.seen), 1);
    FRAME_RECT frame{0, 0, 480, 360};
    k.kestal = KSCreateKestal(KitWindowContentView(k.win), &frame);
    ASSERT_NE(k.kestal, nullptr);
    k.pic.fill(81, 90, 240);
    const auto want = testutil::expectedRGB(81, 90, 240, 360);
    k.r = int(std::lround(want[0]));
    k.g = int(std::lround(want[1]));
    k.b = int(std::lround(want[2]));
    YUV_IMAGE rec = k.pic.record();
    std::thread([&] { KSShowYUV420Image(k.kestal, &rec); }).join();
}

// The compositor chooses a new size for a window (its shell does so while the user drags an
// edge): the window takes it, the host hears of it, the views follow, and a Kestal view places
// its picture again.
TEST(Wayland, AConfigureWithANewSizeResizesTheWindowAndReplacesThePicture) {
    KestalWindow k;
    ASSERT_NO_FATAL_FAILURE(makeKestalWindow(k, "configured"));
    KitObjectRef win = k.win;
    KSHANDLE kestal = k.kestal;
    const SeenEvents &seen = k.seen;
    const int r = k.r, g = k.g, b = k.b;
    auto corner = makeColourView(kit::Rect(10, 10, 40, 30)); // held to the lower-left corner
    corner->colour = {1, 1, 0};
    asView(KitWindowContentView(win))->addSubview(corner.get());
    auto at = waitOnOutput(win, 480, 360);
    ASSERT_TRUE(at) << "the window is not on weston's output";
    testutil::Image before = testutil::readWindow(win, 480, 360);
    ASSERT_TRUE(near(before.at(30, 120), r, g, b));

    // Smaller, so that it stays on the output wherever weston put it.
    ASSERT_TRUE(compositor().resizeAt(at->first + 240, at->second + 180, 400, 240));
    ASSERT_TRUE(pumpUntil([&] { return !seen.ofType(KIT_EVENT_RESIZE).empty(); }));
    const KitEvent resize = seen.ofType(KIT_EVENT_RESIZE)[0];
    EXPECT_EQ(resize.width, 400);
    EXPECT_EQ(resize.height, 240);
    EXPECT_EQ(asWindow(win)->width(), 400);
    EXPECT_EQ(asWindow(win)->height(), 240);
    double content[4];
    KitViewGetFrame(KitWindowContentView(win), content);
    EXPECT_EQ(content[2], 400);
    EXPECT_EQ(content[3], 240);
    double kestalFrame[4];
    KitViewGetFrame(static_cast<KitObjectRef>(kestal), kestalFrame);
    EXPECT_EQ(kestalFrame[2], 400);

    // Kept in proportion: 320 x 240 in the middle, black pillars of 40 each side. The yellow
    // view stays 10 points from the lower-left corner, now 240 - 10 - 30 from the top.
    auto placed = [&](const testutil::Image &img) {
        return !img.empty() && img.width == 400 && near(img.at(20, 120), 0, 0, 0) && near(img.at(380, 120), 0, 0, 0) &&
               near(img.at(45, 120), r, g, b) && near(img.at(355, 120), r, g, b) && near(img.at(200, 5), r, g, b) &&
               near(img.at(25, 240 - 10 - 15), 255, 255, 0) && near(img.at(25, 240 - 45), 0, 0, 0) &&
               near(img.at(60, 240 - 15), r, g, b);
    };
    ASSERT_TRUE(pumpUntil([&] { return placed(testutil::readWindow(win, 400, 240)); }))
        << "the picture is not placed again at the new size";
    auto after = waitOnOutput(win, 400, 240);
    ASSERT_TRUE(after) << "weston does not show the window at its new size";
    EXPECT_TRUE(shows(compositor().screenshot(), after->first + 40, after->second, 320, 240, r, g, b));

    // Later pushes fill the new size too.
    k.pic.fill(145, 54, 34);
    const auto want2 = testutil::expectedRGB(145, 54, 34, 360);
    YUV_IMAGE rec = k.pic.record();
    std::thread([&] { KSShowYUV420Image(kestal, &rec); }).join();
    testutil::Image pushed = testutil::readWindow(win, 400, 240);
    EXPECT_TRUE(
        near(pushed.at(200, 120), int(std::lround(want2[0])), int(std::lround(want2[1])), int(std::lround(want2[2]))));
    EXPECT_TRUE(near(pushed.at(20, 120), 0, 0, 0));
    EXPECT_TRUE(waitOnOutput(win, 400, 240)) << "the later picture is not shown at the new size";

    corner->removeFromSuperview();
}

// Wayland has no work area: the output's size it is, at the origin.
TEST(Wayland, TheWorkAreaIsTheOutputsSize) {
    double area[4] = {-1, -1, -1, -1};
    ASSERT_EQ(KitScreenGetWorkArea(area), 1);
    EXPECT_EQ(area[0], 0);
    EXPECT_EQ(area[1], 0);
    EXPECT_EQ(area[2], kOutputWidth);
    EXPECT_EQ(area[3], kOutputHeight);
    EXPECT_EQ(KitScreenGetWorkArea(nullptr), 0);
}

// The shell puts a window over the whole output and back: the window takes the output's size
// and the picture is placed again in it, and leaving full screen gives the old size back.
TEST(Wayland, FullScreenTakesTheOutputAndGivesTheOldSizeBack) {
    KestalWindow k;
    ASSERT_NO_FATAL_FAILURE(makeKestalWindow(k, "full screen"));
    KitObjectRef win = k.win;
    const SeenEvents &seen = k.seen;
    const int r = k.r, g = k.g, b = k.b;
    ASSERT_TRUE(waitOnOutput(win, 480, 360)) << "the window is not on weston's output";
    EXPECT_EQ(KitWindowIsFullScreen(win), 0);

    ASSERT_EQ(KitWindowSetFullScreen(win, 1), 1);
    ASSERT_TRUE(pumpUntil([&] { return KitWindowIsFullScreen(win) == 1 && asWindow(win)->width() == kOutputWidth; }))
        << "the window is " << asWindow(win)->width() << " x " << asWindow(win)->height();
    EXPECT_EQ(asWindow(win)->height(), kOutputHeight);
    ASSERT_TRUE(pumpUntil([&] { return !seen.ofType(KIT_EVENT_RESIZE).empty(); }));
    EXPECT_EQ(seen.ofType(KIT_EVENT_RESIZE).back().width, kOutputWidth);
    EXPECT_EQ(seen.ofType(KIT_EVENT_RESIZE).back().height, kOutputHeight);
    // 4:3 in 1280 x 800: 1066.7 x 800 in the middle, black pillars of 106.7 each side.
    auto placed = [&](const testutil::Image &img) {
        return !img.empty() && img.width == kOutputWidth && near(img.at(100, 400), 0, 0, 0) &&
               near(img.at(1180, 400), 0, 0, 0) && near(img.at(110, 400), r, g, b) &&
               near(img.at(1170, 400), r, g, b) && near(img.at(640, 2), r, g, b) && near(img.at(640, 797), r, g, b);
    };
    ASSERT_TRUE(pumpUntil([&] { return placed(testutil::readWindow(win, kOutputWidth, kOutputHeight)); }))
        << "the picture is not placed again over the whole output";
    auto at = waitOnOutput(win, kOutputWidth, kOutputHeight);
    ASSERT_TRUE(at) << "weston does not show the window over its whole output";
    EXPECT_EQ(at->first, 0);
    EXPECT_EQ(at->second, 0);
    EXPECT_TRUE(shows(compositor().screenshot(), 110, 0, 1060, kOutputHeight, r, g, b));
    ASSERT_EQ(KitWindowSetFullScreen(win, 1), 1); // asked again: nothing changes
    KitRunLoopRunFor(0.2);
    EXPECT_EQ(KitWindowIsFullScreen(win), 1);
    EXPECT_EQ(asWindow(win)->width(), kOutputWidth);

    ASSERT_EQ(KitWindowSetFullScreen(win, 0), 1);
    ASSERT_TRUE(pumpUntil([&] { return KitWindowIsFullScreen(win) == 0 && asWindow(win)->width() == 480; }))
        << "the window is " << asWindow(win)->width() << " x " << asWindow(win)->height();
    EXPECT_EQ(asWindow(win)->height(), 360);
    EXPECT_TRUE(pumpUntil([&] {
        const auto resizes = seen.ofType(KIT_EVENT_RESIZE);
        return resizes.back().width == 480 && resizes.back().height == 360;
    })) << "the host did not hear of the old size";
    ASSERT_TRUE(pumpUntil([&] {
        testutil::Image img = testutil::readWindow(win, 480, 360);
        return !img.empty() && near(img.at(2, 180), r, g, b) && near(img.at(477, 180), r, g, b);
    })) << "the picture does not fill the window at its old size again";
    EXPECT_TRUE(waitOnOutput(win, 480, 360)) << "weston does not show the window at its old size";
}

// The depth size of the surface the current context draws to, from its EGL config, and of its
// framebuffer as GL sees it (0 without a depth buffer).
EGLint surfaceDepthBits() {
    EGLDisplay dpy = eglGetCurrentDisplay();
    EGLint id = 0, n = 0, depth = -1;
    eglQuerySurface(dpy, eglGetCurrentSurface(EGL_DRAW), EGL_CONFIG_ID, &id);
    const EGLint want[] = {EGL_CONFIG_ID, id, EGL_NONE};
    EGLConfig cfg = nullptr;
    if (eglChooseConfig(dpy, want, &cfg, 1, &n) && n == 1) eglGetConfigAttrib(dpy, cfg, EGL_DEPTH_SIZE, &depth);
    return depth;
}
GLint framebufferDepthBits() {
    GLint type = -1, bits = -1;
    glGetFramebufferAttachmentParameteriv(GL_DRAW_FRAMEBUFFER, GL_DEPTH, GL_FRAMEBUFFER_ATTACHMENT_OBJECT_TYPE, &type);
    if (type == GL_NONE) return 0;
    glGetFramebufferAttachmentParameteriv(GL_DRAW_FRAMEBUFFER, GL_DEPTH, GL_FRAMEBUFFER_ATTACHMENT_DEPTH_SIZE, &bits);
    return bits;
}

// The depth size of the framebuffer object the current context draws to (0 without one).
GLint objectDepthBits() {
    GLint type = -1, bits = -1;
    glGetFramebufferAttachmentParameteriv(GL_DRAW_FRAMEBUFFER, GL_DEPTH_ATTACHMENT,
                                          GL_FRAMEBUFFER_ATTACHMENT_OBJECT_TYPE, &type);
    if (type == GL_NONE) return 0;
    glGetFramebufferAttachmentParameteriv(GL_DRAW_FRAMEBUFFER, GL_DEPTH_ATTACHMENT,
                                          GL_FRAMEBUFFER_ATTACHMENT_DEPTH_SIZE, &bits);
    return bits;
}

// A view's drawable has no depth buffer, though its pixel format names one, until its context
// asks; then the depth test works on it, and weston shows what it drew. Either way of
// presenting: kit's own buffers (the view draws into a framebuffer object) and the EGL window
// surface.
TEST(Wayland, AViewsSurfaceHasADepthBufferOnlyWhenItsContextAsks) {
    for (bool shared : {true, false}) {
        SCOPED_TRACE(shared ? "kit's buffers" : "EGL window surface");
        kit::setWaylandSharedBuffers(shared);
        KitObjectRef win = KitWindowCreate(200, 100, "depth");
        auto view = makeColourView(kit::Rect(0, 0, 200, 100));
        asView(KitWindowContentView(win))->addSubview(view.get());
        kit::setWaylandSharedBuffers(true);
        ASSERT_TRUE(pumpUntil([&] { return view->draws > 0; }));
        kit::OpenGLContext *ctx = view->openGLContext();
        auto depthBits = [&] {
            if (shared) return objectDepthBits();
            const EGLint surface = surfaceDepthBits();
            const GLint framebuffer = framebufferDepthBits();
            return surface == framebuffer ? framebuffer : -1;
        };
        {
            kit::ContextLock lk(ctx);
            ASSERT_TRUE(lk.ok());
            if (shared) ASSERT_EQ(eglGetCurrentSurface(EGL_DRAW), EGL_NO_SURFACE);
            else ASSERT_NE(eglGetCurrentSurface(EGL_DRAW), EGL_NO_SURFACE);
            EXPECT_EQ(depthBits(), 0);
            ctx->setDepthBufferEnabled(true);
            EXPECT_EQ(depthBits(), 24);
            // A near red rectangle first, a far green one over it: red stays in front.
            glViewport(0, 0, 200, 100);
            glEnable(GL_DEPTH_TEST);
            glClearColor(0, 0, 0, 1);
            glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
            glDepthRange(0.2, 0.2);
            glColor3f(1, 0, 0);
            glRectf(-1, -1, 1, 1);
            glDepthRange(0.8, 0.8);
            glColor3f(0, 1, 0);
            glRectf(-1, -1, 1, 1);
            glDepthRange(0, 1);
            glDisable(GL_DEPTH_TEST);
            ctx->flushBuffer();
        }
        testutil::Image img = testutil::readView(view->handle());
        ASSERT_EQ(img.width, 200);
        EXPECT_TRUE(near(img.at(100, 50), 255, 0, 0));
        auto at = waitOnOutput(win, 200, 100);
        ASSERT_TRUE(at) << "weston does not show what the view drew with depth";
        EXPECT_TRUE(shows(compositor().screenshot(), at->first, at->second, 200, 100, 255, 0, 0));
        {
            kit::ContextLock lk(ctx);
            ctx->setDepthBufferEnabled(false);
            EXPECT_EQ(depthBits(), 0);
        }
        view->colour = {0, 0, 1};
        view->draw();
        EXPECT_TRUE(near(testutil::readView(view->handle()).at(100, 50), 0, 0, 255));
        KitRelease(win);
    }
}

// Pictures pushed while the compositor does not show the window (moved off its output: no
// frame callbacks) are withheld; once it shows the window again the last one appears, without
// another push.
TEST(Wayland, TheLastPictureWithheldShowsWhenTheWindowIsShownAgain) {
    PlacedWindow p;
    placeWindow(p, 160, 120, {1, 0, 0}, "off and on");
    ASSERT_TRUE(moveOffTheOutput(p));
    auto &c = compositor();
    // Pushes from a host thread for a while, the loop running: their frames are withheld.
    const kit::WaylandPresentCounts before = kit::waylandPresentCounts();
    std::atomic<bool> done{false};
    std::thread host([&] {
        for (int i = 0; i < 30; ++i) {
            p.view->colour = i % 2 ? std::array<float, 3>{0, 1, 0} : std::array<float, 3>{0, 0, 1};
            p.view->draw();
            std::this_thread::sleep_for(std::chrono::milliseconds(15));
        }
        p.view->colour = {1, 1, 0};
        p.view->draw();
        done = true;
    });
    ASSERT_TRUE(pumpUntil([&] { return done.load(); }));
    host.join();
    EXPECT_GT(kit::waylandPresentCounts().withheld, before.withheld) << "nothing was withheld off the output";
    ASSERT_TRUE(moveBackOntoTheOutput(p));
    bool shown = false;
    auto until = Clock::now() + std::chrono::seconds(20);
    while (!shown && Clock::now() < until) {
        KitRunLoopRunFor(0.05);
        shown = shows(c.screenshot(), p.x, p.y, 160, 120, 255, 255, 0);
    }
    EXPECT_TRUE(shown) << "the last picture is not shown once the window is back";
}

// A window's view draws its first frame a while after the window was mapped, the compositor
// idle meanwhile: a colour view held back until then, and a Kestal view of 720p whose pictures
// come after the black of its first display pass. The compositor shows the new subsurface, so
// its frame callbacks come and later frames are sent, not withheld; the frames go further apart
// than kit waits for a frame callback before it takes the surface for one not shown (a
// subsurface the compositor does not show has every frame after its first withheld, and the
// main loop sends a withheld one once its callback comes). The last frame is on the output.
TEST(Wayland, AViewsFirstFrameAfterItsWindowWasShownIsShown) {
    struct Case {
        const char *name;
        int width, height;
        bool kestal;
    } cases[] = {{"a colour view's late first frame", 160, 120, false},
                 {"a Kestal view's pictures after its first display pass", 1280, 720, true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        KitObjectRef win = KitWindowCreate(c.width, c.height, "late first frame");
        ASSERT_NE(win, nullptr);
        kit::Ref<ColourView> late;
        KSHANDLE kestal = nullptr;
        if (c.kestal) {
            FRAME_RECT frame{0, 0, c.width, c.height};
            kestal = KSCreateKestal(KitWindowContentView(win), &frame);
            ASSERT_NE(kestal, nullptr);
        } else {
            late = makeColourView(kit::Rect(0, 0, c.width, c.height));
            ASSERT_TRUE(late);
            late->holdDraws = true;
            asView(KitWindowContentView(win))->addSubview(late.get());
        }
        KitRunLoopRunFor(1.0); // the window mapped, the subsurface placed, the compositor idle again
        testutil::TestPicture pic(c.width, c.height);
        const kit::WaylandPresentCounts before = kit::waylandPresentCounts();
        for (int i = 0; i < 10; ++i) {
            if (kestal) {
                pic.fill(i % 2 ? 145 : 81, i % 2 ? 54 : 90, i % 2 ? 34 : 240);
                YUV_IMAGE rec = pic.record();
                KSShowYUV420Image(kestal, &rec);
            } else {
                late->colour = i % 2 ? std::array<float, 3>{0, 0, 1} : std::array<float, 3>{0, 1, 0};
                late->draw();
            }
            KitRunLoopRunFor(0.15);
        }
        const kit::WaylandPresentCounts after = kit::waylandPresentCounts();
        EXPECT_GE(after.sent - before.sent, 2u) << "no frame callback came for the view's new subsurface ("
                                                << after.withheld - before.withheld << " of 10 frames withheld)";
        EXPECT_TRUE(waitOnOutput(win, c.width, c.height)) << "the view's last frame is not on the output";
        if (late) late->removeFromSuperview();
        if (kestal) KSDestroyKestal(kestal);
        KitRelease(win);
    }
}

// Pictures pushed on the main thread, its loop not running (nothing else reads the
// connection): once the window is off the output long enough for frames to be withheld and
// back again, the pictures pushed show again.
TEST(Wayland, PicturesPushedOnTheMainThreadShowAgainAfterTheWindowWasHidden) {
    PlacedWindow p;
    placeWindow(p, 160, 120, {1, 0, 0}, "main thread pushes");
    ASSERT_TRUE(moveOffTheOutput(p));
    auto &c = compositor();
    // Off the output and left alone (no screenshot repaints it), the compositor sends no frame
    // callbacks: frames pushed now are withheld.
    const kit::WaylandPresentCounts before = kit::waylandPresentCounts();
    for (auto until = Clock::now() + std::chrono::seconds(20);
         kit::waylandPresentCounts().withheld == before.withheld && Clock::now() < until;) {
        p.view->colour = {0, 0, 1};
        p.view->draw();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_GT(kit::waylandPresentCounts().withheld, before.withheld) << "no frame was withheld off the output";
    ASSERT_TRUE(moveBackOntoTheOutput(p));
    bool shown = false;
    for (auto until = Clock::now() + std::chrono::seconds(20); !shown && Clock::now() < until;) {
        p.view->colour = {0, 1, 0};
        p.view->draw();
        shown = shows(c.screenshot(), p.x, p.y, 160, 120, 0, 255, 0);
    }
    EXPECT_TRUE(shown) << "pictures pushed on the main thread no longer show";
}

// A view whose drawing leaves alpha at 0 (as the YUV program does) shows opaque, and so do its
// later frames, pushed from host threads.
TEST(Wayland, AViewDrawnWithoutAlphaShowsOpaqueAndSoDoItsLaterFrames) {
    KitObjectRef win = KitWindowCreate(320, 240, "no alpha");
    auto view = makeColourView(kit::Rect(40, 30, 200, 100));
    view->alpha = 0;
    asView(KitWindowContentView(win))->addSubview(view.get());
    ASSERT_TRUE(pumpUntil([&] { return view->draws > 0; }));
    ASSERT_TRUE(waitOnOutput(win, 320, 240));
    view->colour = {0, 1, 0};
    std::thread([&] { view->draw(); }).join();
    KitRunLoopRunFor(0.1);
    std::thread([&] { view->draw(); }).join();
    auto at = waitOnOutput(win, 320, 240, 5);
    EXPECT_TRUE(at) << "the later frame is not shown";
    KitRelease(win);
}

// The player on Wayland, as a user runs it with WAYLAND_DISPLAY set.
class WaylandPlayerTest : public ::testing::Test {
protected:
    // Where the player's w x h picture of the bars lies on weston's output, once it shows.
    static std::optional<std::pair<int, int>> findBars(int w, int h, double seconds = 60) {
        auto until = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
        compositor().park();
        while (Clock::now() < until) {
            RgbImage shot = compositor().screenshot();
            for (int y = 0; !shot.empty() && y + h <= shot.height; y += 2)
                for (int x = 0; x + w <= shot.width; ++x) {
                    bool ok = true;
                    for (int i = 0; i < 8 && ok; ++i)
                        ok = near(shot.at(x + static_cast<int>((i + 0.5) * w / 8), y + h / 3), kBars[i][0], kBars[i][1],
                                  kBars[i][2], 4);
                    if (ok && near(shot.at(x, y + h / 3), kBars[0][0], kBars[0][1], kBars[0][2], 4) &&
                        !near(shot.at(x - 1 >= 0 ? x - 1 : 0, y + h / 3), kBars[0][0], kBars[0][1], kBars[0][2], 4)) {
                        int top = y + h / 3; // the bars' top row is the picture's
                        while (top > 0 && near(shot.at(x + w / 16, top - 1), kBars[0][0], kBars[0][1], kBars[0][2], 4))
                            --top;
                        return std::make_pair(x, top);
                    }
                }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return std::nullopt;
    }
};

TEST_F(WaylandPlayerTest, TheWindowShowsWhatTheHeadlessRenderingShows) {
    TempDir dir;
    const std::vector<std::string> common = {"--quiet", "--size", "640x360", "--frames", "12", "--fast"};
    auto args = [&](std::vector<std::string> more) {
        std::vector<std::string> a = {playerPath()};
        a.insert(a.end(), common.begin(), common.end());
        a.insert(a.end(), more.begin(), more.end());
        return a;
    };
    Result onScreen = run(args({"--screenshot", dir / "wayland.png"}), compositor().clientEnv());
    ASSERT_EQ(onScreen.status, 0) << onScreen.err;
    EXPECT_NE(onScreen.out.find("wayland"), std::string::npos) << onScreen.out;
    Result headless = run(args({"--headless", "--screenshot", dir / "headless.png"}));
    ASSERT_EQ(headless.status, 0) << headless.err;
    RgbImage a = readImage(dir / "wayland.png"), b = readImage(dir / "headless.png");
    ASSERT_EQ(a.width, 640);
    EXPECT_LE(maxDifference(a, b), 3);
    expectBars(a, 0, 0, 640, 360, 2.0 / 3, kBars);
}

// The pattern plays in a window weston shows; the keys step the resize mode and quit, as on
// X11.
TEST_F(WaylandPlayerTest, WestonShowsThePictureAndKeysStepTheResizeModeAndQuit) {
    TempDir dir;
    Process p;
    ASSERT_TRUE(p.start({playerPath(), "--size", "320x240", "--screenshot", dir / "s.png"}, compositor().clientEnv()));
    auto at = findBars(320, 240);
    ASSERT_TRUE(at) << "weston does not show the player's picture\n" << p.err();
    auto &c = compositor();
    ASSERT_TRUE(c.click(BTN_LEFT, at->first + 160, at->second + 120)); // the window takes the keyboard
    c.park();
    ASSERT_TRUE(c.key(KEY_A)); // keep proportions -> 16:9: a 320 x 180 picture, black above and below
    auto barsAt = [](const RgbImage &img, int x0, int y0, int w, int h) {
        for (int i = 0; i < 8; ++i)
            if (!near(img.at(x0 + static_cast<int>((i + 0.5) * w / 8), y0 + h / 3), kBars[i][0], kBars[i][1],
                      kBars[i][2], 4))
                return false;
        return true;
    };
    auto until = Clock::now() + std::chrono::seconds(60);
    bool boxed = false;
    while (!boxed && Clock::now() < until) {
        RgbImage shot = c.screenshot();
        boxed = !shot.empty() && barsAt(shot, at->first, at->second + 30, 320, 180) &&
                isBlack(shot, at->first, at->second, 320, 29) && isBlack(shot, at->first, at->second + 211, 320, 29);
    }
    EXPECT_TRUE(boxed) << "weston does not show the boxed picture";
    ASSERT_TRUE(c.key(KEY_Q));
    ASSERT_EQ(p.wait(60), 0) << p.err();
    EXPECT_NE(p.err().find("resize mode 2 (16:9)"), std::string::npos) << p.err();
    RgbImage saved = readImage(dir / "s.png");
    expectBars(saved, 0, 30, 320, 180, 2.0 / 3, kBars);
}

// f puts the player's window over the whole output, the picture filling it in its proportions,
// and back, as on X11.
TEST_F(WaylandPlayerTest, FullScreenFillsTheOutputAndComesBack) {
    Process p;
    ASSERT_TRUE(p.start({playerPath(), "--size", "320x240"}, compositor().clientEnv()));
    auto at = findBars(320, 240);
    ASSERT_TRUE(at) << "weston does not show the player's picture\n" << p.err();
    auto &c = compositor();
    ASSERT_TRUE(c.click(BTN_LEFT, at->first + 160, at->second + 120)); // the window takes the keyboard
    c.park();
    ASSERT_TRUE(c.key(KEY_F));
    // 4:3 over 1280 x 800: 1066.7 x 800 of picture from x = 106.7, black pillars either side.
    auto until = Clock::now() + std::chrono::seconds(60);
    bool full = false;
    while (!full && Clock::now() < until) {
        RgbImage shot = c.screenshot();
        full = !shot.empty() && isBlack(shot, 0, 0, 105, kOutputHeight) &&
               isBlack(shot, kOutputWidth - 105, 0, 105, kOutputHeight);
        for (int i = 0; i < 8 && full; ++i)
            full = near(shot.at(107 + static_cast<int>((i + 0.5) * 1066 / 8), kOutputHeight / 3), kBars[i][0],
                        kBars[i][1], kBars[i][2], 4);
    }
    EXPECT_TRUE(full) << "weston does not show the picture over its whole output\n" << p.err();
    ASSERT_TRUE(c.key(KEY_F));
    EXPECT_TRUE(findBars(320, 240)) << "the window does not come back at its size\n" << p.err();
    ASSERT_TRUE(c.key(KEY_Q));
    ASSERT_EQ(p.wait(60), 0) << p.err();
}

// The mouse on Wayland, through weston's seat: a click pauses, the wheel seeks, a click on the
// seek bar (along the window's lower edge while the pointer moves) seeks there, a double click
// goes full screen. What each did is read from the player's --verbose OSD lines.
TEST_F(WaylandPlayerTest, TheMousePausesSeeksAndGoesFullScreen) {
    TempDir dir;
    {
        // 10 s of the eight bars over the whole picture.
        const int w = 320, h = 240;
        std::vector<uint8_t> y(static_cast<size_t>(w) * h), u(static_cast<size_t>(w / 2) * (h / 2)), v(u.size());
        for (int r = 0; r < h; ++r)
            for (int x = 0; x < w; ++x) {
                const auto &b = kBars[static_cast<size_t>(x * 8 / w)];
                const play::Yuv c = play::rgbToYuv(b[0], b[1], b[2], h);
                y[static_cast<size_t>(r) * w + x] = c.y;
                if (r % 2 == 0 && x % 2 == 0) {
                    u[static_cast<size_t>(r / 2) * (w / 2) + x / 2] = c.u;
                    v[static_cast<size_t>(r / 2) * (w / 2) + x / 2] = c.v;
                }
            }
        std::FILE *f = std::fopen((dir / "bars.y4m").c_str(), "wb");
        ASSERT_TRUE(f);
        std::fprintf(f, "YUV4MPEG2 W%d H%d F10:1 Ip A1:1 C420jpeg\n", w, h);
        for (int i = 0; i < 100; ++i) {
            std::fputs("FRAME\n", f);
            std::fwrite(y.data(), 1, y.size(), f);
            std::fwrite(u.data(), 1, u.size(), f);
            std::fwrite(v.data(), 1, v.size(), f);
        }
        std::fclose(f);
    }
    Process p;
    ASSERT_TRUE(p.start({playerPath(), "--quiet", "--verbose", "--pause", dir / "bars.y4m"}, compositor().clientEnv()));
    auto at = findBars(320, 240);
    ASSERT_TRUE(at) << "weston does not show the player's picture\n" << p.err();
    auto &c = compositor();
    const double cx = at->first + 160, cy = at->second + 100;
    ASSERT_TRUE(c.click(BTN_LEFT, cx, cy)); // plays
    EXPECT_TRUE(p.waitForOutput("OSD: Playing: ")) << p.err();
    ASSERT_TRUE(c.click(BTN_LEFT, cx, cy + 20)); // pauses (far enough from the first for no double click)
    EXPECT_TRUE(p.waitForOutput("OSD: Paused: ")) << p.err();
    ASSERT_TRUE(c.input("wheel -1")); // away from the user
    EXPECT_TRUE(p.waitForOutput("OSD: Seek +5 s: ")) << p.err();
    ASSERT_TRUE(c.click(BTN_LEFT, at->first + 80, at->second + 232)); // a quarter along the bar
    EXPECT_TRUE(p.waitForOutput("OSD: Seek to 00:02.5")) << p.err();
    ASSERT_TRUE(c.click(BTN_LEFT, cx, cy));
    ASSERT_TRUE(c.click(BTN_LEFT, cx, cy));
    EXPECT_TRUE(p.waitForOutput("OSD: Full screen")) << p.err();
    ASSERT_TRUE(c.key(KEY_Q));
    ASSERT_EQ(p.wait(60), 0) << p.err();
    // The double click left the pause as it was: the last state it reported is paused.
    const std::string &err = p.err();
    EXPECT_GT(err.rfind("OSD: Paused: "), err.rfind("OSD: Playing: ")) << err;
}

TEST_F(WaylandPlayerTest, ClosingTheWindowEndsThePlayer) {
    Process p;
    // 320 x 240: the player's smallest window.
    ASSERT_TRUE(p.start({playerPath(), "--quiet", "--size", "320x240"}, compositor().clientEnv()));
    auto at = findBars(320, 240);
    ASSERT_TRUE(at) << p.err();
    ASSERT_TRUE(compositor().closeAt(at->first + 160, at->second + 120));
    EXPECT_EQ(p.wait(60), 0) << p.err();
    EXPECT_NE(p.out().find("frames in"), std::string::npos) << p.out();
}

} // namespace

int main(int argc, char **argv) { return wltest::runOnOwnWeston(argc, argv, "wayland_test"); }
