// SPDX-License-Identifier: MIT
// The YUV renderer on real GL: colours through both matrices, geometry, margins, pitches and
// the texture lifecycle, all read back from the presented drawable.
#include "support/gl_test_util.h"
#include "support/yuv_test_util.h"

#include "frames/PlayImageBuffer.h"
#include "kit/OpenGLView.h"
#include "yuv/VOutDisplayObject.h"
#include "yuv/YUVProgram.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <tuple>

using namespace kestal;
using testutil::TestPicture;

namespace {

const uint32_t kAttrs[] = {kit::PFADoubleBuffer, kit::PFAColorSize, 24, kit::PFAAlphaSize, 8, kit::PFADepthSize, 24, 0};

// A bare OpenGL view to render into, locked and current for the whole test.
class RendererTest : public ::testing::Test {
protected:
    kit::Ref<kit::OpenGLView> view;
    kit::Ref<VOutDisplayObject> vdo;
    kit::Ref<PlayImageBuffer> buffer;
    std::unique_ptr<kit::ContextLock> lock;

    void makeView(int w, int h) {
        lock.reset();
        auto pf = kit::PixelFormat::create(kAttrs);
        ASSERT_TRUE(pf);
        view = kit::make<kit::OpenGLView>();
        ASSERT_TRUE(view->initWithFrame(kit::Rect(0, 0, w, h), pf.get()));
        lock = std::make_unique<kit::ContextLock>(view->openGLContext());
        ASSERT_TRUE(lock->ok());
        glViewport(0, 0, w, h);
        vdo = kit::make<VOutDisplayObject>();
        buffer = kit::make<PlayImageBuffer>();
    }
    void TearDown() override {
        vdo = nullptr; // textures go while the context is current
        lock.reset();
    }
    // Draws (buffer or null) into the region, presents and reads back.
    testutil::Image draw(const TestPicture *pic, kit::Rect region = kit::Rect(0, 0, 1, 1)) {
        PlayYUVImage p{};
        if (pic) {
            p = pic->play();
            buffer->updateImage(&p);
        }
        glClearColor(0, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT);
        vdo->drawYUVImage(pic ? buffer.get() : nullptr, region);
        view->openGLContext()->flushBuffer();
        if (pic && !buffer->isDataCopyed()) buffer->invalidate();
        std::vector<unsigned char> px;
        testutil::Image img;
        EXPECT_TRUE(view->openGLContext()->readFront(img.rgba, img.width, img.height));
        return img;
    }
};

void expectNear(const unsigned char *px, const std::array<double, 3> &want, double tol, const char *what) {
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(px[c], want[c], tol) << what << " channel " << c;
}

TEST(YUVProgram, ParameterRowsAndMatrixChoice) {
    float rows[4][4];
    parameterRows(matrixForHeight(576), rows);
    EXPECT_FLOAT_EQ(rows[3][0], -0.8742022f);
    EXPECT_FLOAT_EQ(rows[3][1], 0.5316678f);
    EXPECT_FLOAT_EQ(rows[3][2], -1.0856308f);
    EXPECT_EQ(rows[3][3], 0.0f);
    EXPECT_FLOAT_EQ(rows[0][0], 1.1643835f);
    EXPECT_FLOAT_EQ(rows[1][1], -0.3917623f);
    EXPECT_FLOAT_EQ(rows[1][2], 2.0172322f);
    EXPECT_EQ(rows[1][0], 0.0f);
    EXPECT_EQ(matrixForHeight(576), matrix_bt601_tv2full);
    EXPECT_EQ(matrixForHeight(577), matrix_bt709_tv2full);
    EXPECT_EQ(matrixForHeight(1), matrix_bt601_tv2full);
}

TEST_F(RendererTest, FlatColoursMatchTheMatrixWithinTwoLevels) {
    struct Case {
        int Y, U, V;
    };
    const Case cases[] = {{16, 128, 128}, {235, 128, 128}, {81, 90, 240},   {145, 54, 34},
                          {41, 240, 110}, {170, 166, 16},  {106, 202, 222}, {126, 128, 128}};
    for (int height : {576, 577}) {
        makeView(64, 48);
        for (const Case &c : cases) {
            TestPicture pic(64, height);
            pic.fill(uint8_t(c.Y), uint8_t(c.U), uint8_t(c.V));
            auto img = draw(&pic);
            ASSERT_EQ(img.width, 64);
            std::string what = "Y" + std::to_string(c.Y) + " U" + std::to_string(c.U) + " V" + std::to_string(c.V) +
                               " h" + std::to_string(height);
            expectNear(img.at(32, 24), testutil::expectedRGB(c.Y, c.U, c.V, height), 2.0, what.c_str());
        }
    }
}

TEST_F(RendererTest, BlackAndWhiteAreExactAndTheMatricesDifferByHeight) {
    makeView(32, 32);
    TestPicture black(32, 576), white(32, 576);
    black.fill(16, 128, 128);
    white.fill(235, 128, 128);
    auto b = draw(&black);
    for (int c = 0; c < 3; ++c) EXPECT_LE(b.at(5, 5)[c], 1);
    auto w = draw(&white);
    for (int c = 0; c < 3; ++c) EXPECT_GE(w.at(5, 5)[c], 254);

    // A saturated colour at 576 and 577 lines: BT.601 and BT.709 apart.
    TestPicture sd(32, 576), hd(32, 577);
    sd.fill(81, 90, 240);
    hd.fill(81, 90, 240);
    auto s = draw(&sd);
    auto h = draw(&hd);
    auto e601 = testutil::expectedRGB(81, 90, 240, 576), e709 = testutil::expectedRGB(81, 90, 240, 577);
    ASSERT_GT(std::fabs(e601[1] - e709[1]), 10.0);
    expectNear(s.at(10, 10), e601, 2.0, "576 lines");
    expectNear(h.at(10, 10), e709, 2.0, "577 lines");
}

TEST_F(RendererTest, QuadCoversTheRegionOnlyWithTheFirstRowAtTheTop) {
    makeView(80, 60);
    // Top half white, bottom half black (luma only).
    TestPicture pic(40, 30);
    pic.fillWith([](int, int y) { return uint8_t(y < 15 ? 235 : 16); }, [](int, int) { return uint8_t(128); },
                 [](int, int) { return uint8_t(128); });
    // Region: x 0.25..0.75, y 0.5..1.0 (upper middle) -> pixels x 20..59, rows 0..29 (top down).
    auto img = draw(&pic, kit::Rect(0.25, 0.5, 0.5, 0.5));
    auto lum = [&](int x, int y) { return int(img.at(x, y)[1]); };
    EXPECT_GE(lum(21, 1), 250); // picture's top row, at the region's top
    EXPECT_GE(lum(58, 13), 250);
    EXPECT_LE(lum(21, 28), 2); // picture's bottom rows are black
    // Outside the region: the clear colour, also one pixel beyond each edge.
    for (int y : {1, 10})
        for (int x : {0, 18, 61, 79}) EXPECT_EQ(lum(x, y), 0) << x << "," << y;
    for (int x : {25, 40, 55}) EXPECT_EQ(lum(x, 31), 0);
    // The edges themselves are within one pixel.
    EXPECT_GE(lum(20, 5), 200);
    EXPECT_GE(lum(59, 5), 200);
}

TEST_F(RendererTest, BufferMarginsAreCutSoEdgeColumnsShowThePicture) {
    // The copy's left margin: half the padding, rounded down to an even number of columns.
    for (auto [w, h, left] : {std::tuple{1918, 1080, 0}, std::tuple{1913, 800, 2}}) {
        makeView(w, 64);
        TestPicture pic(w, h);
        pic.fill(180, 60, 200);
        auto img = draw(&pic);
        auto want = testutil::expectedRGB(180, 60, 200, h);
        for (int y : {0, 32, 63}) {
            expectNear(img.at(0, y), want, 3.0, "first column");
            expectNear(img.at(w - 1, y), want, 3.0, "last column");
        }
        kit::Rect vis = vdo->visibleRegion();
        EXPECT_NEAR(vis.x() * 1920, left, 1e-9);
        EXPECT_NEAR(vis.width() * 1920, w, 1e-9);
    }
}

// A width that is not a multiple of 8 padded in the textures at upload, read from the host's
// planes (as the main view takes it), shows exactly what its padded copy shows: the same
// texels in the same margins, at the picture's size and scaled up (where linear filtering
// reaches into the margin columns), whatever the pitches; the bytes after each row's end
// (255 in these pictures) never show.
TEST_F(RendererTest, PaddedAtUploadShowsWhatThePaddedCopyShows) {
    struct Case {
        int w, h, yPitch, cPitch;
        int viewW, viewH;
    };
    // clang-format off
    const Case cases[] = {
        {1918, 1080, 0, 0, 1918, 1080},   {1918, 1080, 1920, 960, 1918, 1080}, {1913, 801, 1951, 977, 1913, 801},
        {1917, 9, 0, 0, 1917, 27},        {853, 480, 864, 433, 1280, 720},      {13, 7, 0, 0, 130, 70},
        {9, 5, 64, 64, 90, 50},           {1, 1, 0, 0, 30, 30},                 {7, 3, 9, 6, 70, 30},
    };
    // clang-format on
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + " pitches " + std::to_string(c.yPitch) + "/" +
                     std::to_string(c.cPitch));
        makeView(c.viewW, c.viewH);
        TestPicture pic(c.w, c.h, c.yPitch, c.cPitch);
        pic.fillWith([](int x, int y) { return uint8_t(16 + (x * 37 + y * 11) % 220); },
                     [](int x, int y) { return uint8_t(30 + (x * 53 + y * 7) % 200); },
                     [](int x, int y) { return uint8_t(20 + (x * 17 + y * 29) % 210); });
        // Each into textures of its own, so that neither sees the other's margins.
        buffer->setPadsAtUpload(true);
        const auto padded = draw(&pic);
        EXPECT_FALSE(buffer->isValid()) << "held by reference, so forgotten after the draw";
        EXPECT_EQ(vdo->texWidth(0), AlignSize(c.w));
        const kit::Rect paddedRegion = vdo->visibleRegion();
        vdo = kit::make<VOutDisplayObject>();
        buffer = kit::make<PlayImageBuffer>();
        const auto copied = draw(&pic);
        EXPECT_TRUE(buffer->isDataCopyed());
        EXPECT_EQ(paddedRegion.x(), vdo->visibleRegion().x());
        EXPECT_EQ(paddedRegion.width(), vdo->visibleRegion().width());
        ASSERT_EQ(padded.rgba.size(), copied.rgba.size());
        size_t differing = 0, first = padded.rgba.size();
        for (size_t i = 0; i < padded.rgba.size(); ++i)
            if (padded.rgba[i] != copied.rgba[i] && differing++ == 0) first = i;
        EXPECT_EQ(differing, 0u) << "first at pixel " << first / 4 % size_t(c.viewW) << ","
                                 << first / 4 / size_t(c.viewW);
    }
}

TEST_F(RendererTest, PaddedPitchesByReferenceDrawUnsheared) {
    makeView(1280, 720);
    TestPicture pic(1280, 720, 1344, 704, 255);
    auto luma = [](int x, int) { return uint8_t(16 + (x * 7) % 220); };
    auto cb = [](int x, int) { return uint8_t(40 + x / 4); };
    pic.fillWith(luma, cb, [](int, int) { return uint8_t(128); });
    auto img = draw(&pic);
    EXPECT_FALSE(buffer->isDataCopyed());
    for (int y : {0, 1, 359, 719}) {
        for (int x : {0, 3, 640, 1001, 1279}) {
            // Chroma is linearly filtered between samples: compare at even columns where the
            // luma sample sits exactly on a pixel and chroma between two samples.
            auto want = testutil::expectedRGB(luma(x, y), cb(x / 2, y), 128, 720);
            EXPECT_NEAR(img.at(x, y)[1], want[1], 12.0) << x << "," << y;
        }
        // Every row the same: no shear.
        EXPECT_EQ(std::memcmp(img.at(0, y), img.at(0, 0), 1280 * 4), 0) << "row " << y;
    }
}

TEST_F(RendererTest, TextureLifecycle) {
    makeView(32, 32);
    TestPicture a(64, 48), b(64, 48), c(32, 16);
    a.fill(235, 128, 128);
    b.fill(16, 128, 128);
    c.fill(126, 128, 128);
    draw(&a);
    GLuint first = vdo->texture(0);
    ASSERT_NE(first, 0u);
    EXPECT_EQ(vdo->texWidth(0), 64);
    EXPECT_EQ(vdo->texWidth(1), 32);
    EXPECT_EQ(vdo->texHeight(2), 24);
    EXPECT_EQ(vdo->localCount(), 4);
    draw(&b);
    EXPECT_EQ(vdo->texture(0), first); // same size: the same names, refilled
    auto again = draw(nullptr);        // no buffer: the last textures again
    EXPECT_LE(again.at(5, 5)[1], 1);
    draw(&c);
    EXPECT_EQ(vdo->texWidth(0), 32);
    EXPECT_EQ(vdo->texHeight(1), 8);
    auto grey = draw(nullptr);
    EXPECT_NEAR(grey.at(5, 5)[1], testutil::expectedRGB(126, 128, 128, 16)[1], 2.0);
    vdo->clear();
    EXPECT_EQ(vdo->texture(0), 0u);
    EXPECT_EQ(vdo->localCount(), 0);
    glClearColor(0, 0, 1, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    vdo->drawYUVImage(nullptr, kit::Rect(0, 0, 1, 1));
    view->openGLContext()->flushBuffer();
    testutil::Image img;
    ASSERT_TRUE(view->openGLContext()->readFront(img.rgba, img.width, img.height));
    EXPECT_EQ(img.at(5, 5)[2], 255); // nothing drawn over the clear colour
    EXPECT_EQ(img.at(5, 5)[1], 0);
}

// The program's text never changes and the matrix is only its parameters: one program serves
// every size, so that a change of size does not make the driver compile it again. A local
// parameter the renderer never uses marks the program object: it survives only if the object
// does.
TEST_F(RendererTest, TheProgramOutlivesSizeChangesAndClear) {
    makeView(64, 48);
    TestPicture a(64, 48), b(32, 17), c(1918, 9);
    a.fill(235, 128, 128);
    b.fill(16, 128, 128);
    c.fill(126, 128, 128);
    draw(&a);
    const GLuint program = vdo->program();
    ASSERT_NE(program, 0u);
    const float marker[4] = {0.25f, 0.5f, 0.75f, 1.0f};
    glBindProgramARB(GL_FRAGMENT_PROGRAM_ARB, program);
    glProgramLocalParameter4fvARB(GL_FRAGMENT_PROGRAM_ARB, 10, marker);
    int step = 0;
    for (const TestPicture *pic : {&b, &c, &a, &b}) {
        SCOPED_TRACE(step++);
        if (step == 3) vdo->clear();
        auto img = draw(pic);
        EXPECT_EQ(vdo->program(), program);
        GLint bound = 0;
        glGetProgramivARB(GL_FRAGMENT_PROGRAM_ARB, GL_PROGRAM_BINDING_ARB, &bound);
        EXPECT_EQ(GLuint(bound), program);
        float got[4] = {0, 0, 0, 0};
        glGetProgramLocalParameterfvARB(GL_FRAGMENT_PROGRAM_ARB, 10, got);
        EXPECT_EQ(std::memcmp(got, marker, sizeof got), 0) << "the program was made again";
        EXPECT_NEAR(img.at(5, 5)[1], testutil::expectedRGB(pic->y[0], 128, 128, pic->height)[1], 2.0);
    }
}

TEST_F(RendererTest, OddSizesAndNullPlanesDoNotCrash) {
    makeView(16, 16);
    for (auto [w, h] : {std::pair{1, 1}, std::pair{3, 5}, std::pair{17, 9}, std::pair{4097, 2}}) {
        TestPicture pic(w, h);
        pic.fill(200, 100, 150);
        auto img = draw(&pic);
        EXPECT_EQ(img.width, 16);
    }
    TestPicture pic(8, 8);
    PlayYUVImage p = pic.play();
    p.u = nullptr;
    buffer->updateImage(&p);
    vdo->drawYUVImage(buffer.get(), kit::Rect(0, 0, 1, 1));
    buffer->invalidate();
}

} // namespace
