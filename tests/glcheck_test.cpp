// SPDX-License-Identifier: MIT
// The GL error checks of debug builds, on real GL: an error left pending by the caller is
// reported as earlier work's and never taken for a refusal of the YUV program; an error the
// library's own calls raise is reported naming the group of calls it followed. And a view
// without pixels takes pictures without a GL error, showing the last one once it has pixels.
#include "support/gl_test_util.h"
#include "support/yuv_test_util.h"

#include "frames/PlayImageBuffer.h"
#include "kit/OpenGLView.h"
#include "view/DisplayOpenGLView.h"
#include "yuv/GLCheck.h"
#include "yuv/VOutDisplayObject.h"
#include "yuv/YUVProgram.h"

#include <kestal/kestal.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>

using namespace kestal;
using testutil::TestPicture;

namespace {

#ifdef NDEBUG
constexpr bool kChecked = false;
#else
constexpr bool kChecked = true;
#endif

const uint32_t kAttrs[] = {kit::PFADoubleBuffer, kit::PFAColorSize, 24, kit::PFAAlphaSize, 8, kit::PFADepthSize, 24, 0};

// A bare view of 64 x 48 whose context stays locked and current for the test, a renderer and
// a buffer holding a 64 x 48 picture of one colour.
class GLCheck : public ::testing::Test {
protected:
    // Made before the context is locked: the handler is set while no lock is held.
    testutil::LogCapture log;
    kit::Ref<kit::OpenGLView> view;
    std::unique_ptr<kit::ContextLock> lock;
    kit::Ref<VOutDisplayObject> vdo;
    kit::Ref<PlayImageBuffer> buffer;
    TestPicture pic{64, 48};
    void SetUp() override {
        view = kit::make<kit::OpenGLView>();
        ASSERT_TRUE(view->initWithFrame(kit::Rect(0, 0, 64, 48), kit::PixelFormat::create(kAttrs).get()));
        lock = std::make_unique<kit::ContextLock>(view->openGLContext());
        ASSERT_TRUE(lock->ok());
        glViewport(0, 0, 64, 48);
        vdo = kit::make<VOutDisplayObject>();
        buffer = kit::make<PlayImageBuffer>();
        pic.fill(81, 90, 240);
        PlayYUVImage p = pic.play();
        buffer->updateImage(&p);
    }
    void TearDown() override {
        buffer->invalidate();
        vdo = nullptr; // the textures go while the context is current
        EXPECT_EQ(takeErrors(), 0u);
        lock.reset();
    }
    // Lines logged while the context is locked reach the handler once the thread lets go of
    // it: let go and lock again.
    void deliverLog() {
        lock.reset();
        lock = std::make_unique<kit::ContextLock>(view->openGLContext());
        ASSERT_TRUE(lock->ok());
    }
    // Counted errors, which are then forgotten: this test provoked them.
    unsigned long takeErrors() {
        const unsigned long n = glErrorsSeen();
        resetGLErrorsSeen();
        return n;
    }
};

bool anyLineStartsWith(const testutil::LogCapture &log, const std::string &start) {
    for (const std::string &l : log.lines())
        if (l.rfind(start, 0) == 0) return true;
    return false;
}

TEST_F(GLCheck, AnErrorLeftPendingIsNotTakenForARefusedProgram) {
    // No query is active: GL_INVALID_OPERATION, the error a refused program text gives.
    glEndQuery(GL_SAMPLES_PASSED);
    const GLuint program = loadYUVProgram();
    EXPECT_NE(program, 0u) << "an error of earlier work was taken for a refusal of the program text";
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    glDeleteProgramsARB(1, &program);
    EXPECT_EQ(takeErrors(), kChecked ? 1u : 0u);
    deliverLog();
    EXPECT_EQ(anyLineStartsWith(log, "GL error GL_INVALID_OPERATION (0x0502) left by earlier work, found before "
                                     "loadYUVProgram (src/yuv/YUVProgram.cpp:"),
              kChecked);
}

TEST_F(GLCheck, TheRendererReportsWhatItFoundPendingAsEarlierWork) {
    glEndQuery(GL_SAMPLES_PASSED);
    vdo->drawYUVImage(buffer.get(), kit::Rect(0, 0, 1, 1));
    EXPECT_NE(vdo->program(), 0u);
    EXPECT_EQ(takeErrors(), kChecked ? 1u : 0u);
    deliverLog();
    EXPECT_EQ(anyLineStartsWith(log, "GL error GL_INVALID_OPERATION (0x0502) left by earlier work, found before "
                                     "VOutDisplayObject::drawYUVImage"),
              kChecked);
    // The picture is drawn all the same.
    view->openGLContext()->flushBuffer();
    testutil::Image img;
    ASSERT_TRUE(view->openGLContext()->readFront(img.rgba, img.width, img.height));
    const auto want = testutil::expectedRGB(81, 90, 240, 48);
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(img.at(32, 24)[c], want[c], 2.0);
}

TEST_F(GLCheck, AnErrorOfTheLibrarysOwnCallsNamesTheirGroup) {
    if (!kChecked) GTEST_SKIP() << "release builds make no GL error checks";
    // With a small pixel-unpack buffer bound, the plane uploads read out of its range: GL
    // refuses each of them, inside the renderer's upload.
    GLuint pbo = 0;
    glGenBuffers(1, &pbo);
    glBindBuffer(GL_PIXEL_UNPACK_BUFFER, pbo);
    glBufferData(GL_PIXEL_UNPACK_BUFFER, 16, nullptr, GL_STREAM_DRAW);
    ASSERT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    log.clear();
    vdo->drawYUVImage(buffer.get(), kit::Rect(0, 0, 1, 1));
    glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
    glDeleteBuffers(1, &pbo);
    EXPECT_GE(takeErrors(), 1u);
    deliverLog();
    EXPECT_TRUE(anyLineStartsWith(log, "GL error GL_INVALID_OPERATION (0x0502) after VOutDisplayObject::updateTextures "
                                       "(src/yuv/VOutDisplayObject.cpp:"));
    for (const std::string &l : log.lines()) EXPECT_EQ(l.find("left by earlier work"), std::string::npos) << l;
}

TEST(ViewWithoutPixels, TakesPicturesWithoutGLErrorsAndShowsTheLastOnceItHasPixels) {
    KitObjectRef window = KitWindowCreate(64, 48, "no pixels");
    FRAME_RECT f{0, 0, 64, 48};
    KSHANDLE h = KSCreateKestal(KitWindowContentView(window), &f);
    KitObjectRef v = static_cast<KitObjectRef>(h);
    TestPicture first(64, 48), second(64, 48);
    first.fill(81, 90, 240);
    second.fill(145, 54, 34);
    YUV_IMAGE r = first.record();
    KSShowYUV420Image(h, &r);
    testutil::LogCapture log;
    // Less than a point wide, then no width at all: nothing to draw into.
    for (double width : {0.5, 0.0}) {
        KitViewSetFrame(v, 0, 0, width, 48);
        r = second.record();
        KSShowYUV420Image(h, &r);
        KSSetOSDMessage(h, nullptr, 1);
        KSUpdate(h);
        testutil::pump(0.02);
        EXPECT_EQ(glErrorsSeen(), 0u) << "a view of width " << width << " drew into no drawable";
    }
    // Pixels again: the platform's redraw shows the picture pushed last.
    KitViewSetFrame(v, 0, 0, 64, 48);
    testutil::pump(0.05);
    auto img = testutil::readView(v);
    ASSERT_FALSE(img.empty());
    const auto want = testutil::expectedRGB(145, 54, 34, 48);
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(img.at(32, 24)[c], want[c], 2.0);
    for (const std::string &l : log.lines()) EXPECT_EQ(l.find("GL error"), std::string::npos) << l;
    KSDestroyKestal(h);
    KitRelease(window);
}

} // namespace

// The GL checks name their source file as the tree does ("src/yuv/..."), wherever the checkout
// lies: a checkout under a folder that itself contains "src/" named the wrong part before.
TEST(GLCheckPaths, SourceFilesAreNamedFromTheTreesRoot) { EXPECT_STREQ(__FILE__, "tests/glcheck_test.cpp"); }
