// SPDX-License-Identifier: MIT
// kit's layers, transactions, notifications and compositor, on real GL: layer trees are
// composited into layer-backed views and read back as a user would see them.
#include "support/gl_test_util.h"

#include "kit/Compositor.h"
#include "kit/Layer.h"
#include "kit/NotificationCenter.h"
#include "kit/RunLoop.h"
#include "kit/Window.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

using namespace kit;

namespace {

// EXPECT_DOUBLE_EQ allows only 4 units in the last place, so layout arithmetic has to land on the
// expected numbers; the EXPECT form lets all four components report in one run.
void expectRect(const Rect &r, double x, double y, double w, double h) {
    EXPECT_DOUBLE_EQ(r.x(), x);
    EXPECT_DOUBLE_EQ(r.y(), y);
    EXPECT_DOUBLE_EQ(r.width(), w);
    EXPECT_DOUBLE_EQ(r.height(), h);
}

// Pixel (x, y) of an image read back top row first, with y counted from the bottom.
const unsigned char *fromBottom(const testutil::Image &img, int x, int y) { return img.at(x, img.height - 1 - y); }

// The tolerance applies per colour channel and absorbs rounding in blending; pass 0 where bytes
// must match exactly. Alpha has no tolerance: a pixel read back must be fully opaque, so scenes
// whose background matters start from an opaque colour.
void expectPixel(const unsigned char *p, int r, int g, int b, int tol = 1) {
    EXPECT_NEAR(p[0], r, tol);
    EXPECT_NEAR(p[1], g, tol);
    EXPECT_NEAR(p[2], b, tol);
    EXPECT_EQ(p[3], 255);
}

TEST(Layer, FrameIsCentredOnThePosition) {
    auto l = make<Layer>();
    l->setBounds(Rect(0, 0, 40, 20));
    l->setPosition(Point{100, 50});
    // The origin is the position less half the size: 100 - 40 / 2 = 80 and 50 - 20 / 2 = 40.
    expectRect(l->frame(), 80, 40, 40, 20);
    // The frame is split back into bounds and position: the size goes to bounds with origin 0, and
    // the centre becomes 10 + 30 / 2 = 25 and -20 + 60 / 2 = 10.
    l->setFrame(Rect(10, -20, 30, 60));
    expectRect(l->bounds(), 0, 0, 30, 60);
    EXPECT_DOUBLE_EQ(l->position().x, 25);
    EXPECT_DOUBLE_EQ(l->position().y, 10);
}

TEST(Layer, SublayersFollowTheirAutoresizingMasks) {
    // The parent grows by 60 across and 40 up, and each axis shares its growth equally among its
    // flexible parts. With both x margins flexible, x gains 30 and becomes 40, although the
    // margins were 10 and 70; with the lower margin and the height flexible, each gains 20. A
    // flexible upper margin alone leaves y at 10.
    struct Case {
        unsigned mask;
        double x, y, w, h; // expected frame after the parent grows from 100x80 to 160x120
    } cases[] = {
        {LayerNotSizable, 10, 10, 20, 20},
        {LayerWidthSizable | LayerHeightSizable, 10, 10, 80, 60},
        {LayerMinXMargin, 70, 10, 20, 20},
        {LayerMinXMargin | LayerMaxXMargin | LayerMaxYMargin, 40, 10, 20, 20},
        {LayerMinYMargin | LayerHeightSizable, 10, 30, 20, 40},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.mask);
        auto parent = make<Layer>();
        parent->setBounds(Rect(0, 0, 100, 80));
        auto child = make<Layer>();
        child->setFrame(Rect(10, 10, 20, 20));
        child->setAutoresizingMask(c.mask);
        // The child must be attached, with its frame and mask set, before the parent is resized,
        // because it is the parent's setBounds that applies the masks to the sublayers it has
        // then.
        parent->addSublayer(child.get());
        parent->setBounds(Rect(0, 0, 160, 120));
        expectRect(child->frame(), c.x, c.y, c.w, c.h);
    }
}

TEST(Layer, TreeInsertsAtIndexMovesAndRefusesCycles) {
    auto root = make<Layer>(), a = make<Layer>(), b = make<Layer>(), c = make<Layer>();
    root->addSublayer(a.get());
    root->insertSublayer(b.get(), 0);
    root->insertSublayer(c.get(), 99); // past the end: appended
    auto subs = root->sublayers();
    ASSERT_EQ(subs.size(), 3u);
    EXPECT_EQ(subs[0].get(), b.get());
    EXPECT_EQ(subs[1].get(), a.get());
    EXPECT_EQ(subs[2].get(), c.get());
    EXPECT_EQ(a->superlayer().get(), root.get());

    // Inserting into another layer moves it.
    b->addSublayer(a.get());
    EXPECT_EQ(root->sublayers().size(), 2u);
    EXPECT_EQ(a->superlayer().get(), b.get());

    // A layer never becomes its own ancestor.
    a->addSublayer(root.get());
    a->addSublayer(a.get());
    root->insertSublayer(nullptr, 0);
    // At this point root holds b and b holds a, so adding root to a would close the loop root, b,
    // a, root. That call, the self-insertion and the null insertion must each leave the tree as it
    // was.
    EXPECT_TRUE(a->sublayers().empty());
    EXPECT_FALSE(root->superlayer());

    a->removeFromSuperlayer();
    EXPECT_FALSE(a->superlayer());
    EXPECT_TRUE(b->sublayers().empty());
    a->removeFromSuperlayer(); // no superlayer: nothing happens

    // A sublayer outlives its superlayer without a dangling back pointer.
    long before = c->retainCount();
    // This drops the test's reference to root and so destroys it, which must both clear c's back
    // pointer and release the one reference root held on c. The count is compared with the value
    // taken just before, so other references to c don't matter.
    root = nullptr;
    EXPECT_FALSE(c->superlayer());
    EXPECT_EQ(c->retainCount(), before - 1);
}

// Logs the keys in the order the layer asks for them and gives the same answer to each one. A
// default-constructed answer is a null Ref, which means the delegate has nothing to say.
class RecordingDelegate : public LayerDelegate {
public:
    std::vector<std::string> keys;
    Ref<Object> answer;
    Ref<Object> actionForLayer(Layer *, const char *key) override {
        keys.emplace_back(key);
        return answer;
    }
};

class CountingAction : public Action {
public:
    std::vector<std::string> ran;
    void runActionForKey(const char *key, Layer *) override { ran.emplace_back(key); }
};

TEST(Layer, DelegateIsAskedForActionsUnlessTheTransactionDisablesThem) {
    RecordingDelegate d;
    auto l = make<Layer>();
    // The delegate is a stack object passed by plain pointer, so it is detached again at the end
    // of the test, before its scope closes.
    l->setDelegate(&d);
    l->setBounds(Rect(0, 0, 1, 1));
    l->setBackgroundColor(Color::genericGray(0.5, 1));
    // Comparing the whole vector checks the order as well as the count: one question per property
    // change, keyed by the property's name.
    EXPECT_EQ(d.keys, (std::vector<std::string>{"bounds", "backgroundColor"}));

    d.keys.clear();
    Transaction::begin();
    Transaction::setDisableActions(true);
    l->setPosition(Point{3, 4});
    Transaction::begin(); // a nested transaction starts with the enclosing setting
    l->setBounds(Rect(0, 0, 2, 2));
    Transaction::commit();
    // Ends the outer transaction, and its setting with it: the border changes further down reach
    // the delegate again.
    Transaction::commit();
    EXPECT_TRUE(d.keys.empty());
    EXPECT_DOUBLE_EQ(l->position().x, 3); // the change itself takes effect at once

    // An action the delegate answers runs; the null action and no answer mean none.
    auto action = make<CountingAction>();
    d.answer = action;
    l->setBorderWidth(2);
    // Null::null() is a real object standing for "no action", unlike the empty Ref used at the
    // start of the test. The change to width 3 must therefore add nothing to the list of runs.
    d.answer = Ref<Object>(Null::null());
    l->setBorderWidth(3);
    EXPECT_EQ(action->ran, (std::vector<std::string>{"borderWidth"}));
    // The delegate still answers with the null object here, and actionForKey turns that into a
    // plain null pointer, so callers needn't know about the marker.
    EXPECT_EQ(l->actionForKey("position").get(), nullptr);
    l->setDelegate(nullptr);
}

TEST(Notifications, DeliveredByNameAndObjectUntilRemoved) {
    NotificationCenter *nc = NotificationCenter::defaultCenter();
    auto a = make<Object>(), b = make<Object>();
    int forA = 0, forAny = 0;
    // Only the addresses of these two are used, as observer identities for registering, counting
    // and removing; their values play no part.
    int keyA = 0, keyAny = 0;
    nc->addObserver(&keyA, "Ping", a.get(), [&](Notification *n) {
        EXPECT_EQ(n->object(), a.get());
        EXPECT_EQ(n->name(), "Ping");
        ++forA;
    });
    // A null object matches any sender, while the registration above hears only a.
    nc->addObserver(&keyAny, "Ping", nullptr, [&](Notification *) { ++forAny; });
    nc->postNotification("Ping", a.get());
    nc->postNotification("Ping", b.get());
    nc->postNotification("Pong", a.get());
    // Ping from a reaches both handlers, Ping from b only the unfiltered one, and Pong neither,
    // which gives 1 and 2.
    EXPECT_EQ(forA, 1);
    EXPECT_EQ(forAny, 2);
    EXPECT_EQ(nc->observerCount(&keyA), 1u);
    nc->removeObserver(&keyA);
    nc->postNotification("Ping", a.get());
    EXPECT_EQ(forA, 1);
    EXPECT_EQ(forAny, 3);
    EXPECT_EQ(nc->observerCount(&keyA), 0u);

    // A handler that removes a later registration of the same post stops its delivery.
    int later = 0;
    // The check relies on delivery in registration order: this handler runs before the one
    // registered next and removes it while the post is still under way. keyAny also still has its
    // earlier counting registration, which the same call removes.
    nc->addObserver(&keyA, "Ping", nullptr, [&](Notification *) { nc->removeObserver(&keyAny); });
    nc->addObserver(&keyAny, "Ping", nullptr, [&](Notification *) { ++later; });
    nc->postNotification("Ping", a.get());
    EXPECT_EQ(later, 0);
    // The default center outlives this test and the handlers capture locals by reference, so no
    // registration may remain when the test returns.
    nc->removeObserver(&keyA);
    nc->removeObserver(&keyAny);
}

TEST(Notifications, ViewsPostFrameChangesOnlyWhenAsked) {
    NotificationCenter *nc = NotificationCenter::defaultCenter();
    auto v = make<View>(Rect(0, 0, 10, 10));
    int count = 0;
    nc->addObserver(&count, ViewFrameDidChangeNotification, v.get(), [&](Notification *) { ++count; });
    // Frame changes are silent until the view is told to post them, so this one must leave the
    // count at 0.
    v->setFrame(Rect(0, 0, 20, 10));
    EXPECT_EQ(count, 0);
    v->setPostsFrameChangedNotifications(true);
    v->setFrame(Rect(0, 0, 30, 10)); // size
    v->setFrameOrigin(Point{5, 5});  // origin
    v->setFrame(Rect(5, 5, 30, 10)); // no change: no notification
    EXPECT_EQ(count, 2);
    // Posted on the thread that changed the frame.
    std::thread::id where;
    // The counting handler goes first; otherwise it would stay registered under the same key
    // beside the new one.
    nc->removeObserver(&count);
    nc->addObserver(&count, ViewFrameDidChangeNotification, v.get(),
                    [&](Notification *) { where = std::this_thread::get_id(); });
    std::thread t([&] { v->setFrameSize(Size{40, 40}); });
    // The id must be read before join(), since a joined std::thread reports the default id. That
    // default is also what `where` holds if no notification arrives, so a missing post fails the
    // comparison below.
    std::thread::id tid = t.get_id();
    // Joining also orders the handler's write to `where` before the read that follows, so no lock
    // is needed.
    t.join();
    EXPECT_EQ(where, tid);
    nc->removeObserver(&count);
}

// A layer-backed view in a window: its backing layer follows the view's bounds.
struct LayerScene {
    Ref<Window> window = Window::create(64, 48, "layers");
    // View pixel (x, y) lies at window pixel (8 + x, 4 + y), the offset the window checks below
    // add. The view's 40x30 leaves a margin of bare window on all sides.
    Ref<View> view = make<View>(Rect(8, 4, 40, 30));
    LayerScene() {
        window->contentView()->addSubview(view.get());
        // Creates the backing layer, so tests can use view->layer() as soon as the scene is
        // constructed.
        view->setWantsLayer(true);
    }
    testutil::Image readView() { return testutil::readView(view->handle()); }
    testutil::Image readWindow() { return testutil::readWindow(window->handle(), 64, 48); }
};

TEST(Compositor, BackgroundSublayersAndBordersAtTheirPlaces) {
    LayerScene s;
    // Borrowed from the view, and not to be used once setWantsLayer(false) has taken the layer
    // away.
    Layer *backing = s.view->layer();
    ASSERT_NE(backing, nullptr);
    expectRect(backing->frame(), 0, 0, 40, 30);
    backing->setBackgroundColor(Color::genericRGB(1, 0, 0, 1));
    auto blue = make<Layer>();
    blue->setBounds(Rect(0, 0, 10, 6));
    blue->setPosition(Point{10, 8}); // covers x 5..15, y 5..11 of the view
    blue->setBackgroundColor(Color::genericRGB(0, 0, 1, 1));
    backing->addSublayer(blue.get());
    auto half = make<Layer>();
    half->setFrame(Rect(20, 20, 10, 10));
    // Over opaque red this gives 255 * 0.5 = 127.5 in both red and green, hence the tolerance of 2
    // in the checks, which lets rounding go either way.
    half->setBackgroundColor(Color::genericRGB(0, 1, 0, 0.5));
    half->setBorderColor(Color::genericRGB(1, 1, 1, 1));
    // The border lies inside the 20..30 square: it takes columns and rows 20, 21, 28 and 29, which
    // leaves (22, 22) as the first pixel of the fill.
    half->setBorderWidth(2);
    backing->addSublayer(half.get());

    auto v = s.readView();
    ASSERT_EQ(v.width, 40);
    ASSERT_EQ(v.height, 30);
    expectPixel(fromBottom(v, 0, 0), 255, 0, 0);
    // These five reads walk the edges of the blue square. Its ends are exclusive, so (14, 10) is
    // its last pixel, while x 15, y 11 and x 4 already show the red background.
    expectPixel(fromBottom(v, 5, 5), 0, 0, 255);
    expectPixel(fromBottom(v, 14, 10), 0, 0, 255);
    expectPixel(fromBottom(v, 15, 10), 255, 0, 0);
    expectPixel(fromBottom(v, 14, 11), 255, 0, 0);
    expectPixel(fromBottom(v, 4, 5), 255, 0, 0);
    expectPixel(fromBottom(v, 25, 25), 127, 128, 0, 2); // half-transparent green over red
    expectPixel(fromBottom(v, 20, 25), 255, 255, 255);  // border, inside the bounds
    expectPixel(fromBottom(v, 21, 29), 255, 255, 255);
    expectPixel(fromBottom(v, 22, 22), 127, 128, 0, 2);

    // The window shows the view at its frame, black around it.
    auto w = s.readWindow();
    ASSERT_FALSE(w.empty());
    expectPixel(fromBottom(w, 8 + 5, 4 + 5), 0, 0, 255);
    expectPixel(fromBottom(w, 8, 4), 255, 0, 0);
    // One column left of the view, and next the first column past its right edge, 8 + 40 = 48.
    expectPixel(fromBottom(w, 7, 4), 0, 0, 0);
    expectPixel(fromBottom(w, 8 + 40, 10), 0, 0, 0);

    // The backing layer follows the view's size; sizable sublayers follow it.
    blue->setAutoresizingMask(LayerWidthSizable);
    s.view->setFrameSize(Size{50, 30});
    expectRect(backing->frame(), 0, 0, 50, 30);
    // The width takes all 10 units of the growth and the left edge stays, so blue now covers x
    // 5..25 and column 24 is its last.
    expectRect(blue->frame(), 5, 5, 20, 6);
    v = s.readView();
    expectPixel(fromBottom(v, 24, 5), 0, 0, 255);
    expectPixel(fromBottom(v, 49, 0), 255, 0, 0);

    // Without its layer the view has nothing composited into it, so the pixel that was blue reads
    // black.
    s.view->setWantsLayer(false);
    EXPECT_EQ(s.view->layer(), nullptr);
    expectPixel(fromBottom(s.readView(), 5, 5), 0, 0, 0);
}

TEST(Compositor, ContentsArePlacedByTheirGravity) {
    // A 4x2 image (left half red, right half green) in a 10x6 layer at the view's lower left.
    auto img = std::make_shared<LayerImage>();
    img->width = 4;
    img->height = 2;
    // Both rows are alike, so this image tells left from right but cannot reveal a vertical flip.
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 4; ++x) {
            unsigned char px[4] = {static_cast<unsigned char>(x < 2 ? 255 : 0),
                                   static_cast<unsigned char>(x < 2 ? 0 : 255), 0, 255};
            img->rgba.insert(img->rgba.end(), px, px + 4);
        }
    // Centring gives (10 - 4) / 2 = 3 and (6 - 2) / 2 = 2. The aspect case scales by the smaller
    // of 10 / 4 and 6 / 2, which is 2.5, and a pixel row counts when its centre lies in the
    // half-open span: row 0 at 0.5 is in, row 5 at 5.5 is out. The top is at high y.
    struct Case {
        const char *gravity;
        int x0, y0, x1, y1; // where the image lies, pixels from the lower left, end exclusive
    } cases[] = {
        {GravityResize, 0, 0, 10, 6},      {GravityCenter, 3, 2, 7, 4},        {GravityTopLeft, 0, 4, 4, 6},
        {GravityBottomRight, 6, 0, 10, 2}, {GravityResizeAspect, 0, 0, 10, 5}, // 10x5 centred: y 0.5..5.5, pixel rows 0..4
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.gravity);
        LayerScene s;
        // Opaque black makes places the image misses read as 0, 0, 0 while still meeting
        // expectPixel's demand for alpha 255.
        s.view->layer()->setBackgroundColor(Color::genericGray(0, 1));
        auto l = make<Layer>();
        l->setFrame(Rect(0, 0, 10, 6));
        l->setContentsGravity(c.gravity);
        l->setContents(img);
        s.view->layer()->addSublayer(l.get());
        auto v = s.readView();
        // The boundary between the red and green halves. It must be sharp even when stretched: at
        // 2.5 times, pixel 4 has its centre at image x 1.8 (red) and pixel 5 at 2.2 (green), so
        // blending neighbouring image pixels would fail the checks.
        const int midX = (c.x0 + c.x1) / 2;
        expectPixel(fromBottom(v, c.x0, c.y0), 255, 0, 0);
        expectPixel(fromBottom(v, c.x1 - 1, c.y1 - 1), 0, 255, 0);
        expectPixel(fromBottom(v, midX - 1, c.y0), 255, 0, 0);
        expectPixel(fromBottom(v, midX, c.y0), 0, 255, 0);
        // These guards keep the reads inside the 40x30 view. The pixels tested lie just past the
        // image, and for the unstretched gravities some are still inside the layer.
        if (c.x1 < 40) expectPixel(fromBottom(v, c.x1, c.y0), 0, 0, 0);
        if (c.y1 < 30) expectPixel(fromBottom(v, c.x0, c.y1), 0, 0, 0);
    }
}

// An OpenGL layer that clears its top half to one colour and its bottom half to another and
// records what kit asked of it.
class PatternLayer : public OpenGLLayer {
public:
    float top[3] = {1, 0, 0}, bottom[3] = {0, 1, 0};
    int contextsMade = 0, draws = 0, releases = 0;
    // Captured on every draw from GL itself, so tests can check the viewport kit had set up before
    // calling the layer.
    GLint viewport[4] = {0, 0, 0, 0};
    int drawableW = 0, drawableH = 0;

    Ref<OpenGLContext> copyCGLContextForPixelFormat(PixelFormat *pf) override {
        ++contextsMade;
        return OpenGLLayer::copyCGLContextForPixelFormat(pf);
    }
    void releaseCGLContext(OpenGLContext *c) override {
        ++releases;
        OpenGLLayer::releaseCGLContext(c);
    }
    void drawInCGLContext(OpenGLContext *c, PixelFormat *pf, double t, const TimeStamp *ts) override {
        ++draws;
        // Checked on each draw: kit must call in on the main thread with the context already
        // locked by that thread.
        EXPECT_TRUE(isMainThread());
        EXPECT_TRUE(c->isLockedByCurrentThread());
        glGetIntegerv(GL_VIEWPORT, viewport);
        drawableW = c->drawableWidth();
        drawableH = c->drawableHeight();
        glClearColor(bottom[0], bottom[1], bottom[2], 1);
        glClear(GL_COLOR_BUFFER_BIT);
        // glClear ignores the viewport but obeys the scissor box, so the whole surface takes the
        // bottom colour first and the scissored clear then repaints the upper part.
        glEnable(GL_SCISSOR_TEST);
        // The halving rounds down and the top gets the remainder: a height of 7 gives rows 0..2 to
        // the bottom colour and 3..6 to the top.
        glScissor(0, viewport[3] / 2, viewport[2], viewport[3] - viewport[3] / 2);
        glClearColor(top[0], top[1], top[2], 1);
        glClear(GL_COLOR_BUFFER_BIT);
        // Scissor state persists in the context, which is reused between draws; left on, it would
        // confine the first clear of the next draw to the upper part.
        glDisable(GL_SCISSOR_TEST);
        OpenGLLayer::drawInCGLContext(c, pf, t, ts);
    }
};

TEST(Compositor, OpenGLLayerIsDrawnOnceMarkedWithOneContext) {
    LayerScene s;
    s.view->layer()->setBackgroundColor(Color::genericGray(0, 1));
    auto gl = make<PatternLayer>();
    gl->setBounds(Rect(0, 0, 20, 10));
    gl->setPosition(Point{20, 15}); // x 10..30, y 10..20
    s.view->layer()->addSublayer(gl.get());

    testutil::pump();
    EXPECT_EQ(gl->draws, 0); // never marked: never drawn
    expectPixel(fromBottom(s.readView(), 15, 15), 0, 0, 0);

    gl->setNeedsDisplay();
    // The draw counter is read only after pumping the run loop, which is when a marked layer gets
    // drawn.
    testutil::pump();
    EXPECT_EQ(gl->draws, 1);
    EXPECT_EQ(gl->contextsMade, 1);
    EXPECT_EQ(gl->drawableW, 20);
    EXPECT_EQ(gl->drawableH, 10);
    EXPECT_EQ(gl->viewport[2], 20);
    EXPECT_EQ(gl->viewport[3], 10);
    ASSERT_TRUE(gl->cglContext());
    // An interval of 0 means buffer swaps don't wait for the display's refresh.
    EXPECT_EQ(gl->cglContext()->swapInterval(), 0);

    auto v = s.readView();
    expectPixel(fromBottom(v, 10, 15), 255, 0, 0); // top half at the top
    expectPixel(fromBottom(v, 29, 19), 255, 0, 0);
    expectPixel(fromBottom(v, 10, 10), 0, 255, 0);
    expectPixel(fromBottom(v, 29, 14), 0, 255, 0);
    // The three nearest pixels outside the layer, to its left, right and top, must keep the black
    // background.
    expectPixel(fromBottom(v, 9, 12), 0, 0, 0);
    expectPixel(fromBottom(v, 30, 12), 0, 0, 0);
    expectPixel(fromBottom(v, 15, 20), 0, 0, 0);
    auto w = s.readWindow();
    expectPixel(fromBottom(w, 8 + 10, 4 + 15), 255, 0, 0);

    // Marked again: drawn again in the same context, at the new size.
    gl->top[0] = 0;
    gl->top[2] = 1;
    // Changing the bounds keeps the centre at (20, 15), so the layer now spans x 5..35; that is
    // why column 6, black until now, is the one checked.
    gl->setBounds(Rect(0, 0, 30, 10));
    gl->setNeedsDisplay();
    // Marking twice before the loop runs still yields a single draw, taking the count from 1 to 2.
    gl->setNeedsDisplay();
    testutil::pump();
    EXPECT_EQ(gl->draws, 2);
    EXPECT_EQ(gl->contextsMade, 1);
    EXPECT_EQ(gl->drawableW, 30);
    expectPixel(fromBottom(s.readView(), 6, 18), 0, 0, 255);

    // Off the tree it gives its context back; back on it and marked, it gets a new one.
    gl->removeFromSuperlayer();
    // The context is given back during the removal itself, with no pump in between.
    EXPECT_EQ(gl->releases, 1);
    EXPECT_FALSE(gl->cglContext());
    expectPixel(fromBottom(s.readView(), 6, 18), 0, 0, 0);
    s.view->layer()->addSublayer(gl.get());
    // No further setNeedsDisplay is called after the layer returns to the tree, yet this pump must
    // draw it a third time, in a second context.
    testutil::pump();
    EXPECT_EQ(gl->contextsMade, 2);
    EXPECT_EQ(gl->draws, 3);
}

TEST(Compositor, ContentsAtTheirOwnSizeBlendRowByRow) {
    // A 7x3 image shown at its own size over dark grey: its top row opaque, its middle row all
    // alpha 0 (premultiplied: it only adds light), its bottom row half opaque, half at alpha 128.
    const int W = 7;
    auto img = std::make_shared<LayerImage>();
    img->width = W;
    img->height = 3;
    // Appends one premultiplied pixel as given; rows are appended top first, so the order of the
    // three loops below is the order of the image rows.
    auto put = [&](int r, int g, int b, int a) {
        const unsigned char px[4] = {static_cast<unsigned char>(r), static_cast<unsigned char>(g),
                                     static_cast<unsigned char>(b), static_cast<unsigned char>(a)};
        img->rgba.insert(img->rgba.end(), px, px + 4);
    };
    // Green steps by 10 per column, so a shift of even one pixel sideways shows up.
    for (int x = 0; x < W; ++x) put(200, 10 * x, 30, 255);
    for (int x = 0; x < W; ++x) put(100, 250, 0, 0);
    for (int x = 0; x < W; ++x) x % 2 ? put(64, 0, 0, 128) : put(0, 0, 255, 255);

    LayerScene s;
    // Dividing by 255 makes the background exactly byte 64, which the zero-tolerance sums below
    // depend on.
    s.view->layer()->setBackgroundColor(Color::genericGray(64.0 / 255, 1));
    auto l = make<Layer>();
    l->setFrame(Rect(2, 2, W, 3)); // image rows top down: y 4, 3, 2
    // The layer is exactly as large as the image, so resizing is at scale 1 and each image pixel
    // falls on one view pixel.
    l->setContentsGravity(GravityResize);
    l->setContents(img);
    s.view->layer()->addSublayer(l.get());
    auto v = s.readView();
    for (int x = 0; x < W; ++x) {
        SCOPED_TRACE(x);
        expectPixel(fromBottom(v, 2 + x, 4), 200, 10 * x, 30, 0);
        // Alpha 0 keeps the whole background: 100 + 64 = 164, 250 + 64 = 314 held at 255, and 0 +
        // 64 = 64.
        expectPixel(fromBottom(v, 2 + x, 3), 164, 255, 64, 0);               // sums, the green one saturated
        if (x % 2) expectPixel(fromBottom(v, 2 + x, 2), 64 + 32, 32, 32, 0); // 64 + 64 * 127 / 255
        else expectPixel(fromBottom(v, 2 + x, 2), 0, 0, 255, 0);
    }
    expectPixel(fromBottom(v, 1, 3), 64, 64, 64, 0);
    expectPixel(fromBottom(v, 2 + W, 3), 64, 64, 64, 0);
    expectPixel(fromBottom(v, 2, 5), 64, 64, 64, 0);
}

TEST(Compositor, OpenGLLayerOfOddHeightIsReadTopRowFirst) {
    LayerScene s;
    s.view->layer()->setBackgroundColor(Color::genericGray(0, 1));
    auto gl = make<PatternLayer>();
    gl->setFrame(Rect(10, 10, 6, 7)); // the pattern's top colour covers GL rows 3..6
    s.view->layer()->addSublayer(gl.get());
    gl->setNeedsDisplay();
    testutil::pump();
    ASSERT_EQ(gl->draws, 1);
    auto v = s.readView();
    for (int y = 10; y < 17; ++y) {
        SCOPED_TRACE(y);
        // The split is at 10 + 3 = 13. An upside-down read would put the four red rows at 10..13
        // instead, which an even height with equal halves would show only as swapped colours.
        if (y >= 13) expectPixel(fromBottom(v, 12, y), 255, 0, 0);
        else expectPixel(fromBottom(v, 12, y), 0, 255, 0);
    }
}

TEST(Compositor, AsynchronousLayerIsDrawnInEveryPassAndOnlyInAWindow) {
    auto window = Window::create(32, 32, "async");
    auto view = make<View>(Rect(0, 0, 32, 32));
    view->setWantsLayer(true);
    auto gl = make<PatternLayer>();
    gl->setFrame(Rect(0, 0, 32, 32));
    gl->setAsynchronous(true);
    view->layer()->addSublayer(gl.get());
    testutil::pump();
    // The layer is asynchronous but its view has no parent in a window yet, so passes of the loop
    // must not draw it.
    EXPECT_EQ(gl->draws, 0); // not in a window
    window->contentView()->addSubview(view.get());
    // Each call runs the loop for no extra time and must still draw the layer once without any
    // setNeedsDisplay. The check is for at least 3 because further draws are allowed.
    for (int i = 0; i < 3; ++i) RunLoop::current()->runFor(0.0);
    EXPECT_GE(gl->draws, 3);
    expectPixel(fromBottom(testutil::readView(view->handle()), 3, 3), 0, 255, 0);
}

TEST(Compositor, EmptyOrBrokenGeometryDrawsNothing) {
    LayerScene s;
    s.view->layer()->setBackgroundColor(Color::genericGray(0, 1));
    auto gl = make<PatternLayer>();
    // Zero width leaves no pixels to draw into, so even a marked layer must not get a draw call.
    gl->setBounds(Rect(0, 0, 0, 10));
    s.view->layer()->addSublayer(gl.get());
    gl->setNeedsDisplay();
    auto odd = make<Layer>();
    odd->setBounds(Rect(0, 0, NAN, 1e300));
    odd->setPosition(Point{-INFINITY, 3});
    odd->setBackgroundColor(Color::genericRGB(1, 1, 1, NAN));
    s.view->layer()->addSublayer(odd.get());
    auto huge = make<Layer>();
    // Far beyond what an int can hold in pixels, so the extent has to be clipped to the view
    // before any conversion. Added last, it lies on top, and both opposite corners of the view
    // must be blue.
    huge->setFrame(Rect(-1e12, -1e12, 2e12, 2e12));
    huge->setBackgroundColor(Color::genericRGB(0, 0, 1, 1));
    s.view->layer()->addSublayer(huge.get());
    testutil::pump();
    EXPECT_EQ(gl->draws, 0);
    auto v = s.readView();
    expectPixel(fromBottom(v, 0, 0), 0, 0, 255);
    expectPixel(fromBottom(v, 39, 29), 0, 0, 255);
    // An image smaller than it claims is refused.
    auto bad = std::make_shared<LayerImage>();
    bad->width = 100;
    bad->height = 100;
    // The image claims 100 * 100 * 4 = 40000 bytes but its buffer is empty, so setContents must
    // leave the layer without contents.
    odd->setContents(bad);
    EXPECT_FALSE(odd->contents());
    // A null layer or a null buffer must make compose return without drawing; 160 is the row
    // pitch, 40 * 4.
    Compositor::compose(nullptr, v.rgba.data(), 160, 40, 30);
    Compositor::compose(odd.get(), nullptr, 160, 40, 30);
}

} // namespace

// The composite of one tree is the same at any row pitch and start, word-aligned or not, and
// leaves the bytes between rows alone; blendOver gives the same pixels at any byte offset.
TEST(Compositor, AnyPitchOrOffsetGivesTheSamePixels) {
    auto img = std::make_shared<LayerImage>();
    img->width = 5;
    img->height = 3;
    for (int i = 0; i < 15; ++i) {
        // Alpha runs from 40 to 40 + 14 * 13 = 222, so it fits a byte, and both colours stay below
        // it as premultiplied values must.
        const unsigned char a = static_cast<unsigned char>(40 + i * 13);
        const unsigned char px[4] = {static_cast<unsigned char>(a / 2), static_cast<unsigned char>(a / 3), 0, a};
        img->rgba.insert(img->rgba.end(), px, px + 4);
    }
    auto root = make<Layer>();
    root->setFrame(Rect(0, 0, 13, 7));
    root->setBackgroundColor(Color{0.2, 0.4, 0.6, 0.7});
    auto l = make<Layer>();
    l->setFrame(Rect(1.25, 0.5, 9.5, 6)); // stretched, at fractional places
    l->setContents(img);
    l->setBorderWidth(1);
    l->setBorderColor(Color{1, 1, 1, 0.5});
    root->addSublayer(l.get());
    const int w = 13, h = 7;
    std::vector<unsigned char> tight(size_t(w) * h * 4, 0);
    Compositor::compose(root.get(), tight.data(), w * 4, w, h);
    // Guards against comparing blank with blank: the translucent root covers this corner, so it
    // cannot be 0.
    EXPECT_NE(tight[0], 0);
    for (int offset : {0, 1, 3}) {
        for (int pad : {0, 1, 2, 4, 7}) {
            SCOPED_TRACE(testing::Message() << "offset " << offset << ", pad " << pad);
            // A pad of 1 gives a pitch of 53, so successive rows start at 0, 1, 2 and 3 modulo 4
            // and all alignments occur within one image.
            const int stride = w * 4 + pad;
            std::vector<unsigned char> mem(size_t(offset) + size_t(stride) * h + 8, 0xAB);
            unsigned char *rgba = mem.data() + offset;
            // compose blends over what the buffer holds, so the pixel rows start at zero like the
            // reference, while the bytes around them keep 0xAB to reveal stray writes.
            for (int y = 0; y < h; ++y) std::memset(rgba + size_t(y) * stride, 0, size_t(w) * 4);
            Compositor::compose(root.get(), rgba, stride, w, h);
            for (int y = 0; y < h; ++y) {
                ASSERT_EQ(std::memcmp(rgba + size_t(y) * stride, tight.data() + size_t(y) * w * 4, size_t(w) * 4), 0)
                    << y;
                for (int k = 0; k < pad; ++k) ASSERT_EQ(rgba[size_t(y) * stride + w * 4 + k], 0xAB);
            }
            for (int k = 0; k < offset; ++k) ASSERT_EQ(mem[size_t(k)], 0xAB);
            for (size_t k = size_t(offset) + size_t(stride) * h; k < mem.size(); ++k) ASSERT_EQ(mem[k], 0xAB);
        }
    }
    // A copy of the reference's first row, because blendOver changes its destination and the loop
    // below needs the original row again.
    std::vector<unsigned char> aligned(tight.begin(), tight.begin() + 4 * w);
    Compositor::blendOver(aligned.data(), img->rgba.data(), 13);
    for (int offset : {1, 2, 3}) {
        SCOPED_TRACE(offset);
        // The 4 spare bytes leave room for an offset of up to 3 and at least one untouched byte
        // past the 52 bytes of pixels, which the last two checks read.
        std::vector<unsigned char> d(4 * w + 4, 0xCD), s(4 * w + 4, 0xCD);
        std::memcpy(d.data() + offset, tight.data(), 4 * w);
        std::memcpy(s.data() + offset, img->rgba.data(), 4 * 13);
        Compositor::blendOver(d.data() + offset, s.data() + offset, 13);
        EXPECT_EQ(std::memcmp(d.data() + offset, aligned.data(), 4 * 13), 0);
        EXPECT_EQ(d[0], 0xCD);
        EXPECT_EQ(d[size_t(offset) + 4 * 13], 0xCD);
    }
}
