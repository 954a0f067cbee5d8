// SPDX-License-Identifier: MIT
// The OSD on screen and the frame-pull callback registration, read back from the view.
#include "support/gl_test_util.h"
#include "support/yuv_test_util.h"

#include "view/DisplayOpenGLView.h"
#include "view/GetFrameCallbackObject.h"

#include <kestal/kestal.h>
#include <kestal/kit.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <string>
#include <thread>

using kestal::DisplayOpenGLView;
using testutil::TestPicture;

namespace {

// Drives the view through the public calls on its handle, then checks the result twice over: in
// the view object, which viewOf casts out of the handle, and in the pixels read back. Most tests
// use a fixture whose one-colour picture fills the window, so a pixel that differs from that
// colour belongs to the OSD. The bitmap for a text arrives some time after the text is set, so
// tests poll while running the main loop before they look at it. The last two tests need no
// window: one exercises the callback object alone, the other creates and destroys many views and
// counts threads.
DisplayOpenGLView *viewOf(KSHANDLE h) { return dynamic_cast<DisplayOpenGLView *>(kit::Object::fromHandle(h)); }

using testutil::threadCount;

void setText(KSHANDLE h, const char *text, bool needsDisplay) {
    // A null text hands a null object to the call, which is how the tests ask for removal. The
    // string created here is released right after the call, so the caller keeps no reference.
    KitObjectRef s = text ? KitStringCreate(text) : nullptr;
    KSSetOSDMessage(h, s, needsDisplay ? 1 : 0);
    KitRelease(s);
}

// Waits (running the main loop) until the view holds an OSD bitmap, or not.
bool waitForOSD(KSHANDLE h, bool present, double seconds = 10) {
    auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < until) {
        // The state is tested before any pumping, so an OSD left from an earlier text satisfies
        // the wait at once. Wait for presence only after the OSD was absent.
        if (viewOf(h)->hasOSDImage() == present) return true;
        testutil::pump(0.005);
    }
    return false;
}

// The bounding box of pixels that differ from the background colour.
struct Box {
    // The extreme start values let the first differing pixel set all four edges. A right edge
    // still at -1 means that no pixel differed.
    int left = 1 << 30, top = 1 << 30, right = -1, bottom = -1;
    bool empty() const { return right < 0; }
};
Box changed(const testutil::Image &img, const unsigned char *bg) {
    Box b;
    for (int y = 0; y < img.height; ++y)
        for (int x = 0; x < img.width; ++x) {
            const unsigned char *p = img.at(x, y);
            // Up to 3 levels per channel count as background, which absorbs rounding in the colour
            // conversion. The edges are inclusive: a single pixel at (20, 40) gives left = right =
            // 20 and top = bottom = 40.
            if (std::abs(p[0] - bg[0]) > 3 || std::abs(p[1] - bg[1]) > 3 || std::abs(p[2] - bg[2]) > 3) {
                b.left = std::min(b.left, x);
                b.right = std::max(b.right, x);
                b.top = std::min(b.top, y);
                b.bottom = std::max(b.bottom, y);
            }
        }
    return b;
}

class OSDView : public ::testing::Test {
protected:
    KitObjectRef window = nullptr;
    KSHANDLE h = nullptr;
    TestPicture pic{640, 480}; // fills the view: every pixel off the OSD is the picture
    unsigned char bg[3] = {0, 0, 0};

    void SetUp() override {
        window = KitWindowCreate(640, 480, "osd");
        FRAME_RECT f{0, 0, 640, 480};
        h = KSCreateKestal(KitWindowContentView(window), &f);
        // A failure here skips the test body, but TearDown still runs, with h null.
        ASSERT_TRUE(h);
        pic.fill(40, 128, 128); // dark grey
        // The background is computed, not read from the view, so a picture drawn in the wrong
        // colour shows up as a difference too.
        auto e = testutil::expectedRGB(40, 128, 128, 480);
        for (int c = 0; c < 3; ++c) bg[c] = static_cast<unsigned char>(std::lround(e[c]));
    }
    void TearDown() override {
        // The view goes before the window whose content view it was created in.
        KSDestroyKestal(h);
        KitRelease(window);
    }
    void push() {
        YUV_IMAGE r = pic.record();
        KSShowYUV420Image(h, &r);
    }
    testutil::Image read() { return testutil::readView(static_cast<KitObjectRef>(h)); }
};

TEST_F(OSDView, ShowsAtTheUpperLeftBlendedOverThePicture) {
    push();
    setText(h, "Kestal OSD 12:34", false);
    ASSERT_TRUE(waitForOSD(h, true));
    auto bmp = viewOf(h)->osdImage();
    ASSERT_TRUE(bmp);
    const int iw = bmp->pixelsWide(), ih = bmp->pixelsHigh();
    kit::Rect r = viewOf(h)->osdDisplayRegion();
    EXPECT_DOUBLE_EQ(r.x(), 15.0 / 640);
    // The region is in fractions of the view with y counted from the bottom, while image rows
    // count from the top. A bitmap 20 high gives (480 - 20 - 31) / 480 = 0.89375, and its first
    // row is image row 31.
    EXPECT_DOUBLE_EQ(r.y(), (480.0 - ih - 31) / 480);
    EXPECT_DOUBLE_EQ(r.width(), double(iw) / 640);
    EXPECT_DOUBLE_EQ(r.height(), double(ih) / 480);

    push(); // the flag was false: it shows with the next picture
    auto img = read();
    Box b = changed(img, bg);
    ASSERT_FALSE(b.empty());
    EXPECT_GE(b.left, 15);
    EXPECT_GE(b.top, 31);
    // The box edges are inclusive, so the last allowed column is 15 + iw - 1; hence the strict
    // comparison.
    EXPECT_LT(b.right, 15 + iw);
    EXPECT_LT(b.bottom, 31 + ih);
    // Every pixel of the block is the bitmap blended over the picture with its alpha.
    int worst = 0;
    for (int y = 0; y < ih; ++y)
        for (int x = 0; x < iw; ++x) {
            // Rows are stepped by bytesPerRow, which need not equal 4 * iw. Each pixel takes four
            // bytes with alpha last.
            const unsigned char *src = bmp->bitmapData() + static_cast<size_t>(y) * bmp->bytesPerRow() + x * 4;
            const double a = src[3] / 255.0;
            const unsigned char *got = img.at(15 + x, 31 + y);
            for (int c = 0; c < 3; ++c) {
                // The colour is multiplied by alpha here, so the bitmap is taken as not
                // premultiplied. For example, 255 at alpha 128 over a background of 28 gives 128 +
                // 13.9, about 142.
                double want = src[c] * a + bg[c] * (1 - a);
                worst = std::max(worst, int(std::lround(std::fabs(got[c] - want))));
            }
        }
    EXPECT_LE(worst, 2);
}

TEST_F(OSDView, NeedsDisplayRedrawsAtOnceAndRemovalRemoves) {
    push();
    setText(h, "Now", true); // redrawn at once, and again when the bitmap arrives
    ASSERT_TRUE(waitForOSD(h, true));
    // Gives the redraw that follows the bitmap's arrival time to run before the pixels are read.
    testutil::pump(0.02);
    Box b = changed(read(), bg);
    ASSERT_FALSE(b.empty()) << "shown without a new picture";
    EXPECT_GE(b.left, 15);
    EXPECT_GE(b.top, 31);

    setText(h, nullptr, true);
    // No wait is needed: removal takes effect within the call, unlike the arrival of a bitmap.
    EXPECT_FALSE(viewOf(h)->hasOSDImage());
    EXPECT_EQ(viewOf(h)->osdDisplayRegion().width(), 0);
    EXPECT_TRUE(changed(read(), bg).empty()); // redrawn at once without it

    // An object that is not a string removes it as null does.
    setText(h, "Again", true);
    ASSERT_TRUE(waitForOSD(h, true));
    KitObjectRef notString = KitObjectCreate();
    KSSetOSDMessage(h, notString, 1);
    KitRelease(notString);
    EXPECT_FALSE(viewOf(h)->hasOSDImage());
    // An empty text removes it too.
    setText(h, "Again", true);
    ASSERT_TRUE(waitForOSD(h, true));
    setText(h, "", false);
    EXPECT_FALSE(viewOf(h)->hasOSDImage());
}

// A text under the byte limit that lays out larger than a bitmap may be is refused on the
// worker: the OSD shown before stays, on screen too.
TEST_F(OSDView, ATextBeyondTheBitmapLimitKeepsTheOSDShown) {
    push();
    setText(h, "Kept", true);
    ASSERT_TRUE(waitForOSD(h, true));
    testutil::pump(0.02);
    const Box before = changed(read(), bg);
    ASSERT_FALSE(before.empty());
    testutil::LogCapture log;
    setText(h, std::string(3000, 'W').c_str(), true); // far wider than 16384 pixels
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!log.contains("larger than a bitmap may be") && std::chrono::steady_clock::now() < until)
        testutil::pump(0.01);
    ASSERT_TRUE(log.contains("larger than a bitmap may be"));
    testutil::pump(0.05);
    EXPECT_TRUE(viewOf(h)->hasOSDImage());
    KSUpdate(h);
    testutil::pump(0.05);
    const Box after = changed(read(), bg);
    EXPECT_EQ(after.left, before.left);
    EXPECT_EQ(after.right, before.right);
    EXPECT_EQ(after.top, before.top);
    EXPECT_EQ(after.bottom, before.bottom);
}

TEST_F(OSDView, ResizeKeepsTheOffsetsAndFillBlackHidesUntilTheNextPicture) {
    push();
    setText(h, "Offsets", true);
    ASSERT_TRUE(waitForOSD(h, true));
    auto bmp = viewOf(h)->osdImage();
    KitViewSetFrame(KitWindowContentView(window), 0, 0, 500, 400);
    kit::Rect r = viewOf(h)->osdDisplayRegion();
    EXPECT_DOUBLE_EQ(r.x(), 15.0 / 500);
    // The sum is the block's top edge, 400 - 31 = 369 from the bottom, whatever the bitmap's
    // height.
    EXPECT_DOUBLE_EQ(r.y() * 400 + r.height() * 400, 400 - 31.0);
    push();
    auto img = read();
    ASSERT_EQ(img.width, 500);
    // The OSD's white pixels sit in its block, 31 points below the top and 15 from the left.
    int white = 0;
    for (int y = 31; y < 31 + bmp->pixelsHigh(); ++y)
        for (int x = 15; x < 15 + bmp->pixelsWide(); ++x)
            if (img.at(x, y)[1] > 200) ++white;
    EXPECT_GT(white, 10);

    viewOf(h)->fillBlack();
    img = read();
    for (int y = 0; y < img.height; y += 3)
        for (int x = 0; x < img.width; x += 3) ASSERT_LE(img.at(x, y)[1], 1);
    EXPECT_TRUE(viewOf(h)->hasOSDImage()); // kept for the next picture
    push();
    img = read();
    white = 0;
    for (int y = 31; y < 31 + bmp->pixelsHigh(); ++y)
        for (int x = 15; x < 15 + bmp->pixelsWide(); ++x)
            if (img.at(x, y)[1] > 200) ++white;
    EXPECT_GT(white, 10);
}

TEST_F(OSDView, TwoTextsInQuickSuccessionEndWithTheSecond) {
    push();
    setText(h, "first", false);
    setText(h, "second, a longer text", true);
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    int width = 0;
    while (std::chrono::steady_clock::now() < until) {
        auto bmp = viewOf(h)->osdImage();
        // Width tells the texts apart: more than 100 pixels is taken to be the second. On a
        // timeout width stays 0 and the expectation below fails.
        if (bmp && bmp->pixelsWide() > 100) {
            width = bmp->pixelsWide();
            break;
        }
        testutil::pump(0.005);
    }
    EXPECT_GT(width, 100);
}

TEST_F(OSDView, NullCallbackBlanksAndDropsTheOSDRealOneIsNeverCalled) {
    push();
    setText(h, "Callback", true);
    ASSERT_TRUE(waitForOSD(h, true));
    static int calls = 0;
    auto fn = [](void *) -> YUV_IMAGE * {
        ++calls;
        return nullptr;
    };
    KSSetGetFrameCallback(h, fn, &calls);
    ASSERT_TRUE(viewOf(h)->callbackObject());
    EXPECT_EQ(viewOf(h)->callbackObject()->userObj(), &calls);
    EXPECT_TRUE(viewOf(h)->hasOSDImage());
    EXPECT_FALSE(changed(read(), bg).empty()); // nothing changed on screen
    KSSetGetFrameCallback(h, fn, nullptr);     // a second registration replaces the first
    EXPECT_EQ(viewOf(h)->callbackObject()->userObj(), nullptr);

    KSSetGetFrameCallback(h, nullptr, nullptr);
    EXPECT_FALSE(viewOf(h)->hasOSDImage());
    auto img = read();
    for (int y = 0; y < img.height; y += 3)
        for (int x = 0; x < img.width; x += 3) ASSERT_LE(img.at(x, y)[1], 1);
    KSUpdate(h);
    testutil::pump(0.02);
    img = read();
    EXPECT_LE(img.at(320, 240)[1], 1); // a redraw stays black
    push();
    EXPECT_GE(read().at(320, 240)[1], 20); // the next picture shows
    EXPECT_EQ(calls, 0);
}

TEST(CallbackObject, ImagePullsThroughTheFunction) {
    kestal::GetFrameCallbackObject o;
    EXPECT_FALSE(o.isValid());
    EXPECT_EQ(o.image(), nullptr);
    static YUV_IMAGE record{};
    // These addresses are made up and must not be read through; the test only compares them. The v
    // pitch differs from the u pitch by one so that a mix-up of the two would show.
    record.y = reinterpret_cast<uint8_t *>(0x1000);
    record.u = reinterpret_cast<uint8_t *>(0x2000);
    record.v = reinterpret_cast<uint8_t *>(0x3000);
    record.width = 720;
    record.height = 576;
    record.y_pitch = 736;
    record.u_pitch = 368;
    record.v_pitch = 369;
    // Returns its user object as the picture, so clearing the user object below makes the function
    // itself return null.
    o.setCallback([](void *user) -> YUV_IMAGE * { return static_cast<YUV_IMAGE *>(user); });
    o.setUserObj(&record);
    const PlayYUVImage *p = o.image();
    ASSERT_TRUE(p);
    EXPECT_EQ(p->y, record.y);
    EXPECT_EQ(p->v, record.v);
    EXPECT_EQ(p->width, 720);
    EXPECT_EQ(p->v_pitch, 369);
    o.setUserObj(nullptr);
    EXPECT_EQ(o.image(), nullptr);
}

TEST(OSDLifecycle, TwoHundredViewsWithTextsLeaveNoThreads) {
    // The GL driver starts its own process-wide threads with the first context.
    KSDestroyKestal(KSCreateKestal(nullptr, nullptr));
    const int before = threadCount();
    for (int i = 0; i < 200; ++i) {
        KSHANDLE h = KSCreateKestal(nullptr, nullptr);
        ASSERT_TRUE(h);
        setText(h, "a view that goes away", i % 2 == 0);
        // Sleeping in every third round varies how far the work on the text has got when its view
        // is destroyed.
        if (i % 3 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        KSDestroyKestal(h);
    }
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Threads may take a moment to end after their view is gone, so the count gets up to ten
    // seconds to fall back.
    while (threadCount() > before && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(threadCount(), before);
}

} // namespace
