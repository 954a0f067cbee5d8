// SPDX-License-Identifier: MIT
// kit's OpenGL views on real Mesa: draw into a view's drawable, present, read back.
#include "support/gl_test_util.h"

#include "kit/OpenGLView.h"
#include "kit/RunLoop.h"
#include "kit/Window.h"
#include "view/DisplayOpenGLView.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

using namespace kit;

namespace {

const uint32_t kAttrs[] = {
    PFADoubleBuffer, PFAAccelerated, PFANoRecovery, PFAColorSize, 24, PFAAlphaSize, 8, PFADepthSize, 24, PFAWindow, 0};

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

// KitViewReadPixels into rows of several strides (padded, and not a whole number of pixels),
// with kit's read-back shortcuts (GL turning rows over, the read straight into the caller's
// rows) and without: the same picture, top row first and opaque, and the padding untouched.
TEST(KitGL, ReadsIntoPaddedRowsGiveThePictureWithOrWithoutShortcuts) {
    const int W = 37, H = 21;
    auto v = makeView(Rect(0, 0, W, H));
    {
        ContextLock lk(v->openGLContext());
        ASSERT_TRUE(lk.ok());
        glClearColor(0, 0, 1, 0); // alpha 0 left in the drawable
        glClear(GL_COLOR_BUFFER_BIT);
        glEnable(GL_SCISSOR_TEST);
        glScissor(0, H - 5, W, 5); // the top five rows red
        glClearColor(1, 0, 0, 0);
        glClear(GL_COLOR_BUFFER_BIT);
        glScissor(0, 0, 3, H); // the three left columns green
        glClearColor(0, 1, 0, 0);
        glClear(GL_COLOR_BUFFER_BIT);
        glDisable(GL_SCISSOR_TEST);
        v->openGLContext()->flushBuffer();
    }
    for (bool shortcuts : {true, false}) {
        for (int stride : {W * 4, W * 4 + 12, W * 4 + 3}) {
            SCOPED_TRACE(testing::Message() << "shortcuts " << shortcuts << ", stride " << stride);
            setReadBackShortcuts(shortcuts);
            std::vector<unsigned char> px(size_t(stride) * H, 7);
            ASSERT_EQ(KitViewReadPixels(v->handle(), px.data(), stride), 1);
            setReadBackShortcuts(true);
            for (int y = 0; y < H; ++y)
                for (int x = 0; x < W; ++x) {
                    const unsigned char *p = &px[size_t(y) * stride + size_t(x) * 4];
                    const int want[3] = {x >= 3 && y < 5 ? 255 : 0, x < 3 ? 255 : 0, x >= 3 && y >= 5 ? 255 : 0};
                    ASSERT_TRUE(p[0] == want[0] && p[1] == want[1] && p[2] == want[2] && p[3] == 255)
                        << x << "," << y << ": " << int(p[0]) << " " << int(p[1]) << " " << int(p[2]) << " "
                        << int(p[3]);
                }
            for (int y = 0; y < H; ++y)
                for (int i = W * 4; i < stride; ++i)
                    ASSERT_EQ(px[size_t(y) * stride + size_t(i)], 7) << "padding of row " << y;
        }
    }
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

// Which drivers get the GL lock: llvmpipe of a Mesa before 25.0 (or of one whose version
// cannot be read), nothing else.
TEST(KitGL, TheGLLockIsForLlvmpipeOfMesaBefore25) {
    const struct {
        const char *renderer, *version;
        bool needed;
    } cases[] = {
        {"llvmpipe (LLVM 15.0.6, 256 bits)", "4.5 (Compatibility Profile) Mesa 22.3.6", true},
        {"llvmpipe (LLVM 17.0.6, 256 bits)", "4.5 (Compatibility Profile) Mesa 24.3.4", true},
        {"llvmpipe (LLVM 19.1.7, 256 bits)", "4.5 (Compatibility Profile) Mesa 25.0.7", false},
        {"llvmpipe (LLVM 20.1.2, 256 bits)", "4.5 (Compatibility Profile) Mesa 26.1.0-devel", false},
        {"llvmpipe", "4.5 (Compatibility Profile)", true},
        {"llvmpipe", nullptr, true},
        {"softpipe", "3.3 (Compatibility Profile) Mesa 22.3.6", false},
        {"AMD Radeon RX 6600 (navi23, LLVM 15.0.6, DRM 3.49)", "4.6 (Compatibility Profile) Mesa 22.3.6", false},
        {"Mesa Intel(R) UHD Graphics 620 (KBL GT2)", "4.6 (Compatibility Profile) Mesa 22.3.6", false},
        {"NVIDIA GeForce RTX 3060/PCIe/SSE2", "4.6.0 NVIDIA 535.183.01", false},
        {nullptr, nullptr, false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(gllock::neededFor(c.renderer, c.version), c.needed)
            << (c.renderer ? c.renderer : "(null)") << " / " << (c.version ? c.version : "(null)");
}

// With the lock on, a thread that holds one context's lock keeps every other thread out of
// every other context until it lets go; with it off, two contexts are locked side by side.
TEST(KitGL, ContextLocksOfTwoContextsTakeTurnsWhileTheGLLockIsOn) {
    auto a = makeView(Rect(0, 0, 8, 8)), b = makeView(Rect(0, 0, 8, 8));
    std::string renderer, version;
    {
        ContextLock lk(a->openGLContext());
        ASSERT_TRUE(lk.ok());
        renderer = reinterpret_cast<const char *>(glGetString(GL_RENDERER));
        version = reinterpret_cast<const char *>(glGetString(GL_VERSION));
    }
    const char *forced = std::getenv("KESTAL_GL_LOCK");
    const bool on = forced && (std::strcmp(forced, "0") == 0 || std::strcmp(forced, "1") == 0)
                        ? forced[0] == '1'
                        : gllock::neededFor(renderer.c_str(), version.c_str());
    ASSERT_EQ(gllock::state(), on ? 1 : 0) << renderer << " / " << version;

    std::atomic<bool> otherGotIt{false};
    std::thread other;
    {
        ContextLock lk(a->openGLContext());
        other = std::thread([&] {
            ContextLock lb(b->openGLContext());
            otherGotIt = lb.ok();
        });
        if (on) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            EXPECT_FALSE(otherGotIt) << "a second context was locked while the first was held";
        } else {
            for (int i = 0; i < 2000 && !otherGotIt; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
            EXPECT_TRUE(otherGotIt) << "contexts wait for each other with the GL lock off";
        }
    }
    other.join();
    EXPECT_TRUE(otherGotIt);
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

namespace {

// What is attached at `attachment` of the framebuffer bound for drawing: its object type and,
// for a depth attachment, its depth size in bits.
struct Attachment {
    GLint type = -1, depthBits = -1;
};
Attachment attachedAt(GLenum attachment) {
    Attachment a;
    glGetFramebufferAttachmentParameteriv(GL_DRAW_FRAMEBUFFER, attachment, GL_FRAMEBUFFER_ATTACHMENT_OBJECT_TYPE,
                                          &a.type);
    if (a.type != GL_NONE)
        glGetFramebufferAttachmentParameteriv(GL_DRAW_FRAMEBUFFER, attachment, GL_FRAMEBUFFER_ATTACHMENT_DEPTH_SIZE,
                                              &a.depthBits);
    return a;
}

// Two overlapping quads: a red one at depth -0.5 (near), then a green one at 0.5 (far) over it.
// With a depth test that works the red one stays in front.
void drawNearThenFar() {
    glClearColor(0, 0, 1, 1);
    glClearDepth(1);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glEnable(GL_DEPTH_TEST);
    glDepthFunc(GL_LESS);
    const float quads[2][4] = {{1, 0, 0, -0.5f}, {0, 1, 0, 0.5f}};
    for (const auto &q : quads) {
        glColor3f(q[0], q[1], q[2]);
        glBegin(GL_QUADS);
        glVertex3f(-1, -1, q[3]);
        glVertex3f(1, -1, q[3]);
        glVertex3f(1, 1, q[3]);
        glVertex3f(-1, 1, q[3]);
        glEnd();
    }
    glDisable(GL_DEPTH_TEST);
}

TEST(KitGL, AViewsDrawableHasOneColourBufferAndNoDepthBufferUntilItsContextAsks) {
    // The library's own view: its pixel format names a 24-bit depth size, which it keeps.
    auto view = kestal::DisplayOpenGLView::create(Rect(0, 0, 64, 32));
    ASSERT_TRUE(view);
    EXPECT_EQ(view->pixelFormat()->depthBits(), 24);
    OpenGLContext *c = view->openGLContext();
    {
        ContextLock lk(c);
        ASSERT_TRUE(lk.ok());
        ASSERT_NE(c->framebuffer(), 0u);
        EXPECT_EQ(c->frontFramebuffer(), c->backFramebuffer());
        GLint bound = 0;
        glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &bound);
        EXPECT_EQ(static_cast<GLuint>(bound), c->framebuffer());
        EXPECT_EQ(attachedAt(GL_COLOR_ATTACHMENT0).type, GL_RENDERBUFFER);
        EXPECT_EQ(attachedAt(GL_DEPTH_ATTACHMENT).type, GL_NONE);
        EXPECT_EQ(attachedAt(GL_STENCIL_ATTACHMENT).type, GL_NONE);
        // Nothing to test depth against: the far quad is drawn over the near one.
        drawNearThenFar();
        c->flushBuffer();
    }
    auto flat = testutil::readView(view->handle());
    ASSERT_EQ(flat.width, 64);
    EXPECT_EQ(flat.at(32, 16)[1], 255);
    EXPECT_EQ(flat.at(32, 16)[0], 0);

    // Asked for, the drawable gets depth storage of the format's size, which works.
    {
        ContextLock lk(c);
        c->setDepthBufferEnabled(true);
        const Attachment depth = attachedAt(GL_DEPTH_ATTACHMENT);
        EXPECT_EQ(depth.type, GL_RENDERBUFFER);
        EXPECT_EQ(depth.depthBits, 24);
        EXPECT_EQ(c->drawableWidth(), 64);
        drawNearThenFar();
        c->flushBuffer();
    }
    auto deep = testutil::readView(view->handle());
    ASSERT_EQ(deep.width, 64);
    EXPECT_EQ(deep.at(32, 16)[0], 255);
    EXPECT_EQ(deep.at(32, 16)[1], 0);
    // It survives a resize, and goes when it is no longer wanted.
    view->setFrameSize(Size{80, 40});
    {
        ContextLock lk(c);
        EXPECT_EQ(attachedAt(GL_DEPTH_ATTACHMENT).type, GL_RENDERBUFFER);
        c->setDepthBufferEnabled(false);
        EXPECT_EQ(attachedAt(GL_DEPTH_ATTACHMENT).type, GL_NONE);
    }
}

// A drawable of a backend's that shows each present somewhere of its own, as the X11 backend
// puts its views' framebuffer objects into their windows: here, the middle pixel read back.
class ShowingDrawable : public FramebufferDrawable {
public:
    int shown = 0;
    unsigned char middle[4] = {};

protected:
    void presented(GLuint framebuffer, int width, int height) override {
        ++shown;
        GLint before = 0;
        glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &before);
        glBindFramebuffer(GL_READ_FRAMEBUFFER, framebuffer);
        glReadPixels(width / 2, height / 2, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, middle);
        glBindFramebuffer(GL_READ_FRAMEBUFFER, static_cast<GLuint>(before));
    }
};

TEST(KitGL, ADrawableHandedToAContextTakesItsPictureShowsEachPresentAndGivesItBack) {
    auto v = makeView(Rect(0, 0, 16, 8));
    OpenGLContext *c = v->openGLContext();
    auto present = [&](float r, float g, float b) {
        v->r = r;
        v->g = g;
        v->b = b;
        v->drawRect(v->bounds());
    };
    auto middle = [&] {
        auto img = testutil::readView(v->handle());
        return img.empty() ? std::array<int, 3>{-1, -1, -1}
                           : std::array<int, 3>{img.at(img.width / 2, img.height / 2)[0],
                                                img.at(img.width / 2, img.height / 2)[1],
                                                img.at(img.width / 2, img.height / 2)[2]};
    };
    present(1, 0, 0);
    GLuint own = 0;
    {
        ContextLock lk(c);
        own = c->framebuffer();
    }
    ASSERT_NE(own, 0u);
    auto d = make<ShowingDrawable>();
    {
        ContextLock lk(c);
        c->setDrawable(d);
        // Locking and binding leave it as it is.
        c->makeCurrentContext();
        EXPECT_EQ(c->drawable(), d.get());
        EXPECT_EQ(c->framebuffer(), own);
        EXPECT_EQ(d->width(), 16);
        EXPECT_EQ(d->height(), 8);
    }
    EXPECT_EQ(middle(), (std::array<int, 3>{255, 0, 0})); // the picture came with the object
    present(0, 1, 0);
    EXPECT_EQ(d->shown, 1);
    EXPECT_EQ(d->middle[1], 255);
    EXPECT_EQ(d->middle[0], 0);
    EXPECT_EQ(middle(), (std::array<int, 3>{0, 255, 0}));

    // A resize reaches the drawable at once, not at the next lock.
    v->setFrameSize(Size{24, 12});
    EXPECT_EQ(d->width(), 24);
    EXPECT_EQ(d->height(), 12);
    present(0, 0, 1);
    EXPECT_EQ(d->shown, 2);
    EXPECT_EQ(d->middle[2], 255);

    // Taken back: the context draws into a framebuffer object of its own of the same size,
    // with the last picture, and the drawable shows nothing more.
    {
        ContextLock lk(c);
        c->setDrawable(nullptr);
        EXPECT_NE(c->drawable(), d.get());
        EXPECT_NE(c->framebuffer(), 0u);
        EXPECT_EQ(c->drawableWidth(), 24);
        EXPECT_EQ(c->drawableHeight(), 12);
        EXPECT_EQ(d->framebuffer(), 0u);
    }
    EXPECT_EQ(middle(), (std::array<int, 3>{0, 0, 255}));
    present(1, 1, 0);
    EXPECT_EQ(d->shown, 2);
    EXPECT_EQ(middle(), (std::array<int, 3>{255, 255, 0}));
}

TEST(KitGL, ReadsGiveThePresentedPictureAndBlackBeforeTheFirstPresent) {
    auto v = makeView(Rect(0, 0, 16, 8));
    auto frame = [&](float r, float g, bool present) {
        ContextLock lk(v->openGLContext());
        glClearColor(r, g, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT);
        if (present) v->openGLContext()->flushBuffer();
    };
    const uint64_t before = v->openGLContext()->presentCount();
    frame(1, 0, false);
    auto img = testutil::readView(v->handle());
    ASSERT_EQ(img.width, 16);
    EXPECT_EQ(img.at(3, 3)[0], 0); // drawn, not presented: still what a new window shows
    EXPECT_EQ(img.at(3, 3)[3], 255);
    EXPECT_EQ(v->openGLContext()->presentCount(), before);
    frame(1, 0, true);
    EXPECT_EQ(v->openGLContext()->presentCount(), before + 1);
    EXPECT_EQ(testutil::readView(v->handle()).at(3, 3)[0], 255);
    frame(0, 1, true);
    img = testutil::readView(v->handle());
    EXPECT_EQ(img.at(3, 3)[0], 0);
    EXPECT_EQ(img.at(3, 3)[1], 255);
    // A new size starts black again.
    v->setFrameSize(Size{20, 8});
    img = testutil::readView(v->handle());
    ASSERT_EQ(img.width, 20);
    EXPECT_EQ(img.at(3, 3)[1], 0);
}

} // namespace
