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

#include <kestal/kestal.h>
#include <kestal/kit.h>

#include <X11/Xatom.h>
#include <X11/extensions/Xrandr.h>

#include <cstring>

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
    XChangeProperty(x_, xid, atom("_NET_WM_STATE"), XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<unsigned char *>(&above), 1);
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

// Two monitors side by side (RandR 1.5 monitors of the test's own over Xvfb's one output): a
// window's work area and kit's own full screen are the monitor's that holds the window's
// centre, the window manager's area cut to it.
TEST_F(ScreenTest, AWindowsWorkAreaAndFullScreenAreOnTheMonitorItIsOn) {
    const ::Window root = DefaultRootWindow(x_);
    XRRScreenResources *res = XRRGetScreenResources(x_, root);
    ASSERT_TRUE(res && res->noutput > 0);
    RROutput output = res->outputs[0];
    XRRFreeScreenResources(res);
    auto monitor = [&](const char *name, int x, int w, RROutput *out, int nout) {
        XRRMonitorInfo m{};
        m.name = atom(name);
        m.x = x;
        m.y = 0;
        m.width = w;
        m.height = kScreenH;
        m.mwidth = w / 4;
        m.mheight = kScreenH / 4;
        m.outputs = out;
        m.noutput = nout;
        XRRSetMonitor(x_, root, &m);
    };
    // The left one takes the output (which then has no monitor of its own), the right one none.
    monitor("KESTAL-LEFT", 0, kScreenW / 2, &output, 1);
    monitor("KESTAL-RIGHT", kScreenW / 2, kScreenW / 2, nullptr, 0);
    XSync(x_, False);
    int n = 0;
    XRRMonitorInfo *all = XRRGetMonitors(x_, root, True, &n);
    XRRFreeMonitors(all);
    ASSERT_EQ(n, 2) << "the server's monitors";

    KitObjectRef win = KitWindowCreate(320, 240, "on a monitor");
    ASSERT_NE(win, nullptr);
    const ::Window xid = KitWindowNativeHandle(win);
    struct Case {
        const char *name;
        int x, y;                   // where the window is, top-down
        std::vector<long> workArea; // _NET_WORKAREA; empty: none
        double area[4];             // KitWindowGetWorkArea, lower-left origin
    } cases[] = {
        {"left", 100, 100, {}, {0, 0, kScreenW / 2, kScreenH}},
        {"right", 1300, 700, {}, {kScreenW / 2, 0, kScreenW / 2, kScreenH}},
        {"right, a panel at the top of both", 1300, 700, {0, 40, 1920, 1160}, {kScreenW / 2, 0, kScreenW / 2, 1160}},
        {"across, its centre on the left", 700, 100, {}, {0, 0, kScreenW / 2, kScreenH}},
        {"across, its centre on the right", 900, 100, {}, {kScreenW / 2, 0, kScreenW / 2, kScreenH}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        XDeleteProperty(x_, root, atom("_NET_WORKAREA"));
        if (!c.workArea.empty()) setCardinals("_NET_WORKAREA", c.workArea);
        XMoveWindow(x_, xid, c.x, c.y);
        XSync(x_, False);
        ASSERT_TRUE(pumpUntil([&] { return onScreen(xid).x == c.x && onScreen(xid).y == c.y; }));
        double area[4] = {-1, -1, -1, -1};
        ASSERT_EQ(KitWindowGetWorkArea(win, area), 1);
        for (int i = 0; i < 4; ++i) EXPECT_EQ(area[i], c.area[i]) << i;
    }
    double screen[4] = {0, 0, 0, 0};
    ASSERT_EQ(KitScreenGetWorkArea(screen), 1);
    EXPECT_EQ(screen[2], 1920) << "the screen's work area stays the whole screen's";

    // Full screen without a window manager covers the right monitor, where the window is.
    XDeleteProperty(x_, root, atom("_NET_WORKAREA"));
    XMoveWindow(x_, xid, 1300, 700);
    XSync(x_, False);
    ASSERT_TRUE(pumpUntil([&] { return onScreen(xid).x == 1300; }));
    ASSERT_EQ(KitWindowSetFullScreen(win, 1), 1);
    ASSERT_TRUE(pumpUntil([&] {
        return asWindow(win)->width() == kScreenW / 2 && asWindow(win)->height() == kScreenH;
    })) << asWindow(win)->width()
        << " x " << asWindow(win)->height();
    Geometry g = onScreen(xid);
    EXPECT_EQ(g.x, kScreenW / 2);
    EXPECT_EQ(g.y, 0);
    ASSERT_EQ(KitWindowSetFullScreen(win, 0), 1);
    ASSERT_TRUE(pumpUntil([&] { return asWindow(win)->width() == 320; }));
    EXPECT_EQ(onScreen(xid).x, 1300);
    KitRelease(win);

    XRRDeleteMonitor(x_, root, atom("KESTAL-LEFT"));
    XRRDeleteMonitor(x_, root, atom("KESTAL-RIGHT"));
    XSync(x_, False);
    EXPECT_EQ(KitWindowGetWorkArea(nullptr, screen), 0);
    EXPECT_EQ(KitWindowGetWorkArea(win, nullptr), 0);
}

// The desktop's scale on X11 is Xft.dpi over 96 (the root window's resource string), told to
// the host; the views stay at a pixel a point.
TEST_F(ScreenTest, TheDesktopScaleIsXftDpiAndTheViewsStayAtAPixelAPoint) {
    const ::Window root = DefaultRootWindow(x_);
    struct Case {
        const char *resources; // null: none
        double scale;
    } cases[] = {
        {nullptr, 1},
        {"Xft.dpi:\t192\n", 2},
        {"Xft.antialias:\t1\nXft.dpi:\t144\nXft.hinting:\t1\n", 1.5},
        {"Xft.dpi:\tnonsense\n", 1},
        {"Xft.dpi:\t48\n", 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.resources ? c.resources : "none");
        if (c.resources)
            XChangeProperty(x_, root, XA_RESOURCE_MANAGER, XA_STRING, 8, PropModeReplace,
                            reinterpret_cast<const unsigned char *>(c.resources),
                            static_cast<int>(std::strlen(c.resources)));
        else XDeleteProperty(x_, root, XA_RESOURCE_MANAGER);
        XSync(x_, False);
        KitObjectRef win = KitWindowCreate(120, 90, "scale");
        ASSERT_NE(win, nullptr);
        EXPECT_EQ(KitWindowGetScale(win), c.scale);
        FRAME_RECT frame{0, 0, 120, 90};
        KSHANDLE kestal = KSCreateKestal(KitWindowContentView(win), &frame);
        ASSERT_NE(kestal, nullptr);
        int size[2] = {0, 0};
        ASSERT_EQ(KitViewGetPixelSize(static_cast<KitObjectRef>(kestal), size), 1);
        EXPECT_EQ(size[0], 120);
        EXPECT_EQ(size[1], 90);
        testutil::pump(0.1);
        KSDestroyKestal(kestal);
        KitRelease(win);
    }
    XDeleteProperty(x_, root, XA_RESOURCE_MANAGER);
    XSync(x_, False);
    EXPECT_EQ(KitWindowGetScale(nullptr), 1);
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
