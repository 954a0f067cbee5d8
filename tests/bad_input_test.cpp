// SPDX-License-Identifier: MIT
// Every exported function with what a careless or hostile host may pass: null and foreign
// handles, null pointers, zero, negative, huge, infinite and NaN sizes and factors, modes out
// of range, objects that are not strings, picture records whose planes or pitches do not
// hold what they claim. Each gets its documented result or a safe refusal, checked on the
// pixels a user would see; the sanitizer builds prove that nothing reads or writes out of
// bounds.
#include "support/temp_path.h"
#include "support/gl_test_util.h"
#include "support/yuv_test_util.h"

#include "kit/Object.h"
#include "kit/View.h"
#include "layerview/DisplayLayerView.h"
#include "view/DisplayOpenGLView.h"

#include <kestal/kestal.h>
#include <kestal/kit.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

using testutil::TestPicture;

namespace {

// The window is 4:3 and so are the 320 x 240 pictures most cases show, so a fitted picture covers
// the whole window. Any bars in a result therefore come from the setting under test and not from
// the picture's own shape.
constexpr int kW = 640, kH = 480;
// A and B must stay further apart in RGB than the tolerance of near(), or a refused picture could
// pass for a shown one.
constexpr int kYA = 120, kUA = 100, kVA = 160; // picture A, shown before each case
constexpr int kYB = 200, kUB = 150, kVB = 90;  // picture B, the case's own colour

// The three outcomes a case can have: B means the case's picture was drawn, A that it was refused
// and the earlier picture stayed, Black that no picture covers the pixel.
enum class Shows { A, B, Black };

// Compares the first three bytes only, so alpha is ignored. A channel may be off by exactly tol
// and still match, which leaves room for the rounding of the colour conversion.
bool near(const unsigned char *p, const std::array<double, 3> &rgb, double tol = 4) {
    for (int c = 0; c < 3; ++c)
        if (std::fabs(p[c] - rgb[size_t(c)]) > tol) return false;
    return true;
}

std::string describe(const unsigned char *p) {
    char s[48];
    std::snprintf(s, sizeof s, "(%d, %d, %d, %d)", p[0], p[1], p[2], p[3]);
    return s;
}

// A window with one main view over all of it, showing picture A.
struct Scene {
    // Members are built in the order they are declared and destroyed in reverse. The log capture
    // comes first, so it is in place before the window is made and is still there while the
    // destructor takes the view down; content in turn needs window.
    testutil::LogCapture log; // the placement trace, kept off the test's output
    KitObjectRef window = KitWindowCreate(kW, kH, "bad input");
    KitObjectRef content = KitWindowContentView(window);
    KSHANDLE view = nullptr;
    TestPicture a{kW / 2, kH / 2};

    // Fills picture A but does not show it: a test that relies on A being on screen has to call
    // showA() first.
    Scene() {
        FRAME_RECT f{0, 0, kW, kH};
        view = KSCreateKestal(content, &f);
        a.fill(kYA, kUA, kVA);
    }
    // The view leaves its parent before its handle is given up, and the window goes last. The
    // content handle is never released here, since it was only asked for and not created.
    ~Scene() {
        KitViewRemoveFromSuperview(static_cast<KitObjectRef>(view));
        KSDestroyKestal(view);
        KitRelease(window);
    }
    // Puts back resize mode, scale factor, display scale and OSD, but not the default aspect ratio
    // or the colour description. Cases that set a default ratio therefore affect those after them,
    // which is why they stand at the end of their table, with the one that leaves nothing visible
    // last.
    void reset() {
        KSSetDisplayResizeMode(view, 1);
        KSSetGeometricScaleFactor(view, 0);
        KSSetDisplayScale(view, 0, 0);
        KSSetOSDMessage(view, nullptr, 0);
    }
    // The record is a local that is gone when this returns, so a later redraw cannot depend on it.
    void showA() {
        YUV_IMAGE r = a.record();
        KSShowYUV420Image(view, &r);
    }
    testutil::Image read() const { return testutil::readView(static_cast<KitObjectRef>(view)); }
    testutil::Image readWindow() const { return testutil::readWindow(window, kW, kH); }
    // Starts from -1 in every field, so that a call that writes nothing cannot be mistaken for one
    // that reports an empty region at (0, 0).
    tagRECT region() const {
        tagRECT r{-1, -1, -1, -1};
        KSGetImageDisplayRegion(view, &r);
        return r;
    }
};

// Checks one pixel of a read-back image. pictureHeight matters for B alone, because the expected
// RGB depends on the height of the picture as well as on its YUV values; A always has the height
// kH / 2. The fatal assertion keeps at() away from an empty image, but it leaves this helper only:
// the calling test goes on.
void expectShows(const testutil::Image &img, int x, int y, Shows what, int pictureHeight, const std::string &why) {
    ASSERT_FALSE(img.empty()) << why;
    const unsigned char *p = img.at(x, y);
    switch (what) {
    case Shows::A:
        EXPECT_TRUE(near(p, testutil::expectedRGB(kYA, kUA, kVA, kH / 2))) << why << ": " << describe(p) << " is not A";
        break;
    case Shows::B:
        EXPECT_TRUE(near(p, testutil::expectedRGB(kYB, kUB, kVB, pictureHeight)))
            << why << ": " << describe(p) << " is not B";
        break;
    case Shows::Black: EXPECT_TRUE(near(p, {0, 0, 0}, 1)) << why << ": " << describe(p) << " is not black"; break;
    }
}

// ---- handles that are not Kestal views ----

YUV_IMAGE *neverPulled(void *) { return nullptr; }

// Passes each foreign handle to the whole interface and looks for side effects in two places: the
// reference count of the object behind the handle, and the pixels of a window that shows a real
// picture meanwhile.
TEST(BadInput, HandlesThatAreNotKestalViewsChangeNothing) {
    Scene s;
    s.showA();
    // The window and the content view belong to the scene. The string and the plain object are
    // made here and released at the end by their indices 1 and 2, so a new entry must go after
    // them, or those indices must change too.
    struct Handle {
        const char *what;
        KitObjectRef h;
        bool isView, isWindow;
    } handles[] = {
        {"null", nullptr, false, false},
        {"a kit string", KitStringCreate("a string, not a view"), false, false},
        {"a plain object", KitObjectCreate(), false, false},
        {"a window", s.window, false, true},
        {"a plain view", s.content, true, false},
    };
    const testutil::Image before = s.readWindow();
    KitObjectRef text = KitStringCreate("osd");
    TestPicture b(64, 48);
    b.fill(kYB, kUB, kVB);
    const YUV_IMAGE rb = b.record();

    for (const Handle &c : handles) {
        SCOPED_TRACE(c.what);
        // The count is read through the C++ object behind the handle. The null entry has no
        // object, so the count checks below are skipped for it.
        kit::Object *o = c.h ? kit::Object::fromHandle(c.h) : nullptr;
        const long refs = o ? o->retainCount() : 0;

        // The handle comes back as it was given, whatever it is, null included.
        EXPECT_EQ(KSGetHwnd(c.h), c.h);
        KSUpdate(c.h);
        KSShowYUV420Image(c.h, &rb);
        KSShowRGB32Image(c.h, 16, 16, nullptr);
        KSShowRGB24Image(c.h, 16, 16, 48, nullptr);
        for (int mode : {0, 1, 2, 3, -1, 4}) KSSetDisplayResizeMode(c.h, mode);
        KSSetDisplayScale(c.h, 16, 9);
        KSSetDefaultAspectRatio(c.h, 4, 3);
        KSSetGeometricScaleFactor(c.h, 2);
        KSSetOSDMessage(c.h, text, 1);
        KSSetOSDMessage(c.h, nullptr, 1);
        KSSetGetFrameCallback(c.h, &neverPulled, nullptr);
        KSSetGetFrameCallback(c.h, nullptr, nullptr); // would black a real view at once
        KSSetColorDescription(c.h, KS_COLOR_MATRIX_BT2020, KS_COLOR_RANGE_FULL);
        // Values other than zero beforehand, so that the zeros below prove that the call wrote all
        // four fields.
        tagRECT r{1, 2, 3, 4};
        KSGetImageDisplayRegion(c.h, &r);
        EXPECT_EQ(r.left, 0);
        EXPECT_EQ(r.top, 0);
        EXPECT_EQ(r.right, 0);
        EXPECT_EQ(r.bottom, 0);
        KSGetImageDisplayRegion(c.h, nullptr);
        // The count must be unchanged after this. If the call gave up a reference on a foreign
        // object, the scene's window or content view would be freed while still in use.
        KSDestroyKestal(c.h); // not a reference of ours to give up
        if (o) {
            EXPECT_EQ(o->retainCount(), refs);
        }

        // As a parent: only a view takes the new view in.
        FRAME_RECT f{1, 2, 30, 20};
        // A view is made even when the parent is unusable; it then simply has no superview. Only
        // the scene's content view adopts it, and there it must be taken out again, or it would
        // cover part of picture A in the comparison at the end.
        KSHANDLE child = KSCreateKestal(c.h, &f);
        ASSERT_TRUE(child);
        EXPECT_EQ(KitViewSuperview(static_cast<KitObjectRef>(child)), c.isView ? c.h : nullptr);
        KitViewRemoveFromSuperview(static_cast<KitObjectRef>(child));
        KSDestroyKestal(child);
        // Taking the child in and out again must leave the parent's count where it was.
        if (o) {
            EXPECT_EQ(o->retainCount(), refs);
        }

        // kit's functions refuse what is not of their kind.
        unsigned char px[16 * 16 * 4];
        EXPECT_EQ(KitWindowContentView(c.h) != nullptr, c.isWindow);
        // The real window is left out because px holds only 16 x 16 pixels at a stride of 64
        // bytes, far less than the 640 x 480 window would write.
        if (!c.isWindow) {
            EXPECT_EQ(KitWindowReadPixels(c.h, px, 64), 0);
        }
        // The content view would accept these calls: setting its frame would resize it and reading
        // it would overrun px. So they are made only with handles that must be refused.
        if (!c.isView) {
            // The sevens show that a refused query still clears all four values instead of leaving
            // the caller's numbers in place.
            double frame[4] = {7, 7, 7, 7};
            KitViewGetFrame(c.h, frame);
            for (double v : frame) EXPECT_EQ(v, 0);
            KitViewSetFrame(c.h, 0, 0, 10, 10);
            EXPECT_EQ(KitViewSuperview(c.h), nullptr);
            EXPECT_EQ(KitViewSubviewCount(c.h), 0);
            EXPECT_EQ(KitViewSubviewAt(c.h, 0), nullptr);
            KitViewRemoveFromSuperview(c.h);
            KitViewRightMouseDown(c.h, 5, 5);
            EXPECT_EQ(KitViewReadPixels(c.h, px, 64), 0);
        }
        KitRetain(nullptr);
        KitRelease(nullptr);
    }
    // Lets the run loop handle any redraw the calls above may have asked for, so that a delayed
    // effect shows in the second reading too.
    testutil::pump(0.1);
    const testutil::Image after = s.readWindow();
    ASSERT_FALSE(after.empty());
    EXPECT_EQ(before.rgba, after.rgba) << "a foreign handle changed what the window shows";
    KitRelease(text);
    KitRelease(handles[1].h);
    KitRelease(handles[2].h);
}

// ---- settings out of range ----

TEST(BadInput, SettingsOutOfRangeKeepThePictureCentredAndFinite) {
    Scene s;
    // A 16:9 area in the 640 x 480 window is 640 * 9 / 16 = 360 high, which leaves (480 - 360) / 2
    // = 60 above and below: top 60, bottom 420. The centre rectangle has no area: a picture scaled
    // to nothing shrinks to the point (320, 240).
    const tagRECT whole{0, 0, kW, kH}, wide{0, 60, kW, 420}, centre{kW / 2, kH / 2, kW / 2, kH / 2};
    struct Case {
        const char *what;
        std::function<void(KSHANDLE)> apply;
        tagRECT want;
        // False where the region has no area. The middle of the view must then be black, although
        // the picture itself was accepted.
        bool visible;
        // clang-format off
    } cases[] = {
        {"mode -1 leaves 16:9", [](KSHANDLE h) { KSSetDisplayResizeMode(h, 2); KSSetDisplayResizeMode(h, -1); }, wide, true},
        {"mode 4 leaves 16:9", [](KSHANDLE h) { KSSetDisplayResizeMode(h, 2); KSSetDisplayResizeMode(h, 4); }, wide, true},
        {"mode INT_MIN", [](KSHANDLE h) { KSSetDisplayResizeMode(h, 2); KSSetDisplayResizeMode(h, INT_MIN); }, wide, true},
        {"mode INT_MAX", [](KSHANDLE h) { KSSetDisplayResizeMode(h, 2); KSSetDisplayResizeMode(h, INT_MAX); }, wide, true},
        {"scale 0", [](KSHANDLE h) { KSSetGeometricScaleFactor(h, 0); }, whole, true},
        {"scale -1", [](KSHANDLE h) { KSSetGeometricScaleFactor(h, -1); }, whole, true},
        {"scale NaN", [](KSHANDLE h) { KSSetGeometricScaleFactor(h, NAN); }, whole, true},
        {"scale -inf", [](KSHANDLE h) { KSSetGeometricScaleFactor(h, -INFINITY); }, whole, true},
        {"scale +inf counts as unset", [](KSHANDLE h) { KSSetGeometricScaleFactor(h, INFINITY); }, whole, true},
        {"scale FLT_MAX is fitted", [](KSHANDLE h) { KSSetGeometricScaleFactor(h, FLT_MAX); }, whole, true},
        {"scale of the least float", [](KSHANDLE h) { KSSetGeometricScaleFactor(h, 1e-45f); }, centre, false},
        {"display scale (0, 9) clears", [](KSHANDLE h) { KSSetDisplayScale(h, 16, 9); KSSetDisplayScale(h, 0, 9); }, whole, true},
        {"display scale (-16, 9) clears", [](KSHANDLE h) { KSSetDisplayScale(h, -16, 9); }, whole, true},
        {"display scale INT_MIN", [](KSHANDLE h) { KSSetDisplayScale(h, INT_MIN, INT_MIN); }, whole, true},
        {"display scale (16, 9)", [](KSHANDLE h) { KSSetDisplayScale(h, 16, 9); }, wide, true},
        {"default ratio NaN", [](KSHANDLE h) { KSSetDefaultAspectRatio(h, NAN, NAN); }, whole, true},
        {"default ratio (inf, 1) counts as unset", [](KSHANDLE h) { KSSetDefaultAspectRatio(h, INFINITY, 1); }, whole, true},
        {"default ratio (inf, inf) counts as unset", [](KSHANDLE h) { KSSetDefaultAspectRatio(h, INFINITY, INFINITY); }, whole, true},
        {"default ratio (FLT_MAX, FLT_MIN)", [](KSHANDLE h) { KSSetDefaultAspectRatio(h, FLT_MAX, FLT_MIN); },
         tagRECT{0, kH / 2, kW, kH / 2}, false},
    };
    // clang-format on
    TestPicture b(kW / 2, kH / 2);
    b.fill(kYB, kUB, kVB);
    const YUV_IMAGE rb = b.record();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The order matters: reset() clears what the last case set, apply() makes the odd setting,
        // and only then is the picture shown, so both the region and the pixels reflect that
        // setting. The mode cases choose 16:9 first, because a bad mode that fell back to the
        // default would otherwise look the same as one that was ignored.
        s.reset();
        c.apply(s.view);
        KSShowYUV420Image(s.view, &rb);
        // The integer region and the pixels are checked separately. With the ratio FLT_MAX to
        // FLT_MIN, for example, the height of 640 divided by the ratio rounds to 0, giving (0,
        // 240, 640, 240): full width, no height, and nothing drawn.
        const tagRECT r = s.region();
        EXPECT_EQ(r.left, c.want.left);
        EXPECT_EQ(r.top, c.want.top);
        EXPECT_EQ(r.right, c.want.right);
        EXPECT_EQ(r.bottom, c.want.bottom);
        expectShows(s.read(), kW / 2, kH / 2, c.visible ? Shows::B : Shows::Black, kH / 2, c.what);
    }
}

// ---- picture records that do not hold what they claim ----

// A picture whose planes are allocated to exactly what the record claims (nothing when it
// claims no bytes), so that any read beyond them is seen by the sanitizers: rows a pitch
// apart, a pitch below the row meaning packed rows and a negative one rows upward in memory
// from the plane's pointer, which then points at the last row of the allocation.
struct ClaimedPicture {
    // Own the memory that the record's plane pointers point into. With a negative pitch the two
    // differ, so the memory must be freed through these and never through the record.
    std::unique_ptr<uint8_t[]> y, u, v;
    YUV_IMAGE record{};
    ClaimedPicture(int w, int h, int yPitch, int cPitch, bool planes) {
        record.width = w;
        record.height = h;
        record.y_pitch = yPitch;
        record.u_pitch = record.v_pitch = cPitch;
        // Without planes the record keeps its claimed size and pitches but has null pointers,
        // which is the case of a host that filled in only half of it.
        if (!planes) return;
        // Chroma has half the rows and columns, rounded up: 321 x 241 gives 161 x 121. The sum is
        // done in long so that adding 1 cannot overflow an int, and sizes below 1 count as 0 so
        // that no negative length reaches new.
        const long rows = h > 0 ? h : 0, crows = h > 0 ? (long(h) + 1) / 2 : 0;
        const long cw = w > 0 ? (long(w) + 1) / 2 : 0;
        // The distance between rows in memory is the pitch without its sign, but at least one row.
        // For a width of 321, pitch 400 gives 400, pitch 300 gives 321 and pitch -321 gives 321;
        // for a width of 320, pitch -1 gives 320.
        auto step = [](long pitch, long row) { return std::max(std::abs(pitch), row); };
        const long ystep = step(yPitch, w > 0 ? w : 0), cstep = step(cPitch, cw);
        const long ybytes = ystep * rows, cbytes = cstep * crows;
        // When there are no rows this allocates zero bytes. The pointer is then not null but may
        // not be read at all, so a single byte fetched from it is an error the sanitizers can
        // report.
        y.reset(new uint8_t[size_t(ybytes)]);
        u.reset(new uint8_t[size_t(cbytes)]);
        v.reset(new uint8_t[size_t(cbytes)]);
        std::memset(y.get(), kYB, size_t(ybytes));
        std::memset(u.get(), kUB, size_t(cbytes));
        std::memset(v.get(), kVB, size_t(cbytes));
        // For a negative pitch the record points at the last row: with 241 rows of 321 bytes that
        // is offset 321 * 240 = 77040, and the rows are then read towards the start of the
        // allocation. The check of n keeps the pointer from moving in front of the plane when
        // there are no rows.
        auto first = [](uint8_t *plane, long pitch, long step, long n) {
            return pitch < 0 && n > 0 ? plane + step * (n - 1) : plane;
        };
        record.y = first(y.get(), yPitch, ystep, rows);
        record.u = first(u.get(), cPitch, cstep, crows);
        record.v = first(v.get(), cPitch, cstep, crows);
    }
};

// Each case starts with picture A on screen, so the middle pixel tells apart a picture that was
// shown (B), one that emptied the view (Black) and one that was refused (A still there).
TEST(BadInput, PictureRecordsAreShownOrRefusedWithoutReadingPastTheirPlanes) {
    Scene s;
    struct Case {
        const char *what;
        int w, h, yPitch, cPitch;
        bool planes;
        Shows shows;
    } cases[] = {
        {"1x1", 1, 1, 1, 1, true, Shows::B},
        {"odd size, padded pitches", 321, 241, 400, 200, true, Shows::B},
        {"multiple of 8, padded pitches", 320, 240, 512, 256, true, Shows::B},
        {"4096 wide", 4096, 3072, 4096, 2048, true, Shows::B},
        {"width 0", 0, 240, 320, 160, true, Shows::Black},
        {"width -9", -9, 240, 320, 160, true, Shows::Black},
        {"height -1", 320, -1, 320, 160, true, Shows::Black},
        {"INT_MIN size", INT_MIN, INT_MIN, 0, 0, false, Shows::Black},
        // A pitch shorter than a row, 0 included, means packed rows; a negative one rows
        // upward in memory.
        {"odd width, pitch shorter than a row", 321, 241, 300, 161, true, Shows::B},
        {"width of 8s, pitch shorter than a row", 320, 240, 300, 160, true, Shows::B},
        {"odd width, chroma pitch shorter than a row", 321, 241, 321, 100, true, Shows::B},
        {"width of 8s, chroma pitch shorter than a row", 320, 240, 320, 100, true, Shows::B},
        {"width of 8s, zero pitches", 320, 240, 0, 0, true, Shows::B},
        {"odd width, negative pitches", 321, 241, -321, -161, true, Shows::B},
        {"width of 8s, negative pitches", 320, 240, -320, -160, true, Shows::B},
        {"width of 8s, negative pitches shorter than a row", 320, 240, -1, -1, true, Shows::B},
        // Refused pictures change nothing: picture A stays.
        {"odd width, no planes", 321, 241, 321, 161, false, Shows::A},
        {"width of 8s, no planes", 320, 240, 320, 160, false, Shows::A},
        {"wider than the texture limit", 16385, 8, 16385, 8193, true, Shows::A},
        {"taller than the texture limit", 8, 16385, 8, 4, true, Shows::A},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        s.reset();
        s.showA();
        ClaimedPicture p(c.w, c.h, c.yPitch, c.cPitch, c.planes);
        KSShowYUV420Image(s.view, &p.record);
        // Moving an empty picture in frees the three planes and clears the record. This has to
        // come before the pump: if the view had kept a pointer instead of its own copy, the redraw
        // would read freed memory.
        p = ClaimedPicture(0, 0, 0, 0, false); // the host takes its planes back at once
        testutil::pump(0.01);                  // a redraw draws what the view kept
        // The height is passed because the expected colour of B depends on it, as for the picture
        // 3072 rows high. Impossible heights do no harm here, since their cases expect black,
        // which ignores it.
        expectShows(s.read(), kW / 2, kH / 2, c.shows, c.h, c.what);
    }
    // The view still shows what comes next.
    s.showA();
    expectShows(s.read(), kW / 2, kH / 2, Shows::A, kH / 2, "after the bad records");
}

// ---- OSD messages ----

TEST(BadInput, OSDMessagesThatAreNotTextsOrCannotBeShown) {
    Scene s;
    s.showA();
    KitObjectRef plain = KitObjectCreate();
    // One line without a space, so that there is no place between words to break it.
    std::string wide(3000, 'W'); // wider than any texture
    // The first text has bytes that never occur in UTF-8, a lead byte followed by a space, and a
    // three-byte character cut off after two bytes. The last two have nothing visible to draw: no
    // characters at all, and line breaks alone.
    const char *texts[] = {"\xff\xfe\xc3 broken UTF-8 \xe2\x82", wide.c_str(), "", "\n\n\n"};
    for (const char *t : texts) {
        KitObjectRef str = KitStringCreate(t);
        KSSetOSDMessage(s.view, str, 1);
        // Released before the run loop has run, so layout that happens later cannot lean on the
        // caller's reference.
        KitRelease(str);
    }
    KSSetOSDMessage(s.view, plain, 1); // not a string: the OSD goes
    // A window is no string either. The lowest bit of 3 is set, so this asks for the OSD to be
    // shown, just as 1 does.
    KSSetOSDMessage(s.view, s.window, 3);
    KSSetOSDMessage(s.view, nullptr, 0x7ffffffe); // only the lowest bit counts
    KitObjectRef nullText = KitStringCreate(nullptr);
    KSSetOSDMessage(s.view, nullText, 1);
    KitRelease(nullText);
    testutil::pump(0.5); // the texts are laid out and delivered
    s.showA();
    // Away from the OSD's corner the picture is untouched.
    expectShows(s.read(), kW - 20, kH - 20, Shows::A, kH / 2, "after the OSD texts");
    KitRelease(plain);
}

// ---- the layer-backed view ----

TEST(BadInput, LayerViewSettingsAndRecordsOutOfRange) {
    KitObjectRef window = KitWindowCreate(kW, kH, "layer");
    auto view = kit::make<kestal::DisplayLayerView>(kit::Rect(0, 0, kW, kH));
    dynamic_cast<kit::View *>(kit::Object::fromHandle(KitWindowContentView(window)))->addSubview(view.get());
    TestPicture b(kW / 2, kH / 2);
    b.fill(kYB, kUB, kVB);
    // Refers to the planes of b, which therefore has to outlive every draw below.
    const PlayYUVImage pb = b.play();
    struct Case {
        const char *what;
        std::function<void(kestal::DisplayLayerView *)> apply;
        Shows shows;
        // clang-format off
    } cases[] = {
        {"scale +inf counts as unset", [](auto *v) { v->setScaleFactor(INFINITY, INFINITY); }, Shows::B},
        {"scale NaN", [](auto *v) { v->setScaleFactor(NAN, NAN); }, Shows::B},
        {"scale -inf", [](auto *v) { v->setScaleFactor(-INFINITY, 0); }, Shows::B},
        {"ratio (inf, inf) counts as unset", [](auto *v) { v->setAspectRatio(INFINITY, INFINITY); }, Shows::B},
        {"ratio NaN", [](auto *v) { v->setAspectRatio(NAN, 1); }, Shows::B},
        {"ratio of extremes", [](auto *v) { v->setAspectRatio(FLT_MAX, FLT_MIN); }, Shows::Black},
    };
    // clang-format on
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Both settings go back to values that mean unset before each case, so that the cases do
        // not depend on their order.
        view->setScaleFactor(-1, -1);
        view->setAspectRatio(-1, -1);
        c.apply(view.get());
        view->drawYUVImage(&pb);
        testutil::pump(0.05);
        expectShows(testutil::readView(view->handle()), kW / 2, kH / 2, c.shows, kH / 2, c.what);
    }
    // Records that make no picture empty the layer: the view's black background shows.
    PlayYUVImage bad = pb;
    // Keeps the valid planes and pitches of pb and spoils the width alone, so the refusal can only
    // be due to the width.
    bad.width = -5;
    view->drawYUVImage(&bad);
    view->drawYUVImage(nullptr);
    testutil::pump(0.05);
    expectShows(testutil::readView(view->handle()), kW / 2, kH / 2, Shows::Black, kH / 2, "emptied");
    // Taken apart from the inside out: the view leaves the window, then the test drops its own
    // reference, then the window goes. The last pump lets work still queued for them run while the
    // test is active.
    view->removeFromSuperview();
    view = nullptr;
    KitRelease(window);
    testutil::pump(0.02);
}

// ---- frames and capture ----

TEST(BadInput, FramesOfImpossibleSizesAreNotMade) {
    struct Case {
        int w, h, alpha;
    } cases[] = {{0, 0, 0},
                 {-1, 5, 0},
                 {5, -1, 1},
                 {INT_MIN, INT_MIN, 0},
                 {INT_MAX, 1, 0},
                 {1, INT_MAX, 0},
                 {INT_MAX, INT_MAX, 1},
                 {46341, 46341, 0},
                 {40000, 40000, 1}};
    // Several sizes are chosen for their products. 46341 x 46341 is 2147488281, just above
    // INT_MAX, so the luma plane alone overflows an int. 40000 x 40000 is 1.6 billion and still
    // fits, but with chroma at half as much again it comes to 2.4 billion and does not.
    for (const Case &c : cases) {
        MEDIA_FRAME *f = CreateYV12Frame(c.w, c.h, c.alpha, 1);
        EXPECT_EQ(f, nullptr) << c.w << " x " << c.h;
        // f is null whenever the case passes, so this also checks that releasing nothing is
        // allowed.
        ReleaseYV12Frame(f);
    }
    ReleaseYV12Frame(nullptr);
    EXPECT_EQ(MediaFrame_2_YUVImage(nullptr), nullptr);
    MEDIA_FRAME other{};
    // Kind 1 is left out on purpose: the values here are the ones that must be refused.
    for (int kind : {0, 2, -1, INT_MAX}) {
        other.content.video.kind = kind;
        EXPECT_EQ(MediaFrame_2_YUVImage(&other), nullptr) << kind;
    }
    // The smallest frame there is.
    MEDIA_FRAME *one = CreateYV12Frame(1, 1, 1, 1);
    ASSERT_TRUE(one);
    // A new frame starts out black: 16 is the luma of black in limited-range video. Reading it
    // also shows that a frame of one pixel has a usable plane.
    EXPECT_EQ(MediaFrame_2_YUVImage(one)->y[0], 16);
    ReleaseYV12Frame(one);
}

struct TempDir {
    std::string path;
    // mkdtemp writes the final name into its argument, so the template has to be a writable
    // buffer, and the name is copied out before that buffer goes.
    TempDir() {
        std::vector<char> t = testutil::tempTemplate("kestal-bad");
        const char *d = mkdtemp(t.data());
        path = d ? d : "";
    }
    ~TempDir() { std::system(("rm -rf '" + path + "'").c_str()); }
    // Widens the folder's path byte by byte, which is correct only while that path is ASCII. The
    // name is already wide and may hold any character.
    std::wstring wide(const std::wstring &name) const { return std::wstring(path.begin(), path.end()) + L"/" + name; }
};

// Reads just enough of a BMP header: the signature, the width at offset 18 and the height at
// offset 22. The fields are little-endian and copied as they are, so this expects a little-endian
// machine. A negative height marks rows stored from the top down, hence the absolute value. On
// failure w and h keep their old values.
bool readBmpSize(const std::string &utf8, int &w, int &h) {
    FILE *f = std::fopen(utf8.c_str(), "rb");
    if (!f) return false;
    unsigned char hdr[26];
    const bool ok = std::fread(hdr, 1, sizeof hdr, f) == sizeof hdr && hdr[0] == 'B' && hdr[1] == 'M';
    std::fclose(f);
    if (!ok) return false;
    std::memcpy(&w, hdr + 18, 4);
    std::memcpy(&h, hdr + 22, 4);
    h = std::abs(h);
    return true;
}

TEST(BadInput, CaptureRefusesWhatItCannotSave) {
    TempDir dir;
    MEDIA_FRAME *frame = CreateYV12Frame(33, 17, 0, 1);
    ASSERT_TRUE(frame);
    // A shallow copy that shares its planes with frame. Only frame is released at the end;
    // releasing both would free the planes twice.
    MEDIA_FRAME notAPicture = *frame;
    notAPicture.content.video.kind = 2;
    const std::wstring good = dir.wide(L"ok.bmp");
    // Three values that are no Unicode characters and so have no UTF-8 form: half of a surrogate
    // pair, the first value past 0x10FFFF, and a negative one. They need a wchar_t of 32 bits, as
    // on Linux.
    const std::wstring badChars[] = {dir.wide(std::wstring(L"a") + wchar_t(0xD800) + L".bmp"),
                                     dir.wide(std::wstring(L"b") + wchar_t(0x110000) + L".bmp"),
                                     dir.wide(std::wstring(L"c") + wchar_t(-5) + L".bmp")};
    struct Case {
        const char *what;
        const MEDIA_FRAME *frame;
        int w, h;
        std::wstring path;
        // A separate flag, because a std::wstring cannot stand for a null pointer.
        bool nullPath;
    } cases[] = {
        {"null frame", nullptr, 33, 17, good, false},
        {"null path", frame, 33, 17, L"", true},
        {"width 0", frame, 0, 17, good, false},
        {"height -1", frame, 33, -1, good, false},
        {"INT_MIN size", frame, INT_MIN, INT_MIN, good, false},
        {"larger than the frame's picture", frame, 34, 17, good, false},
        {"huge", frame, INT_MAX, INT_MAX, good, false},
        {"not a YUV picture", &notAPicture, 33, 17, good, false},
        {"empty path", frame, 33, 17, L"", false},
        {"folder that does not exist", frame, 33, 17, dir.wide(L"missing/x.bmp"), false},
        {"a folder as the file", frame, 33, 17, std::wstring(dir.path.begin(), dir.path.end()), false},
        {"a lone surrogate in the name", frame, 33, 17, badChars[0], false},
        {"a character beyond Unicode", frame, 33, 17, badChars[1], false},
        {"a negative character", frame, 33, 17, badChars[2], false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(CaptureMediaFrameToFile(c.frame, c.w, c.h, c.nullPath ? nullptr : c.path.c_str()), 0) << c.what;
    // Most of the refused cases name this same file, so its absence covers them all. It must be
    // checked before the captures further down, which do create it.
    EXPECT_EQ(access((dir.path + "/ok.bmp").c_str(), F_OK), -1) << "a refused capture left a file";
    // Nothing else was left in the folder either.
    EXPECT_EQ(std::system(("test -z \"$(ls -A '" + dir.path + "')\"").c_str()), 0);

    // What it can save: odd sizes, a part of the picture, a name outside ASCII.
    const std::wstring unicode = dir.wide(L"kaptur\u00e9 \u5e27 \U0001F3AC.bmp");
    EXPECT_EQ(CaptureMediaFrameToFile(frame, 33, 17, unicode.c_str()), 1);
    EXPECT_EQ(CaptureMediaFrameToFile(frame, 1, 1, good.c_str()), 1);
    int w = 0, h = 0;
    // Opens the file by the UTF-8 bytes of the same name, with characters of two, three and four
    // bytes, which proves how the wide path was converted on its way to the file system.
    ASSERT_TRUE(readBmpSize(dir.path + "/kaptur\xc3\xa9 \xe5\xb8\xa7 \xf0\x9f\x8e\xac.bmp", w, h));
    EXPECT_EQ(w, 33);
    EXPECT_EQ(h, 17);
    ASSERT_TRUE(readBmpSize(dir.path + "/ok.bmp", w, h));
    EXPECT_EQ(w, 1);
    EXPECT_EQ(h, 1);
    ReleaseYV12Frame(frame);
}

// ---- kit ----

TEST(BadInput, KitSizesStridesIndicesAndTimes) {
    // Windows of impossible sizes are not made.
    for (auto [w, h] : {std::pair{0, 0}, std::pair{-5, 10}, std::pair{10, -5}, std::pair{INT_MAX, INT_MAX},
                        std::pair{INT_MIN, 1}, std::pair{100000, 10}})
        EXPECT_EQ(KitWindowCreate(w, h, "x"), nullptr) << w << " x " << h;
    KitObjectRef window = KitWindowCreate(64, 48, nullptr);
    ASSERT_TRUE(window);
    KitObjectRef content = KitWindowContentView(window);
    std::vector<unsigned char> px(64 * 48 * 4);
    EXPECT_EQ(KitWindowReadPixels(window, nullptr, 256), 0);
    // A row of 64 pixels needs 64 * 4 = 256 bytes, so 255 is the largest stride that must be
    // refused and 256 the smallest that works.
    EXPECT_EQ(KitWindowReadPixels(window, px.data(), 255), 0);
    EXPECT_EQ(KitWindowReadPixels(window, px.data(), -256), 0);
    EXPECT_EQ(KitWindowReadPixels(window, px.data(), 256), 1);

    FRAME_RECT f{0, 0, 64, 48};
    KSHANDLE h = KSCreateKestal(content, &f);
    KitObjectRef v = static_cast<KitObjectRef>(h);
    TestPicture pic(64, 48);
    pic.fill(kYB, kUB, kVB);
    const YUV_IMAGE r = pic.record();
    // Frames with no pixels, and frames far too large for a drawable: the view takes them,
    // draws what it can and reports a region without area as the whole frame (0, 0, W, H).
    struct Frame {
        double x, y, w, h;
        // Whether the frame covers at least one whole pixel. 0.4 x 0.4 does not, and neither does
        // 64.9 x 0, which has a width but no height.
        bool hasPixels;
    } frames[] = {
        {NAN, NAN, NAN, NAN, false},   {0, 0, -5, -5, false},  {0, 0, INFINITY, INFINITY, false},
        {0, 0, 0.4, 0.4, false},       {0, 0, 64.9, 0, false}, {0, 0, 1e12, 1e12, true},
        {-1e300, 1e300, 64, 48, true},
    };
    for (const Frame &fr : frames) {
        SCOPED_TRACE(std::to_string(fr.w) + " x " + std::to_string(fr.h));
        KitViewSetFrame(v, fr.x, fr.y, fr.w, fr.h);
        KSShowYUV420Image(h, &r);
        KSUpdate(h);
        KitViewRightMouseDown(v, fr.w, fr.h);
        testutil::pump(0.01);
        tagRECT rect{-1, -1, -1, -1};
        KSGetImageDisplayRegion(h, &rect);
        EXPECT_EQ(rect.left, 0);
        // Looks at the floating-point region inside the view as well, because a NaN or an infinity
        // could no longer be seen once converted to the integers of tagRECT.
        const kit::Rect region = dynamic_cast<kestal::DisplayOpenGLView *>(kit::Object::fromHandle(h))->displayRegion();
        EXPECT_TRUE(std::isfinite(region.x()) && std::isfinite(region.y()) && std::isfinite(region.width()) &&
                    std::isfinite(region.height()))
            << region.x() << ", " << region.y() << ", " << region.width() << ", " << region.height();
        // Only views without pixels are read here: px has room for 64 x 48 pixels, too little for
        // the huge frames. Their top edge is not checked either, since a 4:3 picture in a square
        // frame leaves a bar above it.
        if (!fr.hasPixels) {
            EXPECT_EQ(rect.top, 0);
            EXPECT_EQ(KitViewReadPixels(v, px.data(), 256), 0) << "a view without pixels gave some";
        }
    }
    // Back to a sane frame, the view works as before.
    KitViewSetFrame(v, 0, 0, 64, 48);
    KSShowYUV420Image(h, &r);
    expectShows(testutil::readView(v), 32, 24, Shows::B, 48, "after the bad frames");
    EXPECT_EQ(KitViewReadPixels(v, nullptr, 256), 0);
    EXPECT_EQ(KitViewReadPixels(v, px.data(), 255), 0);
    KitViewGetFrame(v, nullptr);

    EXPECT_EQ(KitViewSubviewCount(content), 1);
    // The content view has one child, so index 1 is the first one past the end.
    for (int i : {-1, 1, INT_MAX, INT_MIN}) EXPECT_EQ(KitViewSubviewAt(content, i), nullptr) << i;
    EXPECT_EQ(KitViewSubviewAt(content, 0), v);

    // Times that are not times return at once.
    for (double t : {double(NAN), -1.0, -double(INFINITY), 0.0}) KitRunLoopRunFor(t);
    // A later KitInit changes nothing, whatever it asks for.
    for (int backend : {-1, 99, int(KIT_BACKEND_X11), int(KIT_BACKEND_AUTO)}) EXPECT_EQ(KitInit(backend), 1);
    // The context 1 is no valid address, so it must not be used once there is no handler to pass
    // it to.
    KitLogSetHandler(nullptr, reinterpret_cast<void *>(1)); // no handler: back to stderr
    KSShowRGB24Image(h, 0, 0, 0, nullptr);

    KitViewRemoveFromSuperview(v);
    KSDestroyKestal(h);
    KitRelease(window);
}

TEST(BadInput, MainThreadFunctionsCalledElsewhereDoNothing) {
    KitObjectRef window = KitWindowCreate(64, 48, "main");
    KitObjectRef content = KitWindowContentView(window);
    FRAME_RECT f{0, 0, 64, 48};
    KSHANDLE h = KSCreateKestal(content, &f);
    KitObjectRef v = static_cast<KitObjectRef>(h);
    // Joined at once, so the locals captured by reference outlive the thread and the main thread
    // touches nothing meanwhile. The queries inside return their refusal values, such as a subview
    // count of 0, although the view is in place all along.
    std::thread([&] {
        EXPECT_EQ(KSCreateKestal(content, &f), nullptr);
        EXPECT_EQ(KitWindowCreate(10, 10, "elsewhere"), nullptr);
        KitViewSetFrame(v, 0, 0, 10, 10);
        KitViewRemoveFromSuperview(v);
        unsigned char px[64 * 48 * 4];
        EXPECT_EQ(KitViewReadPixels(v, px, 256), 0);
        EXPECT_EQ(KitViewSubviewCount(content), 0);
        EXPECT_EQ(KitViewSuperview(v), nullptr);
        KitRunLoopRunFor(5.0); // returns at once
        EXPECT_EQ(KitInit(KIT_BACKEND_HEADLESS), 1);
    }).join();
    // Back on the main thread, where the queries give real answers: the frame is still 64 x 48 and
    // not 10 x 10, and the view is still in its parent, so the calls from the other thread changed
    // nothing.
    double frame[4];
    KitViewGetFrame(v, frame);
    EXPECT_EQ(frame[2], 64);
    EXPECT_EQ(frame[3], 48);
    EXPECT_EQ(KitViewSuperview(v), content);
    EXPECT_EQ(KitViewSubviewCount(content), 1);
    KitViewRemoveFromSuperview(v);
    KSDestroyKestal(h);
    KitRelease(window);
}

} // namespace
