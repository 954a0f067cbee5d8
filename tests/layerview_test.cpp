// SPDX-License-Identifier: MIT
// The display layer and the layer-backed display view on real GL: pictures pushed into the
// view are placed, drawn by the main run loop and read back from the view and its window.
#include "support/gl_test_util.h"
#include "support/host_gl_context.h"
#include "support/yuv_test_util.h"

#include "frames/PlayImageBuffer.h"
#include "kit/Compositor.h"
#include "kit/RunLoop.h"
#include "kit/Window.h"
#include "layerview/DisplayLayerView.h"
#include "yuv/YUVProgram.h"

#include <gtest/gtest.h>

#include <atomic>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <memory>
#include <thread>

using namespace kestal;
using testutil::TestPicture;

namespace {

// Y, U, V of the test colour and its RGB, away from clamping.
constexpr int kY = 120, kU = 100, kV = 160;

// Turns a y counted up from the bottom, as the layer positions in these tests are, into a row of
// the readback, whose row 0 is the top. With a height of 600, y 0 reads row 599 and y 599 reads
// row 0; y has to stay within 0 to height - 1.
const unsigned char *fromBottom(const testutil::Image &img, int x, int y) { return img.at(x, img.height - 1 - y); }

// The tolerance takes up rounding in the colour conversion and in 8-bit storage. Alpha gets none:
// whatever is read back from a view or window has to be fully opaque.
void expectColour(const unsigned char *p, const std::array<double, 3> &rgb, double tol = 3) {
    EXPECT_NEAR(p[0], rgb[0], tol);
    EXPECT_NEAR(p[1], rgb[1], tol);
    EXPECT_NEAR(p[2], rgb[2], tol);
    EXPECT_EQ(p[3], 255);
}

void expectBlack(const unsigned char *p) { expectColour(p, {0, 0, 0}, 1); }

// A window whose content is one display layer view.
struct Scene {
    // Kept for readWindow, which is given the size rather than asking the window for it.
    int width, height;
    kit::Ref<kit::Window> window;
    kit::Ref<DisplayLayerView> view;
    Scene(int w, int h) : width(w), height(h), window(kit::Window::create(w, h, "layer view")) {
        view = kit::make<DisplayLayerView>(kit::Rect(0, 0, w, h));
        window->contentView()->addSubview(view.get());
    }
    // Calls through the view, so a test that drops the view to watch it die has to put another one
    // here before the scene ends.
    ~Scene() { view->removeFromSuperview(); }
    // Asks the view afresh on each call, because moving the view to a window gives it a different
    // layer. A test that wants to follow one particular layer keeps its own reference.
    kit::Ref<DisplayLayer> layer() const { return view->displayLayer(); }
    testutil::Image readWindow() const { return testutil::readWindow(window->handle(), width, height); }
    testutil::Image readView() const { return testutil::readView(view->handle()); }
    // Hands the picture over and then pumps the main loop, so placement and drawing are done when
    // this returns. The descriptor is a local, but the layer goes on referring to the planes of
    // the picture, which therefore has to live as long as the layer may draw it.
    void show(const TestPicture &pic) {
        PlayYUVImage p = pic.play();
        view->drawYUVImage(&p);
        testutil::pump();
    }
};

// Checks size and place together. The position is the layer's centre in its parent's coordinates,
// not a corner, so a 320x240 layer centred in an 800x600 view is expected at 400, 300. The bounds'
// own origin has to stay at zero.
void expectLayer(DisplayLayer *l, double w, double h, double x, double y) {
    kit::Rect b = l->bounds();
    EXPECT_DOUBLE_EQ(b.x(), 0);
    EXPECT_DOUBLE_EQ(b.y(), 0);
    EXPECT_NEAR(b.width(), w, 1e-9);
    EXPECT_NEAR(b.height(), h, 1e-9);
    EXPECT_NEAR(l->position().x, x, 1e-9);
    EXPECT_NEAR(l->position().y, y, 1e-9);
}

// Each case sets the view up, shows a picture or none, and then checks the result twice: by the
// layer's geometry and by pixels just inside and just outside its edges in the window.
TEST(DisplayLayerView, PlacementTable) {
    // The expected sizes follow from an 800x600 view. 1920x1080 at full width is 800 * 1080 / 1920
    // = 450 high. Filling the screen takes the full height instead, and the width of about 1067
    // runs over both sides. Scale 3 makes 320x240 into 960x720, which is too large and comes down
    // to 800x600. 720x576 at 16:9 would be 1024x576 and shrinks to 800x450. Full screen covers the
    // view whatever the ratio says.
    struct Case {
        const char *what;
        int picW, picH; // 0: no picture
        bool fill, maxRegion, full;
        float ratioW, ratioH, scaleW, scaleH;
        double layerW, layerH;
    } cases[] = {
        {"1920x1080", 1920, 1080, false, true, false, 0, 0, 0, 0, 800, 450},
        {"fill screen", 1920, 1080, true, true, false, 0, 0, 0, 0, 600.0 * 1920 / 1080, 600},
        {"same proportions", 640, 480, false, true, false, 0, 0, 0, 0, 800, 600},
        {"16:9 on 640x480", 640, 480, false, true, false, 16, 9, 0, 0, 800, 450},
        {"4:3 on 1920x1080", 1920, 1080, false, true, false, 4, 3, 0, 0, 800, 600},
        {"full screen", 1920, 1080, false, true, true, 16, 9, 0, 0, 800, 600},
        {"no picture", 0, 0, false, true, false, 0, 0, 0, 0, 0, 0},
        {"own size", 320, 240, false, false, false, 0, 0, 0, 0, 320, 240},
        {"scale 2", 320, 240, false, false, false, 0, 0, 2, 2, 640, 480},
        {"scale 3 fitted", 320, 240, false, false, false, 0, 0, 3, 3, 800, 600},
        {"16:9 on 720x576 fitted", 720, 576, false, false, false, 16, 9, 0, 0, 800, 450},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // A new scene for each case, so no setting, placement or picture carries over from the one
        // before.
        Scene s(800, 600);
        s.view->setFillScreen(c.fill);
        s.view->setDrawMaxRegion(c.maxRegion);
        s.view->setFullScreen(c.full);
        s.view->setAspectRatio(c.ratioW, c.ratioH);
        s.view->setScaleFactor(c.scaleW, c.scaleH);
        // The case without a picture still builds this object, with sides raised from 0 to 1, but
        // never shows it.
        TestPicture pic(std::max(c.picW, 1), std::max(c.picH, 1)); // kept while the layer may draw it
        if (c.picW) {
            pic.fill(kY, kU, kV);
            s.show(pic);
        } else {
            // With no picture arriving, nothing else here would bring about the placement, so it
            // is asked for directly on the main thread.
            s.view->caculateDisplayRect();
            testutil::pump();
        }
        EXPECT_FALSE(s.view->needsPlacement());
        expectLayer(s.layer().get(), c.layerW, c.layerH, 400, 300);

        // The height is passed because it selects the conversion matrix: the same Y, U and V give
        // different RGB for 576 and for 577 rows.
        const auto rgb = testutil::expectedRGB(kY, kU, kV, c.picH);
        auto img = s.readWindow();
        ASSERT_EQ(img.width, 800);
        // The edges of the layer, worked out from its centre at 400, 300. They may be fractional
        // or lie outside the window: the fill case runs from about -133.3 to 933.3 across.
        const double x0 = 400 - c.layerW / 2, x1 = 400 + c.layerW / 2;
        const double y0 = 300 - c.layerH / 2, y1 = 300 + c.layerH / 2;
        if (c.layerW > 0) {
            // The first and last pixels lying wholly inside the layer, clamped to the window. For
            // the 450 high layer the edges 75 and 525 give rows 75 and 524; for the fill case the
            // columns clamp to 0 and 799. A pixel cut by an edge would be a blend and is left out.
            const int ix0 = std::max(0, int(std::ceil(x0))), ix1 = std::min(799, int(std::floor(x1)) - 1);
            const int iy0 = std::max(0, int(std::ceil(y0))), iy1 = std::min(599, int(std::floor(y1)) - 1);
            expectColour(fromBottom(img, ix0, iy0), rgb);
            expectColour(fromBottom(img, ix1, iy1), rgb);
            expectColour(fromBottom(img, ix0, iy1), rgb);
            expectColour(fromBottom(img, 400, 300), rgb);
        } else {
            expectBlack(fromBottom(img, 400, 300));
        }
        // Black around the layer, where the view shows.
        if (x0 >= 2) expectBlack(fromBottom(img, int(std::floor(x0)) - 2, 300));
        // The probes stand clear of the edge by at least a whole pixel, and the conditions keep
        // them inside the window. With edges at 75 and 525 the rows read are 73 and 526; a layer
        // that reaches the window's border has no probe on that side.
        if (x1 <= 797) expectBlack(fromBottom(img, int(std::ceil(x1)) + 1, 300));
        if (y0 >= 2) expectBlack(fromBottom(img, 400, int(std::floor(y0)) - 2));
        if (y1 <= 597) expectBlack(fromBottom(img, 400, int(std::ceil(y1)) + 1));
    }
}

TEST(DisplayLayerView, ZeroWidthViewGivesTheZeroRectangle) {
    Scene s(64, 64);
    s.view->setFrame(kit::Rect(0, 0, 0, 64));
    TestPicture pic(64, 64);
    pic.fill(kY, kU, kV);
    PlayYUVImage p = pic.play();
    s.view->drawYUVImage(&p);
    testutil::pump();
    // The size collapses to zero, but the position is still the centre of the 0x64 view, hence 0,
    // 32.
    expectLayer(s.layer().get(), 0, 0, 0, 32);
    expectBlack(fromBottom(s.readWindow(), 32, 32));
}

TEST(DisplayLayerView, ViewsOfNoFiniteSizeGiveTheZeroRectangle) {
    // As the main view: a bound that is infinite or not a number leaves no area to place in,
    // so the display layer is not sized from it.
    for (kit::Size size : {kit::Size{INFINITY, 64}, kit::Size{64, INFINITY}, kit::Size{NAN, 64}}) {
        SCOPED_TRACE(testing::Message() << size.width << " x " << size.height);
        Scene s(64, 64);
        s.view->setFillScreen(true);
        s.view->setFrame(kit::Rect(0, 0, size.width, size.height));
        TestPicture pic(64, 48);
        pic.fill(kY, kU, kV);
        s.show(pic);
        // The placement counts as done even though it yields nothing, so the view does not go on
        // asking for it. The position is left unchecked, as a bound that is not finite has no
        // usable centre.
        EXPECT_FALSE(s.view->needsPlacement());
        const kit::Rect b = s.layer()->bounds();
        EXPECT_EQ(b.width(), 0);
        EXPECT_EQ(b.height(), 0);
    }
}

TEST(DisplayLayerView, SettersAskForPlacementAsDocumented) {
    Scene s(100, 100);
    // Runs a placement and reports whether the request was cleared by it. Going through this
    // before a setter makes sure that a request seen afterwards comes from that setter.
    auto placed = [&] {
        s.view->caculateDisplayRect();
        return !s.view->needsPlacement();
    };
    ASSERT_TRUE(placed());
    s.view->setAspectRatio(16, 9);
    EXPECT_TRUE(s.view->needsPlacement());
    ASSERT_TRUE(placed());
    s.view->setAspectRatio(16, 9); // the same ratio again: nothing to do
    EXPECT_FALSE(s.view->needsPlacement());
    s.view->setScaleFactor(2, 2);
    ASSERT_TRUE(placed());
    s.view->setScaleFactor(2, 2); // the same scale again still asks
    EXPECT_TRUE(s.view->needsPlacement());
    // One unusable part makes the whole ratio unknown: 0 by 9 is stored as -1 by -1, and the 9 is
    // not kept.
    s.view->setAspectRatio(0, 9);
    EXPECT_EQ(s.view->aspectRatio(), (kit::Size{-1, -1}));
    // Scale factors are judged one by one, unlike the ratio: -3 becomes -1 while 1.5 stays as
    // given.
    s.view->setScaleFactor(-3, 1.5f);
    EXPECT_EQ(s.view->scaleFactor(), (kit::Size{-1, 1.5}));
    // The picture size behaves like the ratio, so a width of 0 discards the height of 5 too.
    s.view->setVideoWidth(0, 5);
    EXPECT_EQ(s.view->videoSize(), (kit::Size{-1, -1}));
    ASSERT_TRUE(placed());
    s.view->setVideoWidth(-1, -1); // already unknown
    EXPECT_FALSE(s.view->needsPlacement());

    // A frame change asks for a new placement and redraws.
    ASSERT_TRUE(placed());
    // Draws what is pending, so that the layer is unmarked and the mark seen after the frame
    // change can be put down to that change.
    testutil::pump();
    EXPECT_FALSE(s.layer()->needsDisplay());
    s.view->setFrameSize(kit::Size{80, 100});
    EXPECT_TRUE(s.view->needsPlacement());
    EXPECT_TRUE(s.layer()->needsDisplay());

    // Placement belongs to the main thread.
    testutil::LogCapture log;
    // The request left by the frame change above has to survive this call: off the main thread it
    // places nothing and logs its name instead. The join ends the call before the flag is read.
    std::thread([&] { s.view->caculateDisplayRect(); }).join();
    EXPECT_TRUE(s.view->needsPlacement());
    EXPECT_TRUE(log.contains("caculateDisplayRect"));
}

TEST(DisplayLayerView, FullScreenAppliesWithTheNextPicture) {
    Scene s(800, 600);
    TestPicture pic(320, 240);
    pic.fill(kY, kU, kV);
    s.view->setDrawMaxRegion(false);
    s.show(pic);
    expectLayer(s.layer().get(), 320, 240, 400, 300);
    // Setting the flag and running the loop leaves the layer at 320x240; the switch to 800x600
    // comes with the next picture shown below.
    s.view->setFullScreen(true);
    testutil::pump();
    expectLayer(s.layer().get(), 320, 240, 400, 300);
    s.show(pic);
    expectLayer(s.layer().get(), 800, 600, 400, 300);
    // The corner pixel shows that the picture really reaches the edge of the view and that not
    // just the layer's bounds have grown.
    expectColour(fromBottom(s.readView(), 0, 0), testutil::expectedRGB(kY, kU, kV, 240));
}

TEST(DisplayLayerView, NullPictureLeavesTheLayerTransparentOverBlack) {
    Scene s(160, 120);
    TestPicture pic(160, 120);
    pic.fill(kY, kU, kV);
    s.show(pic);
    expectColour(fromBottom(s.readView(), 80, 60), testutil::expectedRGB(kY, kU, kV, 120));
    s.view->drawYUVImage(nullptr);
    testutil::pump();
    // The buffer object stays, but it no longer holds a picture.
    EXPECT_FALSE(s.layer()->displayBuffer()->isValid());
    expectLayer(s.layer().get(), 160, 120, 80, 60); // the size stays
    // Black with full alpha here is the view's backing colour seen through the layer, not
    // something the layer paints; the check of its contents below tells the two apart.
    auto img = s.readView();
    for (int x : {0, 80, 159})
        for (int y : {0, 60, 119}) expectBlack(fromBottom(img, x, y));
    // The layer itself is transparent: its contents have alpha 0.
    auto contents = s.layer()->contents();
    ASSERT_TRUE(contents);
    EXPECT_EQ(contents->rgba[3], 0);
}

// The picture covers what lies behind it: over a grey backing its pixels are the picture's
// colour, not the two added together; the bars beside it show the grey.
TEST(DisplayLayerView, ThePictureIsOpaqueOverWhatLiesBehind) {
    Scene s(320, 120);
    s.view->layer()->setBackgroundColor(kit::Color::genericGray(0.5, 1.0));
    TestPicture pic(160, 120);
    pic.fill(kY, kU, kV);
    s.show(pic);
    auto img = s.readView();
    ASSERT_EQ(img.width, 320);
    for (int x : {80, 160, 239})
        for (int y : {0, 60, 119}) {
            SCOPED_TRACE(std::to_string(x) + "," + std::to_string(y));
            expectColour(fromBottom(img, x, y), testutil::expectedRGB(kY, kU, kV, 120));
        }
    for (int x : {0, 79, 240, 319}) expectColour(fromBottom(img, x, 60), {128, 128, 128}, 1.5);
    // With the picture gone the layer lets the grey through again.
    s.view->drawYUVImage(nullptr);
    testutil::pump();
    expectColour(fromBottom(s.readView(), 160, 60), {128, 128, 128}, 1.5);
    // A picture after the transparent layer covers the grey again at every pixel, and the
    // layer's own contents are opaque everywhere.
    s.show(pic);
    img = s.readView();
    const auto rgb = testutil::expectedRGB(kY, kU, kV, 120);
    int wrong = 0;
    for (int y = 0; y < 120; ++y)
        for (int x = 80; x < 240; ++x) {
            const unsigned char *p = fromBottom(img, x, y);
            if (std::abs(p[0] - rgb[0]) > 3 || std::abs(p[1] - rgb[1]) > 3 || std::abs(p[2] - rgb[2]) > 3 ||
                p[3] != 255)
                ++wrong;
        }
    EXPECT_EQ(wrong, 0) << "pixels of the picture that are not its colour over the grey";
    auto contents = s.layer()->contents();
    ASSERT_TRUE(contents);
    ASSERT_EQ(contents->rgba.size(), size_t(160) * 120 * 4);
    int translucent = 0;
    for (size_t i = 3; i < contents->rgba.size(); i += 4) translucent += contents->rgba[i] != 255;
    EXPECT_EQ(translucent, 0);
}

TEST(DisplayLayerView, MovingToAWindowReplacesTheLayerAndKeepsItsPlace) {
    Scene s(800, 600);
    TestPicture pic(320, 240);
    pic.fill(kY, kU, kV);
    s.view->setDrawMaxRegion(false);
    s.show(pic);
    // Holds the old layer beyond its replacement, so that what it gave up can be looked at
    // afterwards.
    kit::Ref<DisplayLayer> before = s.layer();
    expectLayer(before.get(), 320, 240, 400, 300);
    ASSERT_TRUE(before->cglContext());

    auto other = kit::Window::create(800, 600, "other");
    other->contentView()->addSubview(s.view.get());
    kit::Ref<DisplayLayer> after = s.layer();
    EXPECT_NE(after.get(), before.get());
    // The new layer has the old one's size and position at once, before any picture has reached
    // it.
    expectLayer(after.get(), 320, 240, 400, 300);
    EXPECT_EQ(after->superlayer().get(), s.view->layer());
    // The replacement must not pile up: the backing layer holds the new display layer and nothing
    // else.
    EXPECT_EQ(s.view->layer()->sublayers().size(), 1u);
    // The old layer left the tree and gave back its context.
    EXPECT_FALSE(before->superlayer());
    EXPECT_FALSE(before->cglContext());
    EXPECT_EQ(before->texture(0), 0u);

    testutil::pump();
    auto img = testutil::readWindow(other->handle(), 800, 600);
    expectBlack(fromBottom(img, 400, 300)); // black until the next picture
    s.show(pic);
    img = testutil::readWindow(other->handle(), 800, 600);
    expectColour(fromBottom(img, 400, 300), testutil::expectedRGB(kY, kU, kV, 240));
    // The left edge is at 400 - 160 = 240, so column 238 lies just outside the layer.
    expectBlack(fromBottom(img, 238, 300));
    s.window->contentView()->addSubview(s.view.get()); // back, so that the scene cleans up
}

// update() called off the main thread has to wait until the main loop has run its part. The test
// holds that loop back first, to see the call block, and then lets it run.
TEST(DisplayLayerView, UpdateFromAHostThreadReturnsAfterTheMainThreadMarkedTheLayer) {
    Scene s(64, 64);
    TestPicture pic(64, 64);
    pic.fill(kY, kU, kV);
    s.show(pic);
    kit::Ref<DisplayLayer> l = s.layer();
    ASSERT_FALSE(l->needsDisplay());
    // Kept to recognise a redraw: once the layer has drawn again, its contents are a different
    // object.
    auto drawn = l->contents();

    std::atomic<bool> returned{false};
    std::thread host([&] {
        s.view->update();
        returned = true;
    });
    // Sleeping does not run the main loop, so in this time the host thread can get no further than
    // waiting inside update().
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(returned.load()); // the main thread has not run its loop yet
    EXPECT_FALSE(l->needsDisplay());
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!returned && std::chrono::steady_clock::now() < deadline) kit::RunLoop::current()->runFor(0.005);
    host.join();
    ASSERT_TRUE(returned.load());
    // Marked by the main thread: still marked, or already drawn again.
    EXPECT_TRUE(l->needsDisplay() || l->contents() != drawn);
}

// A stress test: one thread keeps sending pictures and null pictures while the main thread moves
// the view between two windows, which replaces its layer each time. It passes if nothing crashes
// or hangs and a picture still shows at the end.
TEST(DisplayLayerView, PicturesFromAHostThreadWhileTheMainThreadReplacesTheLayer) {
    Scene s(320, 240);
    auto other = kit::Window::create(320, 240, "other");
    TestPicture a(320, 240), b(200, 100), odd(157, 90);
    a.fill(kY, kU, kV);
    b.fill(200, 128, 128);
    odd.fill(60, 200, 90);
    std::atomic<bool> done{false};
    // Counts the moves made by the main thread. The host thread reads it to keep pictures coming
    // until all twelve are done, and sends at least 300 rounds in any case.
    std::atomic<int> replaced{0};
    std::thread host([&] {
        // Mostly one size (each new size loads the program again), now and then another.
        for (int i = 0; replaced < 12 || i < 300; ++i) {
            // In each run of 40 rounds, number 13 sends the 200x100 picture and number 27 the
            // 157x90 one; the other 38 send the 320x240 one.
            const TestPicture &pic = i % 40 == 13 ? b : i % 40 == 27 ? odd : a;
            PlayYUVImage p = pic.play();
            s.view->drawYUVImage(&p);
            if (i % 7 == 0) s.view->drawYUVImage(nullptr);
            std::this_thread::sleep_for(std::chrono::microseconds(200)); // a host paces its pictures
        }
        PlayYUVImage last = a.play();
        s.view->drawYUVImage(&last);
        done = true;
    });
    while (!done) {
        // Even counts move the view to the other window and odd ones back, so the twelfth move, at
        // count 11, ends in the scene's own window. The loop runs for a moment after each move, so
        // drawing falls between the replacements.
        if (replaced < 12) {
            (replaced % 2 ? s.window : other)->contentView()->addSubview(s.view.get());
            ++replaced;
        }
        kit::RunLoop::current()->runFor(0.002);
    }
    // Joined before the pictures go out of scope, since the host thread uses them by reference.
    host.join();
    s.window->contentView()->addSubview(s.view.get());
    testutil::pump();
    EXPECT_EQ(replaced.load(), 12);
    // The replacement shows black until a picture reaches it.
    s.show(a);
    expectColour(fromBottom(s.readView(), 160, 120), testutil::expectedRGB(kY, kU, kV, 240));
}

// The main thread draws the layer after the push has returned, when the host's planes are its
// own again: a host that frees them, or decodes its next picture into them, at once still sees
// the picture it pushed (widths the buffer could upload as they lie, and one it pads).
TEST(DisplayLayerView, PlanesFreedOrReusedRightAfterThePushShowThePushedPicture) {
    enum class After { Freed, Overwritten };
    for (After after : {After::Freed, After::Overwritten})
        for (int w : {320, 1920, 318}) {
            SCOPED_TRACE(testing::Message() << (after == After::Freed ? "freed " : "overwritten ") << w);
            const int h = w == 1920 ? 1080 : 240;
            Scene s(w, h);
            auto pic = std::make_unique<TestPicture>(w, h);
            pic->fill(kY, kU, kV);
            PlayYUVImage p = pic->play();
            s.view->drawYUVImage(&p);
            if (after == After::Freed) pic.reset();
            else pic->fill(200, 60, 200);
            testutil::pump();
            const auto rgb = testutil::expectedRGB(kY, kU, kV, h);
            auto img = s.readView();
            ASSERT_EQ(img.width, w);
            for (int x : {0, w / 2, w - 1})
                for (int y : {0, h / 2, h - 1}) {
                    SCOPED_TRACE(testing::Message() << x << "," << y);
                    expectColour(fromBottom(img, x, y), rgb, 2);
                }
        }
}

// The same through the picture record of KSShowPicture, in a format the buffer would keep by
// reference (NV12, whose chroma pairs are uploaded as they lie).
TEST(DisplayLayerView, RecordPlanesFreedRightAfterThePushShowThePushedPicture) {
    const int w = 320, h = 240;
    Scene s(w, h);
    auto luma = std::make_unique<std::vector<uint8_t>>(size_t(w) * h, kY);
    auto chroma = std::make_unique<std::vector<uint8_t>>(size_t(w) * (h / 2));
    for (size_t i = 0; i < chroma->size(); i += 2) {
        (*chroma)[i] = kU;
        (*chroma)[i + 1] = kV;
    }
    KS_PICTURE rec{};
    rec.format = KS_PIXEL_FORMAT_NV12;
    rec.width = w;
    rec.height = h;
    rec.planes[0] = luma->data();
    rec.planes[1] = chroma->data();
    rec.pitches[0] = w;
    rec.pitches[1] = w;
    ASSERT_EQ(s.view->showPicture(rec), KS_OK);
    std::fill(luma->begin(), luma->end(), uint8_t(200));
    luma.reset();
    chroma.reset();
    testutil::pump();
    const auto rgb = testutil::expectedRGB(kY, kU, kV, h);
    auto img = s.readView();
    ASSERT_EQ(img.width, w);
    for (int x : {0, w / 2, w - 1})
        for (int y : {0, h / 2, h - 1}) {
            SCOPED_TRACE(testing::Message() << x << "," << y);
            expectColour(fromBottom(img, x, y), rgb, 2);
        }
}

TEST(DisplayLayerView, OddWidthsShowThePictureInTheirFirstAndLastColumns) {
    // Grey, so that the chroma's half-texel at the edges plays no part.
    for (int w : {1913, 1918, 637}) {
        SCOPED_TRACE(w);
        Scene s(w, 200);
        TestPicture pic(w, 200);
        pic.fill(180, 128, 128);
        s.show(pic);
        // An odd width puts the centre on half a pixel: 1913 gives 956.5. The layer still covers
        // whole columns, from 0 to 1912.
        expectLayer(s.layer().get(), w, 200, w / 2.0, 100);
        // Makes sure that these widths take the path on which the buffer copies the picture's
        // data; without this the columns below could pass without testing it.
        ASSERT_TRUE(s.layer()->displayBuffer()->isDataCopyed());
        const auto grey = testutil::expectedRGB(180, 128, 128, 200);
        auto img = s.readView();
        // The texture's width is an aligned one and can differ from the picture's. The outermost
        // columns are where a mismatch between the two would show first.
        for (int x : {0, 1, w / 2, w - 2, w - 1}) {
            SCOPED_TRACE(x);
            expectColour(fromBottom(img, x, 100), grey, 2);
        }
    }
}

TEST(DisplayLayerView, PaddedPitchesDrawUnsheared) {
    // A horizontal luma ramp with chroma that differs between the top and the bottom half;
    // the padding bytes are white, so reading with a wrong pitch shows.
    struct Case {
        int w, h, yPitch, cPitch;
    } cases[] = {{640, 480, 704, 352}, {632, 200, 640, 400}, {634, 120, 700, 333}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.w);
        Scene s(c.w, c.h);
        TestPicture pic(c.w, c.h, c.yPitch, c.cPitch, 255);
        auto luma = [&](int x, int) { return static_cast<uint8_t>(16 + x * 219 / (c.w - 1)); };
        auto cr = [&](int, int y) { return static_cast<uint8_t>(y < pic.chromaHeight() / 2 ? 200 : 70); };
        pic.fillWith(
            luma, [](int, int) { return uint8_t(128); }, cr);
        s.show(pic);
        {
            // The upload leaves the context's unpack state as it found it.
            kit::ContextLock lk(s.layer()->cglContext().get());
            ASSERT_TRUE(lk.ok());
            GLint alignment = 0, rowLength = -1;
            glGetIntegerv(GL_UNPACK_ALIGNMENT, &alignment);
            glGetIntegerv(GL_UNPACK_ROW_LENGTH, &rowLength);
            EXPECT_EQ(alignment, 4);
            EXPECT_EQ(rowLength, 0);
        }
        auto img = s.readView();
        ASSERT_EQ(img.width, c.w);
        for (int row : {2, c.h / 4, c.h * 3 / 4, c.h - 3})
            for (int x : {1, c.w / 3, c.w / 2 + 5, c.w - 3}) {
                SCOPED_TRACE(testing::Message() << x << "," << row);
                const int V = row < c.h / 2 ? 200 : 70;
                expectColour(img.at(x, row), testutil::expectedRGB(luma(x, 0), 128, V, c.h), 3);
            }
    }
}

TEST(DisplayLayer, TexturesProgramAndParametersFollowThePictureSize) {
    Scene s(64, 64);
    testutil::LogCapture log;
    kit::Ref<DisplayLayer> l = s.layer();
    testutil::pump();
    EXPECT_EQ(l->texture(0), 0u); // nothing before a picture
    EXPECT_EQ(l->program(), 0u);
    EXPECT_EQ(l->localCount(), 0);
    EXPECT_EQ(l->displayBuffer(), nullptr);

    struct Case {
        int w, h, cw, ch;
        bool bt709;
    } cases[] = {
        {1920, 1080, 960, 540, true}, {1280, 720, 640, 360, true}, {720, 481, 360, 241, false},
        {720, 576, 360, 288, false},  {704, 576, 352, 288, false}, {720, 577, 360, 289, true},
    };
    std::vector<std::unique_ptr<TestPicture>> pictures; // the layer refers to their planes
    for (const Case &c : cases) {
        SCOPED_TRACE(c.w * 10000 + c.h);
        pictures.push_back(std::make_unique<TestPicture>(c.w, c.h));
        TestPicture &pic = *pictures.back();
        pic.fill(kY, kU, kV);
        s.show(pic);
        GLuint names[3] = {l->texture(0), l->texture(1), l->texture(2)};
        ASSERT_NE(names[0], 0u);
        EXPECT_EQ(l->texWidth(0), c.w);
        EXPECT_EQ(l->texHeight(0), c.h);
        for (int i = 1; i < 3; ++i) {
            EXPECT_EQ(l->texWidth(i), c.cw);
            EXPECT_EQ(l->texHeight(i), c.ch);
        }
        EXPECT_NE(l->program(), 0u);
        EXPECT_EQ(l->localCount(), 4);
        float rows[4][4];
        parameterRows(c.bt709 ? matrix_bt709_tv2full : matrix_bt601_tv2full, rows);
        for (int r = 0; r < 4; ++r)
            for (int k = 0; k < 4; ++k) EXPECT_EQ(l->localValue(r)[k], rows[r][k]);
        expectColour(fromBottom(s.readView(), 32, 32), testutil::expectedRGB(kY, kU, kV, c.h));
        // The same size again: nothing is made again.
        s.show(pic);
        EXPECT_EQ(l->texture(0), names[0]);
    }
    EXPECT_FLOAT_EQ(l->localValue(3)[0], -0.972945075016308f);

    // One context, obtained once, presenting with the display's refresh.
    auto lines = log.lines();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), std::string("ctx:1")), 1);
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [](const std::string &x) { return x.rfind("pfrc:", 0) == 0; }),
              1);
    ASSERT_TRUE(l->cglContext());
    EXPECT_EQ(l->cglContext()->swapInterval(), 1);
}

// One program for the layer's context, kept across sizes (a local parameter the layer never
// uses marks the program object); the textures follow the size.
TEST(DisplayLayer, TheProgramOutlivesSizeChanges) {
    Scene s(64, 64);
    kit::Ref<DisplayLayer> l = s.layer();
    std::vector<std::unique_ptr<TestPicture>> pictures;
    // Starts and ends with the same size, so the return to an earlier size is covered as well.
    for (auto [w, h] : {std::pair{64, 64}, std::pair{1918, 1080}, std::pair{720, 577}, std::pair{64, 64}}) {
        pictures.push_back(std::make_unique<TestPicture>(w, h));
        pictures.back()->fill(kY, kU, kV);
    }
    s.show(*pictures[0]);
    const GLuint program = l->program();
    ASSERT_NE(program, 0u);
    // The program's name alone proves little, since OpenGL may give a deleted name out again.
    // Values stored in the object itself are lost if it is made anew. Slot 10 is free because the
    // layer fills four parameters, starting from 0.
    const float marker[4] = {0.25f, 0.5f, 0.75f, 1.0f};
    {
        kit::ContextLock lk(l->cglContext().get());
        ASSERT_TRUE(lk.ok());
        glBindProgramARB(GL_FRAGMENT_PROGRAM_ARB, program);
        glProgramLocalParameter4fvARB(GL_FRAGMENT_PROGRAM_ARB, 10, marker);
    }
    for (size_t i = 1; i < pictures.size(); ++i) {
        SCOPED_TRACE(i);
        s.show(*pictures[i]);
        EXPECT_EQ(l->texWidth(0), AlignSize(pictures[i]->width));
        EXPECT_EQ(l->program(), program);
        kit::ContextLock lk(l->cglContext().get());
        ASSERT_TRUE(lk.ok());
        float got[4] = {0, 0, 0, 0};
        // Reads from the program bound in the layer's context at this moment, so the marked
        // program has to be the one still bound after drawing.
        glGetProgramLocalParameterfvARB(GL_FRAGMENT_PROGRAM_ARB, 10, got);
        EXPECT_EQ(std::memcmp(got, marker, sizeof got), 0) << "the program was made again";
    }
    expectColour(fromBottom(s.readView(), 32, 32), testutil::expectedRGB(kY, kU, kV, 64));
}

TEST(DisplayLayer, TexturesAndProgramGoWithTheContext) {
    Scene s(64, 64);
    TestPicture pic(64, 64);
    pic.fill(kY, kU, kV);
    s.show(pic);
    kit::Ref<DisplayLayer> l = s.layer();
    // Keeps the context alive after the layer has let go of it, so that it can still be asked
    // about the names.
    kit::Ref<kit::OpenGLContext> ctx = l->cglContext();
    ASSERT_TRUE(ctx);
    GLuint tex = l->texture(0), prog = l->program();
    // True while either object exists, so the final false means that both the texture and the
    // program are gone. The names have to be looked up in the context that made them.
    auto alive = [&] {
        kit::ContextLock lk(ctx.get());
        return glIsTexture(tex) == GL_TRUE || glIsProgramARB(prog) == GL_TRUE;
    };
    ASSERT_TRUE(alive());
    // Destroying the view releases its layer, which deletes them in its own context.
    s.view->removeFromSuperview();
    // Leaving the superview does not end the view's registration as an observer; destroying the
    // view does, as the count of 0 below shows.
    EXPECT_EQ(kit::NotificationCenter::defaultCenter()->observerCount(s.view.get()), 1u);
    // After the view is gone this address serves as a key for the count and is not followed.
    DisplayLayerView *raw = s.view.get();
    s.view = nullptr;
    EXPECT_EQ(kit::NotificationCenter::defaultCenter()->observerCount(raw), 0u);
    EXPECT_FALSE(l->superlayer());
    // The test's own reference is the last one, so neither the view nor the layer tree still holds
    // the layer.
    EXPECT_EQ(l->retainCount(), 1);
    EXPECT_FALSE(l->cglContext());
    EXPECT_FALSE(alive());
    s.view = kit::make<DisplayLayerView>(kit::Rect(0, 0, 8, 8)); // for the scene's clean-up
}

TEST(DisplayLayer, ReleasingTheContextGivesTheThreadBackTheHostsContext) {
    Scene s(64, 64);
    TestPicture pic(64, 64);
    pic.fill(kY, kU, kV);
    s.show(pic);
    kit::Ref<DisplayLayer> l = s.layer();
    ASSERT_TRUE(l->cglContext());
    // Made current after the layer has drawn, so the clean-up that follows has to switch to the
    // layer's context and back again.
    testutil::HostGLContext host;
    ASSERT_TRUE(host.makeCurrent());
    // The view goes on this thread, and with it the layer's context and textures.
    s.view->removeFromSuperview();
    s.view = nullptr;
    l = nullptr;
    EXPECT_EQ(eglGetCurrentContext(), host.context());
    // Goes further than comparing handles: clearing to green and reading it back shows that the
    // host's context still draws.
    auto px = host.clearAndRead(0, 1, 0);
    EXPECT_EQ(px[0], 0);
    EXPECT_EQ(px[1], 255);
    s.view = kit::make<DisplayLayerView>(kit::Rect(0, 0, 8, 8)); // for the scene's clean-up
}

TEST(DisplayLayer, ReshapePlacesFromTheParentsCentre) {
    auto parent = kit::make<kit::Layer>();
    parent->setBounds(kit::Rect(0, 0, 640, 480));
    auto l = kit::make<DisplayLayer>();
    l->reshape(kit::Rect(10, -20, 320, 240)); // no parent: the origin
    expectLayer(l.get(), 320, 240, 10, -20);
    parent->addSublayer(l.get());
    l->reshape(kit::Rect(10, -20, 320, 240));
    // The rectangle's origin is an offset from the parent's centre: 640 / 2 + 10 = 330 and 480 / 2
    // - 20 = 220.
    expectLayer(l.get(), 320, 240, 330, 220);
    EXPECT_EQ(l->delegate(), static_cast<kit::LayerDelegate *>(l.get()));
    EXPECT_EQ(l->autoresizingMask(), unsigned(kit::LayerNotSizable));
    EXPECT_FALSE(l->isDoubleSided());
    EXPECT_FALSE(l->asynchronous());
    // The layer is its own delegate and answers with the null object, which is a definite reply
    // and not an empty reference.
    EXPECT_EQ(l->actionForLayer(l.get(), "bounds").get(), kit::Null::null());
}

TEST(DisplayLayerView, BackingLayerAndFillBlack) {
    Scene s(100, 50);
    kit::Layer *backing = s.view->layer();
    ASSERT_NE(backing, nullptr);
    EXPECT_EQ(backing->delegate(), static_cast<kit::LayerDelegate *>(s.view.get()));
    EXPECT_FALSE(backing->isDoubleSided());
    EXPECT_EQ(backing->backgroundColor(), kit::Color::genericGray(0, 1));
    EXPECT_EQ(backing->borderColor(), kit::Color::genericRGB(0.392, 0.643, 0.812, 0.75));
    EXPECT_EQ(backing->autoresizingMask(), 18u);
    EXPECT_EQ(backing->contentsGravity(), kit::GravityCenter);
    ASSERT_EQ(backing->sublayers().size(), 1u);
    EXPECT_EQ(backing->sublayers()[0].get(), s.layer().get());

    TestPicture pic(100, 50);
    pic.fill(kY, kU, kV);
    s.show(pic);
    // Begins after the picture has been drawn, so the whole log can be compared with the single
    // line that fillBlack() writes.
    testutil::LogCapture log;
    s.view->fillBlack();
    testutil::pump();
    EXPECT_EQ(log.lines(), std::vector<std::string>{"FillBack"});
    // The picture's colour is still expected here: the call leaves the displayed picture in place.
    expectColour(fromBottom(s.readView(), 50, 25), testutil::expectedRGB(kY, kU, kV, 50));
}

} // namespace
