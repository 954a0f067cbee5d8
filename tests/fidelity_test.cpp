// SPDX-License-Identifier: MIT
// Picture fidelity: what both views show of pictures of every kind of width and height, by
// reference and copied, at scales 1, 1.4 and 3, and fitted into views far larger than the
// picture, against the exact reference of tests/picture_reference.h. Every pixel of the
// picture's rectangle is compared, its first and last rows and columns included, and a ring
// of pixels around it must stay black.
//
// The test picture has four flat quadrants of different colours (away from the clamping
// limits, so that an error cannot hide in a clamped channel); their meeting lines are a sharp
// vertical and a sharp horizontal colour edge at even positions. Pictures of random samples
// shown 1:1 check every chroma sample's place. FIDELITY_VERBOSE=1 prints the worst difference
// of each case.
#include "support/gl_test_util.h"

#include "picture_reference.h"

#include "kit/Object.h"
#include "kit/View.h"
#include "layerview/DisplayLayerView.h"
#include "view/DisplayOpenGLView.h"
#include "yuv/VOutDisplayObject.h"
#include "yuv/YUVProgram.h"

#include <kestal/kestal.h>
#include <kestal/kit.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <ostream>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <utility>

#if defined(__SANITIZE_ADDRESS__)
// The leak check at exit of this program's AddressSanitizer builds: GCC 12's runtime keeps the
// dynamic TLS blocks it saw through __tls_get_addr in a thread's old TLS vector, which glibc
// frees when a library with TLS is loaded later (the GL driver's are); once the many large
// read-back buffers of these tests have cycled the freed memory through the quarantine, the
// check reads garbage there and crashes ("Tracer caught signal 11"). Not following those
// blocks avoids it; the threads' static TLS is still scanned.
extern "C" const char *__asan_default_options() { return "intercept_tls_get_addr=0"; }
#endif

namespace {

constexpr double kTolerance = 3; // levels
// Where the vertical and the horizontal edge cross, a pixel blends four colours in two
// steps; GL's linear filtering on llvmpipe weighs texels in 8-bit steps and truncates each
// step, and the two errors add (3.04 the worst seen over the table; 2.6 anywhere else).
constexpr double kCrossingTolerance = 4;
// The largest view the table makes (a 1920 x 1080 picture at 1.4 with its ring fits); a
// picture whose scaled size would exceed it is shown at the largest scale that fits.
constexpr int kMaxViewW = 2700, kMaxViewH = 1600;
constexpr int kRing = 2; // pixels around the picture that must stay black

enum class Kind { Main, Layer };
const char *name(Kind k) { return k == Kind::Main ? "Main" : "Layer"; }
void PrintTo(Kind k, std::ostream *os) { *os << name(k); }

// "<view>_<case>" for the tests that run a table of named cases in both views.
template <class Case> std::string kindAndCase(const ::testing::TestParamInfo<std::tuple<Kind, Case>> &i) {
    std::string n = std::string(name(std::get<0>(i.param))) + "_";
    for (const char *c = std::get<1>(i.param).what; *c; ++c)
        n += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
    return n;
}

// How the host lays out the planes: tight rows (by reference when the width is a multiple of
// 8), or rows upward in memory with negative pitches (always copied).
enum class Layout { Tight, Flipped };

// The picture's rectangle in the view, in pixels, origin lower left.
struct Shown {
    double x0, y0, w, h;
};

// One view of either kind, in a window of its own that is large enough for every case.
class Viewer {
public:
    explicit Viewer(Kind kind) : kind_(kind) {
        window_ = KitWindowCreate(kMaxViewW, kMaxViewH, "fidelity");
        KitObjectRef content = KitWindowContentView(window_);
        if (kind == Kind::Main) {
            FRAME_RECT f{0, 0, 64, 64};
            main_ = KSCreateKestal(content, &f);
            KSSetDisplayResizeMode(main_, 1);
        } else {
            layer_ = kit::make<kestal::DisplayLayerView>(kit::Rect(0, 0, 64, 64));
            dynamic_cast<kit::View *>(kit::Object::fromHandle(content))->addSubview(layer_.get());
        }
    }
    ~Viewer() {
        if (main_) {
            KitViewRemoveFromSuperview(static_cast<KitObjectRef>(main_));
            KSDestroyKestal(main_);
        }
        if (layer_) layer_->removeFromSuperview();
        layer_ = nullptr;
        KitRelease(window_);
    }
    KitObjectRef handle() const { return main_ ? static_cast<KitObjectRef>(main_) : layer_->handle(); }
    void setFrame(int w, int h) { KitViewSetFrame(handle(), 0, 0, w, h); }
    // scale > 0: the picture at that geometric scale; otherwise fitted into the view.
    void setScale(float scale) {
        if (main_) {
            KSSetGeometricScaleFactor(main_, scale > 0 ? scale : 0);
        } else {
            layer_->setDrawMaxRegion(!(scale > 0));
            layer_->setScaleFactor(scale > 0 ? scale : -1, scale > 0 ? scale : -1);
        }
    }
    // The colour description, as a host gives it (kestal.h's numbers).
    void describe(int32_t matrix, int32_t range) {
        if (main_) {
            KSSetColorDescription(main_, matrix, range);
            return;
        }
        kestal::rules::ColourDescription d;
        d.hasStandard = matrix != KS_COLOR_MATRIX_AUTO;
        d.standard = matrix == KS_COLOR_MATRIX_BT709    ? kestal::rules::ColourStandard::BT709
                     : matrix == KS_COLOR_MATRIX_BT2020 ? kestal::rules::ColourStandard::BT2020
                                                        : kestal::rules::ColourStandard::BT601;
        d.range = range == KS_COLOR_RANGE_FULL ? kestal::rules::ColourRange::Full : kestal::rules::ColourRange::Limited;
        layer_->setColorDescription(d);
    }
    // Draws the last picture again, as the platform's redraw does.
    void redraw() {
        if (main_) {
            KSUpdate(main_);
        } else {
            layer_->update();
        }
        testutil::pump(0);
    }
    // The parameter rows the picture is drawn with.
    std::vector<float> rows() const {
        const kestal::PlaneTextureSet *set =
            main_ ? static_cast<const kestal::PlaneTextureSet *>(mainView()->renderer()) : layer_->displayLayer().get();
        std::vector<float> r;
        for (int i = 0; i < 4; ++i) r.insert(r.end(), set->localValue(i), set->localValue(i) + 4);
        return r;
    }
    void show(const YUV_IMAGE &r) {
        if (main_) {
            KSShowYUV420Image(main_, &r);
        } else {
            const PlayYUVImage p = {r.y, r.u, r.v, r.a, r.width, r.height, r.y_pitch, r.u_pitch, r.v_pitch, 0};
            layer_->drawYUVImage(&p);
            testutil::pump(0); // one display pass draws the layer
        }
    }
    testutil::Image read() const { return testutil::readView(handle()); }
    // Where the view itself says the picture is (the main view's region, the layer's frame).
    Shown placed(int W, int H) const {
        if (main_) {
            const kit::Rect r =
                dynamic_cast<kestal::DisplayOpenGLView *>(kit::Object::fromHandle(main_))->displayRegion();
            return Shown{r.x() * W, r.y() * H, r.width() * W, r.height() * H};
        }
        const kit::Rect f = layer_->displayLayer()->frame();
        return Shown{f.x(), f.y(), f.width(), f.height()};
    }
    Kind kind() const { return kind_; }
    // The picture size the view has recorded, and whether its placement is out of date.
    std::pair<int, int> videoSize() const {
        const kit::Size v = main_ ? mainView()->videoSize() : layer_->videoSize();
        return {int(v.width), int(v.height)};
    }
    bool needsPlacement() const { return main_ ? mainView()->needsPlacement() : layer_->needsPlacement(); }

private:
    kestal::DisplayOpenGLView *mainView() const {
        return dynamic_cast<kestal::DisplayOpenGLView *>(kit::Object::fromHandle(main_));
    }
    Kind kind_;
    KitObjectRef window_ = nullptr;
    KSHANDLE main_ = nullptr;
    kit::Ref<kestal::DisplayLayerView> layer_;
};

// The picture's rectangle by the placement rule: scaled when it fits, else fitted.
Shown expectedPlace(int w, int h, int W, int H, float scale) {
    double dw, dh;
    if (scale > 0) {
        dw = w * double(scale);
        dh = h * double(scale);
    } else {
        const double p = double(w) / h;
        if (p > double(W) / H) {
            dw = W;
            dh = W / p;
        } else {
            dh = H;
            dw = H * p;
        }
    }
    return Shown{(W - dw) * 0.5, (H - dh) * 0.5, dw, dh};
}

// Where an output pixel along one axis samples the picture: inside the rectangle, outside,
// or so close to its edge that the rasteriser may go either way.
enum class Cover { In, Out, Edge };
struct AxisMap {
    std::vector<Cover> cover;
    std::vector<picref::Tap> taps;
};

// centre(i): the pixel centre's distance from the rectangle's low edge (x from the left, y
// from the top). The main view draws the picture's quad straight into the view: the pixel
// samples the texture at its own centre. The layer view draws it into the layer's drawable
// (its size rounded to whole pixels), which the compositor then shows over the layer's frame,
// nearest sample per pixel.
AxisMap mapAxis(Kind kind, int pixels, double low, double extent, int pictureSize) {
    AxisMap m;
    const int drawable = int(std::lround(extent));
    for (int i = 0; i < pixels; ++i) {
        const double c = i + 0.5 - low;
        Cover cv = Cover::Edge;
        if (c >= 1e-3 && c < extent - 1e-3) cv = Cover::In;
        if (c < -1e-3 || c >= extent + 1e-3) cv = Cover::Out;
        double pos = c / extent * pictureSize;
        if (kind == Kind::Layer) {
            const int d = std::clamp(int(std::floor(c / extent * drawable)), 0, std::max(0, drawable - 1));
            pos = (d + 0.5) / drawable * pictureSize;
        }
        m.cover.push_back(cv);
        m.taps.push_back(picref::tapAt(pos, pictureSize));
    }
    return m;
}

// Where the quadrant picture's edges are (-1: none): the pixels whose samples blend across
// both, at the edges' crossing, are told apart.
struct Edges {
    int x = -1, y = -1;
};
bool spans(const picref::Tap &t, int edge) {
    return edge > 0 && ((t.l0 < edge && t.l1 >= edge) || (t.c0 < edge / 2 && t.c1 >= edge / 2));
}

struct Result {
    long compared = 0, bad = 0, outsideBad = 0;
    double worst = 0, worstCrossing = 0, sse = 0;
    std::string firstBad;
    double psnr() const { return sse > 0 ? 10 * std::log10(255.0 * 255.0 * 3 * compared / sse) : 99; }
};

Result compare(const testutil::Image &img, Kind kind, const Shown &s, const picref::Planes &p, picref::Matrix m,
               Edges edges = {}) {
    Result r;
    if (img.empty()) {
        r.bad = 1;
        r.firstBad = "nothing read back";
        return r;
    }
    const double top = img.height - (s.y0 + s.h); // the rectangle's top edge, from the top
    const AxisMap xs = mapAxis(kind, img.width, s.x0, s.w, p.w);
    const AxisMap ys = mapAxis(kind, img.height, top, s.h, p.h);
    for (int y = 0; y < img.height; ++y) {
        for (int x = 0; x < img.width; ++x) {
            const Cover cx = xs.cover[size_t(x)], cy = ys.cover[size_t(y)];
            const unsigned char *px = img.at(x, y);
            if (cx == Cover::In && cy == Cover::In) {
                const auto want = picref::sample(p, xs.taps[size_t(x)], ys.taps[size_t(y)], m);
                double d = 0;
                for (int c = 0; c < 3; ++c) {
                    const double e = px[c] - want[size_t(c)];
                    d = std::max(d, std::fabs(e));
                    r.sse += e * e;
                }
                ++r.compared;
                const bool crossing = spans(xs.taps[size_t(x)], edges.x) && spans(ys.taps[size_t(y)], edges.y);
                (crossing ? r.worstCrossing : r.worst) = std::max(crossing ? r.worstCrossing : r.worst, d);
                if (d > (crossing ? kCrossingTolerance : kTolerance) && r.bad++ == 0) {
                    std::ostringstream o;
                    o << "first at (" << x << ", " << y << ") of " << img.width << " x " << img.height << ": ("
                      << int(px[0]) << ", " << int(px[1]) << ", " << int(px[2]) << ") for (" << want[0] << ", "
                      << want[1] << ", " << want[2] << ")";
                    r.firstBad = o.str();
                }
            } else if (cx == Cover::Out || cy == Cover::Out) {
                if ((px[0] > 1 || px[1] > 1 || px[2] > 1) && r.outsideBad++ == 0 && r.firstBad.empty()) {
                    std::ostringstream o;
                    o << "outside the picture at (" << x << ", " << y << "): (" << int(px[0]) << ", " << int(px[1])
                      << ", " << int(px[2]) << ")";
                    r.firstBad = o.str();
                }
            }
        }
    }
    return r;
}

// Four flat quadrants; the vertical edge at an even column, the horizontal one at an even row
// (none where the picture is too small for one), so that every chroma sample lies wholly in
// one quadrant.
Edges quadrantEdges(int w, int h) { return Edges{(w / 2) & ~1, (h / 2) & ~1}; }

picref::Planes quadrants(int w, int h, picref::Matrix m) {
    const double colours[4][3] = {{0.80, 0.20, 0.15}, {0.15, 0.25, 0.85}, {0.20, 0.75, 0.30}, {0.90, 0.85, 0.20}};
    std::array<uint8_t, 3> yuv[4];
    for (int q = 0; q < 4; ++q) yuv[q] = picref::encode(colours[q][0], colours[q][1], colours[q][2], m);
    const int ex = (w / 2) & ~1, ey = (h / 2) & ~1;
    auto quadrant = [&](int x, int y) { return (y >= ey ? 2 : 0) + (x >= ex ? 1 : 0); };
    picref::Planes p(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) p.y[size_t(y) * w + x] = yuv[quadrant(x, y)][0];
    for (int j = 0; j < p.ch(); ++j)
        for (int i = 0; i < p.cw(); ++i) {
            p.u[size_t(j) * p.cw() + i] = yuv[quadrant(2 * i, 2 * j)][1];
            p.v[size_t(j) * p.cw() + i] = yuv[quadrant(2 * i, 2 * j)][2];
        }
    return p;
}

picref::Planes noise(int w, int h, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> luma(16, 235), chroma(16, 240);
    picref::Planes p(w, h);
    for (auto &s : p.y) s = uint8_t(luma(rng));
    for (auto &s : p.u) s = uint8_t(chroma(rng));
    for (auto &s : p.v) s = uint8_t(chroma(rng));
    return p;
}

// The host's copy of the planes, and its record. Each plane's rows lie `pitch` bytes apart as
// the record says it: a pitch below the row (0, 1) means packed rows, a negative one rows
// upward in memory from the plane's pointer. The planes hold exactly what that layout needs,
// the bytes between rows 0xEE.
struct HostPicture {
    std::vector<uint8_t> y, u, v;
    YUV_IMAGE record{};
    HostPicture(const picref::Planes &p, int yPitch, int cPitch) {
        auto lay = [](const std::vector<uint8_t> &src, int width, int rows, int pitch, std::vector<uint8_t> &dst) {
            const long step = std::max(std::labs(long(pitch)), long(width));
            dst.assign(size_t(step) * size_t(rows - 1) + size_t(width), 0xEE);
            uint8_t *first = dst.data() + (pitch < 0 ? size_t(step) * size_t(rows - 1) : 0);
            for (int r = 0; r < rows; ++r)
                std::copy_n(src.begin() + long(r) * width, width, first + (pitch < 0 ? -1 : 1) * long(r) * step);
            return first;
        };
        record.y = lay(p.y, p.w, p.h, yPitch, y);
        record.u = lay(p.u, p.cw(), p.ch(), cPitch, u);
        record.v = lay(p.v, p.cw(), p.ch(), cPitch, v);
        record.width = p.w;
        record.height = p.h;
        record.y_pitch = yPitch;
        record.u_pitch = record.v_pitch = cPitch;
    }
    HostPicture(const picref::Planes &p, Layout layout)
        : HostPicture(p, layout == Layout::Flipped ? -p.w : p.w, layout == Layout::Flipped ? -p.cw() : p.cw()) {}
};

// Shows the picture in a view of W x H at the scale (or fitted) and compares every pixel.
void expectFaithful(Viewer &viewer, const picref::Planes &p, Edges edges, Layout layout, int W, int H, float scale,
                    const std::string &what) {
    SCOPED_TRACE(what);
    viewer.setFrame(W, H);
    viewer.setScale(scale);
    HostPicture host(p, layout);
    viewer.show(host.record);
    const Shown want = expectedPlace(p.w, p.h, W, H, scale);
    const Shown got = viewer.placed(W, H);
    ASSERT_NEAR(got.x0, want.x0, 1e-6);
    ASSERT_NEAR(got.y0, want.y0, 1e-6);
    ASSERT_NEAR(got.w, want.w, 1e-6);
    ASSERT_NEAR(got.h, want.h, 1e-6);
    const Result r = compare(viewer.read(), viewer.kind(), want, p, picref::matrixForHeight(p.h), edges);
    if (std::getenv("FIDELITY_VERBOSE"))
        std::printf("%s: worst %.2f, at the crossing %.2f, PSNR %.1f dB\n", what.c_str(), r.worst, r.worstCrossing,
                    r.psnr());
    EXPECT_EQ(r.bad, 0) << r.bad << " of " << r.compared << " pixels more than " << kTolerance << " levels off (worst "
                        << r.worst << ", PSNR " << r.psnr() << " dB); " << r.firstBad;
    EXPECT_EQ(r.outsideBad, 0) << r.firstBad;
    EXPECT_GT(r.compared, 0);
}

// ---- the table ----

const int kWidths[] = {1, 2, 9, 13, 718, 853, 854, 1280, 1281, 1366, 1913, 1917, 1918, 1919, 1920};
const int kHeights[] = {1, 9, 480, 576, 577, 720, 721, 1080};
const double kScales[] = {1.0, 1.4, 3.0};

struct TableCase {
    Kind kind;
    int width;
    double scale;
};

void PrintTo(const TableCase &c, std::ostream *os) {
    *os << name(c.kind) << " view, " << c.width << " wide at " << c.scale;
}

class FidelityTable : public ::testing::TestWithParam<TableCase> {};

// One width at one scale in one view: every height, tight (by reference at widths of 8s,
// copied otherwise) and, where tight rows are kept by reference, also copied.
TEST_P(FidelityTable, QuadrantsMatchTheReferenceEverywhere) {
    const TableCase c = GetParam();
    testutil::LogCapture quiet; // the placement trace
    Viewer viewer(c.kind);
    for (int h : kHeights) {
        const double fit =
            std::min({c.scale, double(kMaxViewW - 2 * kRing) / c.width, double(kMaxViewH - 2 * kRing) / h});
        const float scale = float(fit);
        const int W = int(std::ceil(c.width * double(scale))) + 2 * kRing;
        const int H = int(std::ceil(h * double(scale))) + 2 * kRing;
        const picref::Planes p = quadrants(c.width, h, picref::matrixForHeight(h));
        std::vector<Layout> layouts{Layout::Tight};
        if (c.width % 8 == 0) layouts.push_back(Layout::Flipped);
        for (Layout layout : layouts) {
            std::ostringstream what;
            what << c.width << " x " << h << " at " << scale << " in " << W << " x " << H
                 << (layout == Layout::Flipped ? ", copied (rows upward)"
                     : c.width % 8             ? ", copied"
                                               : ", by reference");
            expectFaithful(viewer, p, quadrantEdges(c.width, h), layout, W, H, scale, what.str());
        }
    }
}

std::vector<TableCase> tableCases() {
    std::vector<TableCase> v;
    for (Kind k : {Kind::Main, Kind::Layer})
        for (int w : kWidths)
            for (double s : kScales) v.push_back(TableCase{k, w, s});
    return v;
}

INSTANTIATE_TEST_SUITE_P(Sizes, FidelityTable, ::testing::ValuesIn(tableCases()), [](const auto &i) {
    char s[64];
    std::snprintf(s, sizeof s, "%s_%d_x%02d", name(i.param.kind), i.param.width, int(std::lround(i.param.scale * 10)));
    return std::string(s);
});

// ---- the measured faults, each as a user sees it ----

struct FaultCase {
    const char *what;
    int w, h;    // picture
    int W, H;    // view
    float scale; // 0: fitted into the view
    bool noise;  // random samples instead of the quadrants
};

void PrintTo(const FaultCase &c, std::ostream *os) { *os << c.what; }

class FidelityFaults : public ::testing::TestWithParam<std::tuple<Kind, FaultCase>> {};

TEST_P(FidelityFaults, MatchTheReferenceEverywhere) {
    const Kind kind = std::get<0>(GetParam());
    const FaultCase c = std::get<1>(GetParam());
    testutil::LogCapture quiet;
    Viewer viewer(kind);
    const picref::Planes p = c.noise ? noise(c.w, c.h, unsigned(c.w * 7919 + c.h))
                                     : quadrants(c.w, c.h, picref::matrixForHeight(c.h));
    expectFaithful(viewer, p, c.noise ? Edges{} : quadrantEdges(c.w, c.h), Layout::Tight, c.W, c.H, c.scale, c.what);
}

const FaultCase kFaults[] = {
    // Held by reference, for comparison: right before and after.
    {"1920x1080 noise 1:1", 1920, 1080, 1924, 1084, 1, true},
    // Chroma half a sample early wherever the copy's left margin was odd.
    {"853x480 noise 1:1", 853, 480, 857, 484, 1, true},
    {"1918x1080 noise 1:1", 1918, 1080, 1922, 1084, 1, true},
    {"1366x768 noise 1:1", 1366, 768, 1370, 772, 1, true},
    // Chroma drifting by up to a row towards the bottom of an odd height.
    {"1280x721 noise 1:1", 1280, 721, 1284, 725, 1, true},
    // Dark edge columns and ramps when scaled up.
    {"1366x768 into 1920x1080", 1366, 768, 1920, 1080, 0, false},
    {"854x480 into 1920x1080", 854, 480, 1920, 1080, 0, false},
    {"9x9 into 360x360", 9, 9, 360, 360, 0, false},
    {"1x1 into 300x300", 1, 1, 300, 300, 0, false},
};

INSTANTIATE_TEST_SUITE_P(Measured, FidelityFaults,
                         ::testing::Combine(::testing::Values(Kind::Main, Kind::Layer), ::testing::ValuesIn(kFaults)),
                         kindAndCase<FaultCase>);

// ---- pitches ----

// Every layout a host may hand the same picture in: packed rows with the pitch given, as 0, as
// 1 or as a pitch shorter than a row, padded rows, and rows upward in memory (FFmpeg's flipped
// frames), tight or padded. All of them show the same pixels, which match the reference.
struct PitchCase {
    const char *what;
    int w, h;
};

void PrintTo(const PitchCase &c, std::ostream *os) { *os << c.what; }

class FidelityPitches : public ::testing::TestWithParam<std::tuple<Kind, PitchCase>> {};

TEST_P(FidelityPitches, EveryLayoutShowsTheSamePixels) {
    const Kind kind = std::get<0>(GetParam());
    const PitchCase c = std::get<1>(GetParam());
    testutil::LogCapture log;
    Viewer viewer(kind);
    const int W = c.w + 2 * kRing, H = c.h + 2 * kRing;
    viewer.setFrame(W, H);
    viewer.setScale(1);
    const picref::Planes p = quadrants(c.w, c.h, picref::matrixForHeight(c.h));
    picref::Planes white(c.w, c.h);
    std::fill(white.y.begin(), white.y.end(), 235);
    std::fill(white.u.begin(), white.u.end(), 128);
    std::fill(white.v.begin(), white.v.end(), 128);
    const int cw = p.cw();
    const struct {
        const char *what;
        int y, c;
        // clang-format off
    } layouts[] = {
        {"packed", c.w, cw},           {"pitches 0", 0, 0},          {"pitches 1", 1, 1},
        {"chroma pitches 0", c.w, 0},  {"padded", c.w + 37, cw + 21}, {"upward", -c.w, -cw},
        {"upward, padded", -(c.w + 64), -(cw + 32)}, {"upward, pitches -1", -1, -1},
    };
    // clang-format on
    testutil::Image first;
    for (const auto &l : layouts) {
        SCOPED_TRACE(l.what);
        // A white picture first: a layout the view does not take would leave it on screen.
        HostPicture w(white, c.w, cw);
        viewer.show(w.record);
        HostPicture host(p, l.y, l.c);
        viewer.show(host.record);
        host = HostPicture(white, 1, 1); // the host reuses its planes at once
        const testutil::Image img = viewer.read();
        const Result r = compare(img, kind, expectedPlace(c.w, c.h, W, H, 1), p, picref::matrixForHeight(c.h),
                                 quadrantEdges(c.w, c.h));
        EXPECT_EQ(r.bad, 0) << r.bad << " of " << r.compared << " pixels off (worst " << r.worst << "); " << r.firstBad;
        if (first.empty()) first = img;
        EXPECT_EQ(img.rgba, first.rgba) << "not the pixels of the packed layout";
    }
    EXPECT_FALSE(log.contains("refused"));
}

const PitchCase kPitchCases[] = {
    {"64x32", 64, 32},         // kept by reference (the tight 64 x 32 picture of the issue)
    {"1918x1080", 1918, 1080}, // copied (chroma pitches 0 were wholly wrong)
    {"853x481", 853, 481},     // copied, odd both ways
};

INSTANTIATE_TEST_SUITE_P(Layouts, FidelityPitches,
                         ::testing::Combine(::testing::Values(Kind::Main, Kind::Layer),
                                            ::testing::ValuesIn(kPitchCases)),
                         kindAndCase<PitchCase>);

// ---- refused pictures ----

// A picture a view cannot show changes nothing: the pixels, the region and the recorded size
// stay those of the picture before it, and one warning line names the reason, however many
// such pictures come within a second.
class RefusedPictures : public ::testing::TestWithParam<Kind> {};

TEST_P(RefusedPictures, ChangeNothingAndWarnOnceASecond) {
    const Kind kind = GetParam();
    Viewer viewer(kind);
    const int W = 640, H = 360;
    viewer.setFrame(W, H);
    viewer.setScale(0);
    const picref::Planes a = quadrants(320, 240, picref::matrixForHeight(240));
    HostPicture host(a, Layout::Tight);
    testutil::LogCapture log;
    viewer.show(host.record);
    const testutil::Image before = viewer.read();
    const Shown placed = viewer.placed(W, H);
    ASSERT_FALSE(before.empty());

    // Pictures of other sizes, whose planes are real where they are not null.
    const picref::Planes wide(16385, 8), tall(8, 16385);
    HostPicture wideHost(wide, Layout::Tight), tallHost(tall, Layout::Tight);
    HostPicture nullU(quadrants(200, 100, picref::kBT601), Layout::Tight);
    nullU.record.u = nullptr;
    HostPicture nullY(quadrants(200, 100, picref::kBT601), Layout::Flipped);
    nullY.record.y = nullptr;
    const struct {
        const char *what;
        const YUV_IMAGE *record;
        const char *reason;
    } cases[] = {
        {"a null U plane", &nullU.record, "its U plane is null"},
        {"a null Y plane, rows upward", &nullY.record, "its Y plane is null"},
        {"16385 wide", &wideHost.record, "texture limit"},
        {"16385 tall", &tallHost.record, "texture limit"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        log.clear();
        const auto t0 = std::chrono::steady_clock::now();
        for (int i = 0; i < 20; ++i) viewer.show(*c.record);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        const testutil::Image after = viewer.read();
        EXPECT_EQ(after.rgba, before.rgba) << "the pixels changed";
        const Shown now = viewer.placed(W, H);
        EXPECT_EQ(now.x0, placed.x0);
        EXPECT_EQ(now.y0, placed.y0);
        EXPECT_EQ(now.w, placed.w);
        EXPECT_EQ(now.h, placed.h);
        EXPECT_EQ(viewer.videoSize(), std::make_pair(320, 240));
        EXPECT_FALSE(viewer.needsPlacement());
        int warnings = 0;
        for (const std::string &line : log.lines())
            if (line.find("is refused") != std::string::npos) {
                ++warnings;
                EXPECT_NE(line.find(c.reason), std::string::npos) << line;
            }
        // The first of a burst is said; a second only after a second.
        EXPECT_GE(warnings, 1);
        EXPECT_LE(warnings, 1 + int(seconds));
        // A second later the next refusal is said again.
        std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    }
    // The view shows what comes next.
    const picref::Planes b = quadrants(200, 100, picref::kBT601);
    HostPicture bHost(b, Layout::Tight);
    viewer.show(bHost.record);
    const Result r =
        compare(viewer.read(), kind, expectedPlace(200, 100, W, H, 0), b, picref::kBT601, quadrantEdges(200, 100));
    EXPECT_EQ(r.bad, 0) << r.firstBad;
}

INSTANTIATE_TEST_SUITE_P(Views, RefusedPictures, ::testing::Values(Kind::Main, Kind::Layer),
                         [](const auto &i) { return std::string(name(i.param)); });

// ---- colour description ----

// Vertical bars of colours that the matrices and ranges tell apart.
picref::Planes bars(int w, int h, picref::Matrix m) {
    const double colours[8][3] = {{0.75, 0.75, 0.10}, {0.10, 0.75, 0.75}, {0.10, 0.75, 0.10}, {0.75, 0.10, 0.75},
                                  {0.75, 0.10, 0.10}, {0.10, 0.10, 0.75}, {0.90, 0.50, 0.20}, {0.20, 0.40, 0.80}};
    picref::Planes p(w, h);
    const int bar = ((w / 8) + 1) & ~1; // even, so that chroma samples lie in one bar
    auto at = [&](int x) {
        return picref::encode(colours[std::min(7, x / bar)][0], colours[std::min(7, x / bar)][1],
                              colours[std::min(7, x / bar)][2], m);
    };
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) p.y[size_t(y) * w + x] = at(x)[0];
    for (int j = 0; j < p.ch(); ++j)
        for (int i = 0; i < p.cw(); ++i) {
            p.u[size_t(j) * p.cw() + i] = at(2 * i)[1];
            p.v[size_t(j) * p.cw() + i] = at(2 * i)[2];
        }
    return p;
}

struct Description {
    const char *what;
    int32_t matrix, range;
    picref::Matrix m; // for a 480-line picture
};

const Description kDescriptions[] = {
    {"BT601_limited", KS_COLOR_MATRIX_BT601, KS_COLOR_RANGE_LIMITED, picref::kBT601},
    {"BT709_limited", KS_COLOR_MATRIX_BT709, KS_COLOR_RANGE_LIMITED, picref::kBT709},
    {"BT2020_limited", KS_COLOR_MATRIX_BT2020, KS_COLOR_RANGE_LIMITED, picref::kBT2020},
    {"BT601_full", KS_COLOR_MATRIX_BT601, KS_COLOR_RANGE_FULL, picref::fullRange(picref::kBT601)},
    {"BT709_full", KS_COLOR_MATRIX_BT709, KS_COLOR_RANGE_FULL, picref::fullRange(picref::kBT709)},
    {"BT2020_full", KS_COLOR_MATRIX_BT2020, KS_COLOR_RANGE_FULL, picref::fullRange(picref::kBT2020)},
    {"auto_full", KS_COLOR_MATRIX_AUTO, KS_COLOR_RANGE_FULL, picref::fullRange(picref::kBT601)},
};

void PrintTo(const Description &d, std::ostream *os) { *os << d.what; }

class ColourDescriptions : public ::testing::TestWithParam<std::tuple<Kind, Description>> {};

// A 720 x 480 picture encoded in the described matrix and range shows the colours it encodes,
// from the next picture; a later description shows on the next redraw, and values the call
// does not know change nothing.
TEST_P(ColourDescriptions, ShowTheColoursTheyDescribe) {
    const Kind kind = std::get<0>(GetParam());
    const Description d = std::get<1>(GetParam());
    testutil::LogCapture quiet;
    Viewer viewer(kind);
    const int w = 720, h = 480, W = w + 2 * kRing, H = h + 2 * kRing;
    viewer.setFrame(W, H);
    viewer.setScale(1);
    const picref::Planes p = bars(w, h, d.m);
    HostPicture host(p, Layout::Tight);
    auto expectShown = [&](picref::Matrix m, const char *when) {
        SCOPED_TRACE(when);
        const Result r = compare(viewer.read(), kind, expectedPlace(w, h, W, H, 1), p, m);
        EXPECT_EQ(r.bad, 0) << r.bad << " of " << r.compared << " pixels off (worst " << r.worst << "); " << r.firstBad;
    };
    viewer.describe(d.matrix, d.range);
    viewer.show(host.record);
    expectShown(d.m, "the next picture");
    for (auto [matrix, range] : {std::pair{4, 0}, std::pair{0, 2}, std::pair{-1, -1}, std::pair{INT32_MIN, 0}}) {
        if (kind == Kind::Layer) break; // the layer view's operation takes the description itself
        KSSetColorDescription(reinterpret_cast<KSHANDLE>(viewer.handle()), matrix, range);
    }
    viewer.show(host.record);
    expectShown(d.m, "after values the call does not know");

    // Told otherwise: the same planes shown with BT.709 limited by the next redraw.
    viewer.describe(KS_COLOR_MATRIX_BT709, KS_COLOR_RANGE_LIMITED);
    viewer.redraw();
    expectShown(picref::kBT709, "redrawn after a new description");
}

INSTANTIATE_TEST_SUITE_P(Matrices, ColourDescriptions,
                         ::testing::Combine(::testing::Values(Kind::Main, Kind::Layer),
                                            ::testing::ValuesIn(kDescriptions)),
                         kindAndCase<Description>);

class ColourDescriptionDefault : public ::testing::TestWithParam<Kind> {};

// With nothing described, or the default described, the parameter rows are exactly those of
// the matrix chosen by the picture's height, bit for bit.
TEST_P(ColourDescriptionDefault, KeepsTheRowsOfTheHeightRule) {
    const Kind kind = GetParam();
    testutil::LogCapture quiet;
    Viewer viewer(kind);
    viewer.setFrame(64, 64);
    viewer.setScale(0);
    for (int h : {480, 576, 577, 1080}) {
        SCOPED_TRACE(h);
        const picref::Planes p = bars(64, h, picref::matrixForHeight(h));
        HostPicture host(p, Layout::Tight);
        float want[4][4];
        kestal::parameterRows(kestal::matrixForHeight(h), want);
        const std::vector<float> wantRows(&want[0][0], &want[0][0] + 16);
        viewer.show(host.record);
        EXPECT_EQ(std::memcmp(viewer.rows().data(), wantRows.data(), sizeof want), 0) << "nothing described";
        viewer.describe(KS_COLOR_MATRIX_BT2020, KS_COLOR_RANGE_FULL);
        viewer.show(host.record);
        EXPECT_NE(std::memcmp(viewer.rows().data(), wantRows.data(), sizeof want), 0) << "BT.2020 full";
        viewer.describe(KS_COLOR_MATRIX_AUTO, KS_COLOR_RANGE_LIMITED);
        viewer.show(host.record);
        EXPECT_EQ(std::memcmp(viewer.rows().data(), wantRows.data(), sizeof want), 0) << "the default described";
    }
}

INSTANTIATE_TEST_SUITE_P(Views, ColourDescriptionDefault, ::testing::Values(Kind::Main, Kind::Layer),
                         [](const auto &i) { return std::string(name(i.param)); });

} // namespace
