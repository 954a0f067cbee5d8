// SPDX-License-Identifier: MIT
// The main view through the C interface: creation, placement, presentation, redraws,
// resizes, fillBlack, threads, menus and bad handles, with the pixels read back.
#include "support/gl_test_util.h"
#include "support/host_gl_context.h"
#include "support/yuv_test_util.h"

#include "frames/PlayImageBuffer.h"
#include "kit/Menu.h"
#include "kit/RunLoop.h"
#include "view/DisplayOpenGLView.h"

#include <kestal/kestal.h>
#include <kestal/kit.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <thread>

using kestal::DisplayOpenGLView;
using testutil::TestPicture;

namespace {

// Drives the view as a host would: a test creates it by handle, pushes solid-colour YUV pictures
// through show(), then checks the result by reading pixels back and by comparing the region
// record. The same handle also leads to the C++ object, so state the C calls do not expose, such
// as needsPlacement(), can be checked between pushes; the cast gives null for an object of another
// class. Placement is lazy: setters and resizes mark the view, and the next draw works out the
// region and clears the mark, so the order of setter, push and check matters throughout. Windows
// are declared before the handles put in them and are released at the end of the test, after the
// handles are destroyed.
DisplayOpenGLView *viewOf(KSHANDLE h) { return dynamic_cast<DisplayOpenGLView *>(kit::Object::fromHandle(h)); }

// Owns one reference to a window for the length of a test. The content view is used through the
// window and is not released here, so it must not be used once this object is gone.
struct Window {
    KitObjectRef window = nullptr;
    KitObjectRef content = nullptr;
    Window(int w, int h) {
        window = KitWindowCreate(w, h, "test");
        content = KitWindowContentView(window);
    }
    ~Window() { KitRelease(window); }
};

// The origin is the parent's lower-left corner, y upwards. A null parent gives a view in no
// window. The rectangle is a local, so it is valid for the length of the call and no longer.
KSHANDLE createIn(KitObjectRef parent, int x, int y, int w, int h) {
    FRAME_RECT f{x, y, w, h};
    return KSCreateKestal(parent, &f);
}

// The record is a local and dies on return, so whatever a later redraw needs must have been taken
// from it during the call.
void show(KSHANDLE v, const TestPicture &pic) {
    YUV_IMAGE r = pic.record();
    KSShowYUV420Image(v, &r);
}

// Allows one level per channel for rounding in the colour conversion, and ignores alpha.
bool isBlack(const unsigned char *px) { return px[0] <= 1 && px[1] <= 1 && px[2] <= 1; }

TEST(ViewCreation, FrameParentAndHandle) {
    // With neither parent nor frame the view still gets a size, 160 x 90 at the origin; later
    // tests that pass null rely on it when they read the pixel at (80, 45), its centre.
    KSHANDLE lone = KSCreateKestal(nullptr, nullptr);
    ASSERT_TRUE(lone);
    double f[4];
    KitViewGetFrame(static_cast<KitObjectRef>(lone), f);
    EXPECT_EQ(f[0], 0);
    EXPECT_EQ(f[1], 0);
    EXPECT_EQ(f[2], 160);
    EXPECT_EQ(f[3], 90);
    EXPECT_EQ(KitViewSuperview(static_cast<KitObjectRef>(lone)), nullptr);
    EXPECT_EQ(KSGetHwnd(lone), lone);
    EXPECT_EQ(KSGetHwnd(nullptr), nullptr);
    KSDestroyKestal(lone);

    Window w(800, 600);
    // A sibling goes in first so that finding v at index 1 shows that new views are added after
    // the existing ones.
    KSHANDLE first = createIn(w.content, 0, 0, 10, 10);
    KSHANDLE v = createIn(w.content, 10, 20, 640, 360);
    KitViewGetFrame(static_cast<KitObjectRef>(v), f);
    EXPECT_EQ(f[0], 10);
    EXPECT_EQ(f[1], 20);
    EXPECT_EQ(f[2], 640);
    EXPECT_EQ(f[3], 360);
    ASSERT_EQ(KitViewSubviewCount(w.content), 2);
    EXPECT_EQ(KitViewSubviewAt(w.content, 1), v);
    EXPECT_EQ(KitViewSuperview(static_cast<KitObjectRef>(v)), w.content);

    // A parent that is an object but not a view is ignored.
    for (KitObjectRef notView : {KitObjectCreate(), KitStringCreate("parent")}) {
        // The loop tries a bare object and a string: both are live kit objects, so the check has
        // to be on the class and not on null.
        KSHANDLE x = KSCreateKestal(notView, nullptr);
        ASSERT_TRUE(x);
        EXPECT_EQ(KitViewSuperview(static_cast<KitObjectRef>(x)), nullptr);
        KSDestroyKestal(x);
        KitRelease(notView);
    }

    // Destroying the host's reference leaves a parented view alive and on screen.
    TestPicture pic(64, 36);
    pic.fill(235, 128, 128);
    show(v, pic);
    // The superview holds its own reference, so this gives up the host's alone. The handle v must
    // not be used after this line; the pixel is therefore read through the window.
    KSDestroyKestal(v);
    testutil::pump(0.02);
    auto img = testutil::readWindow(w.window, 800, 600);
    // Window images count rows from the top, frames from the bottom. The view spans 20 to 380
    // upwards, so its middle is 200 up, which is row 600 - 20 - 180 = 400. The 64 x 36 picture has
    // the view's 16:9 shape and fills it.
    EXPECT_GE(img.at(100, 600 - 20 - 180)[1], 250);
    KSDestroyKestal(first);
}

TEST(ViewCreation, OffTheMainThreadYieldsNull) {
    testutil::LogCapture log;
    // Starts as a non-null value so that the null checked below can only have come from the call.
    // The join makes reading it from this thread well defined.
    KSHANDLE made = reinterpret_cast<KSHANDLE>(1);
    std::thread t([&] { made = KSCreateKestal(nullptr, nullptr); });
    t.join();
    EXPECT_EQ(made, nullptr);
    EXPECT_TRUE(log.contains("initWithFrame"));
}

// Placement: view size, picture size and settings -> region fractions and the record.
struct PlacementCase {
    const char *name;
    double viewW, viewH;
    int picW, picH;
    int mode;             // -1: leave; else KSSetDisplayResizeMode
    float defW, defH;     // KSSetDefaultAspectRatio when > 0
    float scale;          // KSSetGeometricScaleFactor when != 0
    // The components may differ. In "width scale only" the factors are 2 and -1, and the expected
    // region has the shape of 640 x 240 (8:3) across the full width: 800 x 300, so 0.5 of the
    // height, starting 0.25 up.
    float scaleW, scaleH; // setScaleFactor directly when scaleW != 0
    bool fill;
    // Fractions of the view, measured from its lower-left corner. For "1080p", 16:9 across 800 is
    // 450 high: 450 / 600 = 0.75, with (1 - 0.75) / 2 = 0.125 below it. Filling goes past the view
    // instead: 1066.7 / 800 = 4/3 wide, starting at -1/6.
    double x, y, w, h; // expected region
    // The same region in whole pixels, still counted upwards, so top is the lower edge: 0.125 *
    // 600 = 75 up to 525. Without a picture the region is empty but the record covers the whole
    // view.
    tagRECT rect;
};

// clang-format off
const PlacementCase kPlacement[] = {
    {"1080p", 800, 600, 1920, 1080, -1, 0, 0, 0, 0, 0, false, 0, 0.125, 1, 0.75, {0, 75, 800, 525}},
    {"same proportions", 800, 600, 640, 480, -1, 0, 0, 0, 0, 0, false, 0, 0, 1, 1, {0, 0, 800, 600}},
    {"forced 16:9", 800, 600, 640, 480, 2, 0, 0, 0, 0, 0, false, 0, 0.125, 1, 0.75, {0, 75, 800, 525}},
    {"forced 4:3", 800, 600, 1920, 1080, 3, 0, 0, 0, 0, 0, false, 0, 0, 1, 1, {0, 0, 800, 600}},
    {"default 16:9", 800, 600, 720, 576, -1, 16, 9, 0, 0, 0, false, 0, 0.125, 1, 0.75, {0, 75, 800, 525}},
    {"forced wins over default", 800, 600, 720, 576, 3, 16, 9, 0, 0, 0, false, 0, 0, 1, 1, {0, 0, 800, 600}},
    {"fill", 800, 600, 1920, 1080, -1, 0, 0, 0, 0, 0, true, -1.0 / 6, 0, 4.0 / 3, 1, {-133, 0, 933, 600}},
    {"full screen", 800, 600, 1920, 1080, 0, 0, 0, 0, 0, 0, false, 0, 0, 1, 1, {0, 0, 800, 600}},
    {"scale 2", 800, 600, 320, 240, -1, 0, 0, 2, 0, 0, false, 0.1, 0.1, 0.8, 0.8, {80, 60, 720, 540}},
    {"scale 1", 800, 600, 320, 240, -1, 0, 0, 1, 0, 0, false, 0.3, 0.3, 0.4, 0.4, {240, 180, 560, 420}},
    {"scale 3 fitted", 800, 600, 320, 240, -1, 0, 0, 3, 0, 0, false, 0, 0, 1, 1, {0, 0, 800, 600}},
    {"scale 0.5", 1920, 1080, 1280, 720, -1, 0, 0, 0.5, 0, 0, false, 1.0 / 3, 1.0 / 3, 1.0 / 3, 1.0 / 3, {640, 360, 1280, 720}},
    {"16:9 and scale 1", 1920, 1080, 720, 576, 2, 0, 0, 1, 0, 0, false, 448.0 / 1920, 252.0 / 1080, 1024.0 / 1920, 576.0 / 1080, {448, 252, 1472, 828}},
    {"width scale only", 800, 600, 320, 240, -1, 0, 0, 0, 2, -1, false, 0, 0.25, 1, 0.5, {0, 150, 800, 450}},
    {"no picture", 800, 600, 0, 0, -1, 0, 0, 0, 0, 0, false, 0.5, 0.5, 0, 0, {0, 0, 800, 600}},
    {"zero width view", 0, 600, 320, 240, -1, 0, 0, 0, 0, 0, false, 0, 0, 0, 0, {0, 0, 0, 600}},
};
// clang-format on

void PrintTo(const PlacementCase &c, std::ostream *os) { *os << c.name; }

class Placement : public ::testing::TestWithParam<PlacementCase> {};

// Applies the row's size and settings first and pushes last, because the push is what places the
// picture. Then it checks three results against each other: the fractions, the pixel record and
// the pixels drawn.
TEST_P(Placement, RegionRecordAndPixels) {
    const PlacementCase &c = GetParam();
    Window win(1920, 1080);
    KSHANDLE h = createIn(win.content, 0, 0, 100, 100);
    DisplayOpenGLView *v = viewOf(h);
    // The size is set after creation because the table holds doubles and includes a width of 0;
    // the window is as large as the largest view in the table.
    KitViewSetFrame(static_cast<KitObjectRef>(h), 0, 0, c.viewW, c.viewH);
    if (c.mode >= 0) KSSetDisplayResizeMode(h, c.mode);
    if (c.defW > 0) KSSetDefaultAspectRatio(h, c.defW, c.defH);
    if (c.scale != 0) KSSetGeometricScaleFactor(h, c.scale);
    if (c.scaleW != 0) v->setScaleFactor(c.scaleW, c.scaleH);
    if (c.fill) v->setFillScreen(true);
    // The row without a picture still builds a 16 x 16 one, since the object needs a size, but
    // never pushes it.
    TestPicture pic(c.picW > 0 ? c.picW : 16, c.picH > 0 ? c.picH : 16);
    pic.fill(235, 128, 128);
    if (c.picW > 0) {
        show(h, pic);
    } else {
        // Nothing is pushed here, so a redraw has to be asked for and the run loop given time to
        // carry it out before the region is read.
        KSUpdate(h);
        testutil::pump(0.02);
    }
    kit::Rect r = v->displayRegion();
    EXPECT_NEAR(r.x(), c.x, 1e-9) << c.name;
    EXPECT_NEAR(r.y(), c.y, 1e-9) << c.name;
    EXPECT_NEAR(r.width(), c.w, 1e-9) << c.name;
    EXPECT_NEAR(r.height(), c.h, 1e-9) << c.name;
    tagRECT rect{};
    KSGetImageDisplayRegion(h, &rect);
    EXPECT_EQ(rect.left, c.rect.left) << c.name;
    EXPECT_EQ(rect.top, c.rect.top) << c.name;
    EXPECT_EQ(rect.right, c.rect.right) << c.name;
    EXPECT_EQ(rect.bottom, c.rect.bottom) << c.name;

    // A view of zero width has no pixels to read back, so the region and the record are all there
    // is to check.
    if (c.viewW < 1) {
        KSDestroyKestal(h);
        return;
    }
    // Pixels: white inside the record's rectangle, black outside (a pixel of slack at edges).
    auto img = testutil::readView(static_cast<KitObjectRef>(h));
    ASSERT_FALSE(img.empty());
    const bool drawn = c.picW > 0;
    // Image rows count from the top and the record from the bottom, hence the flip: in a 600-row
    // image, row 0 is 599 up. The rectangle is shrunk by one pixel a side, as fractional edges may
    // be blended or rounded either way.
    auto inside = [&](int x, int yTop) {
        int yUp = img.height - 1 - yTop; // record is lower-left based
        return x >= rect.left + 1 && x < rect.right - 1 && yUp >= rect.top + 1 && yUp < rect.bottom - 1;
    };
    // Grown by one pixel in the same way. Since right and bottom are exclusive, the two columns or
    // rows at an edge, such as left - 1 and left, belong to neither test and are skipped.
    auto outside = [&](int x, int yTop) {
        int yUp = img.height - 1 - yTop;
        return x < rect.left - 1 || x > rect.right || yUp < rect.top - 1 || yUp > rect.bottom;
    };
    int checked = 0;
    // Samples a grid to keep the run short; steps of 7 and 13 give 86 x 62 points in an 800 x 600
    // view.
    for (int yy = 0; yy < img.height; yy += 7)
        for (int xx = 0; xx < img.width; xx += 13) {
            const unsigned char *px = img.at(xx, yy);
            if (drawn && inside(xx, yy)) {
                EXPECT_GE(px[1], 250) << c.name << " at " << xx << "," << yy;
                ++checked;
            } else if (!drawn || outside(xx, yy)) {
                EXPECT_TRUE(isBlack(px)) << c.name << " at " << xx << "," << yy;
                ++checked;
            }
        }
    // Guards against passing with nothing compared, for instance if the record were wrong enough
    // to leave hardly any point inside or outside.
    EXPECT_GT(checked, 100);
    KSDestroyKestal(h);
}

// GoogleTest accepts letters, digits and underscores in a parameter name, so "scale 0.5" becomes
// scale_0_5. Names in the table must stay unique after this replacement.
INSTANTIATE_TEST_SUITE_P(Cases, Placement, ::testing::ValuesIn(kPlacement), [](const auto &info) {
    std::string n = info.param.name;
    for (char &ch : n)
        if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
    return n;
});

// A push places the picture before it returns, which clears the mark. The pushes between the
// setters are there for that: a mark seen afterwards must come from the setter just called.
TEST(PlacementSetters, MarkingAndStoredValues) {
    KSHANDLE h = KSCreateKestal(nullptr, nullptr);
    DisplayOpenGLView *v = viewOf(h);
    TestPicture pic(64, 36);
    pic.fill(235, 128, 128);
    show(h, pic);
    EXPECT_FALSE(v->needsPlacement());
    v->setAspectRatio(16, 9);
    EXPECT_TRUE(v->needsPlacement());
    show(h, pic);
    v->setAspectRatio(16, 9); // the same ratio again changes nothing
    EXPECT_FALSE(v->needsPlacement());
    v->setScaleFactor(2, 2);
    // Clears the mark left by the first call, so that the check below sees the second, identical
    // call alone.
    show(h, pic);
    v->setScaleFactor(2, 2); // the same factor marks every time
    EXPECT_TRUE(v->needsPlacement());
    // The first push uses up the mark left by the scale factor; the second shows that an unchanged
    // picture size does not set a new one.
    show(h, pic);
    show(h, pic); // same picture size: no new placement
    EXPECT_FALSE(v->needsPlacement());
    TestPicture other(32, 32);
    other.fill(16, 128, 128);
    // Changes the stored picture size from 64 x 36 without pushing anything, which is enough to
    // ask for a new placement.
    v->setVideoWidth(32, 32);
    EXPECT_TRUE(v->needsPlacement());
    KSDestroyKestal(h);
}

TEST(PlacementSetters, ResizeModesOutOfRangeAndModeSwitches) {
    Window win(800, 600);
    KSHANDLE h = createIn(win.content, 0, 0, 800, 600);
    DisplayOpenGLView *v = viewOf(h);
    TestPicture pic(1920, 1080);
    pic.fill(235, 128, 128);
    KSSetDisplayResizeMode(h, 0);
    show(h, pic);
    EXPECT_TRUE(v->fullScreen());
    // The push above left the view placed, so a mark here would mean that an out-of-range mode had
    // been taken.
    for (int mode : {4, -1, 1000}) {
        KSSetDisplayResizeMode(h, mode);
        EXPECT_FALSE(v->needsPlacement()) << mode;
    }
    KSSetDisplayResizeMode(h, 2); // 16:9 inside the view, no longer stretched
    show(h, pic);
    EXPECT_NEAR(v->displayRegion().height(), 0.75, 1e-9);
    KSSetDisplayResizeMode(h, 3);
    KSSetDisplayResizeMode(h, 0); // stretched; the 4:3 is kept but unused
    show(h, pic);
    EXPECT_NEAR(v->displayRegion().height(), 1, 1e-9);
    // Mode 1 goes back to the picture's own shape: 1920 x 1080 across 800 is 450 high, 0.75 of the
    // view. Had the 4:3 of mode 3 still applied, the height would be 1.
    KSSetDisplayResizeMode(h, 1);
    show(h, pic);
    EXPECT_NEAR(v->displayRegion().height(), 0.75, 1e-9);
    // Display scale: (0, 9) and (-16, 9) clear the default ratio; (16, 9) sets it.
    TestPicture sd(720, 576);
    sd.fill(235, 128, 128);
    KSSetDisplayScale(h, 16, 9);
    show(h, sd);
    EXPECT_NEAR(v->displayRegion().height(), 0.75, 1e-9);
    KSSetDisplayScale(h, 0, 9);
    show(h, sd);
    EXPECT_NEAR(v->displayRegion().height(), 1, 1e-9); // 720x576 is 5:4: full height
    // Sets the ratio again first, so that the negative width has something to clear.
    KSSetDisplayScale(h, 16, 9);
    KSSetDisplayScale(h, -16, 9);
    show(h, sd);
    EXPECT_NEAR(v->displayRegion().height(), 1, 1e-9);
    // Scale factor 0 clears both components.
    KSSetGeometricScaleFactor(h, 2.0f);
    KSSetGeometricScaleFactor(h, 0.0f);
    show(h, pic);
    EXPECT_NEAR(v->displayRegion().height(), 0.75, 1e-9);
    KSDestroyKestal(h);
}

// Compares the whole trace, so wording, order and spacing all count. The numbers follow one
// placement: 1920 x 1080 at 0.25 is 480 x 270, which is 0.6 x 0.45 of 800 x 600, centred at (1 -
// 0.6) / 2 = 0.2 and (1 - 0.45) / 2 = 0.275.
TEST(PlacementLog, TraceLinesAsWritten) {
    Window win(800, 600);
    KSHANDLE h = createIn(win.content, 0, 0, 800, 600);
    TestPicture pic(1920, 1080);
    pic.fill(235, 128, 128);
    KSSetDisplayResizeMode(h, 2);
    KSSetGeometricScaleFactor(h, 0.25f);
    // Capturing starts after the setters, so the list holds what the push writes and nothing from
    // the calls before it.
    testutil::LogCapture log;
    show(h, pic);
    auto lines = log.lines();
    const std::vector<std::string> want = {
        "cavasSize : width = 800.000000, height = 600.000000",
        "调整前 drawerSize : width = 1920.000000, height = 1080.000000",
        "_aspectRatio : width = 16.000000,  height = 9.000000",
        "调整后 drawerSize : width = 1920.000000, height = 1080.000000",
        "调整缩放倍数后 _scaleFactor : width = 480.000000",
        "调整缩放倍数后 _scaleFactor : height = 270.000000",
        "+++++++++++++++  drawerSize : width = 480.000000, height = 270.000000",
        "*******  _imageDisplayRegion : width = 0.600000, height = 0.450000 (x: 0.200000, y: 0.275000)",
    };
    EXPECT_EQ(lines, want);
    // Fitting logs its own line with the full-width comma.
    KSSetGeometricScaleFactor(h, 0.0f);
    log.clear();
    show(h, pic);
    EXPECT_TRUE(log.contains("要绘制的画面是比画布大，调整后 drawerSize : width = 800.000000, height = 450.000000"));
    // No new placement, no trace.
    log.clear();
    show(h, pic);
    EXPECT_TRUE(log.lines().empty());
    // The RGB entry points only warn, every time, and leave the picture on screen.
    KSShowRGB24Image(h, 1, 2, 3, nullptr);
    KSShowRGB32Image(h, 1, 2, nullptr);
    KSShowRGB24Image(h, 1, 2, 3, nullptr);
    std::vector<std::string> warn = {"#Warning: 不能绘制RGB24数据", "#Warning: 不能绘制RGB32数据",
                                     "#Warning: 不能绘制RGB24数据"};
    EXPECT_EQ(log.lines(), warn);
    auto img = testutil::readView(static_cast<KitObjectRef>(h));
    EXPECT_GE(img.at(400, 300)[1], 250);
    KSDestroyKestal(h);
}

TEST(ViewDrawing, NewViewIsBlackAndRedrawSurvivesFreedPlanes) {
    Window win(320, 180);
    KSHANDLE h = createIn(win.content, 0, 0, 320, 180);
    testutil::pump(0.02);
    auto black = testutil::readView(static_cast<KitObjectRef>(h));
    ASSERT_FALSE(black.empty());
    EXPECT_TRUE(isBlack(black.at(160, 90)));

    // A multiple of 8, then a width padded in the textures: both uploaded from the host's
    // planes, and neither kept (nor copied) once the push has returned.
    for (int width : {320, 318}) {
        // Allocated on the heap so that its planes can be freed before the redraw, while the view
        // lives on.
        auto *pic = new TestPicture(width, 180);
        pic->fill(81, 90, 240);
        show(h, *pic);
        // An invalid buffer after the push means the view holds no planes of its own either; the
        // redraws below must come from what was uploaded.
        EXPECT_FALSE(viewOf(h)->buffer()->isValid()) << width;
        auto want = testutil::expectedRGB(81, 90, 240, 180);
        delete pic; // the host frees its planes; redraws must not read them
        KSUpdate(h);
        testutil::pump(0.02);
        auto img = testutil::readView(static_cast<KitObjectRef>(h));
        for (int c = 0; c < 3; ++c) EXPECT_NEAR(img.at(160, 90)[c], want[c], 2.0) << width;
        // The rectangle asks for a single point, yet the pixel checked is at (5, 90): the whole
        // picture must be drawn again whatever the rectangle. Column 5 lies inside the 318-wide
        // picture too, which leaves one column free on each side.
        viewOf(h)->drawRect(kit::Rect(0, 0, 1, 1));
        img = testutil::readView(static_cast<KitObjectRef>(h));
        for (int c = 0; c < 3; ++c) EXPECT_NEAR(img.at(5, 90)[c], want[c], 2.0) << width;
    }
    KSDestroyKestal(h);
}

TEST(ViewDrawing, ResizeReplacesThePictureForTheNewBounds) {
    Window win(800, 600);
    KSHANDLE h = createIn(win.content, 0, 0, 800, 600);
    TestPicture pic(1920, 1080);
    pic.fill(235, 128, 128);
    show(h, pic);
    tagRECT r{};
    KSGetImageDisplayRegion(h, &r);
    EXPECT_EQ(r.bottom, 525);
    // The window's content view follows the window; the view follows the content view.
    KitViewSetFrame(win.content, 0, 0, 600.7, 600.2);
    DisplayOpenGLView *v = viewOf(h);
    EXPECT_TRUE(v->needsPlacement());
    double f[4];
    KitViewGetFrame(static_cast<KitObjectRef>(h), f);
    EXPECT_NEAR(f[2], 600.7, 1e-9);
    GLint vp[4] = {0, 0, 0, 0};
    {
        // glGetIntegerv answers for the current context, so the view's own has to be made current,
        // and is held for just this block. The viewport already has the new size here, before any
        // redraw.
        kit::ContextLock lk(v->openGLContext());
        glGetIntegerv(GL_VIEWPORT, vp);
    }
    EXPECT_EQ(vp[2], 600); // fractional sizes truncated
    EXPECT_EQ(vp[3], 600);
    testutil::pump(0.05); // the platform's redraw places it for the new size
    EXPECT_FALSE(v->needsPlacement());
    // The record is read after the loop has run, because until then it would still describe the
    // placement for 800 x 600.
    KSGetImageDisplayRegion(h, &r);
    EXPECT_EQ(r.left, 0);
    EXPECT_EQ(r.right, 600);
    auto img = testutil::readView(static_cast<KitObjectRef>(h));
    ASSERT_EQ(img.width, 600);
    // 600.7 wide: a drawer of 600.7 x 337.9, centred vertically.
    EXPECT_TRUE(isBlack(img.at(300, 100)));
    // The drawer leaves (600.2 - 337.9) / 2, about 131 rows, above and below, so row 100 is in the
    // black band and row 300 in the picture.
    EXPECT_GE(img.at(300, 300)[1], 250);
    KSDestroyKestal(h);
}

TEST(ViewDrawing, FillBlackThenTheNextPictureShows) {
    Window win(160, 90);
    KSHANDLE h = createIn(win.content, 0, 0, 160, 90);
    DisplayOpenGLView *v = viewOf(h);
    TestPicture pic(160, 90);
    pic.fill(235, 128, 128);
    show(h, pic);
    v->fillBlack();
    EXPECT_TRUE(isBlack(testutil::readView(static_cast<KitObjectRef>(h)).at(80, 45)));
    // A redraw must not bring the old picture back after fillBlack(); the view stays black until
    // the next push.
    KSUpdate(h);
    testutil::pump(0.02);
    EXPECT_TRUE(isBlack(testutil::readView(static_cast<KitObjectRef>(h)).at(80, 45)));
    show(h, pic);
    EXPECT_GE(testutil::readView(static_cast<KitObjectRef>(h)).at(80, 45)[1], 250);

    // Main-thread operations elsewhere log and do nothing.
    testutil::LogCapture log;
    // Each of the three calls is expected to write one line and leave the view alone, so the white
    // picture pushed above must still be there after the join.
    std::thread t([&] {
        v->fillBlack();
        v->reshape();
        v->update();
    });
    t.join();
    EXPECT_GE(testutil::readView(static_cast<KitObjectRef>(h)).at(80, 45)[1], 250);
    EXPECT_EQ(log.lines().size(), 3u);
    EXPECT_TRUE(log.contains("fillBlack"));
    EXPECT_TRUE(log.contains("reshape"));
    EXPECT_TRUE(log.contains("update"));
    KSDestroyKestal(h);
}

// Each view has a thread of its own, so the two contexts are in use at the same time while the
// main thread waits in join() without running its loop.
TEST(ViewDrawing, TwoViewsPushedFromTwoThreads) {
    Window win(640, 180);
    KSHANDLE a = createIn(win.content, 0, 0, 320, 180);
    KSHANDLE b = createIn(win.content, 320, 0, 320, 180);
    TestPicture pa(320, 180), pb(320, 180);
    pa.fill(81, 90, 240);
    pb.fill(145, 54, 34);
    // Holds both threads back until the second one exists; otherwise the first could finish its 40
    // pushes before the other began.
    std::atomic<bool> go{false};
    auto pusher = [&](KSHANDLE h, const TestPicture &p) {
        while (!go) std::this_thread::yield();
        for (int i = 0; i < 40; ++i) show(h, p);
    };
    // std::thread copies its arguments, so the pictures are passed by reference wrapper. They
    // outlive the threads because both are joined in this scope.
    std::thread ta(pusher, a, std::cref(pa)), tb(pusher, b, std::cref(pb));
    go = true;
    ta.join();
    tb.join();
    // Reads the window as a whole, so a picture drawn into the wrong view would show: column 100
    // lies in a (0 to 320) and column 500 in b (320 to 640).
    auto img = testutil::readWindow(win.window, 640, 180);
    auto wa = testutil::expectedRGB(81, 90, 240, 180), wb = testutil::expectedRGB(145, 54, 34, 180);
    for (int c = 0; c < 3; ++c) {
        EXPECT_NEAR(img.at(100, 90)[c], wa[c], 2.0);
        EXPECT_NEAR(img.at(500, 90)[c], wb[c], 2.0);
    }
    KSDestroyKestal(a);
    KSDestroyKestal(b);
}

TEST(ViewEvents, RightClickPopsTheMenuUpAtThePointInTheView) {
    Window win(400, 300);
    KSHANDLE h = createIn(win.content, 50, 40, 200, 100);
    DisplayOpenGLView *v = viewOf(h);
    int pops = 0;
    kit::Point at;
    // The observer is global and captures locals of this test by reference, so it has to be taken
    // off again before the test returns.
    kit::Menu::setPopUpObserver([&](kit::Menu *, kit::Point p, kit::View *in) {
        ++pops;
        at = p;
        EXPECT_EQ(in, v);
    });
    KitViewRightMouseDown(static_cast<KitObjectRef>(h), 70, 60); // no menu: nothing
    EXPECT_EQ(pops, 0);
    // The temporary reference ends with this statement, so the view has to hold the menu itself
    // for the next click to find it.
    v->setMenu(kit::make<kit::Menu>("Video").get());
    KitViewRightMouseDown(static_cast<KitObjectRef>(h), 70, 60);
    EXPECT_EQ(pops, 1);
    // The click is given in window coordinates and the menu wants the view's: 70 - 50 = 20 and 60
    // - 40 = 20.
    EXPECT_EQ(at.x, 20);
    EXPECT_EQ(at.y, 20);
    EXPECT_TRUE(v->mouseDownCanMoveWindow());
    kit::Menu::setPopUpObserver(nullptr);
    KSDestroyKestal(h);
}

TEST(ViewInterface, NullHandlesAndPointersDoNothing) {
    TestPicture pic(16, 16);
    pic.fill(235, 128, 128);
    YUV_IMAGE r = pic.record();
    KSDestroyKestal(nullptr);
    KSUpdate(nullptr);
    KSShowYUV420Image(nullptr, &r);
    testutil::LogCapture log;
    // Even the warning these calls write for a real view is left out when there is no view.
    KSShowRGB32Image(nullptr, 1, 1, nullptr);
    KSShowRGB24Image(nullptr, 1, 1, 1, nullptr);
    EXPECT_TRUE(log.lines().empty());
    KSSetDisplayResizeMode(nullptr, 1);
    KSSetDisplayScale(nullptr, 16, 9);
    KSSetDefaultAspectRatio(nullptr, 16, 9);
    KSSetGeometricScaleFactor(nullptr, 2);
    KSSetOSDMessage(nullptr, nullptr, 1);
    KSSetGetFrameCallback(nullptr, nullptr, nullptr);
    KSSetColorDescription(nullptr, KS_COLOR_MATRIX_BT709, KS_COLOR_RANGE_FULL);
    // Filled with non-zero values first, to show that a null handle clears the rectangle and does
    // not merely leave it alone.
    tagRECT rect{1, 2, 3, 4};
    KSGetImageDisplayRegion(nullptr, &rect);
    EXPECT_EQ(rect.left, 0);
    EXPECT_EQ(rect.top, 0);
    EXPECT_EQ(rect.right, 0);
    EXPECT_EQ(rect.bottom, 0);
    KSGetImageDisplayRegion(nullptr, nullptr);

    // A real handle with null pointers.
    KSHANDLE h = KSCreateKestal(nullptr, nullptr);
    show(h, pic);
    KSShowYUV420Image(h, nullptr);
    KSGetImageDisplayRegion(h, nullptr);
    auto img = testutil::readView(static_cast<KitObjectRef>(h));
    EXPECT_GE(img.at(80, 45)[1], 250); // the last picture stays
    // A kit object that is not a view is not taken for one.
    KitObjectRef s = KitStringCreate("x");
    KSUpdate(s);
    KSShowYUV420Image(s, &r);
    // Destroying through the wrong kind of handle must not drop a reference; the release on the
    // next line is the one that matches the create.
    KSDestroyKestal(s);
    KitRelease(s);
    KSDestroyKestal(h);
}

TEST(ViewInterface, RecordReadsOnlyItsFieldsAndBadSizesAreSafe) {
    KSHANDLE h = KSCreateKestal(nullptr, nullptr);
    TestPicture pic(160, 90);
    pic.fill(235, 128, 128);
    YUV_IMAGE r = pic.record();
    // Scribbles over the head of the record and the reserved field; the picture showing as usual
    // is the evidence that neither is used.
    std::memset(&r, 0xA5, 8); // the first eight bytes are not read
    r.reserved = -12345;
    KSShowYUV420Image(h, &r);
    EXPECT_GE(testutil::readView(static_cast<KitObjectRef>(h)).at(80, 45)[1], 250);
    // Sizes that make no picture: the view shows black, nothing is read.
    for (auto [w, hh] : {std::pair{0, 90}, std::pair{-9, 90}, std::pair{160, -1}, std::pair{INT32_MIN, INT32_MIN}}) {
        YUV_IMAGE bad = r;
        bad.width = w;
        bad.height = hh;
        bad.y = bad.u = bad.v = nullptr;
        KSShowYUV420Image(h, &bad);
    }
    // Bad frames and factors.
    KitViewSetFrame(static_cast<KitObjectRef>(h), 0, 0, NAN, 1e300);
    KSSetGeometricScaleFactor(h, NAN);
    KSSetDefaultAspectRatio(h, INFINITY, NAN);
    KSShowYUV420Image(h, &r);
    tagRECT rect{};
    KSGetImageDisplayRegion(h, &rect);
    KitViewSetFrame(static_cast<KitObjectRef>(h), 0, 0, -50, -50);
    KSShowYUV420Image(h, &r);
    KSDestroyKestal(h);
}

TEST(ViewLifecycle, LettingAViewGoGivesTheThreadBackTheHostsContext) {
    // Runs once with a view that never drew and once with one that has GL objects to delete, since
    // the second needs its own context current while it is torn down.
    for (bool drawn : {false, true}) {
        KSHANDLE h = createIn(nullptr, 0, 0, 160, 90);
        ASSERT_TRUE(h);
        if (drawn) {
            TestPicture pic(32, 18);
            pic.fill(81, 90, 240);
            show(h, pic); // textures and programs to delete
        }
        // Made current after the view's last use of GL, so the thread's current context is the
        // host's when the view goes.
        testutil::HostGLContext host;
        ASSERT_TRUE(host.makeCurrent());
        KSDestroyKestal(h); // the last reference: the view goes on this thread
        EXPECT_EQ(eglGetCurrentContext(), host.context()) << "drawn " << drawn;
        // Clears to red and reads it back, which shows that the host's context still draws and is
        // not merely reported as current.
        auto px = host.clearAndRead(1, 0, 0);
        EXPECT_EQ(px[0], 255) << "drawn " << drawn;
        EXPECT_EQ(px[1], 0) << "drawn " << drawn;
    }
}

} // namespace
