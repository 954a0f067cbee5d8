// SPDX-License-Identifier: MIT
// kit's X11 backend on an X server of the test's own (Xvfb): windows and the child windows of
// OpenGL views and of layer-backed views, what the screen shows, resizes, expose, keys, right
// clicks, the close button, the main run loop sleeping on the connection; then the player in a
// real window. What hosts do through kit.h's events, embedding and native handles is in
// host_x11_test.cpp.
//
// This program has a main() of its own: kit has to start on X11 before any test runs, where
// the shared test main starts it headless.
#include "TestPattern.h"
#include "player_window.h"
#include "process_util.h"
#include "support/gl_test_util.h"
#include "support/leaving_view.h"
#include "support/x11_fixture.h"
#include "support/yuv_test_util.h"

#include <kestal/kestal.h>
#include <kestal/kit.h>

#include "kit/Layer.h"
#include "kit/OpenGLView.h"
#include "kit/RunLoop.h"
#include "kit/Window.h"
#include "kit/x11/X11Backend.h"
#include "kit/x11/XImagePixels.h"
#include "layerview/DisplayLayerView.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/keysym.h>

#include <malloc.h>

#include <array>
#include <atomic>
#include <cstring>
#include <functional>
#include <thread>

using namespace proc;
using namespace x11test;

namespace {

const auto &kBars = play::barColours();

// An OpenGL view that clears to its colour and counts what kit asks of it.
class ColourView : public kit::OpenGLView {
public:
    std::array<float, 3> colour{1, 0, 0};
    std::atomic<int> draws{0}, reshapes{0};
    std::vector<kit::Point> rightClicks;

    void drawRect(kit::Rect) override {
        kit::ContextLock lk(openGLContext());
        if (!lk.ok()) return;
        glClearColor(colour[0], colour[1], colour[2], 1);
        glClear(GL_COLOR_BUFFER_BIT);
        openGLContext()->flushBuffer();
        ++draws;
    }
    void reshape() override { ++reshapes; }
    void rightMouseDown(kit::Event *e) override { rightClicks.push_back(e->locationInWindow()); }
};

class ClickView : public kit::View {
public:
    using kit::View::View;
    std::vector<kit::Point> rightClicks;
    void rightMouseDown(kit::Event *e) override { rightClicks.push_back(e->locationInWindow()); }
};

// While it lives, OpenGL views that enter windows present through EGL window surfaces, as on a
// server without MIT-SHM.
struct PlainPresents {
    PlainPresents() { kit::setSharedMemoryImages(false); }
    ~PlainPresents() { kit::setSharedMemoryImages(true); }
};

kit::Ref<ColourView> makeColourView(kit::Rect frame) {
    const uint32_t attrs[] = {
        kit::PFADoubleBuffer, kit::PFAColorSize, 24, kit::PFAAlphaSize, 8, kit::PFADepthSize, 24, kit::PFAWindow, 0};
    auto pf = kit::PixelFormat::create(attrs);
    auto v = kit::make<ColourView>();
    if (!pf || !v->initWithFrame(frame, pf.get())) return nullptr;
    return v;
}

TEST_F(X11Test, OpenGLViewIsAChildWindowAtItsFrameAndTheWindowReadsWhatItShows) {
    KitObjectRef win = KitWindowCreate(320, 240, "kestal x11 test");
    ASSERT_NE(win, nullptr);
    const ::Window xid = xidOf(win);
    ASSERT_NE(xid, 0u);
    EXPECT_EQ(mapState(xid), IsViewable);
    char *name = nullptr;
    ASSERT_TRUE(XFetchName(x_, xid, &name));
    EXPECT_STREQ(name, "kestal x11 test");
    XFree(name);

    auto view = makeColourView(kit::Rect(40, 30, 200, 100));
    ASSERT_TRUE(view);
    asView(KitWindowContentView(win))->addSubview(view.get());
    ASSERT_TRUE(pumpUntil([&] { return view->draws > 0; }));
    auto kids = children(xid);
    ASSERT_EQ(kids.size(), 1u);
    Geometry g = geometry(kids[0]);
    EXPECT_EQ(g.x, 40);
    EXPECT_EQ(g.y, 240 - 30 - 100); // X counts from the top
    EXPECT_EQ(g.w, 200u);
    EXPECT_EQ(g.h, 100u);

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
    // The same as the server has on screen, and the view alone reads its own part.
    RgbImage shown = screen(xid);
    ASSERT_EQ(shown.width, 320);
    for (int y = 0; y < 240; y += 7)
        for (int x = 0; x < 320; x += 7)
            ASSERT_TRUE(near(img.at(x, y), shown.at(x, y)[0], shown.at(x, y)[1], shown.at(x, y)[2], 0));
    testutil::Image own = testutil::readView(view->handle());
    ASSERT_EQ(own.width, 200);
    EXPECT_TRUE(near(own.at(0, 0), 255, 0, 0));
    EXPECT_TRUE(near(own.at(199, 99), 255, 0, 0));
    KitRelease(win);
    XSync(x_, False);
    EXPECT_TRUE(children(DefaultRootWindow(x_)).end() ==
                std::find(children(DefaultRootWindow(x_)).begin(), children(DefaultRootWindow(x_)).end(), xid));
}

TEST_F(X11Test, AResizeFromTheServerResizesTheContentAndPlacesTheViewAgain) {
    KitObjectRef win = KitWindowCreate(320, 240, "resize");
    const ::Window xid = xidOf(win);
    auto view = makeColourView(kit::Rect(40, 30, 240, 180));
    view->setAutoresizingMask(kit::ViewWidthSizable | kit::ViewHeightSizable);
    asView(KitWindowContentView(win))->addSubview(view.get());
    ASSERT_TRUE(pumpUntil([&] { return view->draws > 0; }));
    const int reshapes = view->reshapes;

    XResizeWindow(x_, xid, 480, 300); // as the user dragging the window's corner
    XFlush(x_);
    ASSERT_TRUE(pumpUntil([&] { return asWindow(win)->width() == 480 && asWindow(win)->height() == 300; }));
    double f[4];
    KitViewGetFrame(KitWindowContentView(win), f);
    EXPECT_EQ(f[2], 480);
    EXPECT_EQ(f[3], 300);
    KitViewGetFrame(view->handle(), f);
    EXPECT_EQ(f[0], 40);
    EXPECT_EQ(f[1], 30);
    EXPECT_EQ(f[2], 400);
    EXPECT_EQ(f[3], 240);
    EXPECT_GT(view->reshapes, reshapes);
    // The child window follows, and the view's picture fills it again.
    ASSERT_TRUE(pumpUntil([&] {
        Geometry g = geometry(children(xid).at(0));
        return g.x == 40 && g.y == 30 && g.w == 400 && g.h == 240;
    }));
    view->colour = {0, 0, 1};
    view->setNeedsDisplay(true);
    ASSERT_TRUE(pumpUntil([&] {
        testutil::Image img = testutil::readWindow(win, 480, 300);
        return !img.empty() && near(img.at(435, 265), 0, 0, 255) && near(img.at(40, 30), 0, 0, 255) &&
               near(img.at(440, 100), 0, 0, 0) && near(img.at(100, 271), 0, 0, 0);
    }));
    KitRelease(win);
}

TEST_F(X11Test, ExposeAsksTheViewToDrawAgain) {
    KitObjectRef win = KitWindowCreate(200, 200, "expose");
    auto view = makeColourView(kit::Rect(0, 0, 200, 200));
    asView(KitWindowContentView(win))->addSubview(view.get());
    ASSERT_TRUE(pumpUntil([&] { return view->draws > 0; }));
    KitRunLoopRunFor(0.1);
    const int before = view->draws;
    KitRunLoopRunFor(0.1);
    EXPECT_EQ(view->draws, before) << "no draws without a reason";
    XClearArea(x_, children(xidOf(win)).at(0), 0, 0, 0, 0, True); // the server's exposure
    XFlush(x_);
    EXPECT_TRUE(pumpUntil([&] { return view->draws > before; }));
    KitRelease(win);
}

TEST_F(X11Test, KeysReachTheKeyHandlerWithTheirWindow) {
    KitObjectRef win = KitWindowCreate(100, 100, "keys");
    SeenEvents seen;
    ASSERT_EQ(KitWindowSetEventHandler(win, SeenEvents::handler, &seen), 1);
    KitRunLoopRunFor(0.05);
    struct Got {
        KitObjectRef window;
        unsigned long keysym;
        std::string text;
    };
    std::vector<Got> got;
    seen.also = [&](const KitEvent &e) {
        if (e.type == KIT_EVENT_KEY_DOWN) got.push_back(Got{e.window, e.keysym, e.text});
    };
    const struct {
        KeySym sym;
        const char *text;
    } keys[] = {{XK_q, "q"}, {XK_a, "a"}, {XK_o, "o"}, {XK_Escape, "\x1b"}};
    for (const auto &k : keys) sendKey(xidOf(win), k.sym);
    ASSERT_TRUE(pumpUntil([&] { return got.size() == 4; }));
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(got[i].window, win);
        EXPECT_EQ(got[i].keysym, keys[i].sym);
        EXPECT_EQ(got[i].text, keys[i].text);
    }
    KitRelease(win);
}

TEST_F(X11Test, ARightClickReachesTheDeepestViewInWindowCoordinates) {
    KitObjectRef win = KitWindowCreate(320, 240, "clicks");
    kit::View *content = asView(KitWindowContentView(win));
    auto side = kit::make<ClickView>(kit::Rect(0, 0, 160, 240));
    auto gl = makeColourView(kit::Rect(200, 40, 100, 100));
    content->addSubview(side.get());
    content->addSubview(gl.get());
    ASSERT_TRUE(pumpUntil([&] { return gl->draws > 0; }));
    sendButton(xidOf(win), Button3, 250, 150); // on the OpenGL view's child window
    sendButton(xidOf(win), Button3, 50, 50);
    sendButton(xidOf(win), Button1, 60, 60); // a left click is not a right click
    ASSERT_TRUE(pumpUntil([&] { return gl->rightClicks.size() == 1 && side->rightClicks.size() == 1; }));
    KitRunLoopRunFor(0.1);
    EXPECT_EQ(side->rightClicks.size(), 1u);
    EXPECT_EQ(gl->rightClicks[0].x, 250);
    EXPECT_EQ(gl->rightClicks[0].y, 90); // lower-left origin
    EXPECT_EQ(side->rightClicks[0].x, 50);
    EXPECT_EQ(side->rightClicks[0].y, 190);
    KitRelease(win);
}

TEST_F(X11Test, TheCloseButtonReachesTheHandlerOrHidesTheWindow) {
    KitObjectRef a = KitWindowCreate(100, 100, "close handled");
    KitObjectRef b = KitWindowCreate(100, 100, "close unhandled");
    std::vector<KitObjectRef> closed;
    SeenEvents seen;
    seen.also = [&](const KitEvent &e) {
        if (e.type == KIT_EVENT_CLOSE_REQUEST) closed.push_back(e.window);
    };
    ASSERT_EQ(KitWindowSetEventHandler(a, SeenEvents::handler, &seen), 1);
    sendClose(xidOf(a));
    ASSERT_TRUE(pumpUntil([&] { return closed.size() == 1; }));
    EXPECT_EQ(closed[0], a);
    EXPECT_TRUE(asWindow(a)->closeRequested());
    EXPECT_FALSE(asWindow(b)->closeRequested());
    KitRunLoopRunFor(0.1);
    EXPECT_EQ(mapState(xidOf(a)), IsViewable) << "the handler decides";

    // b never had a handler: today's behaviour, the window is hidden.
    sendClose(xidOf(b));
    ASSERT_TRUE(pumpUntil([&] { return mapState(xidOf(b)) == IsUnmapped; }));
    EXPECT_TRUE(asWindow(b)->closeRequested());
    KitRelease(a);
    KitRelease(b);
}

TEST_F(X11Test, TheMainLoopSleepsOnTheConnectionAndWakesForCallsAndEvents) {
    KitObjectRef win = KitWindowCreate(100, 100, "wake");
    KitRunLoopRunFor(0.05);
    // A call queued from another thread while the loop sleeps.
    auto t0 = Clock::now();
    std::thread caller([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        kit::RunLoop::main()->perform([] { kit::RunLoop::main()->stop(); });
    });
    KitRunLoopRunFor(30);
    caller.join();
    EXPECT_LT(std::chrono::duration<double>(Clock::now() - t0).count(), 15) << "the queued call woke the loop";

    // An X event arriving while it sleeps.
    ASSERT_EQ(KitWindowSetEventHandler(
                  win,
                  [](const KitEvent *e, void *) {
                      if (e->type == KIT_EVENT_KEY_DOWN) kit::RunLoop::main()->stop();
                  },
                  nullptr),
              1);
    KitRunLoopRunFor(0.05);
    t0 = Clock::now();
    const ::Window xid = xidOf(win);
    std::thread presser([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        Display *other = XOpenDisplay(nullptr);
        sendKeyPress(other, xid, XK_space);
        XCloseDisplay(other);
    });
    KitRunLoopRunFor(30);
    presser.join();
    EXPECT_LT(std::chrono::duration<double>(Clock::now() - t0).count(), 15) << "the key press woke the loop";
    KitRelease(win);
}

// A view's child window is at most 16384 pixels each way, as a view's subsurface on Wayland:
// a view beyond it is shown cut to it, from its left (top) edge.
TEST_F(X11Test, AViewWiderThanTheNativeLimitIsShownCutToIt) {
    KitObjectRef win = KitWindowCreate(200, 100, "wide");
    kit::View *content = asView(KitWindowContentView(win));
    auto wide = kit::make<kit::View>(kit::Rect(10, 20, 20000, 30));
    wide->setWantsLayer(true);
    wide->layer()->setBackgroundColor(kit::Color{0, 0, 1, 1});
    content->addSubview(wide.get());
    const ::Window xid = xidOf(win);
    ASSERT_TRUE(pumpUntil([&] { return children(xid).size() == 1u; }));
    Geometry g = geometry(children(xid).at(0));
    EXPECT_EQ(g.x, 10);
    EXPECT_EQ(g.y, 100 - 20 - 30);
    EXPECT_EQ(g.w, 16384u);
    EXPECT_EQ(g.h, 30u);
    ASSERT_TRUE(pumpUntil([&] {
        RgbImage shown = screen(xid);
        return shown.width == 200 && near(shown.at(100, 65), 0, 0, 255, 2) && near(shown.at(5, 65), 0, 0, 0, 2);
    }));
    wide->removeFromSuperview();
    KitRelease(win);
}

TEST_F(X11Test, AViewLeavingItsWindowDrawsOffScreenAndComesBack) {
    KitObjectRef win = KitWindowCreate(200, 150, "move");
    kit::View *content = asView(KitWindowContentView(win));
    auto view = makeColourView(kit::Rect(20, 20, 120, 80));
    content->addSubview(view.get());
    ASSERT_TRUE(pumpUntil([&] { return view->draws > 0; }));
    ASSERT_EQ(children(xidOf(win)).size(), 1u);

    view->removeFromSuperview();
    XSync(x_, False);
    EXPECT_TRUE(children(xidOf(win)).empty());
    view->colour = {0, 1, 0};
    view->drawRect(view->bounds()); // into its framebuffer objects now
    testutil::Image off = testutil::readView(view->handle());
    ASSERT_EQ(off.width, 120);
    EXPECT_TRUE(near(off.at(60, 40), 0, 255, 0));
    testutil::Image gone = testutil::readWindow(win, 200, 150);
    EXPECT_TRUE(near(gone.at(80, 90), 0, 0, 0));

    view->colour = {1, 1, 0};
    content->addSubview(view.get());
    ASSERT_TRUE(pumpUntil([&] {
        testutil::Image back = testutil::readWindow(win, 200, 150);
        return !back.empty() && near(back.at(80, 90), 255, 255, 0);
    }));
    KitRelease(win);
}

TEST_F(X11Test, PushesWhileAKestalViewLeavesItsWindowAndComesBackMakeNoGLError) {
    KitObjectRef win = KitWindowCreate(320, 240, "leaving");
    testutil::pushWhileTheViewLeavesItsWindow(win, 320, 240);
    KitRelease(win);
}

TEST_F(X11Test, AKestalViewShowsPushedPicturesInTheWindow) {
    KitObjectRef win = KitWindowCreate(320, 240, "kestal view");
    FRAME_RECT frame{0, 0, 320, 240};
    KSHANDLE view = KSCreateKestal(KitWindowContentView(win), &frame);
    ASSERT_NE(view, nullptr);
    KitRunLoopRunFor(0.05);
    testutil::TestPicture pic(320, 240);
    pic.fill(81, 90, 240);
    const auto want = testutil::expectedRGB(81, 90, 240, 240);
    YUV_IMAGE rec = pic.record();
    std::thread pusher([&] { KSShowYUV420Image(view, &rec); }); // from a host thread
    pusher.join();
    testutil::Image img = testutil::readWindow(win, 320, 240);
    ASSERT_FALSE(img.empty());
    for (auto [x, y] : {std::pair{0, 0}, std::pair{160, 120}, std::pair{319, 239}})
        EXPECT_TRUE(near(img.at(x, y), int(std::lround(want[0])), int(std::lround(want[1])), int(std::lround(want[2]))))
            << x << "," << y;
    KSDestroyKestal(view);
    KitRelease(win);
}

// On a server with MIT-SHM a Kestal view's context draws into its framebuffer object and each
// picture is put into the window from shared memory: the screen shows the pushed pictures, and a
// read-back right after many frames that nobody read gives the last one, as the screen does.
TEST_F(X11Test, AKestalViewPresentsThroughSharedMemoryAndReadsBackTheLastOfManyFrames) {
    ASSERT_TRUE(XShmQueryExtension(x_));
    KitObjectRef win = KitWindowCreate(320, 240, "shared memory");
    FRAME_RECT frame{0, 0, 320, 240};
    KSHANDLE view = KSCreateKestal(KitWindowContentView(win), &frame);
    ASSERT_NE(view, nullptr);
    KitRunLoopRunFor(0.05);
    auto *kv = dynamic_cast<kit::OpenGLView *>(kit::Object::fromHandle(static_cast<KitObjectRef>(view)));
    ASSERT_NE(kv, nullptr);
    {
        kit::ContextLock lk(kv->openGLContext());
        ASSERT_TRUE(lk.ok());
        EXPECT_EQ(eglGetCurrentSurface(EGL_DRAW), EGL_NO_SURFACE);
    }
    const kit::ImagePutCounts before = kit::imagePutCounts();
    constexpr int kFrames = 40;
    testutil::TestPicture pic(320, 240);
    std::thread pusher([&] {
        for (int i = 0; i < kFrames; ++i) {
            pic.fill(40 + i * 4, 90 + (i % 7) * 10, 240 - i * 3);
            YUV_IMAGE rec = pic.record();
            KSShowYUV420Image(view, &rec);
        }
    });
    pusher.join();
    const int last = kFrames - 1;
    const auto want = testutil::expectedRGB(40 + last * 4, 90 + (last % 7) * 10, 240 - last * 3, 240);
    const int r = int(std::lround(want[0])), g = int(std::lround(want[1])), b = int(std::lround(want[2]));
    testutil::Image read = testutil::readView(static_cast<KitObjectRef>(view));
    ASSERT_EQ(read.width, 320);
    for (auto [x, y] : {std::pair{0, 0}, std::pair{160, 120}, std::pair{319, 239}})
        EXPECT_TRUE(near(read.at(x, y), r, g, b)) << "read back at " << x << "," << y;
    EXPECT_GE(kit::imagePutCounts().shared - before.shared, uint64_t(kFrames));
    EXPECT_TRUE(pumpUntil([&] {
        RgbImage shown = screen(xidOf(win));
        return shown.width == 320 && near(shown.at(0, 0), r, g, b) && near(shown.at(160, 120), r, g, b) &&
               near(shown.at(319, 239), r, g, b);
    }));
    // The window's read, from the server, is the same picture.
    testutil::Image whole = testutil::readWindow(win, 320, 240);
    ASSERT_FALSE(whole.empty());
    EXPECT_TRUE(near(whole.at(160, 120), r, g, b));
    KSDestroyKestal(view);
    KitRelease(win);
}

// The server has no image of a window's part off the screen, nor of a child window's part
// outside its parent: the window and the view then read what the view presented, through GL,
// never black and without an X error.
TEST_F(X11Test, WindowsAndViewsPartlyOutOfSightReadWhatTheViewPresented) {
    struct Case {
        const char *what;
        int windowX, windowY; // where the window is moved to on the 1920 x 1200 screen
        FRAME_RECT frame;     // the view's frame in the window
        int pictureFrom;      // the first window column that shows the picture
    } cases[] = {
        {"window partly off the screen", 1920 - 100, 1200 - 60, {0, 0, 320, 240}, 0},
        {"view partly out of its window", 10, 10, {200, 0, 320, 240}, 200},
    };
    testutil::TestPicture pic(320, 240);
    pic.fill(81, 90, 240);
    const auto c = testutil::expectedRGB(81, 90, 240, 240);
    const int r = int(std::lround(c[0])), g = int(std::lround(c[1])), b = int(std::lround(c[2]));
    for (const Case &t : cases) {
        SCOPED_TRACE(t.what);
        KitObjectRef win = KitWindowCreate(320, 240, t.what);
        KSHANDLE view = KSCreateKestal(KitWindowContentView(win), &t.frame);
        ASSERT_NE(view, nullptr);
        XMoveWindow(x_, xidOf(win), t.windowX, t.windowY);
        XSync(x_, False);
        KitRunLoopRunFor(0.05);
        YUV_IMAGE rec = pic.record();
        std::thread([&] { KSShowYUV420Image(view, &rec); }).join();

        testutil::LogCapture log;
        testutil::Image img = testutil::readWindow(win, 320, 240);
        ASSERT_FALSE(img.empty());
        for (int y : {0, 120, 239})
            for (int x : {0, 199, 200, 260, 319}) {
                SCOPED_TRACE(std::to_string(x) + "," + std::to_string(y));
                EXPECT_TRUE(x >= t.pictureFrom ? near(img.at(x, y), r, g, b) : near(img.at(x, y), 0, 0, 0));
            }
        testutil::Image own = testutil::readView(static_cast<KitObjectRef>(KSGetHwnd(view)));
        ASSERT_EQ(own.width, 320);
        for (auto [x, y] : {std::pair{0, 0}, std::pair{160, 120}, std::pair{319, 239}})
            EXPECT_TRUE(near(own.at(x, y), r, g, b)) << x << "," << y;
        EXPECT_FALSE(log.contains("X error"));
        KSDestroyKestal(view);
        KitRelease(win);
    }
}

// A view covered in part by a sibling view reads its own picture there: the view's own
// drawable, not the screen, which shows the sibling.
TEST_F(X11Test, AViewCoveredByASiblingReadsItsOwnPicture) {
    KitObjectRef win = KitWindowCreate(320, 240, "covered");
    FRAME_RECT whole{0, 0, 320, 240}, right{160, 0, 160, 240};
    KSHANDLE under = KSCreateKestal(KitWindowContentView(win), &whole);
    KSHANDLE over = KSCreateKestal(KitWindowContentView(win), &right);
    ASSERT_TRUE(under && over);
    KitRunLoopRunFor(0.05);
    testutil::TestPicture a(320, 240), b(160, 240);
    a.fill(81, 90, 240);
    b.fill(145, 54, 34);
    const auto wa = testutil::expectedRGB(81, 90, 240, 240), wb = testutil::expectedRGB(145, 54, 34, 240);
    YUV_IMAGE ra = a.record(), rb = b.record();
    KSShowYUV420Image(under, &ra);
    KSShowYUV420Image(over, &rb);
    KitRunLoopRunFor(0.05);
    // The window shows the sibling over the right half ...
    testutil::Image screen = testutil::readWindow(win, 320, 240);
    ASSERT_FALSE(screen.empty());
    EXPECT_TRUE(near(screen.at(240, 120), int(std::lround(wb[0])), int(std::lround(wb[1])), int(std::lround(wb[2]))));
    // ... and the view under it reads its own picture everywhere.
    testutil::Image own = testutil::readView(static_cast<KitObjectRef>(under));
    ASSERT_EQ(own.width, 320);
    for (auto [x, y] : {std::pair{10, 120}, std::pair{170, 10}, std::pair{240, 120}, std::pair{319, 239}})
        EXPECT_TRUE(near(own.at(x, y), int(std::lround(wa[0])), int(std::lround(wa[1])), int(std::lround(wa[2]))))
            << x << "," << y;
    KitViewRemoveFromSuperview(static_cast<KitObjectRef>(over));
    KitViewRemoveFromSuperview(static_cast<KitObjectRef>(under));
    KSDestroyKestal(over);
    KSDestroyKestal(under);
    KitRelease(win);
}

// A layer-backed display view: pictures pushed from a host thread while the main thread runs the
// run loop are composited and put into the view's child window, where the screen shows them.
TEST_F(X11Test, ALayerBackedViewShowsItsCompositeInAChildWindow) {
    KitObjectRef win = KitWindowCreate(320, 240, "layer view");
    const ::Window xid = xidOf(win);
    kit::View *content = asView(KitWindowContentView(win));
    auto view = kit::make<kestal::DisplayLayerView>(kit::Rect(40, 20, 240, 180));
    content->addSubview(view.get());
    KitRunLoopRunFor(0.05);
    auto kids = children(xid);
    ASSERT_EQ(kids.size(), 1u);
    Geometry g = geometry(kids[0]);
    EXPECT_EQ(g.x, 40);
    EXPECT_EQ(g.y, 240 - 20 - 180);
    EXPECT_EQ(g.w, 240u);
    EXPECT_EQ(g.h, 180u);

    // A 16:9 picture fills the view's width: 240 x 135, rows 62.5 to 197.5 of the window.
    testutil::TestPicture first(160, 90), second(160, 90);
    first.fill(120, 100, 160);
    second.fill(81, 90, 240);
    auto push = [&](const testutil::TestPicture &pic) {
        std::atomic<bool> done{false};
        std::thread host([&] {
            PlayYUVImage p = pic.play();
            view->drawYUVImage(&p);
            done = true;
        });
        const bool returned = pumpUntil([&] { return done.load(); });
        host.join();
        return returned;
    };
    auto rgbOf = [](int Y, int U, int V) {
        auto c = testutil::expectedRGB(Y, U, V, 90);
        return std::array<int, 3>{int(std::lround(c[0])), int(std::lround(c[1])), int(std::lround(c[2]))};
    };
    auto shows = [&](const std::array<int, 3> &c) {
        testutil::Image img = testutil::readWindow(win, 320, 240);
        return !img.empty() && near(img.at(160, 130), c[0], c[1], c[2]);
    };
    struct Probe {
        int x, y;
        bool picture;
    } probes[] = {{160, 130, true}, {40, 63, true},    {279, 197, true}, {40, 61, false},   {279, 199, false},
                  {160, 45, false}, {160, 215, false}, {39, 130, false}, {280, 130, false}, {5, 5, false}};
    auto expectPicture = [&](const std::array<int, 3> &c) {
        testutil::Image img = testutil::readWindow(win, 320, 240);
        ASSERT_FALSE(img.empty());
        for (const Probe &p : probes) {
            SCOPED_TRACE(std::to_string(p.x) + "," + std::to_string(p.y));
            EXPECT_TRUE(p.picture ? near(img.at(p.x, p.y), c[0], c[1], c[2]) : near(img.at(p.x, p.y), 0, 0, 0));
        }
        // The screen shows what the view presents.
        testutil::Image own = testutil::readView(view->handle());
        ASSERT_EQ(own.width, 240);
        for (int y = 0; y < 180; y += 11)
            for (int x = 0; x < 240; x += 13)
                ASSERT_TRUE(near(img.at(40 + x, 40 + y), own.at(x, y)[0], own.at(x, y)[1], own.at(x, y)[2], 1))
                    << x << "," << y;
    };

    const auto a = rgbOf(120, 100, 160), b = rgbOf(81, 90, 240);
    ASSERT_TRUE(push(first));
    ASSERT_TRUE(pumpUntil([&] { return shows(a); }));
    expectPicture(a);
    ASSERT_TRUE(push(second)); // every redraw reaches the screen
    ASSERT_TRUE(pumpUntil([&] { return shows(b); }));
    expectPicture(b);

    // Cleared without an expose the window is black; with one, the picture comes back.
    XClearArea(x_, kids[0], 0, 0, 0, 0, False);
    XSync(x_, False);
    RgbImage cleared = screen(xid);
    ASSERT_EQ(cleared.width, 320);
    EXPECT_TRUE(near(cleared.at(160, 130), 0, 0, 0));
    XClearArea(x_, kids[0], 0, 0, 0, 0, True);
    XFlush(x_);
    EXPECT_TRUE(pumpUntil([&] { return shows(b); }));

    // Moved, the window follows and the picture with it.
    view->setFrameOrigin(kit::Point{0, 0});
    ASSERT_TRUE(pumpUntil([&] {
        testutil::Image img = testutil::readWindow(win, 320, 240);
        return !img.empty() && near(img.at(20, 150), b[0], b[1], b[2]) && near(img.at(260, 150), 0, 0, 0);
    }));
    EXPECT_EQ(geometry(kids[0]).y, 60);

    // Out of the window: no child window, nothing on screen; back in, it shows new pictures.
    view->removeFromSuperview();
    XSync(x_, False);
    EXPECT_TRUE(children(xid).empty());
    testutil::Image gone = testutil::readWindow(win, 320, 240);
    ASSERT_FALSE(gone.empty());
    EXPECT_TRUE(near(gone.at(120, 150), 0, 0, 0));
    view->setFrameOrigin(kit::Point{40, 20});
    content->addSubview(view.get());
    ASSERT_TRUE(push(first));
    ASSERT_TRUE(pumpUntil([&] { return shows(a); }));
    expectPicture(a);
    view->removeFromSuperview();
    KitRelease(win);
}

// A layer-backed view whose tree is its display layer over the black background, at whole
// pixels, in a window of (W + 40) x (H + 30), the view at (20, 10).
struct LayerWindow {
    KitObjectRef win;
    ::Window xid;
    kit::Ref<kestal::DisplayLayerView> view;
    testutil::TestPicture pic;
    LayerWindow(int W, int H, int picW, int picH, bool maxRegion)
        : win(KitWindowCreate(W + 40, H + 30, "layer screen")), xid(xidOf(win)), pic(picW, picH) {
        view = kit::make<kestal::DisplayLayerView>(kit::Rect(20, 10, W, H));
        view->setDrawMaxRegion(maxRegion);
        asView(KitWindowContentView(win))->addSubview(view.get());
        // Luma and chroma that change from one sample to the next: a picture one pixel off
        // shows it.
        pic.fillWith([](int x, int y) { return uint8_t(16 + (x * 7 + y * 3) % 220); },
                     [](int x, int y) { return uint8_t(40 + (x * 5 + y) % 180); },
                     [](int x, int y) { return uint8_t(60 + (x + y * 9) % 150); });
    }
    ~LayerWindow() {
        view->removeFromSuperview();
        KitRelease(win);
    }
    kit::Ref<kit::OpenGLContext> context() const { return view->displayLayer()->cglContext(); }
    uint64_t presents() const {
        auto c = context();
        return c ? c->presentCount() : 0;
    }
    void show() {
        PlayYUVImage p = pic.play();
        view->drawYUVImage(&p);
    }
    // Has the display layer drawn again and runs the loop until it presented.
    bool redraw() {
        const uint64_t before = presents();
        view->displayLayer()->setNeedsDisplay();
        return pumpUntil([&] { return presents() > before; });
    }
};

// How many pixels of a differ from b (at (dx, dy) of b) by more than `tol` levels.
int differing(const RgbImage &a, const RgbImage &b, int tol, int dx = 0, int dy = 0) {
    int n = 0;
    for (int y = 0; y < a.height; ++y)
        for (int x = 0; x < a.width; ++x)
            if (!near(a.at(x, y), b.at(x + dx, y + dy)[0], b.at(x + dx, y + dy)[1], b.at(x + dx, y + dy)[2], tol)) ++n;
    return n;
}

RgbImage rgbOf(const testutil::Image &img) {
    RgbImage out;
    out.width = img.width;
    out.height = img.height;
    for (size_t i = 0; i < img.rgba.size(); i += 4) out.px.insert(out.px.end(), &img.rgba[i], &img.rgba[i] + 3);
    return out;
}

// The display layer alone over the black background is presented straight to the screen: in a
// window of its own inside the view's window, at the layer's place, with the background around
// it. The screen shows what the compositor shows for the same tree, to within a level; given a
// second sublayer, the tree is composited again, and without it presented straight again.
TEST_F(X11Test, ADisplayLayerAloneIsPresentedStraightAndShowsWhatTheCompositorShows) {
    struct Case {
        const char *what;
        int W, H, picW, picH;
        bool maxRegion;
        int layerX, layerY, layerW, layerH; // top-down, in the view
    } cases[] = {
        {"filling the view", 240, 180, 160, 120, true, 0, 0, 240, 180},
        {"letterboxed", 320, 240, 320, 180, true, 0, 30, 320, 180},
        {"at its own size, centred", 320, 240, 160, 90, false, 80, 75, 160, 90},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        LayerWindow s(c.W, c.H, c.picW, c.picH, c.maxRegion);
        s.show();
        ASSERT_TRUE(pumpUntil([&] { return children(s.xid).size() == 1; }));
        const ::Window viewWindow = children(s.xid)[0];
        // The first frame is composited; the layer's next ones go to its own window.
        ASSERT_TRUE(pumpUntil([&] { return children(viewWindow).size() == 1; }));
        ASSERT_TRUE(s.redraw());
        const ::Window layerWindow = children(viewWindow)[0];
        Geometry g = geometry(layerWindow);
        EXPECT_EQ(g.x, c.layerX);
        EXPECT_EQ(g.y, c.layerY);
        EXPECT_EQ(g.w, unsigned(c.layerW));
        EXPECT_EQ(g.h, unsigned(c.layerH));
        KitRunLoopRunFor(0.05);
        RgbImage direct = screen(s.xid);
        ASSERT_EQ(direct.width, c.W + 40);
        // The picture is there, and black around it.
        const unsigned char *mid = direct.at(20 + c.W / 2, 20 + c.H / 2);
        EXPECT_GT(mid[0] + mid[1] + mid[2], 30);
        if (c.layerY > 0) {
            EXPECT_TRUE(near(direct.at(20 + c.W / 2, 20 + c.layerY - 1), 0, 0, 0, 0));
        }
        if (c.layerX > 0) {
            EXPECT_TRUE(near(direct.at(20 + c.layerX - 1, 20 + c.H / 2), 0, 0, 0, 0));
        }

        // What the compositor makes of the same tree, drawn anew into the layer's framebuffer.
        auto extra = kit::make<kit::Layer>();
        s.view->layer()->addSublayer(extra.get());
        ASSERT_TRUE(s.redraw());
        EXPECT_TRUE(children(viewWindow).empty());
        ASSERT_TRUE(s.redraw());
        KitRunLoopRunFor(0.05);
        RgbImage composited = screen(s.xid);
        ASSERT_EQ(composited.width, direct.width);
        EXPECT_EQ(differing(direct, composited, 1), 0);
        // The view presents what the screen shows.
        RgbImage own = rgbOf(testutil::readView(s.view->handle()));
        ASSERT_EQ(own.width, c.W);
        EXPECT_EQ(differing(own, direct, 1, 20, 20), 0);

        extra->removeFromSuperlayer();
        ASSERT_TRUE(s.redraw());
        EXPECT_TRUE(pumpUntil([&] { return children(viewWindow).size() == 1; }));
    }
}

// Trees that are not one OpenGL layer over an opaque black background go through the
// compositor; an opaque layer over another colour does not need to.
TEST_F(X11Test, TreesThatStopQualifyingAreCompositedAndShowTheSame) {
    LayerWindow s(320, 240, 320, 180, true);
    s.show();
    ASSERT_TRUE(pumpUntil([&] { return children(s.xid).size() == 1; }));
    const ::Window viewWindow = children(s.xid)[0];
    ASSERT_TRUE(pumpUntil([&] { return children(viewWindow).size() == 1; }));
    kit::Layer *root = s.view->layer();
    kit::Ref<kestal::DisplayLayer> layer = s.view->displayLayer();
    auto expectScreen = [&](bool direct) {
        ASSERT_TRUE(s.redraw());
        ASSERT_TRUE(s.redraw());
        EXPECT_EQ(children(viewWindow).size(), direct ? 1u : 0u);
        KitRunLoopRunFor(0.05);
        RgbImage shown = screen(s.xid);
        RgbImage own = rgbOf(testutil::readView(s.view->handle()));
        ASSERT_EQ(own.width, 320);
        // The view lies 10 rows above the window's bottom edge.
        EXPECT_EQ(differing(own, shown, 1, 20, shown.height - 10 - own.height), 0);
    };
    {
        SCOPED_TRACE("a border");
        root->setBorderWidth(6); // in the view's border colour, over the picture and the bars
        expectScreen(false);
        RgbImage shown = screen(s.xid);
        EXPECT_FALSE(near(shown.at(20 + 2, 20 + 120), 0, 0, 0, 10));
        root->setBorderWidth(0);
        expectScreen(true);
    }
    {
        SCOPED_TRACE("a second sublayer");
        auto blue = kit::make<kit::Layer>();
        blue->setFrame(kit::Rect(10, 10, 40, 40));
        blue->setBackgroundColor(kit::Color::genericRGB(0, 0, 1, 1));
        root->addSublayer(blue.get());
        expectScreen(false);
        EXPECT_TRUE(near(screen(s.xid).at(20 + 30, 20 + 240 - 30), 0, 0, 255, 1));
        blue->removeFromSuperlayer();
        expectScreen(true);
    }
    {
        SCOPED_TRACE("a grey background");
        root->setBackgroundColor(kit::Color::genericGray(0.5, 1));
        expectScreen(false); // the layer may leave parts of itself transparent
        layer->setOpaque(true);
        expectScreen(true); // the bars are the window's background, the grey of the compositor
        EXPECT_TRUE(near(screen(s.xid).at(20 + 160, 20 + 10), 128, 128, 128, 0));
        layer->setOpaque(false);
        root->setBackgroundColor(kit::Color::genericGray(0, 1));
        expectScreen(true);
    }
    {
        SCOPED_TRACE("at half a pixel");
        s.view->setFrameSize(kit::Size{320, 239}); // 320 x 180 centred in 239 rows: 29.5 below
        kit::RunLoop::current()->runFor(0.0);
        s.show();
        expectScreen(false);
        s.view->setFrameSize(kit::Size{320, 240});
        s.show();
        expectScreen(true);
    }
    // An expose of the layer's own window shows its last frame again. (Its background is
    // none; the test gives it one to wipe it with.)
    const ::Window layerWindow = children(viewWindow)[0];
    RgbImage before = screen(s.xid);
    XSetWindowBackground(x_, layerWindow, 0xff00ff);
    XClearArea(x_, layerWindow, 0, 0, 0, 0, False);
    XSync(x_, False);
    EXPECT_GT(differing(before, screen(s.xid), 1), 1000);
    XClearArea(x_, layerWindow, 0, 0, 0, 0, True);
    XFlush(x_);
    EXPECT_TRUE(pumpUntil([&] { return differing(before, screen(s.xid), 0) == 0; }));
}

// A display layer presented straight to the screen that is given a new size (parked at one
// pixel in a far corner meanwhile, or not) shows the first picture pushed at that size once it
// has presented it, with no frame after it: the frame is drawn at the window's new size.
TEST_F(X11Test, ADirectLayerGivenANewSizeShowsItsNextPictureAtThatSize) {
    constexpr int W = 320, H = 240, Y = 81, U = 90, V = 240;
    const auto want = testutil::expectedRGB(Y, U, V, 48);
    struct Case {
        const char *what;
        int fromW, fromH;
        bool park;
    } cases[] = {{"grown", 200, 150, false},
                 {"shrunk", W, H, false},
                 {"parked at one pixel and grown", 200, 150, true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        LayerWindow s(W, H, 160, 120, true);
        if (c.fromW != W || c.fromH != H) KitViewSetFrame(s.view->handle(), 20, 10, c.fromW, c.fromH);
        s.show();
        ASSERT_TRUE(pumpUntil([&] { return children(s.xid).size() == 1; }));
        const ::Window viewWindow = children(s.xid)[0];
        ASSERT_TRUE(pumpUntil([&] { return children(viewWindow).size() == 1; }));
        ASSERT_TRUE(s.redraw());
        ASSERT_EQ(children(viewWindow).size(), 1u);

        if (c.park) {
            KitViewSetFrame(s.view->handle(), W + 40 - 1, H + 30 - 1, 1, 1);
            KitRunLoopRunFor(0.05);
        }
        const int toW = c.fromW == W ? 240 : W, toH = c.fromW == W ? 180 : H;
        KitViewSetFrame(s.view->handle(), 20, 10, toW, toH);
        testutil::TestPicture flat(64, 48);
        flat.fill(Y, U, V);
        PlayYUVImage play = flat.play();
        const uint64_t before = s.presents();
        s.view->drawYUVImage(&play);
        ASSERT_TRUE(pumpUntil([&] { return s.presents() > before; }));
        KitRunLoopRunFor(0.1); // passes and exposes, but no new frame
        ASSERT_EQ(children(viewWindow).size(), 1u) << "presented straight";
        RgbImage shown = screen(s.xid);
        testutil::Image own = testutil::readView(s.view->handle());
        s.view->drawYUVImage(nullptr);
        ASSERT_EQ(shown.width, W + 40);
        ASSERT_EQ(own.width, toW);
        const int top = H + 30 - 10 - toH;
        for (auto [x, y] : {std::pair{toW / 2, toH / 2}, std::pair{toW - 20, toH - 20}, std::pair{5, 5}}) {
            SCOPED_TRACE(std::to_string(x) + "," + std::to_string(y));
            EXPECT_TRUE(near(shown.at(20 + x, top + y), int(want[0]), int(want[1]), int(want[2]), 3));
            EXPECT_TRUE(near(own.at(x, y), int(want[0]), int(want[1]), int(want[2]), 3));
        }
    }
}

// The composite goes into the window through shared memory on this server, or through the
// connection when kit is told not to use it: the server shows the same either way.
TEST_F(X11Test, SharedMemoryAndPlainPutsShowTheSameScreen) {
    LayerWindow s(320, 240, 320, 180, true);
    s.view->layer()->setBorderWidth(4); // composited
    s.show();
    ASSERT_TRUE(pumpUntil([&] { return children(s.xid).size() == 1; }));
    auto putsAndScreen = [&](bool shared, RgbImage &img) {
        kit::setSharedMemoryImages(shared);
        const kit::ImagePutCounts before = kit::imagePutCounts();
        ASSERT_TRUE(s.redraw());
        KitRunLoopRunFor(0.05);
        const kit::ImagePutCounts after = kit::imagePutCounts();
        EXPECT_GT(shared ? after.shared - before.shared : after.plain - before.plain, 0u);
        EXPECT_EQ(shared ? after.plain - before.plain : after.shared - before.shared, 0u);
        img = screen(s.xid);
    };
    RgbImage viaShm, viaSocket;
    putsAndScreen(true, viaShm);
    putsAndScreen(false, viaSocket);
    kit::setSharedMemoryImages(true);
    ASSERT_EQ(viaShm.width, 360);
    ASSERT_EQ(viaSocket.width, 360);
    EXPECT_EQ(differing(viaShm, viaSocket, 0), 0);
    RgbImage own = rgbOf(testutil::readView(s.view->handle()));
    EXPECT_EQ(differing(own, viaShm, 1, 20, 20), 0);
    // An expose is answered from the last composite, whichever way it goes.
    const ::Window viewWindow = children(s.xid)[0];
    for (bool shared : {true, false}) {
        kit::setSharedMemoryImages(shared);
        XClearArea(x_, viewWindow, 0, 0, 0, 0, True);
        XFlush(x_);
        EXPECT_TRUE(pumpUntil([&] { return differing(viaShm, screen(s.xid), 0) == 0; }));
    }
    kit::setSharedMemoryImages(true);
}

// The depth size of the surface a context draws to, from its EGL config.
EGLint surfaceDepthBits() {
    EGLDisplay dpy = eglGetCurrentDisplay();
    EGLint id = 0, n = 0, depth = -1;
    eglQuerySurface(dpy, eglGetCurrentSurface(EGL_DRAW), EGL_CONFIG_ID, &id);
    const EGLint want[] = {EGL_CONFIG_ID, id, EGL_NONE};
    EGLConfig cfg = nullptr;
    if (eglChooseConfig(dpy, want, &cfg, 1, &n) && n == 1) eglGetConfigAttrib(dpy, cfg, EGL_DEPTH_SIZE, &depth);
    return depth;
}

// The depth bits of the window's own framebuffer as GL sees it: 0 when it has no depth buffer.
GLint defaultFramebufferDepthBits() {
    GLint type = -1, bits = -1;
    glGetFramebufferAttachmentParameteriv(GL_DRAW_FRAMEBUFFER, GL_DEPTH, GL_FRAMEBUFFER_ATTACHMENT_OBJECT_TYPE, &type);
    if (type == GL_NONE) return 0;
    glGetFramebufferAttachmentParameteriv(GL_DRAW_FRAMEBUFFER, GL_DEPTH, GL_FRAMEBUFFER_ATTACHMENT_DEPTH_SIZE, &bits);
    return bits;
}

// The window surfaces of views and of layers presented straight to the screen have no depth
// buffer, though the pixel formats name a 24-bit one; a context that asks for one gets it.
TEST_F(X11Test, WindowSurfacesHaveNoDepthBufferUntilTheirContextAsks) {
    PlainPresents eglSurfaces; // views get window surfaces as on a server without MIT-SHM
    KitObjectRef win = KitWindowCreate(200, 100, "depth");
    kit::View *content = asView(KitWindowContentView(win));
    FRAME_RECT frame{0, 0, 100, 100};
    KSHANDLE kestalView = KSCreateKestal(content, &frame);
    ASSERT_NE(kestalView, nullptr);
    auto *kv = dynamic_cast<kit::OpenGLView *>(kit::Object::fromHandle(static_cast<KitObjectRef>(kestalView)));
    ASSERT_NE(kv, nullptr);
    auto own = makeColourView(kit::Rect(100, 0, 100, 100));
    ASSERT_TRUE(own);
    content->addSubview(own.get());
    KitRunLoopRunFor(0.05);
    for (kit::OpenGLView *v : {kv, static_cast<kit::OpenGLView *>(own.get())}) {
        EXPECT_EQ(v->pixelFormat()->depthBits(), 24);
        kit::ContextLock lk(v->openGLContext());
        ASSERT_TRUE(lk.ok());
        ASSERT_NE(eglGetCurrentSurface(EGL_DRAW), EGL_NO_SURFACE);
        EXPECT_EQ(surfaceDepthBits(), 0);
        EXPECT_EQ(defaultFramebufferDepthBits(), 0);
    }
    {
        kit::ContextLock lk(own->openGLContext());
        own->openGLContext()->setDepthBufferEnabled(true);
        EXPECT_EQ(surfaceDepthBits(), 24);
        EXPECT_EQ(defaultFramebufferDepthBits(), 24);
    }
    {
        // The depth test works on it: a near red rectangle first, a far green one over it,
        // placed by the depth range; red stays in front.
        kit::ContextLock lk(own->openGLContext());
        glViewport(0, 0, 100, 100);
        glEnable(GL_DEPTH_TEST);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        glDepthRange(0.2, 0.2);
        glColor3f(1, 0, 0);
        glRectf(-1, -1, 1, 1);
        glDepthRange(0.8, 0.8);
        glColor3f(0, 1, 0);
        glRectf(-1, -1, 1, 1);
        glDepthRange(0, 1);
        glDisable(GL_DEPTH_TEST);
        own->openGLContext()->flushBuffer();
    }
    ASSERT_TRUE(pumpUntil([&] { return near(screen(xidOf(win)).at(150, 50), 255, 0, 0, 0); }));
    {
        kit::ContextLock lk(own->openGLContext());
        own->openGLContext()->setDepthBufferEnabled(false);
        EXPECT_EQ(surfaceDepthBits(), 0);
    }
    own->removeFromSuperview();
    KSDestroyKestal(kestalView);

    // The display layer's own window, when it is presented straight to the screen.
    {
        LayerWindow s(160, 120, 160, 120, true);
        s.show();
        ASSERT_TRUE(pumpUntil([&] { return children(s.xid).size() == 1; }));
        ASSERT_TRUE(pumpUntil([&] { return children(children(s.xid)[0]).size() == 1; }));
        ASSERT_TRUE(s.redraw());
        kit::ContextLock lk(s.context().get());
        ASSERT_TRUE(lk.ok());
        ASSERT_NE(eglGetCurrentSurface(EGL_DRAW), EGL_NO_SURFACE);
        EXPECT_EQ(surfaceDepthBits(), 0);
        EXPECT_EQ(defaultFramebufferDepthBits(), 0);
    }
    KitRelease(win);
}

// Bytes the process has allocated from the C heap, mapped blocks included (llvmpipe keeps
// its buffers there); 0 when the allocator does not say (a sanitizer's).
size_t heapInUse() {
    const struct mallinfo2 mi = mallinfo2();
    return mi.uordblks + mi.hblkhd;
}

// A view resized before it enters a window keeps only its window surface's buffer: the
// framebuffer object it had before is let go (llvmpipe held a buffer whose clear had not run).
TEST_F(X11Test, AViewResizedBeforeItEntersAWindowKeepsOneColourBuffer) {
    if (heapInUse() == 0) GTEST_SKIP() << "the allocator does not report its use";
    PlainPresents eglSurfaces; // a window surface, as on a server without MIT-SHM
    const size_t buffer = size_t(1920) * 1080 * 4;
    KitObjectRef win = KitWindowCreate(1920, 1080, "memory");
    auto v = makeColourView(kit::Rect(0, 0, 160, 90));
    ASSERT_TRUE(v);
    KitRunLoopRunFor(0.05);
    const size_t before = heapInUse();
    v->setFrameSize(kit::Size{1920, 1080});
    asView(KitWindowContentView(win))->addSubview(v.get());
    for (int i = 0; i < 3; ++i) {
        v->setNeedsDisplay(true);
        KitRunLoopRunFor(0.02);
    }
    ASSERT_GE(v->draws.load(), 1);
    const size_t grown = heapInUse() - before;
    EXPECT_GT(grown, buffer / 2); // the window surface's buffer
    EXPECT_LT(grown, buffer + buffer / 2) << "bytes: " << grown;
    v->removeFromSuperview();
    KitRelease(win);
}

// RGBA into X images of several TrueColor layouts: the pixels hold the colours at their masks,
// and reading the image back gives the picture again.
TEST_F(X11Test, PicturesConvertToEachTrueColorLayoutAndBack) {
    struct Case {
        const char *what;
        int depth, bpp, order;
        unsigned long red, green, blue, extra; // extra: bits no colour claims, set in every pixel
        int tolerance;
    } cases[] = {
        {"x8r8g8b8", 24, 32, LSBFirst, 0xff0000, 0xff00, 0xff, 0, 0},
        {"x8r8g8b8 msb", 24, 32, MSBFirst, 0xff0000, 0xff00, 0xff, 0, 0},
        {"r8g8b8 packed", 24, 24, LSBFirst, 0xff0000, 0xff00, 0xff, 0, 0},
        {"r8g8b8 packed msb", 24, 24, MSBFirst, 0xff0000, 0xff00, 0xff, 0, 0},
        {"x8b8g8r8", 24, 32, LSBFirst, 0xff, 0xff00, 0xff0000, 0, 0},
        {"a8r8g8b8", 32, 32, LSBFirst, 0xff0000, 0xff00, 0xff, 0xff000000, 0},
        {"r5g6b5", 16, 16, LSBFirst, 0xf800, 0x7e0, 0x1f, 0, 4},
    };
    const int w = 7, h = 3, stride = w * 4 + 12; // an odd width and a padded pitch
    std::vector<unsigned char> rgba(static_cast<size_t>(stride) * h, 0xee);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            unsigned char *p = &rgba[static_cast<size_t>(y) * stride + x * 4];
            p[0] = static_cast<unsigned char>(x * 40);
            p[1] = static_cast<unsigned char>(255 - y * 100);
            p[2] = static_cast<unsigned char>(x * 17 + y * 60);
            p[3] = static_cast<unsigned char>(x * 30);
        }
    rgba[0] = rgba[1] = rgba[2] = 255; // white
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Visual visual{};
        visual.c_class = TrueColor;
        visual.red_mask = c.red;
        visual.green_mask = c.green;
        visual.blue_mask = c.blue;
        visual.bits_per_rgb = 8;
        XImage *img = XCreateImage(x_, &visual, static_cast<unsigned>(c.depth), ZPixmap, 0, nullptr, w, h, 32, 0);
        ASSERT_NE(img, nullptr);
        img->bits_per_pixel = c.bpp;
        img->byte_order = c.order;
        img->bytes_per_line = ((w * c.bpp + 31) / 32) * 4;
        ASSERT_TRUE(XInitImage(img));
        std::vector<char> bytes(static_cast<size_t>(img->bytes_per_line) * h);
        img->data = bytes.data();
        kit::fillImage(img, &visual, rgba.data(), stride);
        const unsigned long white = c.red | c.green | c.blue | c.extra;
        EXPECT_EQ(XGetPixel(img, 0, 0), white);
        if (c.tolerance == 0) {
            auto at = [](unsigned long mask, unsigned v) {
                int shift = 0;
                while (!((mask >> shift) & 1)) ++shift;
                return static_cast<unsigned long>(v) << shift;
            };
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x) {
                    const unsigned char *p = &rgba[static_cast<size_t>(y) * stride + x * 4];
                    EXPECT_EQ(XGetPixel(img, x, y), at(c.red, p[0]) | at(c.green, p[1]) | at(c.blue, p[2]) | c.extra)
                        << x << "," << y;
                }
        }
        // Back into RGBA, one pixel to the right in a wider picture: what falls outside is left out.
        std::vector<unsigned char> back(static_cast<size_t>(w) * h * 4, 7);
        kit::copyImage(img, &visual, back.data(), w * 4, 1, 0, w, h);
        for (int y = 0; y < h; ++y) {
            EXPECT_EQ(back[static_cast<size_t>(y) * w * 4], 7) << "column 0 is not written";
            for (int x = 1; x < w; ++x) {
                const unsigned char *want = &rgba[static_cast<size_t>(y) * stride + (x - 1) * 4];
                const unsigned char *got = &back[(static_cast<size_t>(y) * w + x) * 4];
                EXPECT_TRUE(near(got, want[0], want[1], want[2], c.tolerance)) << x << "," << y;
                EXPECT_EQ(got[3], 255);
            }
        }
        img->data = nullptr;
        XDestroyImage(img);
    }
}

TEST_F(X11Test, TheBackendIsNamed) {
    EXPECT_EQ(KitGetBackend(), KIT_BACKEND_X11);
    EXPECT_STREQ(KitGetBackendName(), "x11");
}

// An X error is reported from inside Xlib, which no other thread can use meanwhile. Its log
// line waits until kit is out of Xlib: a handler that needs another thread's X call (here, a
// read of another window, through the same connection) gets it.
TEST_F(X11Test, AnXErrorsLogLineReachesTheHandlerOutsideXlib) {
    KitObjectRef other = KitWindowCreate(64, 48, "other");
    ASSERT_TRUE(other);
    ASSERT_TRUE(pumpUntil([&] { return mapState(xidOf(other)) == IsViewable; }));

    struct Handler {
        KitObjectRef other;
        std::atomic<int> xErrors{0}, readsInTime{0}, readsLate{0};
        std::shared_ptr<std::atomic<bool>> readDone = std::make_shared<std::atomic<bool>>(false);
        static void onLine(const char *line, void *ctx) {
            auto *self = static_cast<Handler *>(ctx);
            if (!std::strstr(line, "kit: X error") || self->xErrors.fetch_add(1) > 0) return;
            // Left to finish on its own if it cannot now: inside Xlib it would wait for this
            // handler to return.
            std::thread([done = self->readDone, other = self->other] {
                std::vector<unsigned char> px(64 * 48 * 4);
                KitWindowReadPixels(other, px.data(), 64 * 4);
                done->store(true);
            }).detach();
            const auto until = Clock::now() + std::chrono::seconds(10);
            while (!self->readDone->load() && Clock::now() < until)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            (self->readDone->load() ? self->readsInTime : self->readsLate).fetch_add(1);
        }
    } h;
    h.other = other;
    // A window id no client has any more: a request about it on kit's own connection fails,
    // and the error comes in inside Xlib, while it holds that connection.
    ::Window gone = XCreateSimpleWindow(x_, DefaultRootWindow(x_), 0, 0, 8, 8, 0, 0, 0);
    XDestroyWindow(x_, gone);
    XSync(x_, False);
    Display *kitX = kit::eventConnection();
    ASSERT_NE(kitX, nullptr);
    KitLogSetHandler(&Handler::onLine, &h);
    XMapWindow(kitX, gone);
    XSync(kitX, False);
    pumpUntil([&] { return h.xErrors.load() > 0; }, 10);
    KitLogSetHandler(nullptr, nullptr);
    pumpUntil([&] { return h.readDone->load(); }, 20);
    EXPECT_GT(h.xErrors.load(), 0);
    EXPECT_EQ(h.readsInTime.load(), 1);
    EXPECT_EQ(h.readsLate.load(), 0) << "the handler ran inside Xlib";
    KitRelease(other);
    pumpUntil([] { return false; }, 0.1);
}

// The player in a real window, driven as a user would (the fixture: player_window.h).
TEST_F(PlayerWindowTest, TheWindowShowsWhatTheHeadlessRenderingShows) {
    TempDir dir;
    const std::vector<std::string> common = {"--quiet", "--size", "640x360", "--frames", "12", "--fast"};
    auto args = [&](std::vector<std::string> more) {
        std::vector<std::string> a = {playerPath()};
        a.insert(a.end(), common.begin(), common.end());
        a.insert(a.end(), more.begin(), more.end());
        return a;
    };
    Result onScreen = run(args({"--screenshot", dir / "x11.png"}));
    ASSERT_EQ(onScreen.status, 0) << onScreen.err;
    EXPECT_NE(onScreen.out.find("x11"), std::string::npos) << onScreen.out;
    Result headless = run(args({"--headless", "--screenshot", dir / "headless.png"}));
    ASSERT_EQ(headless.status, 0) << headless.err;
    RgbImage a = readImage(dir / "x11.png"), b = readImage(dir / "headless.png");
    ASSERT_EQ(a.width, 640);
    EXPECT_LE(maxDifference(a, b), 3);
    expectBars(a, 0, 0, 640, 360, 2.0 / 3, kBars);
}

TEST_F(PlayerWindowTest, ResizingThePlayersWindowPlacesThePictureAgain) {
    TempDir dir;
    Process p;
    ASSERT_TRUE(p.start({playerPath(), "--quiet", "--size", "640x360", "--screenshot", dir / "s.png"}));
    const ::Window w = waitForWindow(p);
    ASSERT_NE(w, 0u) << p.err();
    ASSERT_TRUE(waitForScreen(w, [](const RgbImage &img) { return barsAt(img, 0, 0, 640, 360); }));
    XResizeWindow(x_, w, 800, 360);
    XFlush(x_);
    // Kept proportions: the picture is centred with black at both sides.
    EXPECT_TRUE(waitForScreen(w, [](const RgbImage &img) {
        return img.width == 800 && barsAt(img, 80, 0, 640, 360) && isBlack(img, 0, 0, 78, 360) &&
               isBlack(img, 722, 0, 78, 360);
    }));
    sendKey(w, XK_q);
    ASSERT_EQ(p.wait(60), 0) << p.err();
    RgbImage shot = readImage(dir / "s.png");
    ASSERT_EQ(shot.width, 800);
    ASSERT_EQ(shot.height, 360);
    expectBars(shot, 80, 0, 640, 360, 2.0 / 3, kBars);
    EXPECT_TRUE(isBlack(shot, 0, 0, 78, 360));
    EXPECT_TRUE(isBlack(shot, 722, 0, 78, 360));
}

TEST_F(PlayerWindowTest, KeysStepTheResizeModeAndQuit) {
    TempDir dir;
    Process p;
    ASSERT_TRUE(p.start({playerPath(), "--size", "320x240", "--screenshot", dir / "s.png"}));
    const ::Window w = waitForWindow(p);
    ASSERT_NE(w, 0u) << p.err();
    ASSERT_TRUE(waitForScreen(w, [](const RgbImage &img) { return barsAt(img, 0, 0, 320, 240); }));
    sendKey(w, XK_a); // keep proportions -> 16:9: a 320 x 180 picture, 30 rows of black above and below
    EXPECT_TRUE(waitForScreen(w, [](const RgbImage &img) {
        return barsAt(img, 0, 30, 320, 180) && isBlack(img, 0, 0, 320, 29) && isBlack(img, 0, 211, 320, 29);
    }));
    sendKey(w, XK_Escape);
    ASSERT_EQ(p.wait(60), 0) << p.err();
    EXPECT_NE(p.err().find("resize mode 2 (16:9)"), std::string::npos) << p.err();
    EXPECT_NE(p.out().find("frames in"), std::string::npos) << p.out();
    RgbImage shot = readImage(dir / "s.png");
    expectBars(shot, 0, 30, 320, 180, 2.0 / 3, kBars);
}

TEST_F(PlayerWindowTest, TheOKeyTogglesTheOSD) {
    Process p;
    ASSERT_TRUE(p.start({playerPath(), "--quiet", "--size", "640x360", "--osd", "Kestal OSD"}));
    const ::Window w = waitForWindow(p);
    ASSERT_NE(w, 0u) << p.err();
    auto shown = [](const RgbImage &img) {
        return img.width == 640 && barsAt(img, 0, 0, 640, 360) && osdShown(img, kBars);
    };
    auto hidden = [](const RgbImage &img) {
        return img.width == 640 && barsAt(img, 0, 0, 640, 360) && !osdShown(img, kBars);
    };
    EXPECT_TRUE(waitForScreen(w, shown));
    sendKey(w, XK_o);
    EXPECT_TRUE(waitForScreen(w, hidden));
    sendKey(w, XK_o);
    EXPECT_TRUE(waitForScreen(w, shown));
    sendKey(w, XK_q);
    EXPECT_EQ(p.wait(60), 0) << p.err();
}

TEST_F(PlayerWindowTest, ClosingTheWindowEndsThePlayer) {
    Process p;
    ASSERT_TRUE(p.start({playerPath(), "--quiet", "--size", "160x120"}));
    const ::Window w = waitForWindow(p);
    ASSERT_NE(w, 0u) << p.err();
    sendClose(w);
    EXPECT_EQ(p.wait(60), 0) << p.err();
    EXPECT_NE(p.out().find("frames in"), std::string::npos) << p.out();
}

// Another program destroys the player's window while it plays (the test pattern, which would
// play for ever): the player stops by itself with a clear message and a failure status, and no
// X error is reported.
TEST_F(PlayerWindowTest, AWindowDestroyedFromOutsideStopsThePlayer) {
    Process p;
    ASSERT_TRUE(p.start({playerPath(), "--quiet", "--size", "320x240"}));
    const ::Window w = waitForWindow(p);
    ASSERT_NE(w, 0u) << p.err();
    ASSERT_TRUE(waitForScreen(w, [](const RgbImage &img) { return barsAt(img, 0, 0, 320, 240); }));
    XDestroyWindow(x_, w);
    XSync(x_, False);
    const int status = p.wait(60);
    EXPECT_NE(status, -1) << "the player went on playing into no window";
    EXPECT_NE(status, 0);
    EXPECT_NE(p.err().find("kestal-play: the window was destroyed by another program; stopped"), std::string::npos)
        << p.err();
    EXPECT_EQ(p.err().find("X error"), std::string::npos) << p.err();
    EXPECT_NE(p.out().find("frames in"), std::string::npos) << p.out();
}

} // namespace

int main(int argc, char **argv) { return x11test::runOnOwnXServer(argc, argv, "x11_test"); }
