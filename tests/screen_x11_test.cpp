// SPDX-License-Identifier: MIT
// The screen through kit.h on the X11 backend: the work area (the window manager's
// _NET_WORKAREA, else the screen) and windows over the whole screen, done by kit itself where
// no window manager runs and asked of one (evilwm) where it does. Read back from the server by
// the test's own connection, which also plays the panel that sets a work area.
//
// This program has a main() of its own: kit starts on X11, on an Xvfb of the program's own
// (1920 x 1200).
#include "support/gl_test_util.h"
#include "support/x11_fixture.h"

#include <kestal/kit.h>

#include <X11/Xatom.h>

using namespace x11test;

namespace {

constexpr int kScreenW = 1920, kScreenH = 1200;

class ScreenTest : public X11Test {
protected:
    void TearDown() override {
        // The next test starts without the properties this one set.
        if (x_) {
            XDeleteProperty(x_, DefaultRootWindow(x_), atom("_NET_WORKAREA"));
            XDeleteProperty(x_, DefaultRootWindow(x_), atom("_NET_CURRENT_DESKTOP"));
            XSync(x_, False);
        }
        X11Test::TearDown();
    }
    Atom atom(const char *name) { return XInternAtom(x_, name, False); }
    void setCardinals(const char *property, std::vector<long> values) {
        XChangeProperty(x_, DefaultRootWindow(x_), atom(property), XA_CARDINAL, 32, PropModeReplace,
                        reinterpret_cast<unsigned char *>(values.data()), static_cast<int>(values.size()));
        XSync(x_, False);
    }
};

TEST_F(ScreenTest, TheWorkAreaIsTheWindowManagersForTheCurrentDesktopElseTheScreen) {
    struct Case {
        const char *name;
        std::vector<long> workArea; // _NET_WORKAREA, x y w h a desktop, top-down; empty: none
        long desktop;               // _NET_CURRENT_DESKTOP, -1: none
        double x, y, w, h;          // what kit gives: lower-left origin
    } cases[] = {
        {"no window manager", {}, -1, 0, 0, kScreenW, kScreenH},
        {"a panel at the top", {0, 40, 1920, 1160}, -1, 0, 0, 1920, 1160},
        {"a panel at the bottom and one on the left", {64, 0, 1856, 1152}, 0, 64, 48, 1856, 1152},
        {"the second of three desktops", {0, 0, 1920, 1200, 10, 20, 1000, 700, 0, 0, 5, 5}, 1, 10, 480, 1000, 700},
        {"a current desktop it has no area for", {0, 30, 1920, 1170}, 4, 0, 0, 1920, 1170},
        {"an area off the screen", {0, 0, 5000, 5000}, 0, 0, 0, kScreenW, kScreenH},
        {"an empty area", {100, 100, 0, 0}, 0, 0, 0, kScreenW, kScreenH},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        XDeleteProperty(x_, DefaultRootWindow(x_), atom("_NET_WORKAREA"));
        XDeleteProperty(x_, DefaultRootWindow(x_), atom("_NET_CURRENT_DESKTOP"));
        if (!c.workArea.empty()) setCardinals("_NET_WORKAREA", c.workArea);
        if (c.desktop >= 0) setCardinals("_NET_CURRENT_DESKTOP", {c.desktop});
        XSync(x_, False);
        double area[4] = {-1, -1, -1, -1};
        ASSERT_EQ(KitScreenGetWorkArea(area), 1);
        EXPECT_EQ(area[0], c.x);
        EXPECT_EQ(area[1], c.y);
        EXPECT_EQ(area[2], c.w);
        EXPECT_EQ(area[3], c.h);
    }
    EXPECT_EQ(KitScreenGetWorkArea(nullptr), 0);
}

// Without a window manager kit does it itself: the window covers the screen, raised, and goes
// back to where it was at the size it had; its _NET_WM_STATE says so (and keeps its other
// states); the host hears of both resizes, and the content view follows.
TEST_F(ScreenTest, WithoutAWindowManagerKitMakesTheWindowFullScreenItself) {
    KitObjectRef win = KitWindowCreate(320, 240, "full screen");
    ASSERT_NE(win, nullptr);
    SeenEvents seen;
    KitWindowSetEventHandler(win, SeenEvents::handler, &seen);
    const ::Window xid = KitWindowNativeHandle(win);
    long above = static_cast<long>(atom("_NET_WM_STATE_ABOVE"));
    XChangeProperty(x_, xid, atom("_NET_WM_STATE"), XA_ATOM, 32, PropModeReplace, reinterpret_cast<unsigned char *>(&above), 1);
    XMoveWindow(x_, xid, 100, 50);
    XSync(x_, False);
    // Another window over it, which full screen goes above.
    ::Window other = XCreateSimpleWindow(x_, DefaultRootWindow(x_), 0, 0, 200, 200, 0, 0, 0);
    XMapRaised(x_, other);
    XSync(x_, False);
    ASSERT_EQ(KitWindowIsFullScreen(win), 0);

    ASSERT_EQ(KitWindowSetFullScreen(win, 1), 1);
    ASSERT_TRUE(pumpUntil([&] { return asWindow(win)->width() == kScreenW && asWindow(win)->height() == kScreenH; }));
    Geometry g = onScreen(xid);
    EXPECT_EQ(g.x, 0);
    EXPECT_EQ(g.y, 0);
    EXPECT_EQ(g.w, static_cast<unsigned>(kScreenW));
    EXPECT_EQ(g.h, static_cast<unsigned>(kScreenH));
    EXPECT_EQ(KitWindowIsFullScreen(win), 1);
    EXPECT_TRUE(fullScreenState(xid));
    const std::vector<long> states = cardinals(xid, atom("_NET_WM_STATE"), XA_ATOM);
    EXPECT_NE(std::find(states.begin(), states.end(), above), states.end()) << "the other states are kept";
    std::vector<::Window> stack = children(DefaultRootWindow(x_));
    EXPECT_EQ(stack.back(), xid) << "raised over the other window";
    double f[4];
    KitViewGetFrame(KitWindowContentView(win), f);
    EXPECT_EQ(f[2], kScreenW);
    EXPECT_EQ(f[3], kScreenH);
    auto resizes = seen.ofType(KIT_EVENT_RESIZE);
    ASSERT_FALSE(resizes.empty());
    EXPECT_EQ(resizes.back().width, kScreenW);
    EXPECT_EQ(resizes.back().height, kScreenH);

    // Asked again, nothing changes; then back.
    EXPECT_EQ(KitWindowSetFullScreen(win, 1), 1);
    ASSERT_EQ(KitWindowSetFullScreen(win, 0), 1);
    ASSERT_TRUE(pumpUntil([&] { return asWindow(win)->width() == 320 && asWindow(win)->height() == 240; }));
    g = onScreen(xid);
    EXPECT_EQ(g.x, 100);
    EXPECT_EQ(g.y, 50);
    EXPECT_EQ(KitWindowIsFullScreen(win), 0);
    EXPECT_FALSE(fullScreenState(xid));
    const std::vector<long> after = cardinals(xid, atom("_NET_WM_STATE"), XA_ATOM);
    EXPECT_NE(std::find(after.begin(), after.end(), above), after.end());
    resizes = seen.ofType(KIT_EVENT_RESIZE);
    EXPECT_EQ(resizes.back().width, 320);
    EXPECT_EQ(KitWindowSetFullScreen(win, 0), 1); // not full screen: nothing to undo
    XDestroyWindow(x_, other);
    KitRelease(win);
}

// With a window manager that does full screen, kit asks it: the window manager makes the
// window cover the screen (out of its frame) and says so in _NET_WM_STATE, and puts it back.
TEST_F(ScreenTest, AWindowManagerIsAskedForFullScreen) {
    WindowManager wm;
    ASSERT_TRUE(wm.start(x_, DisplayString(x_))) << "evilwm (scripts/setup installs it): " << wm.output();
    KitObjectRef win = KitWindowCreate(400, 300, "managed");
    ASSERT_NE(win, nullptr);
    const ::Window xid = KitWindowNativeHandle(win);
    // The window manager has put it in a frame of its own.
    ASSERT_TRUE(pumpUntil([&] {
        ::Window root = 0, parent = 0, *kids = nullptr;
        unsigned n = 0;
        XQueryTree(x_, xid, &root, &parent, &kids, &n);
        if (kids) XFree(kids);
        return parent != root && mapState(xid) == IsViewable;
    }));
    ASSERT_EQ(KitWindowSetFullScreen(win, 1), 1);
    ASSERT_TRUE(pumpUntil([&] { return asWindow(win)->width() == kScreenW && asWindow(win)->height() == kScreenH; }));
    const Geometry g = onScreen(xid);
    EXPECT_EQ(g.x, 0);
    EXPECT_EQ(g.y, 0);
    EXPECT_TRUE(pumpUntil([&] { return KitWindowIsFullScreen(win) == 1; }));
    EXPECT_TRUE(fullScreenState(xid));
    ASSERT_EQ(KitWindowSetFullScreen(win, 0), 1);
    ASSERT_TRUE(pumpUntil([&] { return asWindow(win)->width() == 400 && asWindow(win)->height() == 300; }));
    EXPECT_TRUE(pumpUntil([&] { return KitWindowIsFullScreen(win) == 0; }));
    EXPECT_FALSE(fullScreenState(xid));
    KitRelease(win);
}

// A kit window inside a host's window is the host's to make full screen: refused, and the
// host's window is left as it was; so are handles that are no kit window.
TEST_F(ScreenTest, FullScreenRefusesEmbeddedWindowsAndWhatIsNoWindow) {
    ::Window host = XCreateSimpleWindow(x_, DefaultRootWindow(x_), 30, 40, 300, 200, 0, 0, 0);
    XMapWindow(x_, host);
    XSync(x_, False);
    KitObjectRef embedded = KitWindowCreateForNative(host);
    ASSERT_NE(embedded, nullptr);
    testutil::LogCapture log;
    EXPECT_EQ(KitWindowSetFullScreen(embedded, 1), 0);
    EXPECT_TRUE(log.contains("KitWindowSetFullScreen")) << "a line names the call";
    testutil::pump(0.2);
    const Geometry g = onScreen(host);
    EXPECT_EQ(g.w, 300u);
    EXPECT_EQ(g.h, 200u);
    EXPECT_EQ(KitWindowIsFullScreen(embedded), 0);
    KitRelease(embedded);

    KitObjectRef text = KitStringCreate("not a window");
    int local = 0;
    for (KitObjectRef bad : {static_cast<KitObjectRef>(nullptr), text, reinterpret_cast<KitObjectRef>(&local),
                             reinterpret_cast<KitObjectRef>(static_cast<uintptr_t>(host))}) {
        EXPECT_EQ(KitWindowSetFullScreen(bad, 1), 0);
        EXPECT_EQ(KitWindowIsFullScreen(bad), 0);
    }
    KitRelease(text);
    XDestroyWindow(x_, host);
    XSync(x_, False);
}

// The calls are the main thread's: elsewhere they are refused with a log line.
TEST_F(ScreenTest, OffTheMainThreadTheCallsAreRefused) {
    KitObjectRef win = KitWindowCreate(200, 100, "threads");
    testutil::LogCapture log;
    int area = -1, set = -1, is = -1;
    double a[4] = {7, 7, 7, 7};
    std::thread([&] {
        area = KitScreenGetWorkArea(a);
        set = KitWindowSetFullScreen(win, 1);
        is = KitWindowIsFullScreen(win);
    }).join();
    EXPECT_EQ(area, 0);
    EXPECT_EQ(set, 0);
    EXPECT_EQ(is, 0);
    EXPECT_EQ(a[0], 7) << "left as it was";
    testutil::pump(0.1);
    EXPECT_TRUE(log.contains("KitScreenGetWorkArea: not on the main thread"));
    EXPECT_TRUE(log.contains("KitWindowSetFullScreen: not on the main thread"));
    EXPECT_EQ(asWindow(win)->width(), 200);
    KitRelease(win);
}

} // namespace

int main(int argc, char **argv) { return x11test::runOnOwnXServer(argc, argv, "screen_x11_test"); }
