// kit's OpenGL views on real Mesa: draw into a view's drawable, present, read back.
#include "support/gl_test_util.h"

#include "kit/OpenGLView.h"
#include "kit/RunLoop.h"
#include "kit/Window.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace kit;

namespace {

const uint32_t kAttrs[] = {PFADoubleBuffer, PFAAccelerated, PFANoRecovery, PFAColorSize, 24,
                           PFAAlphaSize, 8, PFADepthSize, 24, PFAWindow, 0};

class FlatView : public OpenGLView {
public:
    float r = 0, g = 0, b = 0;
    int reshapes = 0, draws = 0;
    void reshape() override { ++reshapes; }
    void drawRect(Rect) override {
        ++draws;
        ContextLock lk(openGLContext());
        glViewport(0, 0, int(bounds().width()), int(bounds().height()));
        glClearColor(r, g, b, 1);
        glClear(GL_COLOR_BUFFER_BIT);
        openGLContext()->flushBuffer();
    }
};

Ref<FlatView> makeView(Rect frame) {
    auto pf = PixelFormat::create(kAttrs);
    EXPECT_TRUE(pf);
    auto v = make<FlatView>();
    EXPECT_TRUE(v->initWithFrame(frame, pf.get()));
    return v;
}

TEST(KitGL, ContextHasFragmentProgramAndMultitexture) {
    auto v = makeView(Rect(0, 0, 16, 16));
    ContextLock lk(v->openGLContext());
    ASSERT_TRUE(lk.ok());
    EXPECT_TRUE(epoxy_has_gl_extension("GL_ARB_fragment_program"));
    EXPECT_TRUE(epoxy_has_gl_extension("GL_ARB_multitexture"));
}

TEST(KitGL, PixelFormatRefusesWhatEglCannotGive) {
    const uint32_t unknown[] = {PFADoubleBuffer, 9999, 0};
    EXPECT_FALSE(PixelFormat::create(unknown));
    const uint32_t huge[] = {PFAColorSize, 96, PFADepthSize, 64, 0};
    EXPECT_FALSE(PixelFormat::create(huge));
    EXPECT_FALSE(PixelFormat::create(nullptr));
}

TEST(KitGL, PresentedPictureIsReadBackTopRowFirst) {
    auto v = makeView(Rect(0, 0, 64, 32));
    {
        ContextLock lk(v->openGLContext());
        ASSERT_TRUE(lk.ok());
        glClearColor(0, 0, 1, 1);
        glClear(GL_COLOR_BUFFER_BIT);
        // Top half red (scissor in GL's bottom-up coordinates).
        glEnable(GL_SCISSOR_TEST);
        glScissor(0, 16, 64, 16);
        glClearColor(1, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT);
        glDisable(GL_SCISSOR_TEST);
        // Nothing is shown before the buffers are swapped.
    }
    auto before = testutil::readView(v->handle());
    ASSERT_FALSE(before.empty());
    EXPECT_EQ(before.at(0, 0)[0], 0);
    {
        ContextLock lk(v->openGLContext());
        v->openGLContext()->flushBuffer();
    }
    auto img = testutil::readView(v->handle());
    ASSERT_EQ(img.width, 64);
    ASSERT_EQ(img.height, 32);
    EXPECT_EQ(img.at(10, 2)[0], 255);
    EXPECT_EQ(img.at(10, 2)[2], 0);
    EXPECT_EQ(img.at(10, 30)[0], 0);
    EXPECT_EQ(img.at(10, 30)[2], 255);
}

TEST(KitGL, ContextLockIsReentrantAndReleasesOnOutermostUnlock) {
    auto v = makeView(Rect(0, 0, 8, 8));
    OpenGLContext *c = v->openGLContext();
    EXPECT_EQ(c->lock(), 0);
    c->makeCurrentContext();
    EXPECT_EQ(c->lock(), 0);
    EXPECT_EQ(eglGetCurrentContext(), c->eglContext());
    c->unlock();
    EXPECT_EQ(eglGetCurrentContext(), c->eglContext());
    c->unlock();
    EXPECT_EQ(eglGetCurrentContext(), EGL_NO_CONTEXT);
    // Another thread can now take it and make it current.
    bool ok = false;
    std::thread t([&] {
        ContextLock lk(c);
        ok = lk.ok() && eglGetCurrentContext() == c->eglContext();
    });
    t.join();
    EXPECT_TRUE(ok);
}

TEST(KitGL, ResizeUpdatesDrawableThenReshapes) {
    auto w = Window::create(200, 100, "t");
    auto v = makeView(Rect(0, 0, 200, 100));
    v->setAutoresizingMask(ViewWidthSizable | ViewHeightSizable);
    w->contentView()->addSubview(v.get());
    w->setSize(300, 150);
    EXPECT_EQ(v->reshapes, 1);
    EXPECT_EQ(v->openGLContext()->drawableWidth(), 300);
    EXPECT_EQ(v->openGLContext()->drawableHeight(), 150);
    // The display pass of the main run loop draws it.
    v->r = 0;
    v->g = 1;
    RunLoop::current()->runFor(0.02);
    EXPECT_GE(v->draws, 1);
    auto img = testutil::readWindow(w->handle(), 300, 150);
    ASSERT_FALSE(img.empty());
    EXPECT_EQ(img.at(299, 149)[1], 255);
}

TEST(KitGL, WindowCompositesViewsAtTheirFrames) {
    auto w = Window::create(100, 100, "t");
    auto v = makeView(Rect(10, 20, 30, 40)); // lower-left origin
    v->r = 1;
    w->contentView()->addSubview(v.get());
    RunLoop::current()->runFor(0.02);
    auto img = testutil::readWindow(w->handle(), 100, 100);
    ASSERT_FALSE(img.empty());
    // The view spans x 10..39 and, top row first, y 100-60=40 .. 79.
    EXPECT_EQ(img.at(10, 40)[0], 255);
    EXPECT_EQ(img.at(39, 79)[0], 255);
    EXPECT_EQ(img.at(9, 40)[0], 0);
    EXPECT_EQ(img.at(10, 39)[0], 0);
    EXPECT_EQ(img.at(40, 79)[0], 0);
    EXPECT_EQ(img.at(10, 80)[0], 0);
    EXPECT_EQ(img.at(50, 50)[3], 255);
}

} // namespace

namespace {
TEST(KitGL, PresentedPixelsAreOpaqueWhateverAlphaTheDrawingLeft) {
    auto w = Window::create(40, 20, "t");
    auto v = makeView(Rect(0, 0, 40, 20));
    w->contentView()->addSubview(v.get());
    {
        ContextLock lk(v->openGLContext());
        glClearColor(1, 0, 0, 0); // alpha 0 in the drawable
        glClear(GL_COLOR_BUFFER_BIT);
        v->openGLContext()->flushBuffer();
    }
    auto img = testutil::readView(v->handle());
    ASSERT_FALSE(img.empty());
    EXPECT_EQ(img.at(5, 5)[0], 255);
    EXPECT_EQ(img.at(5, 5)[3], 255);
    auto win = testutil::readWindow(w->handle(), 40, 20);
    EXPECT_EQ(win.at(39, 19)[3], 255);
    EXPECT_EQ(win.at(39, 19)[0], 255);
}
} // namespace

namespace {
TEST(KitGL, ViewsAtPositionsBeyondTheWindowAreLeftOut) {
    auto w = Window::create(40, 20, "t");
    auto inside = makeView(Rect(0, 0, 40, 20));
    inside->g = 1;
    w->contentView()->addSubview(inside.get());
    for (double bad : {1e300, -1e300, double(NAN), double(INFINITY)}) {
        auto v = makeView(Rect(bad, bad, 10, 10));
        v->r = 1;
        w->contentView()->addSubview(v.get());
    }
    RunLoop::current()->runFor(0.02);
    auto img = testutil::readWindow(w->handle(), 40, 20);
    ASSERT_FALSE(img.empty());
    EXPECT_EQ(img.at(5, 5)[1], 255);
    EXPECT_EQ(img.at(5, 5)[0], 0);
}
} // namespace
