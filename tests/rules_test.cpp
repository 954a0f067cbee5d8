// SPDX-License-Identifier: MIT
// The GL-free rules on their own: placement in both variants with its trace, the read-back in
// whole points, the setter rules, the resize modes and their numbers, the OSD placement and
// the colour matrices derived from each standard's coefficients, the primaries and the HDR
// colour stage (transfers, tone curve, gamut mapping). This program links the rules
// alone: no GL, no platform layer.
#include "interface/ResizeModeTable.h"
#include "rules/ColourMatrix.h"
#include "rules/Placement.h"
#include "rules/ResizeMode.h"
#include "rules/ToneMap.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

using namespace kestal::rules;

namespace {

// NaN and infinity appear in the tables below only as inputs, never as expected values. A NaN
// result could not be matched by an equality check, because NaN compares unequal even to itself.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Fills in the picture size alone and leaves the other settings at their defaults, so that a row
// shows just what makes it different. A size of -1 x -1 means that no picture is known.
PlacementSettings picture(double w, double h) {
    PlacementSettings s;
    s.videoSize = Size{w, h};
    return s;
}

// ---- Placement ----

struct PlacementCase {
    // Also the source of the generated test name, so two rows must still differ once their spaces
    // and punctuation have become underscores.
    const char *name;
    Size canvas;
    PlacementSettings settings;
    PlacementVariant variant;
    // The expected picture size in the units of the view, after ratio, scale and fitting. It may
    // exceed the canvas: filling 800 x 600 with 1920 x 1080 gives a width of about 1066.7.
    Size drawer;
    // The drawer as fractions of the canvas, centred, so x is (1 - width) / 2. A width of 4/3
    // therefore starts at -1/6. A missing picture leaves an empty region at the centre (0.5, 0.5),
    // while a view without a usable size gives zero throughout.
    Rect region;
};

// Works on its own copy and hands it back, so a settings value can be adjusted inside the table's
// initialiser. The change is a plain function pointer, which means that a lambda passed here
// cannot capture anything.
PlacementSettings with(PlacementSettings s, void (*change)(PlacementSettings &)) {
    change(s);
    return s;
}

// Fits the picture to the view. Both layer variants must be defined above the table, since its
// rows copy them while the namespace's objects are initialised in order of definition.
const PlacementVariant kLayer = layerViewPlacement(true);
// Keeps the picture's own size unless it is larger than the view: 320 x 240 stays as it is in 800
// x 600, but at scale 3 its 960 x 720 is brought down to 800 x 600. With only a width scale of 2
// the result stays 640 x 240, where the main view's variant enlarges the same shape to 800 x 300.
const PlacementVariant kLayerOwnSize = layerViewPlacement(false);

// clang-format off
const PlacementCase kPlacementCases[] = {
    // The main view, view 800 x 600.
    {"1080p", {800, 600}, picture(1920, 1080), kMainViewPlacement, {800, 450}, {0, 0.125, 1, 0.75}},
    {"same proportions", {800, 600}, picture(640, 480), kMainViewPlacement, {800, 600}, {0, 0, 1, 1}},
    {"forced 16:9", {800, 600}, with(picture(640, 480), [](PlacementSettings &s) { s.aspectRatio = {16, 9}; }),
     kMainViewPlacement, {800, 450}, {0, 0.125, 1, 0.75}},
    {"forced 4:3", {800, 600}, with(picture(1920, 1080), [](PlacementSettings &s) { s.aspectRatio = {4, 3}; }),
     kMainViewPlacement, {800, 600}, {0, 0, 1, 1}},
    {"default 16:9", {800, 600},
     with(picture(720, 576), [](PlacementSettings &s) { s.defaultAspectRatio = {16, 9}; }), kMainViewPlacement,
     {800, 450}, {0, 0.125, 1, 0.75}},
    {"forced wins over default", {800, 600},
     with(picture(720, 576),
          [](PlacementSettings &s) {
              // The two ratios lead to different results, which is what makes the row decisive:
              // 16:9 would give 800 x 450 in this view, 4:3 gives the full 800 x 600.
              s.defaultAspectRatio = {16, 9};
              s.aspectRatio = {4, 3};
          }),
     kMainViewPlacement, {800, 600}, {0, 0, 1, 1}},
    {"fill", {800, 600}, with(picture(1920, 1080), [](PlacementSettings &s) { s.fillScreen = true; }),
     kMainViewPlacement, {600.0 * 1920 / 1080, 600}, {-1.0 / 6, 0, 4.0 / 3, 1}},
    {"full screen", {800, 600},
     with(picture(1920, 1080),
          [](PlacementSettings &s) {
              s.fullScreen = true;
              s.aspectRatio = {4, 3};
          }),
     kMainViewPlacement, {800, 600}, {0, 0, 1, 1}},
    {"scale 2 kept", {800, 600}, with(picture(320, 240), [](PlacementSettings &s) { s.scaleFactor = {2, 2}; }),
     kMainViewPlacement, {640, 480}, {0.1, 0.1, 0.8, 0.8}},
    {"scale 1 kept", {800, 600}, with(picture(320, 240), [](PlacementSettings &s) { s.scaleFactor = {1, 1}; }),
     kMainViewPlacement, {320, 240}, {0.3, 0.3, 0.4, 0.4}},
    {"scale 3 fitted", {800, 600}, with(picture(320, 240), [](PlacementSettings &s) { s.scaleFactor = {3, 3}; }),
     kMainViewPlacement, {800, 600}, {0, 0, 1, 1}},
    {"scale 0.5 in 1080p", {1920, 1080},
     with(picture(1280, 720), [](PlacementSettings &s) { s.scaleFactor = {0.5, 0.5}; }), kMainViewPlacement,
     {640, 360}, {1.0 / 3, 1.0 / 3, 1.0 / 3, 1.0 / 3}},
    {"16:9 and scale 1", {1920, 1080},
     with(picture(720, 576),
          [](PlacementSettings &s) {
              // The ratio is applied before the scale: 576 lines at 16:9 are 576 * 16 / 9 = 1024
              // wide, and scale 1 keeps that size. Centring leaves (1920 - 1024) / 2 = 448 and
              // (1080 - 576) / 2 = 252 points at the sides.
              s.aspectRatio = {16, 9};
              s.scaleFactor = {1, 1};
          }),
     kMainViewPlacement, {1024, 576}, {448.0 / 1920, 252.0 / 1080, 1024.0 / 1920, 576.0 / 1080}},
    {"width scale only is fitted", {800, 600},
     with(picture(320, 240), [](PlacementSettings &s) { s.scaleFactor = {2, -1}; }), kMainViewPlacement,
     {800, 300}, {0, 0.25, 1, 0.5}},
    {"no picture", {800, 600}, picture(-1, -1), kMainViewPlacement, {0, 0}, {0.5, 0.5, 0, 0}},
    {"zero width view", {0, 600}, picture(320, 240), kMainViewPlacement, {0, 0}, {0, 0, 0, 0}},
    {"infinite view", {kInf, 600}, picture(320, 240), kMainViewPlacement, {0, 0}, {0, 0, 0, 0}},
    {"NaN view", {kNaN, kNaN}, picture(320, 240), kMainViewPlacement, {0, 0}, {0, 0, 0, 0}},
    {"infinite ratio is unset", {800, 600},
     with(picture(1920, 1080), [](PlacementSettings &s) { s.aspectRatio = {kInf, 9}; }), kMainViewPlacement,
     {800, 450}, {0, 0.125, 1, 0.75}},

    // The layer-backed view, view 800 x 600: no default ratio, fitted when asked.
    {"layer 1080p", {800, 600}, picture(1920, 1080), kLayer, {800, 450}, {0, 0.125, 1, 0.75}},
    {"layer fill", {800, 600}, with(picture(1920, 1080), [](PlacementSettings &s) { s.fillScreen = true; }),
     kLayer, {600.0 * 1920 / 1080, 600}, {-1.0 / 6, 0, 4.0 / 3, 1}},
    {"layer 16:9 on 640x480", {800, 600},
     with(picture(640, 480), [](PlacementSettings &s) { s.aspectRatio = {16, 9}; }), kLayer, {800, 450},
     {0, 0.125, 1, 0.75}},
    {"layer ignores the default ratio", {800, 600},
     with(picture(640, 480), [](PlacementSettings &s) { s.defaultAspectRatio = {16, 9}; }), kLayer, {800, 600},
     {0, 0, 1, 1}},
    {"layer full screen", {800, 600},
     with(picture(1920, 1080),
          [](PlacementSettings &s) {
              // A 16:9 picture would be fitted to 800 x 450, so the expected 800 x 600 shows that
              // full screen takes precedence over the forced ratio.
              s.fullScreen = true;
              s.aspectRatio = {16, 9};
          }),
     kLayer, {800, 600}, {0, 0, 1, 1}},
    {"layer no picture", {800, 600}, picture(-1, -1), kLayer, {0, 0}, {0.5, 0.5, 0, 0}},
    {"layer own size", {800, 600}, picture(320, 240), kLayerOwnSize, {320, 240}, {0.3, 0.3, 0.4, 0.4}},
    {"layer own size, one scale component", {800, 600},
     with(picture(320, 240), [](PlacementSettings &s) { s.scaleFactor = {2, -1}; }), kLayerOwnSize, {640, 240},
     {0.1, 0.3, 0.8, 0.4}},
    {"layer scale 2", {800, 600}, with(picture(320, 240), [](PlacementSettings &s) { s.scaleFactor = {2, 2}; }),
     kLayerOwnSize, {640, 480}, {0.1, 0.1, 0.8, 0.8}},
    {"layer scale 3 fitted", {800, 600},
     with(picture(320, 240), [](PlacementSettings &s) { s.scaleFactor = {3, 3}; }), kLayerOwnSize, {800, 600},
     {0, 0, 1, 1}},
    {"layer 16:9 on 720x576 fitted", {800, 600},
     with(picture(720, 576), [](PlacementSettings &s) { s.aspectRatio = {16, 9}; }), kLayerOwnSize, {800, 450},
     {0, 0.125, 1, 0.75}},
    {"layer infinite view", {kInf, 600}, picture(1920, 1080), kLayer, {0, 0}, {0, 0, 0, 0}},
};
// clang-format on

void PrintTo(const PlacementCase &c, std::ostream *os) { *os << c.name; }

// Runs the one check below once for each row of the table, so that a failing row is reported under
// its own name and does not stop the others.
class PlacementRule : public ::testing::TestWithParam<PlacementCase> {};

TEST_P(PlacementRule, DrawerAndRegion) {
    const PlacementCase &c = GetParam();
    const Placement p = placePicture(c.canvas, c.settings, c.variant);
    // Sizes are in points and may run to thousands, so they get a wider tolerance than the
    // region's fractions, which are near 1.
    EXPECT_NEAR(p.drawer.width, c.drawer.width, 1e-9);
    EXPECT_NEAR(p.drawer.height, c.drawer.height, 1e-9);
    EXPECT_NEAR(p.region.x, c.region.x, 1e-12);
    EXPECT_NEAR(p.region.y, c.region.y, 1e-12);
    EXPECT_NEAR(p.region.width, c.region.width, 1e-12);
    EXPECT_NEAR(p.region.height, c.region.height, 1e-12);
    // Steps 1, 2 and the region are traced every time.
    ASSERT_GE(p.trace.size(), 3u);
    // Searching backwards from position 0 can only match at the very start, so this is a prefix
    // test. The numbers after the prefix differ by row and are pinned down in the trace test
    // instead. The spelling in the prefix has to equal the traced text exactly.
    EXPECT_EQ(p.trace.front().rfind("cavasSize : width = ", 0), 0u);
    EXPECT_EQ(p.trace[1].rfind("调整前 drawerSize : width = ", 0), 0u);
    EXPECT_EQ(p.trace.back().rfind("*******  _imageDisplayRegion : width = ", 0), 0u);
}

// GoogleTest accepts only letters, digits and underscores in a parameter name, hence the
// rewriting: "forced 16:9" becomes "forced_16_9".
INSTANTIATE_TEST_SUITE_P(Cases, PlacementRule, ::testing::ValuesIn(kPlacementCases), [](const auto &info) {
    std::string n = info.param.name;
    for (char &ch : n)
        if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
    return n;
});

// Compares complete traces, so the wording, the number of decimals, the order of the lines and the
// absence of extra ones are all part of what must stay the same.
TEST(PlacementTrace, LinesAsTheMainViewLogsThem) {
    // A forced 4:3 grows the picture's height; the scaled picture is exactly as wide as the
    // view, which is not wider than it, so it keeps its size.
    PlacementSettings s = picture(1280, 720);
    // Traced through: 4:3 makes 1280 x 720 into 1280 x 960, and the scales make that 640 x 240. In
    // a 640 x 480 view this is a region 1.0 wide and 0.5 high, starting at y = (1 - 0.5) / 2 =
    // 0.25.
    s.aspectRatio = {4, 3};
    s.scaleFactor = {0.5, 0.25};
    const std::vector<std::string> want = {
        "cavasSize : width = 640.000000, height = 480.000000",
        "调整前 drawerSize : width = 1280.000000, height = 720.000000",
        "_aspectRatio : width = 4.000000,  height = 3.000000",
        "调整后 drawerSize : width = 1280.000000, height = 960.000000",
        "调整缩放倍数后 _scaleFactor : width = 640.000000",
        "调整缩放倍数后 _scaleFactor : height = 240.000000",
        "+++++++++++++++  drawerSize : width = 640.000000, height = 240.000000",
        "*******  _imageDisplayRegion : width = 1.000000, height = 0.500000 (x: 0.000000, y: 0.250000)",
    };
    EXPECT_EQ(placePicture({640, 480}, s, kMainViewPlacement).trace, want);

    // The default ratio and the full-width fit have lines of their own.
    PlacementSettings d = picture(720, 576);
    // The 576 lines become 1024 x 576 at 16:9. That is wider than the 800-point view, so the width
    // is set to 800 and the height follows as 800 * 9 / 16 = 450.
    d.defaultAspectRatio = {16, 9};
    const std::vector<std::string> wantDefault = {
        "cavasSize : width = 800.000000, height = 600.000000",
        "调整前 drawerSize : width = 720.000000, height = 576.000000",
        "_defaultAspectRatio : width = 16.000000,  height = 9.000000",
        "调整后 drawerSize : width = 1024.000000, height = 576.000000",
        "要绘制的画面是比画布大，调整后 drawerSize : width = 800.000000, height = 450.000000",
        "+++++++++++++++  drawerSize : width = 800.000000, height = 450.000000",
        "*******  _imageDisplayRegion : width = 1.000000, height = 0.750000 (x: 0.000000, y: 0.125000)",
    };
    EXPECT_EQ(placePicture({800, 600}, d, kMainViewPlacement).trace, wantDefault);

    // The early exits skip the steps in between.
    PlacementSettings full = picture(320, 240);
    // Only the canvas, the unadjusted picture size and the region remain in the trace, which is
    // the shortest one the table test above has to accept.
    full.fullScreen = true;
    const std::vector<std::string> wantFull = {
        "cavasSize : width = 800.000000, height = 600.000000",
        "调整前 drawerSize : width = 320.000000, height = 240.000000",
        "*******  _imageDisplayRegion : width = 1.000000, height = 1.000000 (x: 0.000000, y: 0.000000)",
    };
    EXPECT_EQ(placePicture({800, 600}, full, kMainViewPlacement).trace, wantFull);
    // The unknown size is traced as the raw -1 x -1, although the resulting drawer is 0 x 0.
    const std::vector<std::string> wantNone = {
        "cavasSize : width = 800.000000, height = 600.000000",
        "调整前 drawerSize : width = -1.000000, height = -1.000000",
        "*******  _imageDisplayRegion : width = 0.000000, height = 0.000000 (x: 0.500000, y: 0.500000)",
    };
    EXPECT_EQ(placePicture({800, 600}, picture(-1, -1), kMainViewPlacement).trace, wantNone);
}

// Edges are the region's fractions times the bounds, cut towards zero. For the filled picture,
// left is -1/6 * 800 = -133.3, giving -133, and right is (-1/6 + 4/3) * 800 = 933.3, giving 933.
// Each edge is clamped on its own, so huge bounds may give a left equal to the right.
TEST(PlacementRead, RegionInWholePoints) {
    struct Case {
        Rect region;
        Size bounds;
        Edges want;
    } cases[] = {
        {{0, 0.125, 1, 0.75}, {800, 600}, {0, 75, 800, 525}},
        {{-1.0 / 6, 0, 4.0 / 3, 1}, {800, 600}, {-133, 0, 933, 600}},
        {{0.3, 0.3, 0.4, 0.4}, {800, 600}, {240, 180, 560, 420}},
        // Nothing drawn: the whole view, truncated.
        {{0.5, 0.5, 0, 0}, {800.9, 600.2}, {0, 0, 800, 600}},
        {{0, 0, 0, 0}, {0, 600}, {0, 0, 0, 600}},
        // Bounds no integer holds are clamped, NaN is 0.
        {{0, 0, 1, 1}, {1e12, -1e12}, {0, 0, INT32_MAX, INT32_MIN}},
        {{0.25, 0.25, 0.5, 0.5}, {1e12, -1e12}, {INT32_MAX, INT32_MIN, INT32_MAX, INT32_MIN}},
        {{0, 0, 0, 0}, {kNaN, kInf}, {0, 0, 0, INT32_MAX}},
    };
    for (const Case &c : cases) {
        const Edges e = regionInPoints(c.region, c.bounds);
        EXPECT_EQ(e.left, c.want.left) << c.bounds.width;
        EXPECT_EQ(e.top, c.want.top) << c.bounds.width;
        EXPECT_EQ(e.right, c.want.right) << c.bounds.width;
        EXPECT_EQ(e.bottom, c.want.bottom) << c.bounds.width;
    }
}

// ---- Setters ----

TEST(PlacementSetters, RatiosStoreSetPairsOrUnset) {
    // Zero is neither a set ratio nor the unset pair, so even the first request to unset counts as
    // a change and returns true.
    Size r{0, 0}; // a new main view's default ratio
    EXPECT_TRUE(storeRatio(r, -1, -1));
    EXPECT_EQ(r, (Size{-1, -1}));
    EXPECT_FALSE(storeRatio(r, -1, -1)); // the same pair again: nothing happens
    EXPECT_TRUE(storeRatio(r, 16, 9));
    EXPECT_EQ(r, (Size{16, 9}));
    EXPECT_FALSE(storeRatio(r, 16, 9));
    // One unusable component, be it zero, negative, NaN or infinite, unsets the pair as a whole. A
    // ratio with only one side set is never the result here.
    for (auto [w, h] : {std::pair{0.0f, 9.0f}, std::pair{16.0f, -9.0f}, std::pair{std::nanf(""), 9.0f},
                        std::pair{INFINITY, 9.0f}, std::pair{16.0f, INFINITY}}) {
        // Storing 16:9 again in each round makes every bad pair show that it clears a set ratio,
        // instead of finding it already cleared by the pair before.
        r = Size{16, 9};
        EXPECT_TRUE(storeRatio(r, w, h)) << w << ":" << h;
        EXPECT_EQ(r, (Size{-1, -1})) << w << ":" << h;
    }
    // NaN never equals what is stored, so it always marks.
    EXPECT_TRUE(storeRatio(r, std::nanf(""), std::nanf("")));
}

// Unlike the ratios, the two scale components are judged separately: -3 with 1.5 stores -1 and
// 1.5, so a bad width does not discard a good height. The return value is true even when nothing
// changed.
TEST(PlacementSetters, ScaleFactorPerComponentAlwaysMarks) {
    Size s{-1, -1};
    EXPECT_TRUE(storeScaleFactor(s, 2, 2));
    EXPECT_EQ(s, (Size{2, 2}));
    EXPECT_TRUE(storeScaleFactor(s, 2, 2)); // unchanged, marked all the same
    EXPECT_EQ(s, (Size{2, 2}));
    EXPECT_TRUE(storeScaleFactor(s, -3, 1.5f));
    EXPECT_EQ(s, (Size{-1, 1.5}));
    EXPECT_TRUE(storeScaleFactor(s, INFINITY, std::nanf("")));
    EXPECT_EQ(s, (Size{-1, -1}));
    EXPECT_TRUE(storeScaleFactor(s, 0, 0.5f));
    EXPECT_EQ(s, (Size{-1, 0.5}));
}

TEST(PlacementSetters, PictureSizeMarksOnlyWhenItChanges) {
    Size v{-1, -1};
    // The request is first reduced to the unknown size and then compared. Since (0, 5) becomes
    // (-1, -1), which is already stored, nothing is marked.
    EXPECT_FALSE(storeVideoSize(v, 0, 5)); // already unknown
    EXPECT_TRUE(storeVideoSize(v, 1920, 1080));
    EXPECT_EQ(v, (Size{1920, 1080}));
    EXPECT_FALSE(storeVideoSize(v, 1920, 1080));
    EXPECT_TRUE(storeVideoSize(v, 1920, 1088));
    // A single bad dimension makes both unknown, so the valid 1080 is dropped as well. This marks
    // because a known size was stored before.
    EXPECT_TRUE(storeVideoSize(v, INT32_MIN, 1080));
    EXPECT_EQ(v, (Size{-1, -1}));
    EXPECT_FALSE(storeVideoSize(v, -1, -1));
    EXPECT_TRUE(storeVideoSize(v, INT32_MAX, INT32_MAX));
    // A double holds every 32-bit integer exactly, so the largest size survives without rounding
    // and can be compared for equality.
    EXPECT_EQ(v, (Size{double(INT32_MAX), double(INT32_MAX)}));
}

// Storing false over false still returns true, so callers cannot use a flag's return value to
// learn whether it changed.
TEST(PlacementSetters, FlagsAlwaysMarkAndDisplayScaleClearsOnZero) {
    bool f = false;
    EXPECT_TRUE(storeFlag(f, false));
    EXPECT_FALSE(f);
    EXPECT_TRUE(storeFlag(f, true));
    EXPECT_TRUE(f);
    EXPECT_TRUE(storeFlag(f, true));

    // A zero on either side turns the request into the unset pair, but a negative value passes
    // through unchanged, and it is storeRatio that treats it as unset. INT32_MAX has more digits
    // than a float can hold and rounds up to 2147483648.
    struct Case {
        int32_t w, h;
        float rw, rh;
    } cases[] = {{16, 9, 16, 9}, {0, 9, -1, -1}, {16, 0, -1, -1}, {-16, 9, -16, 9}, {INT32_MAX, 1, 2147483648.0f, 1}};
    for (const Case &c : cases) {
        const RatioRequest r = displayScaleRatio(c.w, c.h);
        EXPECT_EQ(r.width, c.rw) << c.w << ":" << c.h;
        EXPECT_EQ(r.height, c.rh) << c.w << ":" << c.h;
    }
}

// ---- Resize modes ----

// Settings with the setters' rules and a record of the calls, as a view would apply them.
struct ModeTarget {
    PlacementSettings s;
    // Gathers the setters' answers over a whole mode. Once true it stays true, as a view's pending
    // update would.
    bool marked = false;
    std::vector<std::string> calls;
    void setFullScreen(bool flag) {
        calls.push_back(flag ? "fullScreen on" : "fullScreen off");
        // The store must stand to the left of the ||. With marked first, short-circuiting would
        // skip the store as soon as an earlier call had marked, and the new value would be lost.
        marked = storeFlag(s.fullScreen, flag) || marked;
    }
    void setAspectRatio(float w, float h) {
        calls.push_back("ratio " + std::to_string(int(w)) + ":" + std::to_string(int(h)));
        // Here too the store comes first, so that it runs even when the target is already marked.
        marked = storeRatio(s.aspectRatio, w, h) || marked;
    }
};

// The order of the calls is compared along with the final state: mode 1 leaves full screen before
// it clears the ratio, while modes 2 and 3 set the ratio first. Mode 0 does not touch the ratio,
// so a stored 4:3 is still there afterwards.
TEST(ResizeModes, EachModeSetsFullScreenAndTheRatioInItsOrder) {
    struct Case {
        int32_t number;
        std::vector<std::string> calls;
        bool fullScreen;
        Size ratio; // after the mode, starting from a stored 4:3
    } cases[] = {
        {0, {"fullScreen on"}, true, {4, 3}},
        {1, {"fullScreen off", "ratio -1:-1"}, false, {-1, -1}},
        {2, {"ratio 16:9", "fullScreen off"}, false, {16, 9}},
        {3, {"ratio 4:3", "fullScreen off"}, false, {4, 3}},
    };
    // Ties the table to the number of modes, so adding a mode fails here until it has a row of its
    // own.
    ASSERT_EQ(kestal::kResizeModeCount, int32_t(std::size(cases)));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.number);
        const auto mode = kestal::resizeModeNumbered(c.number);
        // Stops the test before the optional is dereferenced, should a number have no mode.
        ASSERT_TRUE(mode.has_value());
        ModeTarget t;
        t.s.aspectRatio = {4, 3};
        // Starting from the opposite flag means that the expected value can only come from the
        // mode itself.
        t.s.fullScreen = !c.fullScreen;
        applyResizeMode(*mode, t);
        EXPECT_EQ(t.calls, c.calls);
        EXPECT_EQ(t.s.fullScreen, c.fullScreen);
        EXPECT_EQ(t.s.aspectRatio, c.ratio);
        EXPECT_TRUE(t.marked); // the full-screen setter marks every time
    }
    // The numbers just outside 0 to 3 and the extremes of the type give an empty optional, not the
    // nearest mode.
    for (int32_t n : {-1, 4, 1000, INT32_MIN, INT32_MAX}) EXPECT_FALSE(kestal::resizeModeNumbered(n).has_value()) << n;
}

TEST(ResizeModes, ModesPlaceAsTheirNamesSay) {
    // A 1920 x 1080 picture in an 800 x 600 view under each mode.
    const double heights[] = {1.0, 0.75, 0.75, 1.0};
    // The mode number also indexes heights, so a new mode needs an entry there. Full screen covers
    // the view (1.0), the picture's own ratio and 16:9 both give 450 of 600 points (0.75), and 4:3
    // fills 800 x 600 (1.0).
    for (int32_t n = 0; n < kestal::kResizeModeCount; ++n) {
        ModeTarget t;
        t.s.videoSize = {1920, 1080};
        applyResizeMode(*kestal::resizeModeNumbered(n), t);
        const Placement p = placePicture({800, 600}, t.s, kMainViewPlacement);
        EXPECT_NEAR(p.region.height, heights[n], 1e-12) << n;
        EXPECT_NEAR(p.region.width, 1.0, 1e-12) << n;
    }
}

// ---- OSD placement ----

TEST(OSDPlacement, FifteenPointsInAndThirtyOneDown) {
    // The region's y counts from the bottom of the view, so the offset from the top has to be
    // turned round: 480 - 31 - 22 = 427 points.
    const Rect r = osdRegion({200, 22}, {640, 480});
    EXPECT_DOUBLE_EQ(r.x, 15.0 / 640);
    EXPECT_DOUBLE_EQ(r.y, 427.0 / 480);
    EXPECT_DOUBLE_EQ(r.width, 200.0 / 640);
    EXPECT_DOUBLE_EQ(r.height, 22.0 / 480);
    EXPECT_NEAR((r.y + r.height) * 480, 480 - 31, 1e-9); // the top edge 31 points down
    // Unscaled at any view size: offsets stay 15 and 31 points, no clamping.
    const Rect big = osdRegion({1000, 100}, {320, 120});
    // A bitmap larger than the view simply runs over its edges. Here the width is 1000 / 320 =
    // 3.125 and y is (120 - 31 - 100) / 120, slightly below zero.
    EXPECT_NEAR(big.x * 320, 15, 1e-9);
    EXPECT_NEAR((1 - big.y - big.height) * 120, 31, 1e-9);
    EXPECT_NEAR(big.width * 320, 1000, 1e-9);
    // A size that is zero, negative or NaN, in the bitmap or in the view, gives the empty region,
    // which also avoids dividing by it.
    for (auto [bitmap, view] : {std::pair{Size{0, 22}, Size{640, 480}}, std::pair{Size{200, 22}, Size{0, 480}},
                                std::pair{Size{200, 22}, Size{640, -1}}, std::pair{Size{200, kNaN}, Size{640, 480}},
                                std::pair{Size{200, 22}, Size{kNaN, 480}}})
        EXPECT_EQ(osdRegion(bitmap, view), Rect{}) << bitmap.width << " " << view.width;
}

// ---- Colour matrices ----

TEST(ColourMatrices, DerivedMatchTheGivenTablesInEveryEntry) {
    // Rows are red, green and blue; columns are the factors of Y, U and V and a constant. The
    // constant makes black come out as zero: for red it is -(16 * 1.164384 + 128 * 1.596027) / 255
    // = -0.874202.
    const double bt601[3][4] = {
        {1.164383561643836, 0, 1.596026785714286, -0.874202217873451},
        {1.164383561643836, -0.391762290094914, -0.812967647237771, 0.531667823499146},
        {1.164383561643836, 2.017232142857142, 0, -1.085630789302022},
    };
    const double bt709[3][4] = {
        {1.164383561643836, 0, 1.792741071428571, -0.972945075016308},
        {1.164383561643836, -0.21324861427373, -0.532909328559444, 0.301482665475862},
        {1.164383561643836, 2.112401785714286, 0, -1.133402217873451},
    };
    // Both are references to matrices held elsewhere, one for each standard and range, as the
    // address comparison further down relies on.
    const ColourMatrix &m601 = colourMatrix(ColourStandard::BT601, ColourRange::Limited);
    const ColourMatrix &m709 = colourMatrix(ColourStandard::BT709, ColourRange::Limited);
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 4; ++c) {
            EXPECT_NEAR(m601[r][c], bt601[r][c], 1e-12) << r << "," << c;
            EXPECT_NEAR(m709[r][c], bt709[r][c], 1e-12) << r << "," << c;
        }
}

TEST(ColourMatrices, PublishedCoefficientsOfEachStandardAndRange) {
    struct Case {
        ColourStandard s;
        ColourRange range;
        double rV, gU, gV, bU; // the chroma coefficients
    } cases[] = {
        // Full range: the standards' own equations, R = Y + 2 (1 - Kr) Cr and so on.
        {ColourStandard::BT601, ColourRange::Full, 1.402, -0.344136286201022, -0.714136286201022, 1.772},
        {ColourStandard::BT709, ColourRange::Full, 1.5748, -0.187324272930649, -0.468124272930649, 1.8556},
        {ColourStandard::BT2020, ColourRange::Full, 1.4746, -0.164553126843658, -0.571353126843658, 1.8814},
        // Limited range: the same over 224 / 255.
        {ColourStandard::BT2020, ColourRange::Limited, 1.4746 * 255 / 224, -0.164553126843658 * 255 / 224,
         -0.571353126843658 * 255 / 224, 1.8814 * 255 / 224},
    };
    for (const Case &c : cases) {
        const ColourMatrix &m = colourMatrix(c.s, c.range);
        // Standard and range are packed into one number for the failure message, with the range as
        // the last digit.
        SCOPED_TRACE(int(c.s) * 10 + int(c.range));
        EXPECT_NEAR(m[0][2], c.rV, 1e-12);
        EXPECT_NEAR(m[1][1], c.gU, 1e-12);
        EXPECT_NEAR(m[1][2], c.gV, 1e-12);
        EXPECT_NEAR(m[2][1], c.bU, 1e-12);
        // Red takes nothing from U and blue nothing from V. These entries are compared exactly
        // because they must be true zeros, not small remainders of the derivation.
        EXPECT_EQ(m[0][1], 0.0);
        EXPECT_EQ(m[2][2], 0.0);
    }
}

TEST(ColourMatrices, BlackWhiteAndGreyComeOutExactInEveryMatrix) {
    // Takes 8-bit codes and scales them to 0..1, the range the factors are meant for; the constant
    // column is added unscaled. Nothing is clamped, and the luma check below depends on that.
    auto apply = [](const ColourMatrix &m, double Y, double U, double V, int row) {
        return m[row][0] * Y / 255 + m[row][1] * U / 255 + m[row][2] * V / 255 + m[row][3];
    };
    for (ColourStandard s : {ColourStandard::BT601, ColourStandard::BT709, ColourStandard::BT2020}) {
        for (ColourRange range : {ColourRange::Limited, ColourRange::Full}) {
            const ColourMatrix &m = colourMatrix(s, range);
            const bool limited = range == ColourRange::Limited;
            const double black = limited ? 16 : 0, white = limited ? 235 : 255;
            for (int row = 0; row < 3; ++row) {
                SCOPED_TRACE(int(s) * 100 + int(range) * 10 + row);
                EXPECT_NEAR(apply(m, black, 128, 128, row), 0.0, 1e-12);
                EXPECT_NEAR(apply(m, white, 128, 128, row), 1.0, 1e-12);
                // The midpoint is 125.5 in limited range and 127.5 in full range. Neither is a
                // real 8-bit code, but the arithmetic is in doubles, so exactly half is expected.
                EXPECT_NEAR(apply(m, (black + white) / 2, 128, 128, row), 0.5, 1e-12);
            }
            // Luma is the standard's weighted sum: Kr R + Kg G + Kb B of any colour gives Y back.
            const LumaCoefficients k = lumaCoefficients(s);
            // This colour lies just outside the RGB range: with BT.601 in limited range, blue is
            // about -0.004. The weighted sum returns Y only if such values are kept, here (81 -
            // 16) / 219 = 0.297 or 70 / 255 = 0.275.
            const double Y = limited ? 81 : 70, U = 90, V = 240;
            const double luma = k.kr * apply(m, Y, U, V, 0) + (1 - k.kr - k.kb) * apply(m, Y, U, V, 1) +
                                k.kb * apply(m, Y, U, V, 2);
            EXPECT_NEAR(luma, limited ? (Y - 16) / 219 : Y / 255, 1e-12);
        }
    }
}

TEST(ColourMatrices, StandardByHeight) {
    // 576 is the last height that counts as BT.601. Zero and negative heights have no case of
    // their own and fall on the same side, as INT_MIN shows.
    EXPECT_EQ(standardForHeight(576), ColourStandard::BT601);
    EXPECT_EQ(standardForHeight(577), ColourStandard::BT709);
    EXPECT_EQ(standardForHeight(1), ColourStandard::BT601);
    EXPECT_EQ(standardForHeight(2160), ColourStandard::BT709);
    EXPECT_EQ(standardForHeight(INT_MIN), ColourStandard::BT601);
    // One matrix object per standard and range.
    EXPECT_EQ(&colourMatrix(ColourStandard::BT709, ColourRange::Limited),
              &colourMatrix(standardForHeight(1080), ColourRange::Limited));
}

// ---- Primaries and the HDR colour stage ----

TEST(Primaries, LuminanceRowsAndConversionMatchThePublishedValues) {
    struct Case {
        Primaries p;
        double r, g, b;
    } cases[] = {
        {Primaries::BT709, 0.2126, 0.7152, 0.0722},
        {Primaries::BT2020, 0.2627, 0.6780, 0.0593},
        {Primaries::BT601_525, 0.2124, 0.7011, 0.0866},
        {Primaries::BT601_625, 0.2220, 0.7067, 0.0713},
    };
    for (const Case &c : cases) {
        // The weights of linear red, green and blue in the luminance of a colour. They add up to
        // 1, so that white has luminance 1.
        const Luminance k = luminanceOf(c.p);
        EXPECT_NEAR(k.r, c.r, 1e-4);
        EXPECT_NEAR(k.g, c.g, 1e-4);
        EXPECT_NEAR(k.b, c.b, 1e-4);
    }
    // BT.2020 to BT.709 in linear light (the matrix of BT.2087, four decimals).
    const double expected[3][3] = {{1.6605, -0.5876, -0.0728}, {-0.1246, 1.1329, -0.0083}, {-0.0182, -0.1006, 1.1187}};
    // The source comes first and the target second. The matrix multiplies a column of linear RGB,
    // so a row holds the shares of the three source channels in one target channel.
    const Matrix3 m = primariesConversion(Primaries::BT2020, Primaries::BT709);
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) EXPECT_NEAR(m.m[i][j], expected[i][j], 1e-4) << i << "," << j;
    // White stays white, and a conversion and its reverse undo each other.
    for (Primaries p : {Primaries::BT601_525, Primaries::BT601_625, Primaries::BT2020}) {
        const Matrix3 there = primariesConversion(p, Primaries::BT709), back = primariesConversion(Primaries::BT709, p);
        // With column vectors the right-hand matrix acts first, so this goes to BT.709 and back
        // again.
        const Matrix3 id = multiply(back, there);
        for (int i = 0; i < 3; ++i) {
            // The sum of a row is what the input (1, 1, 1) yields in that channel, so a sum of 1
            // means that white is preserved.
            EXPECT_NEAR(there.m[i][0] + there.m[i][1] + there.m[i][2], 1.0, 1e-12);
            for (int j = 0; j < 3; ++j) EXPECT_NEAR(id.m[i][j], i == j ? 1.0 : 0.0, 1e-12);
        }
    }
}

TEST(Transfers, PQAndHLGAtTheirReferencePoints) {
    // PQ signals of BT.2100 / BT.2408's table (100 nits 0.5081, 203 nits 0.5807, 1000 nits 0.7518).
    const struct {
        double nits, signal;
    } pq[] = {{0, 0}, {0.1, 0.0623}, {100, 0.5081}, {203, 0.5807}, {1000, 0.7518}, {4000, 0.9026}, {10000, 1}};
    for (const auto &c : pq) {
        EXPECT_NEAR(nitsToPQ(c.nits), c.signal, 1e-4) << c.nits;
        // The table's signals are rounded to four decimals, and the steep curve turns that into a
        // relative error in nits, hence the allowance in proportion to the value. The round trip
        // on the next line uses unrounded signals and can be held much tighter.
        EXPECT_NEAR(pqToNits(c.signal), c.nits, c.nits * 2e-3 + 1e-6) << c.nits;
        EXPECT_NEAR(pqToNits(nitsToPQ(c.nits)), c.nits, 1e-9 * (1 + c.nits)) << c.nits;
    }
    EXPECT_EQ(pqToNits(0), 0);
    // HLG: signal 0.5 is scene light 1/12, signal 1 the peak, and a grey at 0.75 is shown at
    // 203 nits through the OOTF of a 1000-nit display (BT.2408).
    EXPECT_NEAR(hlgToScene(0.5), 1.0 / 12, 1e-12);
    EXPECT_NEAR(hlgToScene(1.0), 1.0, 1e-6);
    // Up to a signal of 0.5 the curve is a square, E * E / 3, so 0.25 gives 0.0625 / 3. Above that
    // it is exponential.
    EXPECT_NEAR(hlgToScene(0.25), 0.0625 / 3, 1e-12);
    // The scene light is about 0.265. Raised to the system gamma it is about 0.203 of the peak,
    // which is the 203 nits expected.
    const double grey = hlgToScene(0.75);
    EXPECT_NEAR(kHLGPeakNits * std::pow(grey, kHLGSystemGamma), 203, 0.5);
    // A step of 1/64 is exact in binary, so the loop reaches 1.0 without drift and visits both
    // parts of the curve as well as their meeting point at 0.5.
    for (double e = 0; e <= 1.0; e += 1.0 / 64) EXPECT_NEAR(sceneToHLG(hlgToScene(e)), e, 1e-7);
}

TEST(ToneCurve, EndsKneeAndMonotonic) {
    // These peaks all lie above SDR white, the condition for a curve to be active at all.
    for (double peak : {400.0, 1000.0, 4000.0, 10000.0}) {
        const ToneCurve c = toneCurveFor(peak);
        ASSERT_TRUE(c.active);
        // The peak goes to SDR white; black stays black; anything above the peak is the peak.
        EXPECT_NEAR(applyToneCurve(c, peak), kSDRWhiteNits, 1e-9) << peak;
        EXPECT_NEAR(applyToneCurve(c, 2 * peak), kSDRWhiteNits, 1e-9) << peak;
        EXPECT_EQ(applyToneCurve(c, 0), 0);
        // Below the knee nothing changes.
        const double knee = pqToNits(c.knee * c.peakPQ);
        // The knee is stored as a fraction of the peak's PQ signal, so it is multiplied by that
        // signal before being turned into nits. Testing at 99 percent of it stays on the part
        // where output equals input.
        EXPECT_NEAR(applyToneCurve(c, knee * 0.99), knee * 0.99, 1e-9 * knee) << peak;
        EXPECT_NEAR(applyToneCurve(c, 1), 1, 1e-12);
        // Starts below any possible output, so that the first sample, black at 0, passes the
        // comparison. Equal neighbours are allowed; only a fall would fail.
        double last = -1;
        for (int i = 0; i <= 4000; ++i) {
            const double out = applyToneCurve(c, peak * i / 4000.0);
            EXPECT_GE(out, last) << peak << " at " << i;
            EXPECT_LE(out, kSDRWhiteNits + 1e-9);
            last = out;
        }
    }
    // The knee of a 1000-nit source: about 88 nits.
    const ToneCurve c = toneCurveFor(1000);
    EXPECT_NEAR(pqToNits(c.knee * c.peakPQ), 88, 1);
    // A peak at or below SDR white: no curve.
    for (double peak : {100.0, 203.0}) {
        // An inactive curve hands its input back, so 150 nits stay 150. The limit is inclusive: a
        // peak of exactly 203 nits needs no compression either.
        EXPECT_FALSE(toneCurveFor(peak).active);
        EXPECT_EQ(applyToneCurve(toneCurveFor(peak), 150), 150);
    }
}

TEST(ToneCurve, SourcePeakFromTheMetadata) {
    const struct {
        Transfer t;
        // In these rows a zero means not given. The third value is used when it is present and not
        // above the first, so {1000, 0.0001, 650} gives 650 but {1000, 0, 4000} stays at 1000.
        // With neither given the peak is 1000, PQ is capped at 10000, and HLG ignores the
        // metadata.
        HDRMetadata m;
        double peak;
    } cases[] = {
        {Transfer::PQ, {}, 1000},
        {Transfer::PQ, {4000, 0.005, 0}, 4000},
        {Transfer::PQ, {0, 0, 600}, 600},
        {Transfer::PQ, {1000, 0.0001, 650}, 650},
        {Transfer::PQ, {1000, 0, 4000}, 1000},
        {Transfer::PQ, {20000, 0, 0}, 10000},
        {Transfer::HLG, {4000, 0, 600}, 1000},
    };
    for (const auto &c : cases) EXPECT_EQ(sourcePeakNits(c.t, c.m), c.peak);
}

TEST(GamutMapping, InsideUntouchedOutsideAlongTheLineToWhite) {
    const Luminance k = luminanceOf(Primaries::BT709);
    const Matrix3 toXYZ = rgbToXYZ(primariesXY(Primaries::BT709));
    // Gives the chromaticity of a linear BT.709 colour, which leaves its brightness out, so a
    // colour can be compared before and after mapping even if it was darkened. The sum X + Y + Z
    // must not be zero, so black cannot be passed.
    auto xy = [&](const double c[3]) {
        double X = 0, Y = 0, Z = 0;
        for (int j = 0; j < 3; ++j) X += toXYZ.m[0][j] * c[j], Y += toXYZ.m[1][j] * c[j], Z += toXYZ.m[2][j] * c[j];
        return Chromaticity{X / (X + Y + Z), Y / (X + Y + Z)};
    };
    double inside[3] = {0.2, 0.5, 0.9};
    mapIntoGamut(inside, k);
    // Compared exactly: a colour that already fits must come back bit for bit, not merely close to
    // it.
    EXPECT_EQ(inside[0], 0.2);
    EXPECT_EQ(inside[1], 0.5);
    EXPECT_EQ(inside[2], 0.9);
    const Matrix3 m = primariesConversion(Primaries::BT2020, Primaries::BT709);
    // Each outside BT.709 (a negative channel there), the last also brighter than SDR white.
    const double sources[][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {1, 0.5, 0}, {0, 0.6, 0.6}, {0.3, 3, 0.02}};
    for (const auto &s : sources) {
        double c[3];
        // Converts to BT.709 without clamping, since the negative channels are what the mapping
        // has to work on. Pure BT.2020 red becomes about (1.6605, -0.1246, -0.0182).
        for (int i = 0; i < 3; ++i) c[i] = m.m[i][0] * s[0] + m.m[i][1] * s[1] + m.m[i][2] * s[2];
        const Chromaticity before = xy(c);
        double mapped[3] = {c[0], c[1], c[2]};
        mapIntoGamut(mapped, k);
        for (double v : mapped) {
            EXPECT_GE(v, 0);
            EXPECT_LE(v, 1);
        }
        // The lowest channel ends at zero, so the colour is moved just as far as the edge of the
        // gamut and loses no more saturation than needed.
        EXPECT_NEAR(std::min({mapped[0], mapped[1], mapped[2]}), 0, 1e-12);
        // On the line from D65 through the colour, on the colour's side of white.
        const Chromaticity after = xy(mapped);
        // The cross product of the two offsets from white is zero when they lie on one line, which
        // means the hue direction is kept. The dot product below must be positive as well, or a
        // colour thrown to the opposite side of white would pass.
        const double cross = (before.x - kD65.x) * (after.y - kD65.y) - (before.y - kD65.y) * (after.x - kD65.x);
        EXPECT_NEAR(cross, 0, 1e-9);
        EXPECT_GT((before.x - kD65.x) * (after.x - kD65.x) + (before.y - kD65.y) * (after.y - kD65.y), 0);
    }
}

TEST(ColourStage, BelowSDRWhiteUnchangedAndHDRWhiteAtSDRWhite) {
    // A PQ grey of 100 nits from a 180-nit master: 100 / 203 of SDR white, through BT.1886.
    const ColourStage low = colourStageFor(Primaries::BT2020, Transfer::PQ, {180, 0, 0});
    // A 180-nit peak is below SDR white at 203 nits, so there is nothing to compress and the grey
    // keeps its 100 nits.
    EXPECT_FALSE(low.curve.active);
    const double grey = nitsToPQ(100);
    double in[3] = {grey, grey, grey}, out[3];
    applyColourStage(low, in, out);
    // In numbers, 100 / 203 = 0.4926, and its 2.4th root is about 0.745. Equal channels remain
    // equal because neither the change of primaries nor the gamut mapping moves a neutral colour.
    for (double v : out) EXPECT_NEAR(v, std::pow(100 / 203.0, 1 / 2.4), 1e-9);
    // The peak of a 1000-nit picture is SDR white; with no metadata the peak is 1000 nits.
    const ColourStage pq = colourStageFor(Primaries::Auto, Transfer::PQ, {});
    // Primaries left at Auto are settled from the transfer, and PQ implies BT.2020.
    EXPECT_EQ(pq.primaries, Primaries::BT2020);
    const double peak = nitsToPQ(1000);
    double white[3] = {peak, peak, peak};
    applyColourStage(pq, white, out);
    for (double v : out) EXPECT_NEAR(v, 1, 1e-9);
    // HLG's peak signal too.
    const ColourStage hlg = colourStageFor(Primaries::BT2020, Transfer::HLG, {});
    double one[3] = {1, 1, 1};
    applyColourStage(hlg, one, out);
    // Looser than for PQ, since the HLG formula reaches 1 at full signal only approximately, as
    // the transfer test above also allows.
    for (double v : out) EXPECT_NEAR(v, 1, 1e-5);
    // Which descriptions take the stage at all.
    EXPECT_FALSE(needsColourStage(Primaries::Auto, Transfer::SDR));
    EXPECT_FALSE(needsColourStage(Primaries::BT709, Transfer::SDR));
    // An SDR picture needs the stage only when its primaries differ from BT.709, while HLG needs
    // it whatever the primaries say.
    EXPECT_TRUE(needsColourStage(Primaries::BT2020, Transfer::SDR));
    EXPECT_TRUE(needsColourStage(Primaries::BT601_525, Transfer::SDR));
    EXPECT_TRUE(needsColourStage(Primaries::Auto, Transfer::HLG));
    EXPECT_FALSE(needsColourStage(ColourDescription{}));
    // With nothing said of the matrix, a PQ picture is BT.2020's.
    ColourDescription d;
    d.transfer = Transfer::PQ;
    // The height of 1080 alone would select BT.709, so the transfer outranks it. Comparing
    // addresses proves that the shared matrix itself is returned, not an equal copy.
    EXPECT_EQ(&colourMatrixFor(d, 1080), &colourMatrix(ColourStandard::BT2020, ColourRange::Limited));
    ColourDescription wide;
    // Stated primaries outrank the height too: 480 lines on their own would mean BT.601.
    wide.primaries = Primaries::BT2020;
    EXPECT_EQ(&colourMatrixFor(wide, 480), &colourMatrix(ColourStandard::BT2020, ColourRange::Limited));
    wide.primaries = Primaries::BT601_525;
    EXPECT_EQ(&colourMatrixFor(wide, 480), &colourMatrix(ColourStandard::BT601, ColourRange::Limited));
}

} // namespace
