// SPDX-License-Identifier: MIT
// Pictures of every pixel format KSShowPicture takes, in both views, against the exact
// reference of tests/picture_reference.h: a table of formats x sizes x pitches (packed, padded,
// rows upward) x scales (1, 1.4), every pixel of the picture's rectangle compared, its first and
// last rows and columns included, and a ring around it that must stay black. At scale 1 the
// pictures are random samples (every chroma sample's place and every sample's value count);
// at 1.4 they are four flat quadrants with sharp edges (the filtering between samples counts).
// Then each chroma location against a reference that uses it, at a sharp colour edge, and the
// default against the pixels views have always shown. FORMATS_VERBOSE=1 prints the worst
// difference of each case.
#include "support/gl_test_util.h"

#include "picture_reference.h"

#include "kit/Object.h"
#include "kit/View.h"
#include "layerview/DisplayLayerView.h"
#include "view/DisplayOpenGLView.h"

#include <kestal/kestal.h>
#include <kestal/kit.h>

#include <gtest/gtest.h>

#include <map>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ostream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
// As in fidelity_test.cpp: the leak check must not follow the dynamic TLS blocks GCC 12's
// runtime keeps.
extern "C" const char *__asan_default_options() { return "intercept_tls_get_addr=0"; }
#endif

namespace {

constexpr int kRing = 2;
// Where a pixel blends two sharp edges of the quadrants at once (see fidelity_test.cpp).
constexpr double kCrossingTolerance = 4;

// The formats as this test knows them, from their definitions (not from the library).
struct Format {
    int32_t ks;
    const char *name;
    int sx, sy;
    bool semiPlanar, crFirst; // crFirst: YV12's planes, NV21's pairs
    int bytes, bits;          // bytes per sample; significant bits
    bool highAligned;
};

const Format kFormats[] = {
    {KS_PIXEL_FORMAT_I420, "I420", 2, 2, false, false, 1, 8, false},
    {KS_PIXEL_FORMAT_YV12, "YV12", 2, 2, false, true, 1, 8, false},
    {KS_PIXEL_FORMAT_NV12, "NV12", 2, 2, true, false, 1, 8, false},
    {KS_PIXEL_FORMAT_NV21, "NV21", 2, 2, true, true, 1, 8, false},
    {KS_PIXEL_FORMAT_I422, "I422", 2, 1, false, false, 1, 8, false},
    {KS_PIXEL_FORMAT_I444, "I444", 1, 1, false, false, 1, 8, false},
    {KS_PIXEL_FORMAT_I411, "I411", 4, 1, false, false, 1, 8, false},
    {KS_PIXEL_FORMAT_I010, "I010", 2, 2, false, false, 2, 10, false},
    {KS_PIXEL_FORMAT_I210, "I210", 2, 1, false, false, 2, 10, false},
    {KS_PIXEL_FORMAT_I410, "I410", 1, 1, false, false, 2, 10, false},
    {KS_PIXEL_FORMAT_P010, "P010", 2, 2, true, false, 2, 10, true},
    {KS_PIXEL_FORMAT_P016, "P016", 2, 2, true, false, 2, 16, true},
    {KS_PIXEL_FORMAT_I012, "I012", 2, 2, false, false, 2, 12, false},
};

enum class Kind { Main, Layer };
const char *name(Kind k) { return k == Kind::Main ? "Main" : "Layer"; }

// A picture's samples as integers at the format's depth (before any alignment in the word).
struct Coded {
    int w, h, cw, ch;
    std::vector<int> y, u, v;
};

// The 8-bit-scale samples the reference works on.
picref::Samples reference(const Coded &c, const Format &f) {
    picref::Samples s(c.w, c.h, f.sx, f.sy);
    const double unit = std::ldexp(1.0, f.bits - 8);
    for (size_t i = 0; i < c.y.size(); ++i) s.y[i] = c.y[i] / unit;
    for (size_t i = 0; i < c.u.size(); ++i) s.u[i] = c.u[i] / unit, s.v[i] = c.v[i] / unit;
    return s;
}

Coded blank(int w, int h, const Format &f) {
    Coded c{w, h, (w + f.sx - 1) / f.sx, (h + f.sy - 1) / f.sy, {}, {}, {}};
    c.y.resize(size_t(w) * h);
    c.u.resize(size_t(c.cw) * c.ch);
    c.v.resize(c.u.size());
    return c;
}

// Random limited-range samples.
Coded noise(int w, int h, const Format &f, unsigned seed) {
    Coded c = blank(w, h, f);
    std::mt19937 rng(seed);
    const int unit = 1 << (f.bits - 8);
    std::uniform_int_distribution<int> luma(16 * unit, 235 * unit), chroma(16 * unit, 240 * unit);
    for (int &s : c.y) s = luma(rng);
    for (int &s : c.u) s = chroma(rng);
    for (int &s : c.v) s = chroma(rng);
    return c;
}

// The sharp edges of quadrants(): at multiples of twice the subsampling (so that every chroma
// sample lies in one quadrant), -1 where the picture is too small for one.
struct Edges {
    int x = -1, y = -1;
};
Edges quadrantEdges(int w, int h, const Format &f) {
    const int ex = (w / 2) / (2 * f.sx) * (2 * f.sx), ey = (h / 2) / (2 * f.sy) * (2 * f.sy);
    return Edges{ex > 0 ? ex : -1, ey > 0 ? ey : -1};
}

// Four flat quadrants of colours away from the clamping limits; the chroma of a sample is
// that of its group's first luma pixel.
Coded quadrants(int w, int h, const Format &f, picref::Matrix m, const double (*colours)[3] = nullptr) {
    static const double kColours[4][3] = {
        {0.80, 0.20, 0.15}, {0.15, 0.25, 0.85}, {0.20, 0.75, 0.30}, {0.90, 0.85, 0.20}};
    if (!colours) colours = kColours;
    Coded c = blank(w, h, f);
    const Edges e = quadrantEdges(w, h, f);
    const double unit = std::ldexp(1.0, f.bits - 8);
    int yuv[4][3];
    for (int q = 0; q < 4; ++q) {
        // Encoded at the format's depth from the same 0..1 colour: round(unit * the 8-bit scale value).
        const double kg = 1 - m.kr - m.kb;
        const double r = colours[q][0], g = colours[q][1], b = colours[q][2];
        const double yy = m.kr * r + kg * g + m.kb * b;
        const double pb = (b - yy) / (2 * (1 - m.kb)), pr = (r - yy) / (2 * (1 - m.kr));
        yuv[q][0] = int(std::lround(unit * (16 + 219 * yy)));
        yuv[q][1] = int(std::lround(unit * (128 + 224 * pb)));
        yuv[q][2] = int(std::lround(unit * (128 + 224 * pr)));
    }
    auto quadrant = [&](int x, int y) { return (e.y > 0 && y >= e.y ? 2 : 0) + (e.x > 0 && x >= e.x ? 1 : 0); };
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) c.y[size_t(y) * w + x] = yuv[quadrant(x, y)][0];
    for (int j = 0; j < c.ch; ++j)
        for (int i = 0; i < c.cw; ++i) {
            c.u[size_t(j) * c.cw + i] = yuv[quadrant(f.sx * i, f.sy * j)][1];
            c.v[size_t(j) * c.cw + i] = yuv[quadrant(f.sx * i, f.sy * j)][2];
        }
    return c;
}

// How the host lays out its rows.
enum class Pitch { Packed, Padded, Upward };
const char *name(Pitch p) { return p == Pitch::Packed ? "packed" : p == Pitch::Padded ? "padded" : "upward"; }

// The host's planes in the format's own layout, and its record. Bytes between rows are 0xEE.
struct Host {
    std::vector<uint8_t> planes[3];
    KS_PICTURE record{};
    Host(const Coded &c, const Format &f, Pitch pitch) {
        record.format = f.ks;
        record.width = c.w;
        record.height = c.h;
        record.bits = 0;
        auto word = [&](int v) { return f.highAligned ? v << (16 - f.bits) : v; };
        // Lays one plane of rows of `values` samples (pairs interleaved when b is given).
        auto lay = [&](int index, int count, int rows, const std::vector<int> &a, const std::vector<int> *b) {
            const int perRow = count * (b ? 2 : 1);
            const int rowBytes = perRow * f.bytes;
            // Padded by a number of bytes that is not a whole number of chroma pairs: an odd
            // one for 8-bit samples, two bytes more than a multiple of four for 16-bit ones.
            const int step = pitch == Pitch::Padded ? rowBytes + (f.bytes == 1 ? 41 : 42) : rowBytes;
            std::vector<uint8_t> &dst = planes[index];
            dst.assign(size_t(step) * size_t(rows), 0xEE);
            uint8_t *first = dst.data() + (pitch == Pitch::Upward ? size_t(step) * size_t(rows - 1) : 0);
            for (int r = 0; r < rows; ++r) {
                uint8_t *row = first + (pitch == Pitch::Upward ? -1L : 1L) * long(r) * step;
                for (int i = 0; i < perRow; ++i) {
                    const int s = b ? (i % 2 ? (*b)[size_t(r) * count + i / 2] : a[size_t(r) * count + i / 2])
                                    : a[size_t(r) * count + i];
                    if (f.bytes == 1) {
                        row[i] = uint8_t(s);
                    } else {
                        const int w = word(s);
                        row[2 * i] = uint8_t(w & 0xFF);
                        row[2 * i + 1] = uint8_t(w >> 8);
                    }
                }
            }
            record.planes[index] = first;
            record.pitches[index] = pitch == Pitch::Upward ? -step : step;
        };
        lay(0, c.w, c.h, c.y, nullptr);
        if (f.semiPlanar) {
            lay(1, c.cw, c.ch, f.crFirst ? c.v : c.u, f.crFirst ? &c.u : &c.v);
        } else {
            lay(1, c.cw, c.ch, f.crFirst ? c.v : c.u, nullptr);
            lay(2, c.cw, c.ch, f.crFirst ? c.u : c.v, nullptr);
        }
    }
};

// The picture's rectangle in the view, in pixels, origin lower left.
struct Shown {
    double x0, y0, w, h;
};

// One view of either kind in a window of its own.
class Viewer {
public:
    Viewer(Kind kind, int W, int H) : kind_(kind) {
        window_ = KitWindowCreate(W, H, "formats");
        KitObjectRef content = KitWindowContentView(window_);
        if (kind == Kind::Main) {
            FRAME_RECT fr{0, 0, 64, 64};
            main_ = KSCreateKestal(content, &fr);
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
    KSHANDLE view() const { return main_; }
    KitObjectRef handle() const { return main_ ? static_cast<KitObjectRef>(main_) : layer_->handle(); }
    void setFrame(int w, int h) { KitViewSetFrame(handle(), 0, 0, w, h); }
    void setScale(float scale) {
        if (main_) {
            KSSetGeometricScaleFactor(main_, scale);
        } else {
            layer_->setDrawMaxRegion(false);
            layer_->setScaleFactor(scale, scale);
        }
    }
    void setSiting(int32_t location) {
        if (main_) {
            ASSERT_EQ(KSSetChromaLocation(main_, location), KS_OK);
            return;
        }
        kestal::rules::ColourDescription d = layer_->colorDescription();
        d.chromaLocation = static_cast<kestal::rules::ChromaLocation>(location);
        layer_->setColorDescription(d);
    }
    int32_t show(const KS_PICTURE &p) {
        if (main_) return KSShowPicture(main_, &p);
        const int32_t r = layer_->showPicture(p);
        testutil::pump(0);
        return r;
    }
    void showYUV420(const YUV_IMAGE &r) {
        if (main_) {
            KSShowYUV420Image(main_, &r);
            return;
        }
        const PlayYUVImage p = {r.y, r.u, r.v, r.a, r.width, r.height, r.y_pitch, r.u_pitch, r.v_pitch, 0};
        layer_->drawYUVImage(&p);
        testutil::pump(0);
    }
    testutil::Image read() const { return testutil::readView(handle()); }
    Kind kind() const { return kind_; }

private:
    Kind kind_;
    KitObjectRef window_ = nullptr;
    KSHANDLE main_ = nullptr;
    kit::Ref<kestal::DisplayLayerView> layer_;
};

Shown centred(int w, int h, int W, int H, double scale) {
    const double dw = w * scale, dh = h * scale;
    return Shown{(W - dw) * 0.5, (H - dh) * 0.5, dw, dh};
}

enum class Cover { In, Out, Edge };
struct AxisMap {
    std::vector<Cover> cover;
    std::vector<picref::Tap> taps;
};

// As fidelity_test.cpp's: the main view samples the picture at each pixel's centre; the
// layer view draws into a drawable of the rectangle's size rounded, shown nearest sample per
// pixel.
AxisMap mapAxis(Kind kind, int pixels, double low, double extent, int n, int s, double origin) {
    AxisMap m;
    const int drawable = int(std::lround(extent));
    for (int i = 0; i < pixels; ++i) {
        const double c = i + 0.5 - low;
        Cover cv = Cover::Edge;
        if (c >= 1e-3 && c < extent - 1e-3) cv = Cover::In;
        if (c < -1e-3 || c >= extent + 1e-3) cv = Cover::Out;
        double pos = c / extent * n;
        if (kind == Kind::Layer) {
            const int d = std::clamp(int(std::floor(c / extent * drawable)), 0, std::max(0, drawable - 1));
            pos = (d + 0.5) / drawable * n;
        }
        m.cover.push_back(cv);
        m.taps.push_back(picref::tapAt(pos, n, s, origin));
    }
    return m;
}

bool spans(const picref::Tap &t, int edge, int s) {
    return edge > 0 && ((t.l0 < edge && t.l1 >= edge) || (t.c0 < edge / s && t.c1 >= edge / s));
}

struct Result {
    long compared = 0, bad = 0, outsideBad = 0;
    double worst = 0;
    std::string firstBad;
};

Result compare(const testutil::Image &img, Kind kind, const Shown &s, const picref::Samples &p, picref::Matrix m,
               double tolerance, Edges edges, picref::Siting siting = picref::Siting::Unspecified) {
    Result r;
    if (img.empty()) {
        r.bad = 1;
        r.firstBad = "nothing read back";
        return r;
    }
    const double top = img.height - (s.y0 + s.h);
    const AxisMap xs = mapAxis(kind, img.width, s.x0, s.w, p.w, p.sx, picref::chromaOrigin(siting, p.sx, true));
    const AxisMap ys = mapAxis(kind, img.height, top, s.h, p.h, p.sy, picref::chromaOrigin(siting, p.sy, false));
    for (int y = 0; y < img.height; ++y)
        for (int x = 0; x < img.width; ++x) {
            const Cover cx = xs.cover[size_t(x)], cy = ys.cover[size_t(y)];
            const unsigned char *px = img.at(x, y);
            if (cx == Cover::In && cy == Cover::In) {
                const auto want = picref::sample(p, xs.taps[size_t(x)], ys.taps[size_t(y)], m);
                double d = 0;
                for (int c = 0; c < 3; ++c) d = std::max(d, std::fabs(px[c] - want[size_t(c)]));
                ++r.compared;
                const bool crossing = spans(xs.taps[size_t(x)], edges.x, p.sx) &&
                                      spans(ys.taps[size_t(y)], edges.y, p.sy);
                if (!crossing) r.worst = std::max(r.worst, d);
                if (d > (crossing ? std::max(tolerance, kCrossingTolerance) : tolerance) && r.bad++ == 0) {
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
    return r;
}

picref::Matrix matrixFor(int h) { return picref::matrixForHeight(h); }

// ---- the table ----

struct Size {
    int w, h;
};
const Size kSizes[] = {{1, 1}, {9, 9}, {853, 481}, {1920, 1080}};
const Pitch kPitches[] = {Pitch::Packed, Pitch::Padded, Pitch::Upward};
const double kScales[] = {1.0, 1.4};

struct TableCase {
    Kind kind;
    int format; // index into kFormats
    Size size;
};

class FormatsTable : public ::testing::TestWithParam<TableCase> {};

// Every pitch and scale of one format, size and view: within 3 levels everywhere, within 2 for
// 4:4:4 and the deep formats at scale 1.
TEST_P(FormatsTable, MatchTheReferenceEverywhere) {
    const TableCase tc = GetParam();
    const Format &f = kFormats[tc.format];
    const int w = tc.size.w, h = tc.size.h;
    const int W = int(std::ceil(w * 1.4)) + 2 * kRing + 2, H = int(std::ceil(h * 1.4)) + 2 * kRing + 2;
    testutil::LogCapture log;
    Viewer viewer(tc.kind, W, H);
    for (double scale : kScales) {
        const bool oneToOne = scale == 1.0;
        const Coded c = oneToOne ? noise(w, h, f, unsigned(w * 31 + h + tc.format)) : quadrants(w, h, f, matrixFor(h));
        const picref::Samples ref = reference(c, f);
        const Edges edges = oneToOne ? Edges{} : quadrantEdges(w, h, f);
        const double tolerance = oneToOne && (f.bytes == 2 || f.sx == 1) ? 2 : 3;
        // The view's size: the picture at the scale and the ring, so that each case reads back
        // only what it needs.
        const int vw = int(std::ceil(w * scale)) + 2 * kRing, vh = int(std::ceil(h * scale)) + 2 * kRing;
        viewer.setFrame(vw, vh);
        viewer.setScale(float(scale));
        for (Pitch pitch : kPitches) {
            std::string what = std::string(f.name) + " " + std::to_string(w) + "x" + std::to_string(h) + " " +
                               name(pitch) + " at " + (oneToOne ? "1" : "1.4");
            SCOPED_TRACE(what);
            {
                Host host(c, f, pitch);
                ASSERT_EQ(viewer.show(host.record), KS_OK);
                // The host reuses its planes at once: the main view holds what it uploaded.
                if (tc.kind == Kind::Main)
                    for (auto &plane : host.planes) std::fill(plane.begin(), plane.end(), 0x55);
            }
            const Result r =
                compare(viewer.read(), tc.kind, centred(w, h, vw, vh, scale), ref, matrixFor(h), tolerance, edges);
            if (std::getenv("FORMATS_VERBOSE"))
                std::printf("%s %s: worst %.2f\n", name(tc.kind), what.c_str(), r.worst);
            EXPECT_EQ(r.bad, 0) << r.bad << " of " << r.compared << " pixels more than " << tolerance
                                << " levels off (worst " << r.worst << "); " << r.firstBad;
            EXPECT_EQ(r.outsideBad, 0) << r.firstBad;
            EXPECT_GT(r.compared, 0);
        }
    }
    EXPECT_FALSE(log.contains("refused"));
}

std::vector<TableCase> tableCases() {
    std::vector<TableCase> v;
    for (int i = 0; i < int(std::size(kFormats)); ++i)
        for (const Size &s : kSizes) {
            v.push_back({Kind::Main, i, s});
            // The layer view takes the same records: the sizes whose copies and edges differ.
            if (s.w == 9 || s.w == 853) v.push_back({Kind::Layer, i, s});
        }
    return v;
}

INSTANTIATE_TEST_SUITE_P(Formats, FormatsTable, ::testing::ValuesIn(tableCases()), [](const auto &i) {
    return std::string(name(i.param.kind)) + "_" + kFormats[i.param.format].name + "_" +
           std::to_string(i.param.size.w) + "x" + std::to_string(i.param.size.h);
});

// ---- chroma siting ----

// A sharp vertical and horizontal colour edge (red over blue, in quadrants) at an even place,
// drawn at scale 1, where a chroma sample half a luma pixel off is many levels off: each
// location against the reference of that location, for each subsampling.
struct SitingCase {
    Kind kind;
    int format;
    int32_t location;
};

class ChromaSiting : public ::testing::TestWithParam<SitingCase> {};

TEST_P(ChromaSiting, MatchesTheReferenceOfItsLocation) {
    const SitingCase sc = GetParam();
    const Format &f = kFormats[sc.format];
    const int w = 64, h = 48;
    const int vw = w + 2 * kRing, vh = h + 2 * kRing;
    Viewer viewer(sc.kind, vw + 8, vh + 8);
    viewer.setFrame(vw, vh);
    viewer.setScale(1);
    viewer.setSiting(sc.location);
    static const double kColours[4][3] = {{0.9, 0.1, 0.1}, {0.1, 0.1, 0.9}, {0.1, 0.8, 0.1}, {0.9, 0.9, 0.1}};
    const Coded c = quadrants(w, h, f, matrixFor(h), kColours);
    const picref::Samples ref = reference(c, f);
    Host host(c, f, Pitch::Packed);
    ASSERT_EQ(viewer.show(host.record), KS_OK);
    const testutil::Image img = viewer.read();
    const picref::Siting siting = static_cast<picref::Siting>(sc.location);
    const Result r = compare(img, sc.kind, centred(w, h, vw, vh, 1), ref, matrixFor(h), 3, Edges{}, siting);
    EXPECT_EQ(r.bad, 0) << r.bad << " of " << r.compared << " pixels off (worst " << r.worst << "); " << r.firstBad;
    if (std::getenv("FORMATS_VERBOSE"))
        std::printf("%s %s siting %d: worst %.2f\n", name(sc.kind), f.name, sc.location, r.worst);
    // The location matters here: the centred reference is far off wherever chroma moves.
    if (sc.location != KS_CHROMA_LOCATION_CENTER && sc.location != KS_CHROMA_LOCATION_UNSPECIFIED &&
        !(f.sy == 1 && (sc.location == KS_CHROMA_LOCATION_TOP || sc.location == KS_CHROMA_LOCATION_BOTTOM)) &&
        f.sx > 1) {
        const Result centredRef = compare(img, sc.kind, centred(w, h, vw, vh, 1), ref, matrixFor(h), 3, Edges{});
        EXPECT_GT(centredRef.worst, 20) << "the location changed nothing";
    }
}

std::vector<SitingCase> sitingCases() {
    std::vector<SitingCase> v;
    const int formats[] = {0, 2, 4, 6, 7}; // I420, NV12, I422, I411, I010
    for (int f : formats)
        for (int32_t l = KS_CHROMA_LOCATION_LEFT; l <= KS_CHROMA_LOCATION_BOTTOM; ++l) v.push_back({Kind::Main, f, l});
    for (int32_t l = KS_CHROMA_LOCATION_LEFT; l <= KS_CHROMA_LOCATION_BOTTOM; ++l) v.push_back({Kind::Layer, 0, l});
    return v;
}

INSTANTIATE_TEST_SUITE_P(Locations, ChromaSiting, ::testing::ValuesIn(sitingCases()), [](const auto &i) {
    return std::string(name(i.param.kind)) + "_" + kFormats[i.param.format].name + "_" +
           std::to_string(i.param.location);
});

// With no location set, and with it set back to unspecified or to centre, KSShowYUV420Image
// and KSShowPicture's I420 draw the pixels views have always drawn: the same bytes.
TEST(ChromaSitingDefault, IsBitIdenticalToThePlainPush) {
    const int w = 853, h = 481;
    Viewer plain(Kind::Main, w + 8, h + 8), viewer(Kind::Main, w + 8, h + 8);
    for (Viewer *v : {&plain, &viewer}) {
        v->setFrame(w + 2 * kRing, h + 2 * kRing);
        v->setScale(1.4f);
    }
    const Format &f = kFormats[0];
    const Coded c = noise(w, h, f, 7);
    Host host(c, f, Pitch::Packed);
    YUV_IMAGE record{};
    record.y = const_cast<uint8_t *>(static_cast<const uint8_t *>(host.record.planes[0]));
    record.u = const_cast<uint8_t *>(static_cast<const uint8_t *>(host.record.planes[1]));
    record.v = const_cast<uint8_t *>(static_cast<const uint8_t *>(host.record.planes[2]));
    record.width = w;
    record.height = h;
    record.y_pitch = host.record.pitches[0];
    record.u_pitch = record.v_pitch = host.record.pitches[1];
    plain.showYUV420(record);
    const testutil::Image want = plain.read();
    ASSERT_FALSE(want.empty());
    viewer.showYUV420(record);
    EXPECT_EQ(viewer.read().rgba, want.rgba) << "KSShowYUV420Image with nothing set";
    ASSERT_EQ(viewer.show(host.record), KS_OK);
    EXPECT_EQ(viewer.read().rgba, want.rgba) << "KSShowPicture's I420";
    for (int32_t l : {KS_CHROMA_LOCATION_LEFT, KS_CHROMA_LOCATION_UNSPECIFIED, KS_CHROMA_LOCATION_CENTER}) {
        viewer.setSiting(l);
        viewer.showYUV420(record);
        if (l == KS_CHROMA_LOCATION_LEFT) EXPECT_NE(viewer.read().rgba, want.rgba) << "left siting changed nothing";
        else EXPECT_EQ(viewer.read().rgba, want.rgba) << "location " << l;
    }
}

// ---- refusals ----

// Records the view cannot take: the documented code, nothing changes, one warning line.
TEST(ShowPicture, RefusesBadRecordsAndChangesNothing) {
    const int w = 64, h = 32;
    Viewer viewer(Kind::Main, 80, 48);
    viewer.setFrame(w, h);
    viewer.setScale(1);
    const Format &nv12 = kFormats[2], &i010 = kFormats[7];
    const Coded c = quadrants(w, h, nv12, matrixFor(h));
    Host good(c, nv12, Pitch::Packed);
    ASSERT_EQ(viewer.show(good.record), KS_OK);
    const testutil::Image before = viewer.read();
    Host deep(quadrants(w, h, i010, matrixFor(h)), i010, Pitch::Padded);

    struct Bad {
        const char *what;
        KS_PICTURE record;
        int32_t code;
    };
    std::vector<Bad> cases;
    auto with = [&](const char *what, KS_PICTURE r, int32_t code) { cases.push_back({what, r, code}); };
    KS_PICTURE r = good.record;
    r.format = 99;
    with("unknown format", r, KS_ERROR_UNSUPPORTED);
    r = good.record;
    r.planes[1] = nullptr;
    with("null chroma plane", r, KS_ERROR_INVALID_ARGUMENT);
    r = good.record;
    r.width = 0;
    with("zero width", r, KS_ERROR_INVALID_ARGUMENT);
    r = good.record;
    r.height = -3;
    with("negative height", r, KS_ERROR_INVALID_ARGUMENT);
    r = good.record;
    r.bits = 10;
    with("10 bits of an 8-bit format", r, KS_ERROR_INVALID_ARGUMENT);
    r = deep.record;
    r.bits = 17;
    with("17 bits", r, KS_ERROR_INVALID_ARGUMENT);
    r = deep.record;
    r.pitches[0] += 1;
    with("odd pitch of a deep format", r, KS_ERROR_INVALID_ARGUMENT);
    r = good.record;
    r.width = 16385;
    with("beyond the texture limit", r, KS_ERROR_TOO_LARGE);
    testutil::LogCapture log;
    for (const Bad &b : cases) {
        SCOPED_TRACE(b.what);
        EXPECT_EQ(viewer.show(b.record), b.code);
        EXPECT_EQ(viewer.read().rgba, before.rgba);
    }
    EXPECT_EQ(KSShowPicture(viewer.view(), nullptr), KS_ERROR_INVALID_ARGUMENT);
    // One line a second for each reason (the text in parentheses), and the loop takes well
    // under two: no reason twice.
    std::map<std::string, int> byReason;
    for (const std::string &l : log.lines()) {
        const size_t at = l.find("is refused (");
        if (at == std::string::npos) continue;
        const size_t open = at + 11, close = l.find(')', open);
        ++byReason[l.substr(open, close - open)];
    }
    EXPECT_GE(byReason.size(), 1u);
    for (const auto &[reason, n] : byReason) EXPECT_LE(n, 2) << reason;
    int dummy = 0;
    EXPECT_EQ(KSShowPicture(&dummy, &good.record), KS_ERROR_BAD_HANDLE);
    EXPECT_EQ(KSSetChromaLocation(viewer.view(), 6), KS_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(KSSetChromaLocation(viewer.view(), -2), KS_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(KSSetChromaLocation(nullptr, 0), KS_ERROR_BAD_HANDLE);
    // A pitch below the row is packed rows, a deep one too (odd or not).
    Host packed(quadrants(w, h, i010, matrixFor(h)), i010, Pitch::Packed);
    packed.record.pitches[0] = 0;
    packed.record.pitches[1] = 1;
    packed.record.pitches[2] = 3;
    EXPECT_EQ(viewer.show(packed.record), KS_OK);
}

} // namespace

// ---- capture of what the view shows ----

#include <png.h>

#include <unistd.h>

namespace {

// A PNG or BMP file as RGB rows, top first; empty when it cannot be read.
struct RGBFile {
    int width = 0, height = 0;
    std::vector<uint8_t> rgb;
};

RGBFile readPng(const std::string &path) {
    RGBFile f;
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) return f;
    image.format = PNG_FORMAT_RGB;
    f.rgb.resize(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, f.rgb.data(), 0, nullptr)) return RGBFile{};
    f.width = int(image.width);
    f.height = int(image.height);
    return f;
}

RGBFile readBmp(const std::string &path) {
    RGBFile f;
    FILE *file = std::fopen(path.c_str(), "rb");
    if (!file) return f;
    std::vector<uint8_t> bytes;
    uint8_t buf[65536];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, file)) > 0;) bytes.insert(bytes.end(), buf, buf + n);
    std::fclose(file);
    auto le32 = [&](size_t at) {
        return int32_t(bytes[at] | bytes[at + 1] << 8 | bytes[at + 2] << 16 | uint32_t(bytes[at + 3]) << 24);
    };
    if (bytes.size() < 54 || bytes[0] != 'B' || bytes[1] != 'M' || bytes[28] != 24) return f;
    const int w = le32(18), h = le32(22), offset = le32(10);
    const size_t rowBytes = (size_t(w) * 3 + 3) / 4 * 4;
    if (w < 1 || h < 1 || bytes.size() < size_t(offset) + rowBytes * size_t(h)) return f;
    f.width = w;
    f.height = h;
    f.rgb.resize(size_t(w) * h * 3);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const uint8_t *px = bytes.data() + offset + rowBytes * size_t(h - 1 - y) + size_t(x) * 3;
            uint8_t *out = f.rgb.data() + (size_t(y) * w + x) * 3;
            out[0] = px[2], out[1] = px[1], out[2] = px[0];
        }
    return f;
}

class CaptureView : public ::testing::TestWithParam<int> {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/kestal-capture-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
    }
    void TearDown() override {
        for (const char *n : {"/a.png", "/a.bmp", "/b.PNG", "/c.BMP"}) std::remove((dir_ + n).c_str());
        rmdir(dir_.c_str());
    }
    std::string dir_;
};

// The saved picture equals what the view shows of it at scale 1, within 1 level, for every
// format, in both file types, chosen by the name or by the flag.
TEST_P(CaptureView, EqualsTheViewAtScaleOne) {
    const Format &f = kFormats[GetParam()];
    const int w = 853, h = 481, vw = w + 2 * kRing, vh = h + 2 * kRing;
    Viewer viewer(Kind::Main, vw + 8, vh + 8);
    viewer.setFrame(vw, vh);
    viewer.setScale(1);
    viewer.setSiting(KS_CHROMA_LOCATION_LEFT);
    Host host(noise(w, h, f, 11), f, Pitch::Upward);
    ASSERT_EQ(viewer.show(host.record), KS_OK);
    const testutil::Image shown = viewer.read();
    ASSERT_FALSE(shown.empty());
    const struct {
        const char *name;
        int32_t flags;
        bool png;
    } saves[] = {{"/a.png", KS_CAPTURE_BY_NAME, true},
                 {"/a.bmp", KS_CAPTURE_BY_NAME, false},
                 {"/b.PNG", KS_CAPTURE_PNG, true},
                 {"/c.BMP", KS_CAPTURE_BMP, false}};
    for (const auto &s : saves) {
        SCOPED_TRACE(s.name);
        const std::string path = dir_ + s.name;
        ASSERT_EQ(KSCaptureViewToFile(viewer.view(), path.c_str(), s.flags), KS_OK);
        const RGBFile file = s.png ? readPng(path) : readBmp(path);
        ASSERT_EQ(file.width, w);
        ASSERT_EQ(file.height, h);
        int worst = 0;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const unsigned char *v = shown.at(x + kRing, y + kRing);
                const uint8_t *c = file.rgb.data() + (size_t(y) * w + x) * 3;
                for (int k = 0; k < 3; ++k) worst = std::max(worst, std::abs(int(v[k]) - int(c[k])));
            }
        EXPECT_LE(worst, 1);
    }
}

INSTANTIATE_TEST_SUITE_P(Formats, CaptureView, ::testing::Range(0, int(std::size(kFormats))),
                         [](const auto &i) { return std::string(kFormats[i.param].name); });

// What the capture refuses: the documented codes, no file left behind.
TEST(CaptureViewFailures, SayWhyAndLeaveNoFile) {
    Viewer viewer(Kind::Main, 80, 48);
    viewer.setFrame(64, 32);
    testutil::LogCapture log;
    EXPECT_EQ(KSCaptureViewToFile(viewer.view(), "/tmp/kestal-capture-nothing.png", 0), KS_ERROR_NOTHING_TO_SHOW);
    EXPECT_NE(access("/tmp/kestal-capture-nothing.png", F_OK), 0);
    EXPECT_TRUE(log.contains("shows no picture"));
    const Format &f = kFormats[2];
    Host host(noise(64, 32, f, 3), f, Pitch::Packed);
    ASSERT_EQ(viewer.show(host.record), KS_OK);
    EXPECT_EQ(KSCaptureViewToFile(viewer.view(), "/nonexistent-folder/x.png", 0), KS_ERROR_IO);
    EXPECT_EQ(KSCaptureViewToFile(viewer.view(), nullptr, 0), KS_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(KSCaptureViewToFile(viewer.view(), "", 0), KS_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(KSCaptureViewToFile(viewer.view(), "/tmp/x.png", 7), KS_ERROR_INVALID_ARGUMENT);
    int dummy = 0;
    EXPECT_EQ(KSCaptureViewToFile(&dummy, "/tmp/x.png", 0), KS_ERROR_BAD_HANDLE);
}

} // namespace
