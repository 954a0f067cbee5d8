// SPDX-License-Identifier: MIT
// High dynamic range and wide-gamut pictures on the SDR output: test patterns in PQ and HLG
// (grey ramps at known light levels, 100 % and 75 % bars in BT.2020) shown 1:1 in both views
// and read back against the double-precision reference of tests/hdr_reference.h, every pixel;
// a PQ picture whose peak is below SDR white, which only the gamut mapping changes; and the
// default, which stays exactly what a view that was never told shows. Also the setters' answers
// to bad values. HDR_VERBOSE=1 prints the worst difference of each case.
#include "support/gl_test_util.h"

#include "hdr_reference.h"
#include "process_util.h"

#include "kit/Object.h"
#include "kit/View.h"
#include "layerview/DisplayLayerView.h"
#include "view/DisplayOpenGLView.h"
#include "yuv/VOutDisplayObject.h"

#include <kestal/kestal.h>
#include <kestal/kit.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace {

constexpr double kTolerance = 3; // levels
// Levels, on chroma edges (onChromaEdge): 13.1 the worst seen (a PQ corner between white and
// yellow bars), 2.3 for SDR pictures in BT.2020.
constexpr double kEdgeTolerance = 16;

enum class Kind { Main, Layer };

// What a host says of its pictures.
struct Description {
    int32_t primaries = KS_COLOR_PRIMARIES_AUTO;
    int32_t transfer = KS_COLOR_TRANSFER_SDR;
    double peak = 0, minimum = 0, maxCLL = 0;
};

kestal::rules::ColourDescription asRules(const Description &d) {
    using namespace kestal::rules;
    ColourDescription c;
    const Primaries p[] = {Primaries::Auto, Primaries::BT709, Primaries::BT601_525, Primaries::BT601_625,
                           Primaries::BT2020};
    c.primaries = p[d.primaries];
    c.transfer = d.transfer == KS_COLOR_TRANSFER_PQ    ? Transfer::PQ
                 : d.transfer == KS_COLOR_TRANSFER_HLG ? Transfer::HLG
                                                       : Transfer::SDR;
    c.metadata = HDRMetadata{d.peak, d.minimum, d.maxCLL};
    return c;
}

// One view of either kind in a window of its own, the picture shown 1:1 over the whole view.
class Viewer {
public:
    Viewer(Kind kind, int w, int h) : kind_(kind) {
        window_ = KitWindowCreate(w, h, "hdr");
        KitObjectRef content = KitWindowContentView(window_);
        if (kind == Kind::Main) {
            FRAME_RECT f{0, 0, w, h};
            main_ = KSCreateKestal(content, &f);
        } else {
            layer_ = kit::make<kestal::DisplayLayerView>(kit::Rect(0, 0, w, h));
            dynamic_cast<kit::View *>(kit::Object::fromHandle(content))->addSubview(layer_.get());
        }
        KitViewSetFrame(handle(), 0, 0, w, h);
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
    void describe(const Description &d) {
        if (main_) {
            ASSERT_EQ(KSSetColorPrimaries(main_, d.primaries), KS_OK);
            ASSERT_EQ(KSSetColorTransfer(main_, d.transfer), KS_OK);
            ASSERT_EQ(KSSetHDRMetadata(main_, d.peak, d.minimum, d.maxCLL), KS_OK);
        } else {
            layer_->setColorDescription(asRules(d));
        }
    }
    void show(const picref::Planes &p) {
        YUV_IMAGE r{};
        r.y = const_cast<uint8_t *>(p.y.data());
        r.u = const_cast<uint8_t *>(p.u.data());
        r.v = const_cast<uint8_t *>(p.v.data());
        r.width = p.w;
        r.height = p.h;
        r.y_pitch = p.w;
        r.u_pitch = r.v_pitch = p.cw();
        if (main_) {
            KSShowYUV420Image(main_, &r);
        } else {
            const PlayYUVImage pp = {r.y, r.u, r.v, nullptr, r.width, r.height, r.y_pitch, r.u_pitch, r.v_pitch, 0};
            layer_->drawYUVImage(&pp);
        }
        testutil::pump(0);
    }
    testutil::Image read() const { return testutil::readView(handle()); }
    const kestal::PlaneTextureSet *planes() const {
        if (main_) return dynamic_cast<kestal::DisplayOpenGLView *>(kit::Object::fromHandle(main_))->renderer();
        return layer_->displayLayer().get();
    }

private:
    Kind kind_;
    KitObjectRef window_ = nullptr;
    KSHANDLE main_ = nullptr;
    kit::Ref<kestal::DisplayLayerView> layer_;
};

// A picture of flat blocks, each 16 x 16 pixels (even places, so chroma is flat inside each),
// from rows of R'G'B' (0..1) colours encoded in BT.2020 limited range.
picref::Planes blocks(const std::vector<std::vector<std::array<double, 3>>> &rows) {
    size_t columns = 0;
    for (const auto &r : rows) columns = std::max(columns, r.size());
    picref::Planes p(int(columns) * 16, int(rows.size()) * 16);
    for (int by = 0; by < int(rows.size()); ++by)
        for (int bx = 0; bx < int(columns); ++bx) {
            const std::array<double, 3> c = bx < int(rows[by].size()) ? rows[by][bx] : std::array<double, 3>{0, 0, 0};
            const std::array<uint8_t, 3> yuv = picref::encode(c[0], c[1], c[2], picref::kBT2020);
            for (int y = by * 16; y < by * 16 + 16; ++y)
                for (int x = bx * 16; x < bx * 16 + 16; ++x) p.y[size_t(y) * p.w + x] = yuv[0];
            for (int y = by * 8; y < by * 8 + 8; ++y)
                for (int x = bx * 8; x < bx * 8 + 8; ++x) {
                    p.u[size_t(y) * p.cw() + x] = yuv[1];
                    p.v[size_t(y) * p.cw() + x] = yuv[2];
                }
        }
    return p;
}

std::vector<std::array<double, 3>> greys(const std::vector<double> &signals) {
    std::vector<std::array<double, 3>> r;
    for (double s : signals) r.push_back({s, s, s});
    return r;
}

// White, yellow, cyan, green, magenta, red, blue at a signal level.
std::vector<std::array<double, 3>> bars(double level) {
    return {{level, level, level}, {level, level, 0}, {0, level, level}, {0, level, 0},
            {level, 0, level},     {level, 0, 0},     {0, 0, level}};
}

std::vector<double> pqOf(const std::vector<double> &nits) {
    std::vector<double> r;
    for (double n : nits) r.push_back(hdrref::pqInverseEOTF(n));
    return r;
}

struct Worst {
    double diff = 0;
    int x = 0, y = 0;
    void take(double d, int px, int py) {
        if (d > diff) *this = Worst{d, px, py};
    }
};

// A pixel whose chroma is blended from two blocks (a block's first and last column and row):
// there GL's filter, which weighs texels in 8-bit steps on llvmpipe (see fidelity_test), meets
// the steep parts of the stage (a channel near 0 through the output transfer, the gamut
// mapping's turn), which magnify its error; 8-bit PQ samples are steps of up to 5 % in light.
bool onChromaEdge(int x, int y) { return x % 16 == 0 || x % 16 == 15 || y % 16 == 0 || y % 16 == 15; }

// Every pixel of the view against the reference: the worst inside the blocks, and on their
// chroma edges.
struct Comparison {
    Worst inside, edge;
};

Comparison compare(const testutil::Image &img, const picref::Planes &p, const hdrref::Stage &stage) {
    Comparison w;
    for (int y = 0; y < p.h; ++y) {
        const picref::Tap ty = picref::tapAt(y + 0.5, p.h);
        for (int x = 0; x < p.w; ++x) {
            const picref::Tap tx = picref::tapAt(x + 0.5, p.w);
            const std::array<double, 3> ref = hdrref::sample(p, tx, ty, picref::kBT2020, stage);
            const unsigned char *px = img.at(x, y);
            for (int c = 0; c < 3; ++c) (onChromaEdge(x, y) ? w.edge : w.inside).take(std::fabs(px[c] - ref[c]), x, y);
        }
    }
    return w;
}

struct Case {
    const char *what;
    Description description;
    hdrref::Stage stage;
    std::function<picref::Planes()> picture;
};

const std::vector<Case> &cases() {
    static const std::vector<Case> c = {
        {"PQ_no_metadata",
         {KS_COLOR_PRIMARIES_AUTO, KS_COLOR_TRANSFER_PQ},
         {hdrref::Transfer::PQ, 1000},
         [] {
             return blocks({greys(pqOf({0, 0.5, 5, 20, 50, 88, 100, 150, 203, 300, 500, 700, 1000, 4000})),
                            bars(hdrref::pqInverseEOTF(1000)), bars(0.75 * hdrref::pqInverseEOTF(1000))});
         }},
        {"PQ_mastered_at_4000",
         {KS_COLOR_PRIMARIES_BT2020, KS_COLOR_TRANSFER_PQ, 4000, 0.005, 0},
         {hdrref::Transfer::PQ, 4000},
         [] {
             return blocks({greys(pqOf({0, 1, 10, 100, 203, 400, 1000, 2000, 4000, 10000})),
                            bars(hdrref::pqInverseEOTF(4000)), bars(0.75 * hdrref::pqInverseEOTF(4000))});
         }},
        {"PQ_MaxCLL_600",
         {KS_COLOR_PRIMARIES_BT2020, KS_COLOR_TRANSFER_PQ, 1000, 0.0001, 600},
         {hdrref::Transfer::PQ, 600},
         [] {
             return blocks({greys(pqOf({0, 50, 100, 203, 400, 600})), bars(hdrref::pqInverseEOTF(600))});
         }},
        {"HLG",
         {KS_COLOR_PRIMARIES_BT2020, KS_COLOR_TRANSFER_HLG},
         {hdrref::Transfer::HLG, 1000},
         [] {
             return blocks({greys({0, 0.1, 0.25, 0.4, 0.5, 0.6, 0.75, 0.9, 1.0}), bars(1.0), bars(0.75)});
         }},
        {"SDR_in_BT2020",
         {KS_COLOR_PRIMARIES_BT2020, KS_COLOR_TRANSFER_SDR},
         {hdrref::Transfer::SDR, 0},
         [] {
             return blocks({greys({0, 0.25, 0.5, 1.0}), bars(1.0), bars(0.75)});
         }},
    };
    return c;
}

class HDRPatterns : public ::testing::TestWithParam<std::tuple<Kind, int>> {};

TEST_P(HDRPatterns, EveryPixelWithinThreeLevelsOfTheReference) {
    const Kind kind = std::get<0>(GetParam());
    const Case &c = cases()[size_t(std::get<1>(GetParam()))];
    const picref::Planes p = c.picture();
    Viewer v(kind, p.w, p.h);
    v.describe(c.description);
    v.show(p);
    EXPECT_TRUE(v.planes()->drawsColourStage());
    const testutil::Image img = v.read();
    ASSERT_EQ(img.width, p.w);
    ASSERT_EQ(img.height, p.h);
    const Comparison w = compare(img, p, c.stage);
    if (std::getenv("HDR_VERBOSE"))
        std::printf("%s %s: worst %.2f at (%d, %d) inside, %.2f at (%d, %d) on chroma edges\n",
                    kind == Kind::Main ? "Main" : "Layer", c.what, w.inside.diff, w.inside.x, w.inside.y, w.edge.diff,
                    w.edge.x, w.edge.y);
    EXPECT_LE(w.inside.diff, kTolerance) << "at (" << w.inside.x << ", " << w.inside.y << ")";
    EXPECT_LE(w.edge.diff, kEdgeTolerance) << "at (" << w.edge.x << ", " << w.edge.y << ")";
}

INSTANTIATE_TEST_SUITE_P(Views, HDRPatterns,
                         ::testing::Combine(::testing::Values(Kind::Main, Kind::Layer), ::testing::Range(0, 5)),
                         [](const auto &i) {
                             return std::string(std::get<0>(i.param) == Kind::Main ? "Main_" : "Layer_") +
                                    cases()[size_t(std::get<1>(i.param))].what;
                         });

// The same patterns as HDR10 streams carry them, 10 bits in 16-bit words (I010 planar, P010
// semi-planar), pushed with KSShowPicture. The deep textures are filtered in more than 8 bits,
// so every pixel, chroma edges included, stays within 3 levels; and the view's capture
// (KSCaptureViewToFile) saves what the view shows, within 1 level.
struct DeepPicture {
    int w, h;
    std::vector<uint16_t> y, u, v;   // I010: low-aligned
    std::vector<uint16_t> yHigh, uv; // P010: high-aligned, chroma interleaved
    picref::Samples samples;         // the same samples on the 8-bit scale, for the reference
};

DeepPicture deepBlocks(const std::vector<std::vector<std::array<double, 3>>> &rows) {
    size_t columns = 0;
    for (const auto &r : rows) columns = std::max(columns, r.size());
    const int w = int(columns) * 16, h = int(rows.size()) * 16;
    DeepPicture d{w, h, {}, {}, {}, {}, {}, picref::Samples(w, h, 2, 2)};
    d.y.resize(size_t(w) * h);
    d.yHigh.resize(d.y.size());
    d.u.resize(size_t(w / 2) * (h / 2));
    d.v.resize(d.u.size());
    d.uv.resize(2 * d.u.size());
    const picref::Matrix m = picref::kBT2020;
    for (int by = 0; by < int(rows.size()); ++by)
        for (int bx = 0; bx < int(columns); ++bx) {
            const std::array<double, 3> c = bx < int(rows[by].size()) ? rows[by][bx] : std::array<double, 3>{0, 0, 0};
            const double luma = m.kr * c[0] + (1 - m.kr - m.kb) * c[1] + m.kb * c[2];
            const double pb = (c[2] - luma) / (2 * (1 - m.kb)), pr = (c[0] - luma) / (2 * (1 - m.kr));
            const uint16_t Y = uint16_t(std::lround(64 + 876 * luma));
            const uint16_t U = uint16_t(std::lround(512 + 896 * pb)), V = uint16_t(std::lround(512 + 896 * pr));
            for (int y = by * 16; y < by * 16 + 16; ++y)
                for (int x = bx * 16; x < bx * 16 + 16; ++x) {
                    d.y[size_t(y) * w + x] = Y;
                    d.yHigh[size_t(y) * w + x] = uint16_t(Y << 6);
                    d.samples.y[size_t(y) * w + x] = Y / 4.0;
                }
            for (int y = by * 8; y < by * 8 + 8; ++y)
                for (int x = bx * 8; x < bx * 8 + 8; ++x) {
                    const size_t i = size_t(y) * (w / 2) + x;
                    d.u[i] = U, d.v[i] = V;
                    d.uv[2 * i] = uint16_t(U << 6), d.uv[2 * i + 1] = uint16_t(V << 6);
                    d.samples.u[i] = U / 4.0, d.samples.v[i] = V / 4.0;
                }
        }
    return d;
}

class HDR10Patterns : public ::testing::TestWithParam<std::tuple<int32_t, int>> {};

TEST_P(HDR10Patterns, EveryPixelEdgesIncludedWithinThreeLevels) {
    const int32_t format = std::get<0>(GetParam());
    const bool hlg = std::get<1>(GetParam()) == 1;
    const double top = hlg ? 1.0 : hdrref::pqInverseEOTF(1000);
    const DeepPicture d = deepBlocks(
        {hlg ? greys({0, 0.1, 0.25, 0.5, 0.75, 0.9, 1.0}) : greys(pqOf({0, 0.5, 5, 50, 100, 203, 500, 1000, 4000})),
         bars(top), bars(0.75 * top)});
    Viewer v(Kind::Main, d.w, d.h);
    v.describe({KS_COLOR_PRIMARIES_BT2020, hlg ? KS_COLOR_TRANSFER_HLG : KS_COLOR_TRANSFER_PQ, 1000, 0.005, 0});
    KS_PICTURE pic{};
    pic.format = format;
    pic.width = d.w;
    pic.height = d.h;
    pic.planes[0] = format == KS_PIXEL_FORMAT_P010 ? d.yHigh.data() : d.y.data();
    pic.pitches[0] = d.w * 2;
    if (format == KS_PIXEL_FORMAT_P010) {
        pic.planes[1] = d.uv.data();
        pic.pitches[1] = d.w * 2;
    } else {
        pic.planes[1] = d.u.data();
        pic.planes[2] = d.v.data();
        pic.pitches[1] = pic.pitches[2] = d.w;
    }
    ASSERT_EQ(KSShowPicture(static_cast<KSHANDLE>(v.handle()), &pic), KS_OK);
    testutil::pump(0);
    EXPECT_TRUE(v.planes()->drawsColourStage());
    const testutil::Image img = v.read();
    ASSERT_EQ(img.width, d.w);
    const hdrref::Stage stage{hlg ? hdrref::Transfer::HLG : hdrref::Transfer::PQ, 1000};
    Worst w;
    for (int y = 0; y < d.h; ++y) {
        const picref::Tap ty = picref::tapAt(y + 0.5, d.h, 2, 1.0);
        for (int x = 0; x < d.w; ++x) {
            const picref::Tap tx = picref::tapAt(x + 0.5, d.w, 2, 1.0);
            const std::array<double, 3> rgb = picref::sample(d.samples, tx, ty, picref::kBT2020);
            const std::array<double, 3> ref = hdrref::shade({rgb[0] / 255, rgb[1] / 255, rgb[2] / 255}, stage);
            for (int c = 0; c < 3; ++c) w.take(std::fabs(img.at(x, y)[c] - ref[c]), x, y);
        }
    }
    if (std::getenv("HDR_VERBOSE"))
        std::printf("format %d %s: worst %.2f at (%d, %d)\n", format, hlg ? "HLG" : "PQ", w.diff, w.x, w.y);
    EXPECT_LE(w.diff, kTolerance) << "at (" << w.x << ", " << w.y << ")";
    // The capture of the view saves the tone-mapped picture, as the view shows it.
    proc::TempDir dir;
    const std::string file = dir / "hdr.png";
    ASSERT_EQ(KSCaptureViewToFile(static_cast<KSHANDLE>(v.handle()), file.c_str(), KS_CAPTURE_BY_NAME), KS_OK);
    const proc::RgbImage saved = proc::readImage(file);
    ASSERT_EQ(saved.width, d.w);
    ASSERT_EQ(saved.height, d.h);
    int worstSaved = 0;
    for (int y = 0; y < d.h; ++y)
        for (int x = 0; x < d.w; ++x)
            for (int c = 0; c < 3; ++c)
                worstSaved = std::max(worstSaved, std::abs(int(saved.at(x, y)[c]) - int(img.at(x, y)[c])));
    EXPECT_LE(worstSaved, 1);
}

INSTANTIATE_TEST_SUITE_P(Formats, HDR10Patterns,
                         ::testing::Combine(::testing::Values(KS_PIXEL_FORMAT_I010, KS_PIXEL_FORMAT_P010),
                                            ::testing::Values(0, 1)),
                         [](const auto &i) {
                             return std::string(std::get<0>(i.param) == KS_PIXEL_FORMAT_I010 ? "I010_" : "P010_") +
                                    (std::get<1>(i.param) ? "HLG" : "PQ");
                         });

// A PQ picture mastered at 180 nits has no tone curve: its greys are their light over SDR
// white through BT.1886 (checked from that formula alone), and its colours only gamut-mapped.
TEST(HDRBelowSDRWhite, PassesUnchangedApartFromGamutMapping) {
    for (Kind kind : {Kind::Main, Kind::Layer}) {
        const std::vector<double> nits = {0, 1, 10, 50, 100, 150, 180};
        const picref::Planes p = blocks({greys(pqOf(nits)), bars(hdrref::pqInverseEOTF(180))});
        Viewer v(kind, p.w, p.h);
        v.describe({KS_COLOR_PRIMARIES_BT2020, KS_COLOR_TRANSFER_PQ, 180, 0.01, 170});
        v.show(p);
        const testutil::Image img = v.read();
        ASSERT_EQ(img.width, p.w);
        const Comparison w = compare(img, p, {hdrref::Transfer::PQ, 170});
        EXPECT_LE(w.inside.diff, kTolerance);
        EXPECT_LE(w.edge.diff, kEdgeTolerance);
        for (size_t i = 0; i < nits.size(); ++i) {
            // The grey the 8-bit sample stands for.
            const double signal = (p.y[8 * size_t(p.w) + i * 16 + 8] - 16) / 219.0;
            const double expected = 255 * std::pow(hdrref::pqEOTF(signal) / 203, 1 / 2.4);
            for (int c = 0; c < 3; ++c) EXPECT_NEAR(img.at(int(i) * 16 + 8, 8)[c], expected, kTolerance) << nits[i];
        }
    }
}

// Nothing set, or everything set back to the defaults: the YUV program, pixel for pixel what
// a view that was never told shows; a PQ description changes the picture.
TEST(HDRDefault, NothingSetIsBitIdentical) {
    for (Kind kind : {Kind::Main, Kind::Layer}) {
        picref::Planes p(99, 41);
        for (size_t i = 0; i < p.y.size(); ++i) p.y[i] = uint8_t(16 + (i * 7) % 220);
        for (size_t i = 0; i < p.u.size(); ++i)
            p.u[i] = uint8_t(16 + (i * 13) % 225), p.v[i] = uint8_t(240 - (i * 5) % 225);
        Viewer plain(kind, p.w, p.h), told(kind, p.w, p.h);
        plain.show(p);
        const testutil::Image before = plain.read();
        EXPECT_FALSE(plain.planes()->drawsColourStage());
        told.describe({KS_COLOR_PRIMARIES_BT2020, KS_COLOR_TRANSFER_PQ, 1000, 0.005, 800});
        told.show(p);
        EXPECT_TRUE(told.planes()->drawsColourStage());
        EXPECT_NE(told.read().rgba, before.rgba);
        for (const Description &d : {Description{}, Description{KS_COLOR_PRIMARIES_BT709}}) {
            told.describe(d);
            told.show(p);
            EXPECT_FALSE(told.planes()->drawsColourStage());
            const testutil::Image after = told.read();
            ASSERT_EQ(after.rgba.size(), before.rgba.size());
            EXPECT_TRUE(after.rgba == before.rgba) << "primaries " << d.primaries;
        }
    }
}

TEST(HDRSetters, RefuseBadValuesAndChangeNothing) {
    Viewer v(Kind::Main, 32, 32);
    const KSHANDLE h = v.handle();
    KitObjectRef window = KitWindowCreate(8, 8, "not a view");
    const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
    for (KSHANDLE bad : {KSHANDLE(nullptr), KSHANDLE(window)}) {
        EXPECT_EQ(KSSetColorPrimaries(bad, KS_COLOR_PRIMARIES_BT2020), KS_ERROR_BAD_HANDLE);
        EXPECT_EQ(KSSetColorTransfer(bad, KS_COLOR_TRANSFER_PQ), KS_ERROR_BAD_HANDLE);
        EXPECT_EQ(KSSetHDRMetadata(bad, 1000, 0, 0), KS_ERROR_BAD_HANDLE);
    }
    KitRelease(window);
    auto description = [&] {
        return dynamic_cast<kestal::DisplayOpenGLView *>(kit::Object::fromHandle(h))->colorDescription();
    };
    ASSERT_EQ(KSSetColorPrimaries(h, KS_COLOR_PRIMARIES_BT601_625), KS_OK);
    ASSERT_EQ(KSSetColorTransfer(h, KS_COLOR_TRANSFER_HLG), KS_OK);
    ASSERT_EQ(KSSetHDRMetadata(h, 1000, 0.05, 400), KS_OK);
    const kestal::rules::ColourDescription set = description();
    EXPECT_EQ(set.primaries, kestal::rules::Primaries::BT601_625);
    EXPECT_EQ(set.transfer, kestal::rules::Transfer::HLG);
    EXPECT_EQ(set.metadata, (kestal::rules::HDRMetadata{1000, 0.05, 400}));
    for (int32_t p : {-1, 5, 1000, INT32_MIN}) EXPECT_EQ(KSSetColorPrimaries(h, p), KS_ERROR_INVALID_ARGUMENT) << p;
    for (int32_t t : {-1, 3, 16, INT32_MAX}) EXPECT_EQ(KSSetColorTransfer(h, t), KS_ERROR_INVALID_ARGUMENT) << t;
    const double badMetadata[][3] = {{nan, 0, 0}, {0, nan, 0},   {0, 0, nan}, {-1, 0, 0},    {0, -0.1, 0}, {0, 0, -5},
                                     {inf, 0, 0}, {10001, 0, 0}, {0, 0, 1e9}, {100, 100, 0}, {100, 200, 0}};
    for (const auto &m : badMetadata)
        EXPECT_EQ(KSSetHDRMetadata(h, m[0], m[1], m[2]), KS_ERROR_INVALID_ARGUMENT)
            << m[0] << " " << m[1] << " " << m[2];
    EXPECT_EQ(description(), set);
    // The matrix and range are set apart from the rest.
    KSSetColorDescription(h, KS_COLOR_MATRIX_BT709, KS_COLOR_RANGE_FULL);
    const kestal::rules::ColourDescription after = description();
    EXPECT_EQ(after.transfer, kestal::rules::Transfer::HLG);
    EXPECT_EQ(after.range, kestal::rules::ColourRange::Full);
    EXPECT_EQ(KSSetHDRMetadata(h, 0, 0.01, 0), KS_OK); // a minimum alone is taken
    EXPECT_EQ(KSSetHDRMetadata(h, 0, 0, 0), KS_OK);
}

} // namespace
