// SPDX-License-Identifier: MIT
// Hosts on kit's X11 backend, through kit.h: the events a window's handler gets (keys, mouse,
// resize, close, expose, destruction from outside), kit windows embedded in windows the host
// owns (a plain Xlib window made by the test's own connection, and an SDL2 window), the native
// handles of windows and views, and a host's own loop waiting on kit's descriptor. Everything
// is read back from the server by the test's own connection.
//
// This program has a main() of its own: kit starts on X11, on an Xvfb of the program's own.
#include "support/gl_test_util.h"
#include "support/x11_fixture.h"
#include "support/yuv_test_util.h"

#include <kestal/kestal.h>
#include <kestal/kit.h>

#include "kit/Menu.h"
#include "kit/RunLoop.h"
#include "kit/View.h"
#include "layerview/DisplayLayerView.h"

#include <SDL.h>
#include <SDL_syswm.h>

#include <X11/keysym.h>

#include <poll.h>

#include <atomic>
#include <cmath>
#include <string>
#include <thread>

using namespace x11test;

namespace {

std::array<int, 3> rgbOf(int Y, int U, int V, int height) {
    auto c = testutil::expectedRGB(Y, U, V, height);
    return {int(std::lround(c[0])), int(std::lround(c[1])), int(std::lround(c[2]))};
}

// A Kestal view showing one flat colour, pushed from a host thread.
struct FlatPicture {
    testutil::TestPicture pic;
    std::array<int, 3> rgb;
    FlatPicture(int w, int h, int Y, int U, int V) : pic(w, h), rgb(rgbOf(Y, U, V, h)) { pic.fill(Y, U, V); }
    void pushInto(KSHANDLE view) const {
        YUV_IMAGE rec = pic.record();
        std::thread([&] { KSShowYUV420Image(view, &rec); }).join();
    }
};

class HostX11Test : public X11Test {
protected:
    // A plain host window made by the test's own connection, as an Xlib program makes one.
    ::Window makeHostWindow(int w, int h, bool map = true, long mask = ExposureMask) {
        const int screen = DefaultScreen(x_);
        ::Window host = XCreateSimpleWindow(x_, DefaultRootWindow(x_), 30, 40, static_cast<unsigned>(w),
                                            static_cast<unsigned>(h), 0, BlackPixel(x_, screen),
                                            WhitePixel(x_, screen));
        XSelectInput(x_, host, mask);
        if (map) XMapWindow(x_, host);
        XSync(x_, False);
        return host;
    }
    XWindowAttributes attributes(::Window w) {
        XWindowAttributes a{};
        XGetWindowAttributes(x_, w, &a);
        return a;
    }
    bool exists(::Window w) {
        XWindowAttributes a{};
        XErrorHandler old = XSetErrorHandler([](Display *, XErrorEvent *) { return 0; });
        const bool ok = XGetWindowAttributes(x_, w, &a) != 0;
        XSync(x_, False);
        XSetErrorHandler(old);
        return ok;
    }
    // Whether the server shows `rgb` in window w at (x, y), top-down.
    bool showsAt(::Window w, int x, int y, const std::array<int, 3> &rgb, int tol = 3) {
        RgbImage img = screen(w);
        return !img.empty() && x < img.width && y < img.height && near(img.at(x, y), rgb[0], rgb[1], rgb[2], tol);
    }
};

const std::array<int, 3> kBlack{0, 0, 0}, kWhite{255, 255, 255};

// ---- Events ----

TEST_F(HostX11Test, KeysArriveWithSymbolTextModifiersReleaseAndRepeat) {
    KitObjectRef win = KitWindowCreate(120, 100, "keys");
    SeenEvents seen;
    ASSERT_EQ(KitWindowSetEventHandler(win, SeenEvents::handler, &seen), 1);
    const ::Window xid = KitWindowNativeHandle(win);
    struct Case {
        const char *what;
        KeySym sym;
        unsigned state;
        int xtype;
        int type;
        unsigned long keysym;
        const char *text;
        unsigned modifiers;
        int repeat;
    } cases[] = {
        {"a", XK_a, 0, KeyPress, KIT_EVENT_KEY_DOWN, XK_a, "a", 0, 0},
        {"a held: a repeat", XK_a, 0, KeyPress, KIT_EVENT_KEY_DOWN, XK_a, "a", 0, 1},
        {"a released", XK_a, 0, KeyRelease, KIT_EVENT_KEY_UP, XK_a, "", 0, 0},
        {"a again: no repeat", XK_a, 0, KeyPress, KIT_EVENT_KEY_DOWN, XK_a, "a", 0, 0},
        {"shift a", XK_a, ShiftMask, KeyPress, KIT_EVENT_KEY_DOWN, XK_A, "A", KIT_MOD_SHIFT, 1},
        {"control alt escape", XK_Escape, ControlMask | Mod1Mask, KeyPress, KIT_EVENT_KEY_DOWN, XK_Escape, "\x1b",
         KIT_MOD_CONTROL | KIT_MOD_ALT, 0},
        {"F1 types nothing", XK_F1, Mod4Mask, KeyPress, KIT_EVENT_KEY_DOWN, XK_F1, "", KIT_MOD_SUPER, 0},
        {"left arrow with caps lock", XK_Left, LockMask, KeyPress, KIT_EVENT_KEY_DOWN, XK_Left, "", KIT_MOD_CAPS_LOCK,
         0},
        {"F1 released", XK_F1, 0, KeyRelease, KIT_EVENT_KEY_UP, XK_F1, "", 0, 0},
    };
    for (const Case &c : cases) sendKey(xid, c.sym, c.state, c.xtype);
    const size_t n = std::size(cases);
    ASSERT_TRUE(
        pumpUntil([&] { return seen.ofType(KIT_EVENT_KEY_DOWN).size() + seen.ofType(KIT_EVENT_KEY_UP).size() == n; }));
    std::vector<KitEvent> keys;
    for (const KitEvent &e : seen.events)
        if (e.type == KIT_EVENT_KEY_DOWN || e.type == KIT_EVENT_KEY_UP) keys.push_back(e);
    for (size_t i = 0; i < n; ++i) {
        SCOPED_TRACE(cases[i].what);
        EXPECT_EQ(keys[i].type, cases[i].type);
        EXPECT_EQ(keys[i].window, win);
        EXPECT_EQ(keys[i].view, nullptr);
        EXPECT_EQ(keys[i].keysym, cases[i].keysym);
        EXPECT_STREQ(keys[i].text, cases[i].text);
        EXPECT_EQ(keys[i].modifiers, cases[i].modifiers);
        EXPECT_EQ(keys[i].repeat, cases[i].repeat);
        EXPECT_EQ(keys[i].keycode, XKeysymToKeycode(x_, cases[i].sym));
    }
    KitRelease(win);
}

TEST_F(HostX11Test, MouseEventsCarryContentCoordinatesAndTheDeepestView) {
    KitObjectRef win = KitWindowCreate(320, 240, "mouse");
    const ::Window xid = KitWindowNativeHandle(win);
    KitObjectRef content = KitWindowContentView(win);
    kit::View *contentView = asView(content);
    auto side = kit::make<kit::View>(kit::Rect(0, 0, 160, 240));
    auto inner = kit::make<kit::View>(kit::Rect(20, 20, 50, 50));
    contentView->addSubview(side.get());
    side->addSubview(inner.get());
    FRAME_RECT frame{200, 40, 100, 100};
    KSHANDLE kestal = KSCreateKestal(content, &frame);
    ASSERT_NE(kestal, nullptr);
    const auto kestalView = static_cast<KitObjectRef>(kestal);
    // The Kestal view's context menu answers right clicks, handler or not.
    auto menu = kit::make<kit::Menu>("view menu");
    asView(static_cast<KitObjectRef>(kestal))->setMenu(menu.get());
    std::vector<std::pair<kit::View *, kit::Point>> popUps;
    kit::Menu::setPopUpObserver([&](kit::Menu *, kit::Point p, kit::View *v) { popUps.emplace_back(v, p); });

    SeenEvents seen;
    ASSERT_EQ(KitWindowSetEventHandler(win, SeenEvents::handler, &seen), 1);
    KitRunLoopRunFor(0.05);
    struct Case {
        const char *what;
        int xtype; // ButtonPress, ButtonRelease, MotionNotify
        unsigned xbutton;
        int x, y; // X coordinates in the top-level window, top-down
        unsigned state;
        int type, button;
        double cx, cy; // content view coordinates
        KitObjectRef view;
        double vx, vy;
        double scrollX, scrollY;
        unsigned modifiers, buttons;
    } cases[] = {
        {"left down on the Kestal view", ButtonPress, Button1, 250, 150, 0, KIT_EVENT_MOUSE_DOWN, KIT_BUTTON_LEFT, 250,
         90, kestalView, 50, 50, 0, 0, 0, 0},
        {"left up", ButtonRelease, Button1, 251, 150, Button1Mask, KIT_EVENT_MOUSE_UP, KIT_BUTTON_LEFT, 251, 90,
         kestalView, 51, 50, 0, 0, 0, KIT_BUTTON_MASK(KIT_BUTTON_LEFT)},
        {"moved onto the inner view with shift", MotionNotify, 0, 30, 200, ShiftMask, KIT_EVENT_MOUSE_MOVED, 0, 30, 40,
         inner->handle(), 10, 20, 0, 0, KIT_MOD_SHIFT, 0},
        {"moved onto the side view, dragging", MotionNotify, 0, 100, 20, Button1Mask, KIT_EVENT_MOUSE_MOVED, 0, 100,
         220, side->handle(), 100, 220, 0, 0, 0, KIT_BUTTON_MASK(KIT_BUTTON_LEFT)},
        {"wheel up over nothing but the content", ButtonPress, Button4, 180, 10, 0, KIT_EVENT_SCROLL, 0, 180, 230,
         content, 180, 230, 0, 1, 0, 0},
        {"wheel down", ButtonPress, Button5, 180, 10, ControlMask, KIT_EVENT_SCROLL, 0, 180, 230, content, 180, 230, 0,
         -1, KIT_MOD_CONTROL, 0},
        {"wheel left", ButtonPress, 6, 180, 10, 0, KIT_EVENT_SCROLL, 0, 180, 230, content, 180, 230, -1, 0, 0, 0},
        {"wheel right", ButtonPress, 7, 180, 10, 0, KIT_EVENT_SCROLL, 0, 180, 230, content, 180, 230, 1, 0, 0, 0},
        {"back button", ButtonPress, 8, 5, 5, 0, KIT_EVENT_MOUSE_DOWN, KIT_BUTTON_BACK, 5, 235, side->handle(), 5, 235,
         0, 0, 0, 0},
        {"right down on the Kestal view", ButtonPress, Button3, 290, 200, 0, KIT_EVENT_MOUSE_DOWN, KIT_BUTTON_RIGHT,
         290, 40, kestalView, 90, 0, 0, 0, 0, 0},
    };
    for (const Case &c : cases) {
        if (c.xtype == MotionNotify) sendMotion(xid, c.x, c.y, c.state);
        else sendButton(xid, c.xbutton, c.x, c.y, c.state, c.xtype);
        // One at a time: consecutive motions are merged into the last one.
        const size_t before = seen.events.size();
        ASSERT_TRUE(pumpUntil([&] { return seen.events.size() > before; })) << c.what;
    }
    std::vector<KitEvent> got;
    for (const KitEvent &e : seen.events)
        if (e.type >= KIT_EVENT_MOUSE_DOWN && e.type <= KIT_EVENT_SCROLL) got.push_back(e);
    ASSERT_EQ(got.size(), std::size(cases));
    for (size_t i = 0; i < got.size(); ++i) {
        const Case &c = cases[i];
        const KitEvent &e = got[i];
        SCOPED_TRACE(c.what);
        EXPECT_EQ(e.type, c.type);
        EXPECT_EQ(e.window, win);
        EXPECT_EQ(e.button, c.button);
        EXPECT_EQ(e.x, c.cx);
        EXPECT_EQ(e.y, c.cy);
        EXPECT_EQ(e.view, c.view);
        EXPECT_EQ(e.viewX, c.vx);
        EXPECT_EQ(e.viewY, c.vy);
        EXPECT_EQ(e.scrollX, c.scrollX);
        EXPECT_EQ(e.scrollY, c.scrollY);
        EXPECT_EQ(e.modifiers, c.modifiers);
        EXPECT_EQ(e.buttons, c.buttons);
    }
    // The right click also reached the view's context menu, at the point in the view.
    ASSERT_EQ(popUps.size(), 1u);
    EXPECT_EQ(popUps[0].first, asView(static_cast<KitObjectRef>(kestal)));
    EXPECT_EQ(popUps[0].second.x, 90);
    EXPECT_EQ(popUps[0].second.y, 0);

    // Without a handler the window takes right clicks for the menus only.
    ASSERT_EQ(KitWindowSetEventHandler(win, nullptr, nullptr), 1);
    const size_t before = seen.events.size();
    sendMotion(xid, 10, 10);
    sendButton(xid, Button1, 250, 150);
    sendButton(xid, Button3, 250, 150);
    ASSERT_TRUE(pumpUntil([&] { return popUps.size() == 2; }));
    KitRunLoopRunFor(0.1);
    EXPECT_EQ(seen.events.size(), before);
    kit::Menu::setPopUpObserver(nullptr);
    KSDestroyKestal(kestal);
    KitRelease(win);
}

TEST_F(HostX11Test, ResizeAndExposeReachTheHandlerAfterKitHasFollowed) {
    KitObjectRef win = KitWindowCreate(320, 240, "resize");
    const ::Window xid = KitWindowNativeHandle(win);
    KitObjectRef content = KitWindowContentView(win);
    SeenEvents seen;
    std::vector<std::array<double, 4>> contentAtResize;
    seen.also = [&](const KitEvent &e) {
        if (e.type != KIT_EVENT_RESIZE) return;
        std::array<double, 4> f{};
        KitViewGetFrame(content, f.data());
        contentAtResize.push_back(f);
    };
    ASSERT_EQ(KitWindowSetEventHandler(win, SeenEvents::handler, &seen), 1);
    KitRunLoopRunFor(0.05);
    XResizeWindow(x_, xid, 480, 300); // as the user dragging the window's corner
    XFlush(x_);
    ASSERT_TRUE(pumpUntil([&] { return !seen.ofType(KIT_EVENT_RESIZE).empty(); }));
    KitRunLoopRunFor(0.1);
    auto resizes = seen.ofType(KIT_EVENT_RESIZE);
    ASSERT_EQ(resizes.size(), 1u);
    EXPECT_EQ(resizes[0].width, 480);
    EXPECT_EQ(resizes[0].height, 300);
    ASSERT_EQ(contentAtResize.size(), 1u);
    EXPECT_EQ(contentAtResize[0][2], 480);
    EXPECT_EQ(contentAtResize[0][3], 300);

    // A move is no resize.
    XMoveWindow(x_, xid, 100, 100);
    XFlush(x_);
    KitRunLoopRunFor(0.2);
    EXPECT_EQ(seen.ofType(KIT_EVENT_RESIZE).size(), 1u);

    seen.events.clear();
    XClearArea(x_, xid, 10, 20, 30, 40, True); // the server's exposure of a part
    XFlush(x_);
    ASSERT_TRUE(pumpUntil([&] { return !seen.ofType(KIT_EVENT_EXPOSE).empty(); }));
    KitEvent e = seen.ofType(KIT_EVENT_EXPOSE)[0];
    EXPECT_EQ(e.window, win);
    EXPECT_EQ(e.view, content);
    EXPECT_EQ(e.x, 10);
    EXPECT_EQ(e.y, 300 - 20 - 40); // lower-left origin
    EXPECT_EQ(e.width, 30);
    EXPECT_EQ(e.height, 40);
    KitRelease(win);
}

TEST_F(HostX11Test, ACloseRequestIsTheHostsToAnswerEvenByReleasingTheWindow) {
    KitObjectRef win = KitWindowCreate(100, 100, "close");
    const ::Window xid = KitWindowNativeHandle(win);
    struct Host {
        KitObjectRef window;
        int closes = 0, after = 0;
    } host{win};
    auto handler = [](const KitEvent *e, void *ctx) {
        auto *h = static_cast<Host *>(ctx);
        if (!h->window) {
            ++h->after;
            return;
        }
        if (e->type != KIT_EVENT_CLOSE_REQUEST) return;
        ++h->closes;
        KitRelease(h->window); // the host's answer: the window goes, inside the handler
        h->window = nullptr;
    };
    ASSERT_EQ(KitWindowSetEventHandler(win, handler, &host), 1);
    // A key press queued behind the close request: the window is gone by then. The two go out
    // together, so that the server has both before kit destroys the window.
    sendClose(xid, false);
    sendKey(xid, XK_a); // flushes both
    ASSERT_TRUE(pumpUntil([&] { return host.closes == 1; }));
    KitRunLoopRunFor(0.1);
    XSync(x_, False);
    EXPECT_EQ(host.after, 0);
    EXPECT_FALSE(exists(xid)) << "the released window's X window is destroyed";
}

// Another client destroys a kit window's X window while a host thread pushes pictures into
// its Kestal view: kit lets go of it, the handler hears of it, no X error is reported, and the
// view goes on drawing off screen.
TEST_F(HostX11Test, AWindowDestroyedFromOutsideIsLetGoOfAndReported) {
    // Pushes that reach the driver between the destruction and kit's noticing it draw into a
    // surface whose window is gone: GL_INVALID_FRAMEBUFFER_OPERATION, which nothing can avoid.
    testutil::tolerateGLErrorsInThisTest();
    for (bool withHandler : {true, false}) {
        SCOPED_TRACE(withHandler ? "with a handler" : "without a handler");
        testutil::LogCapture log;
        KitObjectRef win = KitWindowCreate(200, 150, withHandler ? "destroyed, handled" : "destroyed, unhandled");
        const ::Window xid = KitWindowNativeHandle(win);
        FRAME_RECT frame{0, 0, 200, 150};
        KSHANDLE view = KSCreateKestal(KitWindowContentView(win), &frame);
        SeenEvents seen;
        if (withHandler) {
            ASSERT_EQ(KitWindowSetEventHandler(win, SeenEvents::handler, &seen), 1);
        }
        KitRunLoopRunFor(0.05);
        const ::Window child = KitViewNativeHandle(static_cast<KitObjectRef>(view));
        ASSERT_NE(child, 0u);
        FlatPicture red(64, 48, 81, 90, 240), blue(64, 48, 41, 240, 110);
        std::atomic<bool> pushing{true};
        std::thread pusher([&] {
            YUV_IMAGE rec = red.pic.record();
            while (pushing.load()) KSShowYUV420Image(view, &rec);
        });
        KitRunLoopRunFor(0.1);
        XDestroyWindow(x_, xid);
        XSync(x_, False);
        if (withHandler) {
            ASSERT_TRUE(pumpUntil([&] { return !seen.ofType(KIT_EVENT_DESTROYED).empty(); }));
        } else {
            ASSERT_TRUE(pumpUntil([&] { return log.contains("was destroyed from outside"); }));
        }
        KitRunLoopRunFor(0.3);
        pushing = false;
        pusher.join();
        EXPECT_EQ(KitWindowNativeHandle(win), 0u);
        EXPECT_EQ(KitViewNativeHandle(static_cast<KitObjectRef>(view)), 0u);
        if (withHandler) {
            EXPECT_EQ(seen.ofType(KIT_EVENT_DESTROYED).size(), 1u);
            EXPECT_EQ(seen.ofType(KIT_EVENT_DESTROYED)[0].window, win);
        }
        // The view draws off screen now, and the window reads what its views present.
        blue.pushInto(view);
        testutil::Image own = testutil::readView(static_cast<KitObjectRef>(view));
        ASSERT_EQ(own.width, 200);
        EXPECT_TRUE(near(own.at(100, 75), blue.rgb[0], blue.rgb[1], blue.rgb[2]));
        testutil::Image all = testutil::readWindow(win, 200, 150);
        ASSERT_FALSE(all.empty());
        EXPECT_TRUE(near(all.at(100, 75), blue.rgb[0], blue.rgb[1], blue.rgb[2]));
        KSDestroyKestal(view);
        KitRelease(win);
        KitRunLoopRunFor(2.5); // longer than kit holds errors about its windows back
        EXPECT_FALSE(log.contains("X error")) << [&] {
            std::string all;
            for (auto &l : log.lines()) all += l + "\n";
            return all;
        }();
    }
}

// ---- Native handles ----

TEST_F(HostX11Test, WindowsAndViewsGiveTheirXWindows) {
    KitObjectRef win = KitWindowCreate(320, 240, "handles");
    const ::Window xid = KitWindowNativeHandle(win);
    ASSERT_NE(xid, 0u);
    char *name = nullptr;
    ASSERT_TRUE(XFetchName(x_, xid, &name));
    EXPECT_STREQ(name, "handles");
    XFree(name);
    KitObjectRef content = KitWindowContentView(win);
    FRAME_RECT frame{40, 30, 200, 100};
    KSHANDLE kestal = KSCreateKestal(content, &frame);
    auto layered = kit::make<kestal::DisplayLayerView>(kit::Rect(10, 150, 80, 60));
    asView(content)->addSubview(layered.get());
    auto plain = kit::make<kit::View>(kit::Rect(0, 0, 10, 10));
    asView(content)->addSubview(plain.get());
    KitRunLoopRunFor(0.05);

    struct Case {
        const char *what;
        KitObjectRef view;
        Geometry at;
    } cases[] = {
        {"Kestal view", static_cast<KitObjectRef>(kestal), {40, 240 - 30 - 100, 200, 100}},
        {"layer-backed view", layered->handle(), {10, 240 - 150 - 60, 80, 60}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const ::Window w = KitViewNativeHandle(c.view);
        ASSERT_NE(w, 0u);
        auto kids = children(xid);
        EXPECT_NE(std::find(kids.begin(), kids.end(), w), kids.end()) << "a child of the window";
        Geometry g = geometry(w);
        EXPECT_EQ(g.x, c.at.x);
        EXPECT_EQ(g.y, c.at.y);
        EXPECT_EQ(g.w, c.at.w);
        EXPECT_EQ(g.h, c.at.h);
    }
    EXPECT_EQ(KitViewNativeHandle(plain->handle()), 0u) << "a plain view has no window of its own";
    EXPECT_EQ(KitViewNativeHandle(content), 0u);
    layered->removeFromSuperview();
    EXPECT_EQ(KitViewNativeHandle(layered->handle()), 0u) << "out of its window";
    EXPECT_EQ(KitWindowNativeHandle(content), 0u) << "a view is no window";
    EXPECT_EQ(KitViewNativeHandle(win), 0u) << "a window is no view";
    KSDestroyKestal(kestal);
    KitRelease(win);
}

// ---- Embedding ----

// A kit window in a plain Xlib window of the test's own connection: the picture appears at the
// view's frame in the host's window, follows the host window's resizes, and when the kit window
// goes, the host's window is as it was (there, same size, no children, kit's event selection
// gone).
TEST_F(HostX11Test, AKitWindowEmbeddedInAPlainXlibWindow) {
    testutil::LogCapture log;
    const long hostMask = ExposureMask | KeyPressMask;
    const ::Window host = makeHostWindow(400, 300, false, hostMask); // unmapped: kit must not map it
    KitObjectRef win = KitWindowCreateForNative(host);
    ASSERT_NE(win, nullptr);
    KitRunLoopRunFor(0.05);
    EXPECT_EQ(attributes(host).map_state, IsUnmapped) << "kit never maps the host's window";
    XMapWindow(x_, host);
    XSync(x_, False);

    const ::Window inside = KitWindowNativeHandle(win);
    ASSERT_NE(inside, 0u);
    ASSERT_EQ(children(host), std::vector<::Window>{inside});
    Geometry g = geometry(inside);
    EXPECT_EQ(g.x, 0);
    EXPECT_EQ(g.y, 0);
    EXPECT_EQ(g.w, 400u);
    EXPECT_EQ(g.h, 300u);
    KitObjectRef content = KitWindowContentView(win);
    double f[4];
    KitViewGetFrame(content, f);
    EXPECT_EQ(f[2], 400);
    EXPECT_EQ(f[3], 300);
    EXPECT_NE(attributes(host).all_event_masks & StructureNotifyMask, 0) << "kit follows the host window";
    EXPECT_EQ(attributes(host).your_event_mask, hostMask) << "the host's own selection is its own";

    // The host places its view again when the window's size changes.
    FRAME_RECT frame{40, 30, 200, 100};
    KSHANDLE view = KSCreateKestal(content, &frame);
    ASSERT_NE(view, nullptr);
    struct Host {
        KSHANDLE view;
        int resizes = 0;
    } h{view};
    ASSERT_EQ(KitWindowSetEventHandler(
                  win,
                  [](const KitEvent *e, void *ctx) {
                      auto *h = static_cast<Host *>(ctx);
                      if (e->type != KIT_EVENT_RESIZE) return;
                      ++h->resizes;
                      KitViewSetFrame(static_cast<KitObjectRef>(h->view), e->width - 240, e->height - 130, 200, 100);
                  },
                  &h),
              1);
    KitRunLoopRunFor(0.05);
    FlatPicture red(64, 32, 81, 90, 240);
    red.pushInto(view);
    // Top-down in the host window: the view's frame (40, 30, 200 x 100) is rows 170 to 269.
    ASSERT_TRUE(pumpUntil([&] { return showsAt(host, 140, 220, red.rgb); }));
    RgbImage img = screen(host);
    struct Probe {
        int x, y;
        bool picture;
    } probes[] = {{40, 170, true},   {239, 269, true},  {39, 220, false}, {240, 220, false},
                  {140, 169, false}, {140, 270, false}, {5, 5, false},    {395, 295, false}};
    for (const Probe &p : probes) {
        SCOPED_TRACE(std::to_string(p.x) + "," + std::to_string(p.y));
        EXPECT_TRUE(p.picture ? near(img.at(p.x, p.y), red.rgb[0], red.rgb[1], red.rgb[2])
                              : near(img.at(p.x, p.y), 0, 0, 0));
    }

    // The host's own connection resizes its window: kit's follows, and the picture with the view.
    XResizeWindow(x_, host, 600, 400);
    XFlush(x_);
    ASSERT_TRUE(pumpUntil([&] {
        KitViewGetFrame(content, f);
        return f[2] == 600 && f[3] == 400 && h.resizes == 1;
    }));
    g = geometry(inside);
    EXPECT_EQ(g.w, 600u);
    EXPECT_EQ(g.h, 400u);
    red.pushInto(view);
    // The view now at (360, 270) with 200 x 100: rows 30 to 129, columns 360 to 559.
    ASSERT_TRUE(pumpUntil([&] { return showsAt(host, 460, 80, red.rgb); }));
    EXPECT_TRUE(showsAt(host, 140, 220, kBlack)) << "the old place is black again";
    EXPECT_TRUE(showsAt(host, 359, 80, kBlack));
    EXPECT_TRUE(showsAt(host, 560, 80, kBlack));
    // Reads of the kit window give what the host's window shows.
    testutil::Image read = testutil::readWindow(win, 600, 400);
    ASSERT_FALSE(read.empty());
    EXPECT_TRUE(near(read.at(460, 80), red.rgb[0], red.rgb[1], red.rgb[2]));

    // Released: the host's window outlives the kit window, as it was.
    KSDestroyKestal(view);
    KitRelease(win);
    XSync(x_, False);
    ASSERT_TRUE(exists(host));
    XWindowAttributes a = attributes(host);
    EXPECT_EQ(a.width, 600);
    EXPECT_EQ(a.height, 400);
    EXPECT_EQ(a.map_state, IsViewable);
    EXPECT_TRUE(children(host).empty());
    EXPECT_EQ(a.all_event_masks, hostMask) << "kit's selection on the host window is gone";
    EXPECT_EQ(a.your_event_mask, hostMask);
    Geometry hg = geometry(host);
    EXPECT_EQ(hg.x, 30);
    EXPECT_EQ(hg.y, 40);
    // What the host draws in its window shows again.
    XClearWindow(x_, host);
    XSync(x_, False);
    EXPECT_TRUE(showsAt(host, 300, 200, kWhite));
    EXPECT_FALSE(log.contains("X error"));
    XDestroyWindow(x_, host);
    XSync(x_, False);
}

// A host that resizes its window about a thousand times a second (unmapping and mapping it now
// and then) while four threads push into a Kestal view in it as fast as they can: the main
// loop keeps returning, and the view ends at the last size with the picture placed for it.
TEST_F(HostX11Test, AResizeStormWhileThreadsPushLeavesTheMainLoopRunning) {
    testutil::LogCapture log;
    const ::Window host = makeHostWindow(400, 300);
    KitObjectRef win = KitWindowCreateForNative(host);
    ASSERT_NE(win, nullptr);
    FRAME_RECT frame{0, 0, 400, 300};
    KSHANDLE view = KSCreateKestal(KitWindowContentView(win), &frame);
    ASSERT_NE(view, nullptr);
    FlatPicture green(320, 240, 145, 54, 34);
    YUV_IMAGE rec = green.pic.record();
    KitRunLoopRunFor(0.05);

    using namespace std::chrono;
    std::atomic<bool> stormOver{false}, stop{false};
    std::atomic<int64_t> stormEnd{0}; // steady clock, ns
    std::atomic<int> resizes{0};
    constexpr int kLastW = 640, kLastH = 240;
    // The host's side, on a connection of its own as another thread of the host would have.
    std::thread storm([&] {
        Display *d = XOpenDisplay(DisplayString(x_));
        if (!d) {
            stormOver = true;
            return;
        }
        const auto until = Clock::now() + seconds(3);
        for (int i = 0; Clock::now() < until; ++i) {
            XResizeWindow(d, host, static_cast<unsigned>(300 + (i * 37) % 400),
                          static_cast<unsigned>(200 + (i * 53) % 300));
            if (i % 50 == 25) XUnmapWindow(d, host);
            if (i % 50 == 26) XMapWindow(d, host);
            XFlush(d);
            ++resizes;
            std::this_thread::sleep_for(milliseconds(1));
        }
        XMapWindow(d, host);
        XResizeWindow(d, host, kLastW, kLastH);
        XSync(d, False);
        XCloseDisplay(d);
        stormEnd = Clock::now().time_since_epoch().count();
        stormOver = true;
    });
    // Unpaced pushers. They stop when the main loop has seen the storm end, or, should the main
    // loop not come back, 8 s after it, so that a starved loop shows as a slow call instead of a
    // hang.
    std::atomic<int> pushes[4] = {};
    std::vector<std::thread> pushers;
    for (auto &count : pushes)
        pushers.emplace_back([&] {
            while (!stop) {
                KSShowYUV420Image(view, &rec);
                ++count;
                const int64_t end = stormEnd;
                if (end &&
                    Clock::now().time_since_epoch().count() - end > duration_cast<nanoseconds>(seconds(8)).count())
                    break;
            }
        });
    double slowest = 0;
    int calls = 0;
    while (!stormOver) {
        const auto t0 = Clock::now();
        KitRunLoopRunFor(0.002);
        slowest = std::max(slowest, duration<double>(Clock::now() - t0).count());
        ++calls;
    }
    stop = true;
    for (auto &t : pushers) t.join();
    storm.join();
    RecordProperty("slowest_run_ms", std::to_string(std::lround(slowest * 1000)));
    EXPECT_LT(slowest, 5.0) << "the slowest KitRunLoopRunFor(0.002) of " << calls << " during " << resizes
                            << " resizes";
    for (auto &count : pushes) EXPECT_GT(count.load(), 10) << "every thread pushed all along";

    // The last size wins: kit's window, the view, and the picture in proportion within it
    // (4:3 in 640 x 240: 320 x 240 from x = 160).
    double f[4] = {};
    ASSERT_TRUE(pumpUntil([&] {
        KitViewGetFrame(static_cast<KitObjectRef>(view), f);
        return f[2] == kLastW && f[3] == kLastH;
    }));
    const ::Window inside = KitWindowNativeHandle(win);
    Geometry g = geometry(inside);
    EXPECT_EQ(g.w, unsigned(kLastW));
    EXPECT_EQ(g.h, unsigned(kLastH));
    const int probes[][2] = {{162, 120}, {477, 120}, {320, 2}, {320, 237}};
    const int black[][2] = {{157, 120}, {482, 120}, {5, 5}, {635, 235}};
    auto placed = [&] {
        RgbImage img = screen(host);
        if (img.width != kLastW || img.height != kLastH) return false;
        for (auto &p : probes)
            if (!near(img.at(p[0], p[1]), green.rgb[0], green.rgb[1], green.rgb[2])) return false;
        for (auto &p : black)
            if (!near(img.at(p[0], p[1]), 0, 0, 0)) return false;
        return true;
    };
    EXPECT_TRUE(pumpUntil(placed)) << "the picture placed for 640 x 240";
    EXPECT_FALSE(log.contains("X error"));
    EXPECT_FALSE(log.contains("GL error"));
    KSDestroyKestal(view);
    KitRelease(win);
    XDestroyWindow(x_, host);
    XSync(x_, False);
}

// The same inside an SDL2 window, by the X window id SDL_GetWindowWMInfo gives.
TEST_F(HostX11Test, AKitWindowEmbeddedInAnSdl2Window) {
    testutil::LogCapture log;
    SDL_SetHint(SDL_HINT_VIDEODRIVER, "x11");
    ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO), 0) << SDL_GetError();
    SDL_Window *sdl = SDL_CreateWindow("sdl host", 0, 0, 320, 240, SDL_WINDOW_SHOWN);
    ASSERT_NE(sdl, nullptr) << SDL_GetError();
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    ASSERT_TRUE(SDL_GetWindowWMInfo(sdl, &info)) << SDL_GetError();
    ASSERT_EQ(info.subsystem, SDL_SYSWM_X11);
    const ::Window host = info.info.x11.window;
    auto pumpBoth = [&](const std::function<bool()> &done) {
        return pumpUntil([&] {
            SDL_PumpEvents();
            return done();
        });
    };
    ASSERT_TRUE(pumpBoth([&] { return attributes(host).map_state == IsViewable; }));

    KitObjectRef win = KitWindowCreateForNative(host);
    ASSERT_NE(win, nullptr);
    KitObjectRef content = KitWindowContentView(win);
    FRAME_RECT frame{20, 20, 160, 120};
    KSHANDLE view = KSCreateKestal(content, &frame);
    FlatPicture green(80, 60, 145, 54, 34);
    KitRunLoopRunFor(0.05);
    green.pushInto(view);
    // Frame (20, 20, 160 x 120): columns 20 to 179, rows 240 - 140 = 100 to 219.
    ASSERT_TRUE(pumpBoth([&] { return showsAt(host, 100, 160, green.rgb); }));
    EXPECT_TRUE(showsAt(host, 19, 160, kBlack));
    EXPECT_TRUE(showsAt(host, 100, 99, kBlack));

    SDL_SetWindowSize(sdl, 400, 300);
    double f[4];
    ASSERT_TRUE(pumpBoth([&] {
        KitViewGetFrame(content, f);
        return f[2] == 400 && f[3] == 300;
    }));
    green.pushInto(view);
    // A Kestal view grows with its window: (20, 20, 240 x 180) now, columns 20 to 259 and rows
    // 300 - 200 = 100 to 279; a 4:3 picture fills it.
    ASSERT_TRUE(pumpBoth([&] { return showsAt(host, 250, 270, green.rgb); }));
    EXPECT_TRUE(showsAt(host, 21, 101, green.rgb));
    EXPECT_TRUE(showsAt(host, 261, 200, kBlack));
    EXPECT_TRUE(showsAt(host, 100, 98, kBlack));
    EXPECT_TRUE(showsAt(host, 100, 281, kBlack));
    EXPECT_TRUE(showsAt(host, 350, 50, kBlack));

    KSDestroyKestal(view);
    KitRelease(win);
    XSync(x_, False);
    SDL_PumpEvents();
    ASSERT_TRUE(exists(host));
    EXPECT_EQ(attributes(host).width, 400);
    EXPECT_EQ(attributes(host).height, 300);
    EXPECT_TRUE(children(host).empty());
    int w = 0, h = 0;
    SDL_GetWindowSize(sdl, &w, &h);
    EXPECT_EQ(w, 400);
    EXPECT_EQ(h, 300);
    EXPECT_FALSE(log.contains("X error"));
    SDL_DestroyWindow(sdl);
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

TEST_F(HostX11Test, EmbeddingRefusesWhatIsNoHostWindow) {
    const ::Window inputOnly =
        XCreateWindow(x_, DefaultRootWindow(x_), 0, 0, 50, 50, 0, 0, InputOnly, CopyFromParent, 0, nullptr);
    const ::Window host = makeHostWindow(100, 100);
    XSync(x_, False);
    KitObjectRef own = KitWindowCreate(100, 100, "kit's own");
    KitObjectRef first = KitWindowCreateForNative(host);
    ASSERT_NE(first, nullptr);
    struct Case {
        const char *what;
        unsigned long id;
        const char *said;
    } cases[] = {
        {"no window", 0, "no native window given"},
        {"an id no client has", 0x7ffffff, "is not a window on the X display"},
        {"an input-only window", inputOnly, "input-only"},
        {"a window of kit's own", KitWindowNativeHandle(own), "one of kit's own windows"},
        {"a host window with a kit window in it", host, "has a kit window in it already"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        testutil::LogCapture log;
        EXPECT_EQ(KitWindowCreateForNative(c.id), nullptr);
        EXPECT_TRUE(log.contains(c.said));
        KitRunLoopRunFor(0.05);
        EXPECT_FALSE(log.contains("X error"));
    }
    KitRelease(first);
    KitRelease(own);
    XDestroyWindow(x_, inputOnly);
    XDestroyWindow(x_, host);
    XSync(x_, False);
}

// The host destroys its window with kit's still in it: kit lets go (no X error now or when the
// kit window is released) and tells the handler.
TEST_F(HostX11Test, TheHostWindowGoingAwayTakesTheKitWindowWithIt) {
    testutil::LogCapture log;
    const ::Window host = makeHostWindow(200, 100);
    KitObjectRef win = KitWindowCreateForNative(host);
    ASSERT_NE(win, nullptr);
    FRAME_RECT frame{0, 0, 200, 100};
    KSHANDLE view = KSCreateKestal(KitWindowContentView(win), &frame);
    SeenEvents seen;
    ASSERT_EQ(KitWindowSetEventHandler(win, SeenEvents::handler, &seen), 1);
    KitRunLoopRunFor(0.05);
    FlatPicture red(32, 16, 81, 90, 240);
    red.pushInto(view);
    XDestroyWindow(x_, host);
    XSync(x_, False);
    ASSERT_TRUE(pumpUntil([&] { return !seen.ofType(KIT_EVENT_DESTROYED).empty(); }));
    EXPECT_EQ(KitWindowNativeHandle(win), 0u);
    red.pushInto(view); // off screen now
    KSDestroyKestal(view);
    KitRelease(win);
    KitRunLoopRunFor(2.5);
    EXPECT_EQ(seen.ofType(KIT_EVENT_DESTROYED).size(), 1u);
    EXPECT_FALSE(log.contains("X error"));
}

// Input in an embedded window: the host's window gets the pointer and keys until the host asks
// kit for them with a handler.
TEST_F(HostX11Test, AnEmbeddedWindowTakesInputOnlyWithAHandler) {
    const ::Window host = makeHostWindow(200, 100, true, ExposureMask | ButtonPressMask | KeyPressMask);
    KitObjectRef win = KitWindowCreateForNative(host);
    ASSERT_NE(win, nullptr);
    const ::Window inside = KitWindowNativeHandle(win);
    EXPECT_EQ(attributes(inside).all_event_masks & (ButtonPressMask | KeyPressMask | PointerMotionMask), 0);
    SeenEvents seen;
    ASSERT_EQ(KitWindowSetEventHandler(win, SeenEvents::handler, &seen), 1);
    EXPECT_NE(attributes(inside).all_event_masks & ButtonPressMask, 0);
    EXPECT_NE(attributes(inside).all_event_masks & KeyPressMask, 0);
    EXPECT_NE(attributes(inside).all_event_masks & PointerMotionMask, 0);
    sendButton(inside, Button1, 10, 30);
    sendKey(inside, XK_b);
    ASSERT_TRUE(pumpUntil([&] { return seen.ofType(KIT_EVENT_KEY_DOWN).size() == 1; }));
    auto downs = seen.ofType(KIT_EVENT_MOUSE_DOWN);
    ASSERT_EQ(downs.size(), 1u);
    EXPECT_EQ(downs[0].x, 10);
    EXPECT_EQ(downs[0].y, 70);
    EXPECT_STREQ(seen.ofType(KIT_EVENT_KEY_DOWN)[0].text, "b");
    ASSERT_EQ(KitWindowSetEventHandler(win, nullptr, nullptr), 1);
    EXPECT_EQ(attributes(inside).all_event_masks & (ButtonPressMask | KeyPressMask | PointerMotionMask), 0);
    KitRelease(win);
    XDestroyWindow(x_, host);
    XSync(x_, False);
}

// ---- The host's own loop ----

// A poll() loop on kit's descriptor: an X event from another client wakes it and reaches the
// handler through KitRunLoopDispatch; with nothing to do the descriptor stays unreadable.
TEST_F(HostX11Test, AHostLoopWakesForXEventsAndSleepsWithoutThem) {
    KitObjectRef win = KitWindowCreate(100, 100, "host loop");
    const ::Window xid = KitWindowNativeHandle(win);
    SeenEvents seen;
    ASSERT_EQ(KitWindowSetEventHandler(win, SeenEvents::handler, &seen), 1);
    const int fd = KitRunLoopGetDescriptor();
    ASSERT_GE(fd, 0);
    auto readable = [&](int ms) {
        pollfd p{fd, POLLIN, 0};
        return ::poll(&p, 1, ms) > 0;
    };
    // Settle: whatever is due now is done.
    for (int i = 0; i < 50 && (readable(0) || KitRunLoopTimeout() == 0); ++i) KitRunLoopDispatch();
    ASSERT_FALSE(readable(0));
    EXPECT_EQ(KitRunLoopTimeout(), -1);
    EXPECT_FALSE(readable(300)) << "nothing to do: the descriptor stays unreadable";

    std::thread presser([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        Display *other = XOpenDisplay(nullptr);
        sendKeyPress(other, xid, XK_space);
        XCloseDisplay(other);
    });
    auto until = Clock::now() + std::chrono::seconds(30);
    int wakeUps = 0;
    while (seen.ofType(KIT_EVENT_KEY_DOWN).empty() && Clock::now() < until) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, KitRunLoopTimeout() < 0 ? 1000 : 0) > 0) ++wakeUps;
        KitRunLoopDispatch();
    }
    presser.join();
    ASSERT_EQ(seen.ofType(KIT_EVENT_KEY_DOWN).size(), 1u);
    EXPECT_EQ(seen.ofType(KIT_EVENT_KEY_DOWN)[0].keysym, static_cast<unsigned long>(XK_space));
    EXPECT_GE(wakeUps, 1);
    for (int i = 0; i < 50 && (readable(0) || KitRunLoopTimeout() == 0); ++i) KitRunLoopDispatch();
    EXPECT_FALSE(readable(200));
    KitRelease(win);
}

} // namespace

int main(int argc, char **argv) { return runOnOwnXServer(argc, argv, "host_x11_test"); }
