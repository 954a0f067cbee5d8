// SPDX-License-Identifier: MIT
// The subpicture texture on a real kit OpenGL view (Mesa): texture life, placement of the
// quad, refused layouts, and the blend read back against the bitmap's own bytes.
#include "support/gl_test_util.h"

#include "kit/Bitmap.h"
#include "kit/OpenGLView.h"
#include "osd/VOutSubpicObject.h"
#include "osd/VOutTextRender.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <functional>
#include <mutex>

using namespace kestal;
using kit::BitmapImageRep;
using kit::Rect;
using kit::Ref;

namespace {

// clang-format off
const uint32_t kAttrs[] = {kit::PFADoubleBuffer, kit::PFAAccelerated, kit::PFANoRecovery, kit::PFAColorSize, 24,
                           kit::PFAAlphaSize, 8, kit::PFADepthSize, 24, kit::PFAWindow, 0};
// clang-format on
constexpr int kSize = 64;
const uint8_t kBackground[3] = {51, 102, 153};

Ref<BitmapImageRep> rgba(int w, int h, long bytesPerRow = 0) {
    return BitmapImageRep::create(w, h, 8, 4, true, false, kit::CalibratedRGBColorSpace, bytesPerRow, 32);
}
Ref<BitmapImageRep> rgb(int w, int h, long bytesPerRow = 0) {
    return BitmapImageRep::create(w, h, 8, 3, false, false, kit::DeviceRGBColorSpace, bytesPerRow, 24);
}

// Fills every pixel with fn(x, y) (bytes per pixel of the bitmap) and the row padding with 0xEE.
void fill(BitmapImageRep *b, const std::function<void(int, int, unsigned char *)> &fn) {
    const int bpp = b->bitsPerPixel() / 8;
    for (int y = 0; y < b->pixelsHigh(); ++y) {
        unsigned char *row = b->bitmapData() + y * b->bytesPerRow();
        std::fill(row, row + b->bytesPerRow(), 0xEE);
        for (int x = 0; x < b->pixelsWide(); ++x) fn(x, y, row + x * bpp);
    }
}

class Subpic : public ::testing::Test {
protected:
    void SetUp() override {
        auto pf = kit::PixelFormat::create(kAttrs);
        ASSERT_TRUE(pf);
        view = kit::make<kit::OpenGLView>();
        ASSERT_TRUE(view->initWithFrame(Rect(0, 0, kSize, kSize), pf.get()));
        lock = std::make_unique<kit::ContextLock>(view->openGLContext());
        ASSERT_TRUE(lock->ok());
        sub = VOutSubpicObject::create();
        background();
    }
    void TearDown() override {
        if (sub && lock && lock->ok()) sub->clear();
        lock.reset();
    }
    void background() {
        glViewport(0, 0, kSize, kSize);
        glClearColor(kBackground[0] / 255.f, kBackground[1] / 255.f, kBackground[2] / 255.f, 1);
        glClear(GL_COLOR_BUFFER_BIT);
    }
    // Presents what was drawn and reads it back (top row first); the next frame starts on
    // the background again.
    testutil::Image present() {
        view->openGLContext()->flushBuffer();
        auto img = testutil::readView(view->handle());
        EXPECT_EQ(img.width, kSize);
        background();
        return img;
    }
    static bool isBackground(const testutil::Image &img, int x, int y) {
        const unsigned char *p = img.at(x, y);
        return p[0] == kBackground[0] && p[1] == kBackground[1] && p[2] == kBackground[2];
    }
    static int pixelsOffBackground(const testutil::Image &img) {
        int n = 0;
        for (int y = 0; y < img.height; ++y)
            for (int x = 0; x < img.width; ++x) n += !isBackground(img, x, y);
        return n;
    }
    // The size of the texture GL holds under the object's name.
    void expectTextureSize(int w, int h) {
        ASSERT_NE(sub->texture(), 0u);
        EXPECT_EQ(sub->texWidth(), w);
        EXPECT_EQ(sub->texHeight(), h);
        GLint tw = 0, th = 0;
        glBindTexture(GL_TEXTURE_2D, sub->texture());
        glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &tw);
        glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &th);
        EXPECT_EQ(tw, w);
        EXPECT_EQ(th, h);
    }

    Ref<kit::OpenGLView> view;
    std::unique_ptr<kit::ContextLock> lock;
    Ref<VOutSubpicObject> sub;
};

TEST_F(Subpic, TextureFollowsTheBitmapSize) {
    EXPECT_EQ(sub->texture(), 0u);
    sub->clear(); // nothing to delete
    EXPECT_EQ(sub->texture(), 0u);
    EXPECT_EQ(sub->texWidth(), 0);
    EXPECT_EQ(sub->texHeight(), 0);

    auto a = rgba(20, 10);
    sub->drawBitmap(a.get(), Rect(0, 0, 0.5, 0.5));
    expectTextureSize(20, 10);
    const GLuint first = sub->texture();
    sub->drawBitmap(a.get(), Rect(0, 0, 0.5, 0.5));
    sub->drawBitmap(rgba(20, 10, 128).get(), Rect(0, 0, 0.5, 0.5)); // same size, other rows
    EXPECT_EQ(sub->texture(), first);
    expectTextureSize(20, 10);

    struct Case {
        int w, h;
    } sizes[] = {{21, 10}, {21, 11}, {3, 40}};
    for (const Case &c : sizes) {
        const GLuint before = sub->texture();
        sub->drawBitmap(rgba(c.w, c.h).get(), Rect(0, 0, 0.5, 0.5));
        expectTextureSize(c.w, c.h);
        if (sub->texture() != before) {
            EXPECT_FALSE(glIsTexture(before)); // the old one went
        }
    }
    const GLuint last = sub->texture();
    sub->clear();
    EXPECT_EQ(sub->texture(), 0u);
    EXPECT_EQ(sub->texWidth(), 0);
    EXPECT_EQ(sub->texHeight(), 0);
    EXPECT_FALSE(glIsTexture(last));
}

TEST_F(Subpic, RegionPlacesTheQuadWithTheFirstRowOnTop) {
    // 32 x 16: rows 0..7 opaque red, rows 8..15 opaque green, rows padded with junk.
    auto b = rgba(32, 16, 32 * 4 + 20);
    fill(b.get(), [](int, int y, unsigned char *p) {
        p[0] = y < 8 ? 255 : 0;
        p[1] = y < 8 ? 0 : 255;
        p[2] = 0;
        p[3] = 255;
    });
    sub->drawBitmap(b.get(), Rect(0.25, 0.5, 0.5, 0.25));
    auto img = present();
    // x 0.25..0.75 of 64 is columns 16..47; y 0.5..0.75 from the bottom is rows 16..31 from the top.
    for (int y = 0; y < kSize; ++y)
        for (int x = 0; x < kSize; ++x) {
            const unsigned char *p = img.at(x, y);
            const bool inside = x >= 16 && x < 48 && y >= 16 && y < 32;
            if (!inside) {
                ASSERT_TRUE(isBackground(img, x, y)) << x << "," << y;
            } else if (y < 24) {
                ASSERT_TRUE(p[0] == 255 && p[1] == 0 && p[2] == 0) << x << "," << y;
            } else {
                ASSERT_TRUE(p[0] == 0 && p[1] == 255 && p[2] == 0) << x << "," << y;
            }
        }

    // A null bitmap draws the texture it has into the new region.
    const GLuint name = sub->texture();
    sub->drawBitmap(nullptr, Rect(0, 0, 0.5, 0.25));
    img = present();
    EXPECT_EQ(sub->texture(), name);
    EXPECT_EQ(img.at(0, 48)[0], 255);  // the top row of the quad, 16 rows above the bottom
    EXPECT_EQ(img.at(31, 63)[1], 255); // the bottom row
    EXPECT_TRUE(isBackground(img, 32, 50));
    EXPECT_TRUE(isBackground(img, 10, 47));
    EXPECT_EQ(pixelsOffBackground(img), 32 * 16);

    // Regions that show nothing.
    for (Rect r : {Rect(0, 0, 0, 0), Rect(NAN, 0, 1, 1), Rect(0, 0, INFINITY, 1), Rect(0.3, 0.3, 0, 0.5)}) {
        sub->draw(r);
        EXPECT_EQ(pixelsOffBackground(present()), 0) << r.x() << "," << r.width();
    }
}

TEST_F(Subpic, NothingIsDrawnWithoutATextureOrForRefusedLayouts) {
    sub->drawBitmap(nullptr, Rect(0, 0, 1, 1));
    sub->draw(Rect(0, 0, 1, 1));
    EXPECT_EQ(pixelsOffBackground(present()), 0);
    EXPECT_EQ(sub->texture(), 0u);

    GLint maxSize = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &maxSize);
    struct Case {
        const char *what;
        Ref<BitmapImageRep> bitmap;
    } cases[] = {
        {"32-bit without alpha", BitmapImageRep::create(8, 8, 8, 3, false, false, kit::DeviceRGBColorSpace, 0, 32)},
        {"24-bit with alpha", BitmapImageRep::create(8, 8, 8, 2, true, false, kit::CalibratedWhiteColorSpace, 0, 24)},
        {"32-bit grey and alpha, 16-bit samples",
         BitmapImageRep::create(8, 8, 16, 2, true, false, kit::CalibratedWhiteColorSpace, 0, 32)},
        {"64-bit RGBA", BitmapImageRep::create(8, 8, 16, 4, true, false, kit::CalibratedRGBColorSpace, 0, 64)},
        {"wider than GL allows", rgba(maxSize + 1, 1)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(c.bitmap);
        const bool beyondLimit = c.bitmap->pixelsWide() > maxSize;
        fill(c.bitmap.get(), [](int, int, unsigned char *p) { p[0] = 255; });
        // A texture of another size is dropped before the layout is refused; a bitmap beyond
        // the texture limit is refused before any texture call, and the texture stays.
        sub->drawBitmap(rgba(4, 4).get(), Rect(0, 0, 0.1, 0.1));
        present();
        const GLuint before = sub->texture();
        ASSERT_NE(before, 0u);
        sub->drawBitmap(c.bitmap.get(), Rect(0, 0, 1, 1));
        EXPECT_EQ(pixelsOffBackground(present()), 0);
        EXPECT_EQ(sub->texture(), beyondLimit ? before : 0u);
        EXPECT_EQ(sub->texWidth(), beyondLimit ? 4 : 0);
    }
}

TEST_F(Subpic, RgbBitmapsWithAnyRowPitchAreOpaque) {
    // Rows of 7 RGB pixels (21 bytes) padded to 32 bytes, to 24, and to an odd 23.
    for (long pitch : {0L, 24L, 23L}) {
        SCOPED_TRACE(pitch);
        auto b = rgb(7, 5, pitch);
        ASSERT_TRUE(b);
        fill(b.get(), [](int x, int y, unsigned char *p) {
            p[0] = uint8_t(x * 30);
            p[1] = uint8_t(y * 50);
            p[2] = 200;
        });
        // 7 x 5 pixels at (8, 16) of the 64 x 64 view.
        sub->drawBitmap(b.get(), Rect(8.0 / kSize, 16.0 / kSize, 7.0 / kSize, 5.0 / kSize));
        auto img = present();
        for (int y = 0; y < 5; ++y)
            for (int x = 0; x < 7; ++x) {
                const unsigned char *p = img.at(8 + x, kSize - 21 + y);
                ASSERT_EQ(p[0], x * 30) << x << "," << y;
                ASSERT_EQ(p[1], y * 50) << x << "," << y;
                ASSERT_EQ(p[2], 200) << x << "," << y;
            }
        EXPECT_EQ(pixelsOffBackground(img), 7 * 5);
    }
    // The unpack alignment the caller had is left as it was.
    GLint alignment = 0;
    glGetIntegerv(GL_UNPACK_ALIGNMENT, &alignment);
    EXPECT_EQ(alignment, 4);
}

TEST_F(Subpic, BlendIsSourceAlphaOverTheBackground) {
    // Every colour with alphas from 0 to 255, on pixel centres (one texel per pixel).
    auto b = rgba(16, 16);
    fill(b.get(), [](int x, int y, unsigned char *p) {
        p[0] = uint8_t(x * 17);
        p[1] = uint8_t(255 - y * 17);
        p[2] = uint8_t((x * 7 + y * 13) & 0xFF);
        p[3] = uint8_t((x + 16 * y) & 0xFF);
    });
    sub->drawBitmap(b.get(), Rect(0.5, 0.5, 0.25, 0.25));
    auto img = present();
    int worst = 0;
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) {
            const unsigned char *src = b->bitmapData() + y * b->bytesPerRow() + x * 4;
            const unsigned char *got = img.at(32 + x, 16 + y);
            const double a = src[3] / 255.0;
            for (int c = 0; c < 3; ++c) {
                const double want = src[c] * a + kBackground[c] * (1 - a);
                worst = std::max(worst, int(std::lround(std::fabs(got[c] - want))));
            }
        }
    EXPECT_LE(worst, 2);
    // The state the object leaves behind.
    EXPECT_FALSE(glIsEnabled(GL_BLEND));
    EXPECT_FALSE(glIsEnabled(GL_TEXTURE_2D));
}

// A rendered OSD text blended over black: each pixel becomes its premultiplied white times
// its alpha (the blend multiplies by alpha once more), at the quad's place.
TEST_F(Subpic, RenderedTextBlendsOverThePicture) {
    struct Wait : VOutTextRenderDelegate {
        std::mutex m;
        std::condition_variable cv;
        Ref<BitmapImageRep> bitmap;
        void renderDidFinish(BitmapImageRep *b, kit::String *, int64_t) override {
            std::lock_guard<std::mutex> g(m);
            bitmap = Ref<BitmapImageRep>(b);
            cv.notify_all();
        }
    } wait;
    auto r = VOutTextRender::create();
    r->setDelegate(&wait);
    r->render(kit::String::create("OSD").get());
    {
        std::unique_lock<std::mutex> lk(wait.m);
        ASSERT_TRUE(wait.cv.wait_for(lk, std::chrono::seconds(20), [&] { return bool(wait.bitmap); }));
    }
    r->setDelegate(nullptr);
    Ref<BitmapImageRep> b = wait.bitmap;
    ASSERT_LE(b->pixelsWide(), kSize);
    ASSERT_LE(b->pixelsHigh(), kSize);

    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    sub->drawBitmap(b.get(), Rect(0, 1 - double(b->pixelsHigh()) / kSize, double(b->pixelsWide()) / kSize,
                                  double(b->pixelsHigh()) / kSize));
    view->openGLContext()->flushBuffer();
    auto img = testutil::readView(view->handle());
    int worst = 0, lit = 0;
    for (int y = 0; y < b->pixelsHigh(); ++y)
        for (int x = 0; x < b->pixelsWide(); ++x) {
            const int a = b->bitmapData()[y * b->bytesPerRow() + x * 4 + 3];
            const double want = a * a / 255.0;
            worst = std::max(worst, int(std::lround(std::fabs(img.at(x, y)[0] - want))));
            lit += img.at(x, y)[0] > 128;
        }
    EXPECT_LE(worst, 2);
    EXPECT_GT(lit, 20);
}

} // namespace
