// SPDX-License-Identifier: MIT
// The OSD's style (KSSetOSDStyle): colours, outline, size and box, read back from the view
// over a white picture; the default kept byte for byte; bad styles refused.
#include "support/gl_test_util.h"
#include "support/yuv_test_util.h"

#include "view/DisplayOpenGLView.h"

#include <kestal/kestal.h>
#include <kestal/kit.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <vector>

using kestal::DisplayOpenGLView;
using testutil::TestPicture;

namespace {

DisplayOpenGLView *viewOf(KSHANDLE h) { return dynamic_cast<DisplayOpenGLView *>(kit::Object::fromHandle(h)); }

KS_OSD_STYLE style(float points, std::vector<uint8_t> text, std::vector<uint8_t> outline, float width,
                   std::vector<uint8_t> box = {0, 0, 0, 0}, float padding = 0) {
    KS_OSD_STYLE s{};
    s.structSize = sizeof s;
    s.pointSize = points;
    std::copy(text.begin(), text.end(), s.textColor);
    std::copy(outline.begin(), outline.end(), s.outlineColor);
    s.outlineWidth = width;
    std::copy(box.begin(), box.end(), s.boxColor);
    s.boxPadding = padding;
    return s;
}

// The bytes of a bitmap's pixels, row padding left out.
std::vector<unsigned char> pixelsOf(const kit::BitmapImageRep *b) {
    std::vector<unsigned char> out;
    for (int y = 0; y < b->pixelsHigh(); ++y) {
        const unsigned char *row = b->bitmapData() + size_t(y) * size_t(b->bytesPerRow());
        out.insert(out.end(), row, row + size_t(b->pixelsWide()) * 4);
    }
    return out;
}

class OSDStyle : public ::testing::Test {
protected:
    KitObjectRef window = nullptr;
    KSHANDLE h = nullptr;
    TestPicture pic{640, 480};

    void SetUp() override {
        window = KitWindowCreate(640, 480, "osd style");
        FRAME_RECT f{0, 0, 640, 480};
        h = KSCreateKestal(KitWindowContentView(window), &f);
        ASSERT_TRUE(h);
        pic.fill(235, 128, 128); // white
        push();
    }
    void TearDown() override {
        KSDestroyKestal(h);
        KitRelease(window);
    }
    void push() {
        YUV_IMAGE r = pic.record();
        KSShowYUV420Image(h, &r);
    }
    // Sets the text and waits for its bitmap.
    kit::Ref<kit::BitmapImageRep> setText(const char *text) {
        const auto before = viewOf(h)->osdImage();
        KitObjectRef s = KitStringCreate(text);
        KSSetOSDMessage(h, s, 0);
        KitRelease(s);
        return awaitBitmapOtherThan(before.get());
    }
    // Sets a style (null: the default) and waits for the current text's new bitmap.
    kit::Ref<kit::BitmapImageRep> restyle(const KS_OSD_STYLE *s) {
        const auto before = viewOf(h)->osdImage();
        EXPECT_EQ(KSSetOSDStyle(h, s), KS_OK);
        return awaitBitmapOtherThan(before.get());
    }
    kit::Ref<kit::BitmapImageRep> awaitBitmapOtherThan(const kit::BitmapImageRep *old) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < until) {
            auto now = viewOf(h)->osdImage();
            if (now && now.get() != old) return now;
            testutil::pump(0.005);
        }
        ADD_FAILURE() << "no new OSD bitmap";
        return nullptr;
    }
    // What the view shows with the OSD blended over the next picture.
    testutil::Image shown() {
        push();
        return testutil::readView(static_cast<KitObjectRef>(h));
    }
    // The darkest green sample in the OSD's block of the view.
    static int darkest(const testutil::Image &img, const kit::BitmapImageRep *b) {
        int d = 255;
        for (int y = 31; y < 31 + b->pixelsHigh(); ++y)
            for (int x = 15; x < 15 + b->pixelsWide(); ++x) d = std::min<int>(d, img.at(x, y)[1]);
        return d;
    }
};

const char *kText = "Kestal OSD 12:34";

// A new view draws the OSD as it always has; a null style brings exactly that back, on screen
// too, after a style has changed it.
TEST_F(OSDStyle, NullRestoresTheDefaultByteForByte) {
    auto plain = setText(kText);
    ASSERT_TRUE(plain);
    const std::vector<unsigned char> bytes = pixelsOf(plain.get());
    const int w = plain->pixelsWide(), hgt = plain->pixelsHigh();
    const testutil::Image before = shown();

    const KS_OSD_STYLE dark = style(17, {255, 255, 255, 255}, {0, 0, 0, 255}, 2);
    auto styled = restyle(&dark);
    ASSERT_TRUE(styled);
    EXPECT_NE(pixelsOf(styled.get()), bytes);

    auto back = restyle(nullptr);
    ASSERT_TRUE(back);
    EXPECT_FALSE(viewOf(h)->textRender()->style().has_value());
    ASSERT_EQ(back->pixelsWide(), w);
    ASSERT_EQ(back->pixelsHigh(), hgt);
    EXPECT_EQ(pixelsOf(back.get()), bytes);
    const testutil::Image after = shown();
    ASSERT_EQ(after.rgba.size(), before.rgba.size());
    EXPECT_TRUE(after.rgba == before.rgba);
}

// White text over a white picture: the default's is all but invisible, a dark outline's
// pixels around the letters are close to its colour while the letters stay white.
TEST_F(OSDStyle, ADarkOutlineReadsOnAWhitePicture) {
    auto plain = setText(kText);
    ASSERT_TRUE(plain);
    EXPECT_GT(darkest(shown(), plain.get()), 150) << "the default white outline is not dark";

    struct Case {
        std::vector<uint8_t> outline;
        int darkestAtMost;
    } cases[] = {{{0, 0, 0, 255}, 8}, {{40, 40, 40, 255}, 48}};
    for (const Case &c : cases) {
        const KS_OSD_STYLE s = style(17, {255, 255, 255, 255}, c.outline, 2);
        auto b = restyle(&s);
        ASSERT_TRUE(b);
        // The bitmap grows by the outline on every side.
        EXPECT_EQ(b->pixelsWide(), plain->pixelsWide() + 4);
        EXPECT_EQ(b->pixelsHigh(), plain->pixelsHigh() + 4);
        const testutil::Image img = shown();
        const int d = darkest(img, b.get());
        EXPECT_LE(d, c.darkestAtMost);
        EXPECT_GE(d, c.outline[1] - 4);
        // Dark pixels are plenty (the outline runs around every letter), and white ones stay
        // inside: the fill is drawn over the outline.
        int dark = 0, whiteInside = 0;
        for (int y = 31 + 1; y < 31 + b->pixelsHigh() - 1; ++y)
            for (int x = 15 + 1; x < 15 + b->pixelsWide() - 1; ++x) {
                const int g = img.at(x, y)[1];
                if (g < c.outline[1] + 30) ++dark;
                if (g > 250 && img.at(x - 1, y)[1] < 128 && img.at(x + 1, y)[1] > 250) ++whiteInside;
            }
        EXPECT_GT(dark, 300);
        EXPECT_GT(whiteInside, 5);
    }
}

// The box covers the bitmap: off the text the picture is darkened (or tinted) by its alpha.
TEST_F(OSDStyle, ABoxBlendsWithItsAlpha) {
    ASSERT_TRUE(setText(kText));
    struct Case {
        std::vector<uint8_t> box;
    } cases[] = {{{0, 0, 0, 128}}, {{0, 0, 0, 64}}, {{200, 40, 0, 160}}};
    for (const Case &c : cases) {
        const KS_OSD_STYLE s = style(17, {255, 255, 0, 255}, {0, 0, 0, 255}, 0, c.box, 6);
        auto b = restyle(&s);
        ASSERT_TRUE(b);
        const testutil::Image img = shown();
        const double a = c.box[3] / 255.0;
        // Inside the padding, at the four corners of the box.
        const int corners[4][2] = {{15 + 1, 31 + 1},
                                   {15 + b->pixelsWide() - 2, 31 + 1},
                                   {15 + 1, 31 + b->pixelsHigh() - 2},
                                   {15 + b->pixelsWide() - 2, 31 + b->pixelsHigh() - 2}};
        for (const auto &p : corners)
            for (int ch = 0; ch < 3; ++ch)
                EXPECT_NEAR(img.at(p[0], p[1])[ch], c.box[ch] * a + 255 * (1 - a), 3)
                    << "box alpha " << int(c.box[3]) << " at " << p[0] << "," << p[1] << " channel " << ch;
        // Just outside the box the picture is white.
        EXPECT_GE(img.at(15 - 1, 31 + 1)[1], 252);
        EXPECT_GE(img.at(15 + 1, 31 - 1)[1], 252);
        EXPECT_GE(img.at(15 + b->pixelsWide() + 1, 31 + 1)[1], 252);
        // The text is drawn in its colour over the box: some pixels are yellow.
        int yellow = 0;
        for (int y = 31; y < 31 + b->pixelsHigh(); ++y)
            for (int x = 15; x < 15 + b->pixelsWide(); ++x) {
                const unsigned char *q = img.at(x, y);
                if (q[0] > 245 && q[1] > 245 && q[2] < 20) ++yellow;
            }
        EXPECT_GT(yellow, 50);
    }
}

// The letters' height on screen follows the size.
TEST_F(OSDStyle, TheSizeSetsTheTextHeight) {
    ASSERT_TRUE(setText("HHHH"));
    auto inkHeight = [&](float points) {
        const KS_OSD_STYLE s = style(points, {0, 0, 0, 255}, {0, 0, 0, 255}, 0);
        auto b = restyle(&s);
        if (!b) return -1;
        const testutil::Image img = shown();
        int top = -1, bottom = -1;
        for (int y = 0; y < img.height; ++y)
            for (int x = 0; x < img.width; ++x)
                if (img.at(x, y)[1] < 128) {
                    if (top < 0) top = y;
                    bottom = y;
                }
        return top < 0 ? 0 : bottom - top + 1;
    };
    const int small = inkHeight(17), large = inkHeight(51);
    ASSERT_GT(small, 6);
    EXPECT_NEAR(double(large) / small, 3.0, 0.35) << small << " and " << large << " pixels";
}

TEST_F(OSDStyle, BadStylesAreRefusedAndChangeNothing) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const KS_OSD_STYLE good = style(20, {255, 255, 255, 255}, {0, 0, 0, 255}, 2, {0, 0, 0, 128}, 4);
    struct Case {
        const char *what;
        void (*spoil)(KS_OSD_STYLE &, float, float);
    } cases[] = {
        {"structSize 0", [](KS_OSD_STYLE &s, float, float) { s.structSize = 0; }},
        {"structSize too small", [](KS_OSD_STYLE &s, float, float) { s.structSize = sizeof s - 4; }},
        {"structSize too large", [](KS_OSD_STYLE &s, float, float) { s.structSize = sizeof s + 4; }},
        {"size 0", [](KS_OSD_STYLE &s, float, float) { s.pointSize = 0; }},
        {"size negative", [](KS_OSD_STYLE &s, float, float) { s.pointSize = -17; }},
        {"size huge", [](KS_OSD_STYLE &s, float, float) { s.pointSize = 1e6f; }},
        {"size NaN", [](KS_OSD_STYLE &s, float n, float) { s.pointSize = n; }},
        {"size infinite", [](KS_OSD_STYLE &s, float, float i) { s.pointSize = i; }},
        {"width NaN", [](KS_OSD_STYLE &s, float n, float) { s.outlineWidth = n; }},
        {"width negative", [](KS_OSD_STYLE &s, float, float) { s.outlineWidth = -1; }},
        {"width huge", [](KS_OSD_STYLE &s, float, float) { s.outlineWidth = 33; }},
        {"padding NaN", [](KS_OSD_STYLE &s, float n, float) { s.boxPadding = n; }},
        {"padding negative", [](KS_OSD_STYLE &s, float, float) { s.boxPadding = -0.5f; }},
    };
    for (const Case &c : cases) {
        KS_OSD_STYLE s = good;
        c.spoil(s, nan, inf);
        KSClearLastError();
        EXPECT_EQ(KSSetOSDStyle(h, &s), KS_ERROR_INVALID_ARGUMENT) << c.what;
        char message[256];
        EXPECT_EQ(KSGetLastError(message, sizeof message), KS_ERROR_INVALID_ARGUMENT) << c.what;
        EXPECT_NE(std::string(message).find("KSSetOSDStyle"), std::string::npos) << message;
        EXPECT_FALSE(viewOf(h)->textRender()->style().has_value()) << c.what;
    }
    EXPECT_EQ(KSSetOSDStyle(h, &good), KS_OK);
    EXPECT_TRUE(viewOf(h)->textRender()->style().has_value());

    // Handles: none, not a view (a layer-backed view's: tests/layer_view_capi_test.cpp).
    EXPECT_EQ(KSSetOSDStyle(nullptr, &good), KS_ERROR_BAD_HANDLE);
    KitObjectRef notView = KitObjectCreate();
    EXPECT_EQ(KSSetOSDStyle(notView, &good), KS_ERROR_BAD_HANDLE);
    KitRelease(notView);
}

} // namespace
