// SPDX-License-Identifier: MIT
// The OSD text renderer and the kit pieces it stands on (bitmaps, drawing contexts, fonts,
// layout), with real fontconfig, HarfBuzz and FreeType. Bitmaps are read back byte by byte.
#include "support/gl_test_util.h"
#include "kit/Bitmap.h"
#include "kit/Font.h"
#include "kit/Graphics.h"
#include "kit/Text.h"
#include "osd/VOutTextRender.h"

#include <fontconfig/fontconfig.h>
#include <gtest/gtest.h>
#include <hb.h>

#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

using namespace kestal;
using kit::BitmapImageRep;
using kit::Ref;

namespace {

constexpr double kUnbounded = 9223372036854775808.0;

// Records every delivery.
struct Collector : VOutTextRenderDelegate {
    struct Call {
        Ref<BitmapImageRep> bitmap;
        Ref<kit::String> text;
        int64_t taskId;
        std::thread::id thread;
    };
    std::mutex m;
    std::condition_variable cv;
    std::vector<Call> calls;
    std::function<void(const Call &)> onCall; // run inside the delivery

    void renderDidFinish(BitmapImageRep *bitmap, kit::String *text, int64_t taskId) override {
        Call c{Ref<BitmapImageRep>(bitmap), Ref<kit::String>(text), taskId, std::this_thread::get_id()};
        if (onCall) onCall(c);
        std::lock_guard<std::mutex> g(m);
        calls.push_back(c);
        cv.notify_all();
    }
    bool waitFor(size_t n, double seconds = 20) {
        std::unique_lock<std::mutex> lk(m);
        return cv.wait_for(lk, std::chrono::duration<double>(seconds), [&] { return calls.size() >= n; });
    }
    size_t count() {
        std::lock_guard<std::mutex> g(m);
        return calls.size();
    }
};

using testutil::threadCount;

bool eventually(const std::function<bool()> &pred, double seconds = 10) {
    auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!pred()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

int alphaAt(const BitmapImageRep *b, int x, int y) { return b->bitmapData()[y * b->bytesPerRow() + x * 4 + 3]; }

// Sum of alpha over rows [y0, y1).
long inkInRows(const BitmapImageRep *b, int y0, int y1) {
    long s = 0;
    for (int y = y0; y < y1; ++y)
        for (int x = 0; x < b->pixelsWide(); ++x) s += alphaAt(b, x, y);
    return s;
}

// The font the renderer lays out in: its named font if the system has it, else fontconfig's
// substitute for that family, at 17 points either way.
Ref<kit::Font> osdFont() {
    auto f = kit::Font::fontWithName("Lucida Grande", 17.0);
    return f ? f : kit::Font::substituteFontWithName("Lucida Grande", 17.0);
}

Ref<BitmapImageRep> renderOne(const std::string &text, Ref<kit::String> *sent = nullptr) {
    auto r = VOutTextRender::create();
    Collector c;
    r->setDelegate(&c);
    auto s = kit::String::create(text);
    EXPECT_EQ(r->render(s.get()), -1);
    EXPECT_TRUE(c.waitFor(1));
    r->setDelegate(nullptr);
    if (sent) *sent = s;
    EXPECT_EQ(c.calls.at(0).text.get(), s.get());
    EXPECT_EQ(c.calls.at(0).taskId, -1);
    return c.calls.at(0).bitmap;
}

// A bitmap of `text` drawn by kit alone, the way the renderer draws (flipped, top row first).
Ref<BitmapImageRep> drawWithKit(const std::string &text, float strokeWidth, kit::Rect *used = nullptr) {
    auto attrs = kit::Dictionary::create();
    attrs->setValue(osdFont().get(), kit::FontAttributeName);
    attrs->setValue(kit::TextColor::whiteColor().get(), kit::ForegroundColorAttributeName);
    attrs->setValue(kit::Number::numberWithFloat(strokeWidth).get(), kit::StrokeWidthAttributeName);
    auto container = kit::TextContainer::create({kUnbounded, kUnbounded});
    auto lm = kit::LayoutManager::create();
    lm->setUsesScreenFonts(false);
    lm->addTextContainer(container.get());
    auto storage = kit::TextStorage::create(kit::String::create(text).get(), attrs.get());
    storage->addLayoutManager(lm.get());
    kit::Range range = lm->glyphRangeForTextContainer(container.get());
    kit::Rect r = kit::integralRect(lm->usedRectForTextContainer(container.get()));
    if (used) *used = r;
    auto rep = BitmapImageRep::create(long(r.width()), long(r.height()), 8, 4, true, false,
                                      kit::CalibratedRGBColorSpace, 0, 32);
    if (!rep) return nullptr;
    auto port = kit::BitmapContext::create(rep->bitmapData(), rep->pixelsWide(), rep->pixelsHigh(), 8,
                                           rep->bytesPerRow(), kit::CalibratedRGBColorSpace,
                                           kit::BitmapAlphaInfo::PremultipliedLast);
    auto gc = kit::GraphicsContext::graphicsContextWithGraphicsPort(port.get(), true);
    kit::GraphicsContext::saveGraphicsState();
    kit::GraphicsContext::setCurrentContext(gc.get());
    auto t = kit::AffineTransform::transform();
    t.translateXBy(0, r.height());
    t.scaleXBy(1, -1);
    t.concat();
    lm->drawGlyphsForGlyphRange(range, {0, 0});
    kit::GraphicsContext::restoreGraphicsState();
    EXPECT_EQ(kit::GraphicsContext::currentContext(), nullptr);
    return rep;
}

TEST(Bitmap, CreateMakesOrRefusesByLayout) {
    struct Case {
        long w, h, bps, spp;
        bool alpha, planar;
        const char *space;
        long bpr, bpp;
        bool ok;
    } cases[] = {
        {13, 7, 8, 4, true, false, kit::CalibratedRGBColorSpace, 0, 32, true},
        {13, 7, 8, 4, true, false, kit::CalibratedRGBColorSpace, 60, 32, true},  // padded rows
        {13, 7, 8, 4, true, false, kit::CalibratedRGBColorSpace, 51, 32, false}, // row too short
        {5, 3, 8, 3, false, false, kit::DeviceRGBColorSpace, 0, 24, true},
        {5, 3, 8, 3, false, false, kit::DeviceRGBColorSpace, 0, 32, true}, // padded pixels
        {5, 3, 8, 2, true, false, kit::CalibratedWhiteColorSpace, 0, 24, true},
        {5, 3, 16, 4, true, false, kit::CalibratedRGBColorSpace, 0, 0, true},  // 64 bits
        {5, 3, 8, 4, true, false, kit::CalibratedRGBColorSpace, 0, 24, false}, // pixel too small
        {5, 3, 8, 3, true, false, kit::CalibratedRGBColorSpace, 0, 32, false}, // samples ≠ colours+alpha
        {5, 3, 8, 4, true, true, kit::CalibratedRGBColorSpace, 0, 32, false},  // planar
        {5, 3, 5, 4, true, false, kit::CalibratedRGBColorSpace, 0, 0, false},
        {5, 3, 8, 4, true, false, "NSPatternColorSpace", 0, 32, false},
        {5, 3, 8, 4, true, false, nullptr, 0, 32, false},
        {0, 3, 8, 4, true, false, kit::CalibratedRGBColorSpace, 0, 32, false},
        {5, -1, 8, 4, true, false, kit::CalibratedRGBColorSpace, 0, 32, false},
        {1L << 40, 1, 8, 4, true, false, kit::CalibratedRGBColorSpace, 0, 32, false},
        {30000, 30000, 8, 4, true, false, kit::CalibratedRGBColorSpace, 0, 32, false}, // > 1 GiB
        {5, 3, 8, 4, true, false, kit::CalibratedRGBColorSpace, -4, 32, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + " bpp " + std::to_string(c.bpp) + " bpr " +
                     std::to_string(c.bpr));
        auto b = BitmapImageRep::create(c.w, c.h, c.bps, c.spp, c.alpha, c.planar, c.space, c.bpr, c.bpp);
        ASSERT_EQ(bool(b), c.ok);
        if (!b) continue;
        const long bpp = c.bpp ? c.bpp : c.bps * c.spp;
        EXPECT_EQ(b->pixelsWide(), c.w);
        EXPECT_EQ(b->pixelsHigh(), c.h);
        EXPECT_EQ(b->size(), (kit::Size{double(c.w), double(c.h)}));
        EXPECT_EQ(b->bitsPerPixel(), bpp);
        EXPECT_EQ(b->bitsPerSample(), c.bps);
        EXPECT_EQ(b->hasAlpha(), c.alpha);
        if (c.bpr) {
            EXPECT_EQ(b->bytesPerRow(), c.bpr);
        } else {
            EXPECT_GE(b->bytesPerRow(), c.w * bpp / 8);
            EXPECT_EQ(b->bytesPerRow() % 4, 0);
        }
        for (size_t i = 0; i < b->byteCount(); ++i) ASSERT_EQ(b->bitmapData()[i], 0) << i;
    }
}

TEST(Graphics, IntegralRectAndTransforms) {
    struct Case {
        kit::Rect in, out;
    } cases[] = {
        {{0.5, 0.2, 10.1, 3.5}, {0, 0, 11, 4}}, {{-0.5, 2, 1, 1}, {-1, 2, 2, 1}}, {{3, 4, 5, 6}, {3, 4, 5, 6}},
        {{1, 1, 0, 5}, {0, 0, 0, 0}},           {{1, 1, 5, -2}, {0, 0, 0, 0}},    {{1, 1, NAN, 2}, {0, 0, 0, 0}},
        {{INFINITY, 1, 2, 2}, {0, 0, 0, 0}},
    };
    for (const Case &c : cases) EXPECT_EQ(kit::integralRect(c.in), c.out) << c.in.x() << "," << c.in.width();

    auto t = kit::AffineTransform::transform();
    t.translateXBy(0, 20);
    t.scaleXBy(1, -1);
    kit::Point p = t.transformPoint({3, 5});
    EXPECT_DOUBLE_EQ(p.x, 3);
    EXPECT_DOUBLE_EQ(p.y, 15);
    // Concatenation acts on points first, after the context's present transform.
    unsigned char px[16 * 4] = {};
    auto port =
        kit::BitmapContext::create(px, 4, 4, 8, 16, kit::DeviceRGBColorSpace, kit::BitmapAlphaInfo::PremultipliedLast);
    ASSERT_TRUE(port);
    auto gc = kit::GraphicsContext::graphicsContextWithGraphicsPort(port.get(), true);
    kit::GraphicsContext::saveGraphicsState();
    kit::GraphicsContext::setCurrentContext(gc.get());
    t.concat();
    auto s = kit::AffineTransform::transform();
    s.scaleXBy(2, 2);
    s.concat();
    p = gc->currentTransform().transformPoint({3, 5});
    EXPECT_DOUBLE_EQ(p.x, 6);
    EXPECT_DOUBLE_EQ(p.y, 10);
    kit::GraphicsContext::restoreGraphicsState();
    EXPECT_EQ(kit::GraphicsContext::currentContext(), nullptr);
    kit::GraphicsContext::restoreGraphicsState(); // unbalanced: ignored

    // A half-covered white span over a half-covered one: premultiplied source over.
    const uint8_t white[4] = {255, 255, 255, 255};
    port->blendSpan(-2, 3, 4, 128, white); // device row 3 is memory row 0; clipped at x 0
    port->blendSpan(1, 3, 10, 128, white);
    EXPECT_EQ(px[0], 128);
    EXPECT_EQ(px[4 + 3], 128 + (127 * 128 + 127) / 255); // covered twice
    EXPECT_EQ(px[8], 128);
    EXPECT_EQ(px[16], 0);                 // memory row 1 untouched
    port->blendSpan(0, 4, 4, 255, white); // above the bitmap
    port->blendSpan(0, -1, 4, 255, white);
    for (int i = 16; i < 64; ++i) ASSERT_EQ(px[i], 0);

    EXPECT_FALSE(kit::BitmapContext::create(nullptr, 4, 4, 8, 16, kit::DeviceRGBColorSpace,
                                            kit::BitmapAlphaInfo::PremultipliedLast));
    EXPECT_FALSE(
        kit::BitmapContext::create(px, 4, 4, 8, 15, kit::DeviceRGBColorSpace, kit::BitmapAlphaInfo::PremultipliedLast));
    EXPECT_FALSE(kit::BitmapContext::create(px, 4, 4, 16, 16, kit::DeviceRGBColorSpace,
                                            kit::BitmapAlphaInfo::PremultipliedLast));
    EXPECT_FALSE(kit::BitmapContext::create(px, 4, 4, 8, 16, kit::CalibratedWhiteColorSpace,
                                            kit::BitmapAlphaInfo::PremultipliedLast));
}

TEST(Font, FamiliesAreFoundByExactNameOnly) {
    // fontconfig would substitute a family it lacks; the lookup refuses that.
    EXPECT_FALSE(kit::Font::fontWithName("No Such Family Kestal", 17));
    EXPECT_FALSE(kit::Font::fontWithName("", 17));
    EXPECT_FALSE(kit::Font::fontWithName(nullptr, 17));
    EXPECT_FALSE(kit::Font::fontWithName("DejaVu Sans", NAN));
    EXPECT_FALSE(kit::Font::fontWithName("DejaVu Sans", 1e9));

    auto dv = kit::Font::fontWithName("DejaVu Sans", 17);
    ASSERT_TRUE(dv);
    EXPECT_EQ(dv->familyName(), "DejaVu Sans");
    EXPECT_EQ(dv->pointSize(), 17);
    EXPECT_GT(dv->ascender(), 10);
    EXPECT_LT(dv->descender(), 0);
    EXPECT_TRUE(kit::Font::fontWithName("dejavusans", 17)); // case and blanks do not count
    EXPECT_EQ(kit::Font::fontWithName("DejaVu Sans", 0)->pointSize(), kit::Font::kDefaultFontSize);
    EXPECT_EQ(kit::Font::fontWithName("DejaVu Sans", -3)->pointSize(), kit::Font::kDefaultFontSize);

    auto def = kit::Font::defaultFont();
    ASSERT_TRUE(def);
    EXPECT_EQ(def->familyName(), "DejaVu Sans");
    EXPECT_EQ(def->pointSize(), kit::Font::kDefaultFontSize);
}

TEST(Layout, LinesBreakOnlyAtLineBreaks) {
    auto font = kit::Font::fontWithName("DejaVu Sans", 20);
    ASSERT_TRUE(font);
    auto attrs = kit::Dictionary::create();
    attrs->setValue(font.get(), kit::FontAttributeName);
    auto container = kit::TextContainer::create({kUnbounded, kUnbounded});
    auto lm = kit::LayoutManager::create();
    lm->setUsesScreenFonts(false);
    lm->addTextContainer(container.get());
    const double lh = font->defaultLineHeight();
    const double pad = container->lineFragmentPadding();
    auto layout = [&](const std::string &text) {
        auto storage = kit::TextStorage::create(kit::String::create(text).get(), attrs.get());
        storage->addLayoutManager(lm.get());
        EXPECT_EQ(lm->textStorage(), storage.get());
        kit::Range r = lm->glyphRangeForTextContainer(container.get());
        EXPECT_EQ(r.location, 0u);
        EXPECT_EQ(r.length, lm->numberOfGlyphs());
        return std::make_pair(lm->usedRectForTextContainer(container.get()), lm->numberOfLines());
    };
    struct Case {
        std::string text;
        size_t lines;
        bool hasWidth;
        // clang-format off
    } cases[] = {
        {"", 0, false},         {"A", 1, true},        {"A\nB", 2, true},   {"A\r\nB\rC", 3, true},
        {"A\xE2\x80\xA8" "B", 2, true}, {"A\n", 2, true}, {"\n", 2, false},   {"\n\n", 3, false},
        {" ", 1, true},
    };
    // clang-format on
    for (const Case &c : cases) {
        SCOPED_TRACE("text \"" + c.text + "\"");
        auto [used, lines] = layout(c.text);
        EXPECT_EQ(lines, c.lines);
        EXPECT_EQ(used.x(), 0);
        EXPECT_EQ(used.y(), 0);
        EXPECT_NEAR(used.height(), c.hasWidth ? double(c.lines) * lh : used.height(), 1e-9);
        EXPECT_EQ(used.width() > 0, c.hasWidth);
    }
    // Width: the padding at both ends plus the advances of the widest line; a long line
    // without breaks stays one line however wide.
    auto [a, n1] = layout("AB");
    auto [b, n2] = layout("AB\nA");
    EXPECT_DOUBLE_EQ(a.width(), b.width());
    EXPECT_GT(a.width(), 2 * pad + 20);
    auto [wide, nw] = layout(std::string(500, 'W'));
    EXPECT_EQ(nw, 1u);
    EXPECT_NEAR(wide.height(), lh, 1e-9);
    EXPECT_GT(wide.width(), 500 * 10);
    // Screen fonts round each advance to whole points; outline metrics do not.
    auto [frac, nf] = layout("iiiiiiii");
    lm->setUsesScreenFonts(true);
    auto [whole, nwh] = layout("iiiiiiii");
    lm->setUsesScreenFonts(false);
    EXPECT_NE(frac.width() - 2 * pad, std::round(frac.width() - 2 * pad));
    EXPECT_EQ(whole.width() - 2 * pad, std::round(whole.width() - 2 * pad));
    // A container that is not the manager's holds nothing.
    auto other = kit::TextContainer::create({100, 100});
    EXPECT_EQ(lm->usedRectForTextContainer(other.get()), kit::Rect(0, 0, 0, 0));
    EXPECT_EQ(lm->glyphRangeForTextContainer(other.get()).length, 0u);
}

TEST(Layout, NegativeStrokeWidthFillsAndOutlines) {
    kit::Rect used0, used3, usedOutline;
    auto filled = drawWithKit("Outlined OSD", 0, &used0);
    auto stroked = drawWithKit("Outlined OSD", -3, &used3);
    auto hollow = drawWithKit("Outlined OSD", 3, &usedOutline);
    ASSERT_TRUE(filled && stroked && hollow);
    ASSERT_EQ(used0, used3); // the outline does not change the layout
    long sumFill = 0, sumStroke = 0, sumHollow = 0;
    int grew = 0;
    for (int y = 0; y < filled->pixelsHigh(); ++y)
        for (int x = 0; x < filled->pixelsWide(); ++x) {
            const int f = alphaAt(filled.get(), x, y), s = alphaAt(stroked.get(), x, y);
            ASSERT_GE(s, f) << x << "," << y; // the outline only adds to the fill
            grew += s > f;
            sumFill += f;
            sumStroke += s;
            sumHollow += alphaAt(hollow.get(), x, y);
        }
    EXPECT_GT(grew, 100);
    EXPECT_GT(sumStroke, sumFill + sumFill / 10);
    EXPECT_GT(sumHollow, 0);
    EXPECT_LT(sumHollow, sumStroke); // outline alone, without the fill
}

TEST(TextRender, BitmapIsTheIntegralTextSizeWhitePremultipliedTopRowFirst) {
    auto font = osdFont();
    ASSERT_TRUE(font);
    const std::string text = "H H";
    auto b = renderOne(text);
    ASSERT_TRUE(b);
    kit::Rect used;
    drawWithKit(text, -3, &used);
    EXPECT_EQ(b->pixelsWide(), used.width());
    EXPECT_EQ(b->pixelsHigh(), used.height());
    EXPECT_EQ(b->pixelsHigh(), int(std::ceil(font->defaultLineHeight())));
    EXPECT_EQ(b->bitsPerSample(), 8);
    EXPECT_EQ(b->bitsPerPixel(), 32);
    EXPECT_EQ(b->samplesPerPixel(), 4);
    EXPECT_TRUE(b->hasAlpha());
    EXPECT_EQ(b->bytesPerRow() % 4, 0);
    EXPECT_GE(b->bytesPerRow(), 4 * b->pixelsWide());

    const int w = b->pixelsWide(), h = b->pixelsHigh();
    int maxA = 0;
    std::vector<int> column(w, 0);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const unsigned char *p = b->bitmapData() + y * b->bytesPerRow() + x * 4;
            ASSERT_TRUE(p[0] == p[3] && p[1] == p[3] && p[2] == p[3]) << x << "," << y;
            maxA = std::max(maxA, int(p[3]));
            column[x] += p[3];
        }
    EXPECT_GE(maxA, 200);
    // Transparent outside the glyphs: the padding columns, the rows below the baseline (no
    // descenders) and above the capitals, and the space between the two letters.
    const int baseline = int(std::ceil(font->ascender()));
    EXPECT_EQ(inkInRows(b.get(), baseline + 1, h), 0);
    EXPECT_EQ(inkInRows(b.get(), 0, 1), 0);
    for (int x = 0; x < 3; ++x) EXPECT_EQ(column[x], 0) << x;
    for (int x = w - 3; x < w; ++x) EXPECT_EQ(column[x], 0) << x;
    int runs = 0;
    for (int x = 1; x < w; ++x) runs += column[x] > 0 && column[x - 1] == 0;
    EXPECT_EQ(runs, 2);

    // The first row is the top: a bar at the top of a T, an underscore below the baseline.
    auto t = renderOne("T");
    auto u = renderOne("_");
    ASSERT_TRUE(t && u);
    int heaviest = 0;
    for (int y = 1; y < t->pixelsHigh(); ++y)
        if (inkInRows(t.get(), y, y + 1) > inkInRows(t.get(), heaviest, heaviest + 1)) heaviest = y;
    EXPECT_LT(heaviest, baseline / 2);
    EXPECT_GT(inkInRows(u.get(), baseline, u->pixelsHigh()), 0);
    EXPECT_EQ(inkInRows(u.get(), 0, baseline - 1), 0);
}

TEST(TextRender, LineBreaksGiveLeftAlignedLines) {
    auto one = renderOne("WWWWWW");
    auto two = renderOne("WWWWWW\nI");
    auto longLine = renderOne(std::string(300, 'x'));
    ASSERT_TRUE(one && two && longLine);
    const double lh = osdFont()->defaultLineHeight();
    EXPECT_EQ(one->pixelsHigh(), int(std::ceil(lh)));
    EXPECT_EQ(two->pixelsHigh(), int(std::ceil(2 * lh)));
    EXPECT_EQ(two->pixelsWide(), one->pixelsWide());
    EXPECT_EQ(longLine->pixelsHigh(), one->pixelsHigh());
    EXPECT_GT(longLine->pixelsWide(), 300 * 5);
    // The second line starts at the left, like the first.
    const int mid = int(lh);
    auto firstInk = [&](int y0, int y1) {
        for (int x = 0; x < two->pixelsWide(); ++x)
            for (int y = y0; y < y1; ++y)
                if (alphaAt(two.get(), x, y)) return x;
        return -1;
    };
    EXPECT_GE(firstInk(mid + 1, two->pixelsHigh()), 0);
    EXPECT_LT(firstInk(mid + 1, two->pixelsHigh()), 10);
    EXPECT_NEAR(firstInk(0, mid), firstInk(mid + 1, two->pixelsHigh()), 4);
}

TEST(TextRender, TextsThatLayOutToNothingGiveNoBitmap) {
    for (const char *text : {"", "\n", "\r\n", "\n\n\n"}) {
        SCOPED_TRACE(std::string("text \"") + text + "\"");
        Ref<kit::String> sent;
        EXPECT_FALSE(renderOne(text, &sent));
    }
    // A blank that takes room is a transparent bitmap, not none.
    auto blank = renderOne("   ");
    ASSERT_TRUE(blank);
    EXPECT_EQ(inkInRows(blank.get(), 0, blank->pixelsHigh()), 0);

    // A null text is rendered as the empty text.
    auto r = VOutTextRender::create();
    Collector c;
    r->setDelegate(&c);
    EXPECT_EQ(r->render(nullptr), -1);
    ASSERT_TRUE(c.waitFor(1));
    EXPECT_FALSE(c.calls[0].bitmap);
    EXPECT_FALSE(c.calls[0].text);
    r->setDelegate(nullptr);
}

TEST(TextRender, OddTextsGiveWhiteBitmapsOrNone) {
    // clang-format off
    const std::string cases[] = {
        std::string("bad \xFF\xFE utf-8 \xC3"), std::string("nul\0inside", 10), "\xF0\x9F\x98\x80 emoji",
        "e\xCC\x81\xCC\x81 marks", "\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D rtl", "\t\ttabs", std::string(3000, 'M'),
        std::string(2000, '\n') + "x",
    };
    // clang-format on
    for (const std::string &text : cases) {
        SCOPED_TRACE(text.substr(0, 20));
        auto b = renderOne(text);
        if (!b) continue; // too large for a bitmap, or nothing to show
        EXPECT_LE(b->pixelsWide(), BitmapImageRep::kMaxDimension);
        for (int y = 0; y < b->pixelsHigh(); ++y)
            for (int x = 0; x < b->pixelsWide(); ++x) {
                const unsigned char *p = b->bitmapData() + y * b->bytesPerRow() + x * 4;
                ASSERT_TRUE(p[0] == p[3] && p[1] == p[3] && p[2] == p[3]) << x << "," << y;
            }
    }
    // Wider than any bitmap: no bitmap, and no harm.
    EXPECT_FALSE(renderOne(std::string(6000, 'W')));
}

TEST(TextRender, TasksReachTheDelegateInQueueOrderOnTheWorker) {
    auto r = VOutTextRender::create();
    Collector c;
    r->setDelegate(&c);
    EXPECT_EQ(r->delegate(), &c);
    std::vector<Ref<kit::String>> texts;
    for (int i = 0; i < 6; ++i) texts.push_back(kit::String::create(std::string(size_t(i + 1) * 3, 'a')));
    for (auto &t : texts) EXPECT_EQ(r->render(t.get()), -1);
    ASSERT_TRUE(c.waitFor(texts.size()));
    ASSERT_EQ(c.calls.size(), texts.size());
    for (size_t i = 0; i < texts.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(c.calls[i].text.get(), texts[i].get()); // the very object passed in
        EXPECT_EQ(c.calls[i].taskId, -1);
        EXPECT_NE(c.calls[i].thread, std::this_thread::get_id());
        EXPECT_EQ(c.calls[i].thread, c.calls[0].thread);
        ASSERT_TRUE(c.calls[i].bitmap);
        if (i > 0) {
            EXPECT_NE(c.calls[i].bitmap.get(), c.calls[i - 1].bitmap.get());
            EXPECT_GT(c.calls[i].bitmap->pixelsWide(), c.calls[i - 1].bitmap->pixelsWide());
        }
    }
    r->setDelegate(nullptr);
    EXPECT_EQ(r->delegate(), nullptr);
    // Without a delegate the tasks still run: the queued task lets its text go.
    const long held = texts[0]->retainCount();
    r->render(texts[0].get());
    EXPECT_TRUE(eventually([&] { return texts[0]->retainCount() == held; }));
    EXPECT_EQ(c.count(), texts.size());
}

TEST(TextRender, EachRendererStartsOneWorkerThatEndsWithIt) {
    const int base = threadCount();
    auto a = VOutTextRender::create();
    auto b = VOutTextRender::create();
    EXPECT_FALSE(a->hasWorker());
    EXPECT_EQ(threadCount(), base); // no worker before the first text
    auto s = kit::String::create("one");
    a->render(s.get());
    EXPECT_TRUE(a->hasWorker());
    EXPECT_EQ(threadCount(), base + 1);
    a->render(s.get());
    a->render(s.get());
    EXPECT_EQ(threadCount(), base + 1);
    b->render(s.get());
    EXPECT_EQ(threadCount(), base + 2);
    a = nullptr; // joined: gone before the release returns
    EXPECT_EQ(threadCount(), base + 1);
    b = nullptr;
    EXPECT_EQ(threadCount(), base);
}

TEST(TextRender, DestroyingRenderersWithQueuedTextsLeavesNoThreads) {
    const int base = threadCount();
    Collector c;
    auto text = kit::String::create("A queued OSD text of some length");
    for (int i = 0; i < 200; ++i) {
        auto r = VOutTextRender::create();
        if (i % 2) r->setDelegate(&c);
        for (int k = 0; k < 3; ++k) r->render(text.get());
        if (i % 4 == 1) r->setDelegate(nullptr);
    }
    EXPECT_EQ(threadCount(), base);
    const size_t delivered = c.count();
    EXPECT_LE(delivered, 300u);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(c.count(), delivered);                     // nothing runs after its renderer has gone
    EXPECT_EQ(text->retainCount(), long(1 + delivered)); // no queued task holds it any more
}

TEST(TextRender, RendererLetGoByItsDelegateOnTheWorkerEnds) {
    const int base = threadCount();
    Collector c;
    auto r = VOutTextRender::create();
    std::atomic<VOutTextRender *> held{r.get()};
    c.onCall = [&](const Collector::Call &) {
        // The last reference goes during the first delivery, on the worker.
        if (VOutTextRender *p = held.exchange(nullptr)) p->release();
    };
    r->setDelegate(&c);
    auto text = kit::String::create("goodbye");
    for (int k = 0; k < 4; ++k) r->render(text.get());
    r.detach(); // `held` owns the reference now
    ASSERT_TRUE(c.waitFor(1));
    EXPECT_TRUE(eventually([&] { return threadCount() == base; }));
    EXPECT_EQ(c.count(), 1u); // the tasks behind it were dropped
    // Renderer, worker and queue are gone: only this test and the delivered call hold the text.
    EXPECT_TRUE(eventually([&] { return text->retainCount() == 2; }));
}

// Clearing the delegate, or letting the renderer go, while a slow delivery is under way:
// either waits for that delivery. After the clearing, no text reaches the former delegate.
TEST(TextRender, ClearingTheDelegateOrLettingGoWaitsForTheDeliveryUnderWay) {
    for (bool letGo : {false, true}) {
        SCOPED_TRACE(letGo ? "letting the renderer go" : "clearing the delegate");
        const int base = threadCount();
        Collector c;
        std::atomic<bool> entered{false}, left{false};
        c.onCall = [&](const Collector::Call &) {
            entered = true;
            std::this_thread::sleep_for(std::chrono::milliseconds(150));
            left = true;
        };
        auto r = VOutTextRender::create();
        r->setDelegate(&c);
        auto text = kit::String::create("slow delegate");
        r->render(text.get());
        if (letGo) r->render(text.get()); // dropped, unless it ran before the renderer went
        ASSERT_TRUE(eventually([&] { return entered.load(); }));
        if (letGo) {
            r = nullptr; // the worker is joined after the delivery under way
        } else {
            r->setDelegate(nullptr);
            EXPECT_EQ(r->delegate(), nullptr);
        }
        EXPECT_TRUE(left.load());
        if (r) r->render(text.get());
        r = nullptr;
        EXPECT_EQ(threadCount(), base);
        if (letGo) {
            EXPECT_LE(c.count(), 2u);
        } else {
            EXPECT_EQ(c.count(), 1u);
        }
    }
}

// What fontconfig and HarfBuzz say about the OSD's family on their own, without kit: the face
// fontconfig puts first for "Lucida Grande" among those that have a character (any face for
// 0), and its metrics and glyphs at 17 points (one pixel per point).
struct OracleFace {
    std::string path;
    double ascender = 0, descender = 0, lineGap = 0;
    std::shared_ptr<hb_font_t> font;

    // The glyph's ink box in pixels: left of and above the pen origin, width, height; and its
    // advance.
    struct Glyph {
        double left, top, width, height, advance;
    };
    Glyph glyph(uint32_t character) const {
        hb_codepoint_t g = 0;
        EXPECT_TRUE(hb_font_get_nominal_glyph(font.get(), character, &g)) << std::hex << character;
        hb_glyph_extents_t e{};
        hb_font_get_glyph_extents(font.get(), g, &e);
        return {e.x_bearing / 64.0, e.y_bearing / 64.0, e.width / 64.0, -e.height / 64.0,
                hb_font_get_glyph_h_advance(font.get(), g) / 64.0};
    }
};

OracleFace oracleFace(uint32_t character = 0) {
    FcInit();
    FcPattern *pat = FcPatternCreate();
    FcPatternAddString(pat, FC_FAMILY, reinterpret_cast<const FcChar8 *>("Lucida Grande"));
    FcPatternAddBool(pat, FC_SCALABLE, FcTrue);
    FcConfigSubstitute(nullptr, pat, FcMatchPattern);
    FcDefaultSubstitute(pat);
    FcResult result;
    FcFontSet *set = FcFontSort(nullptr, pat, FcFalse, nullptr, &result);
    FcPatternDestroy(pat);
    OracleFace o;
    int index = 0;
    for (int i = 0; set && i < set->nfont && o.path.empty(); ++i) {
        FcCharSet *cs = nullptr;
        FcChar8 *file = nullptr;
        if (FcPatternGetString(set->fonts[i], FC_FILE, 0, &file) != FcResultMatch) continue;
        if (character && (FcPatternGetCharSet(set->fonts[i], FC_CHARSET, 0, &cs) != FcResultMatch ||
                          !FcCharSetHasChar(cs, character)))
            continue;
        FcPatternGetInteger(set->fonts[i], FC_INDEX, 0, &index);
        o.path = reinterpret_cast<const char *>(file);
    }
    if (set) FcFontSetDestroy(set);
    if (o.path.empty()) return o;
    hb_blob_t *blob = hb_blob_create_from_file(o.path.c_str());
    hb_face_t *face = hb_face_create(blob, unsigned(index));
    hb_blob_destroy(blob);
    o.font = std::shared_ptr<hb_font_t>(hb_font_create(face), hb_font_destroy);
    hb_face_destroy(face);
    hb_font_set_scale(o.font.get(), 17 * 64, 17 * 64);
    hb_font_extents_t e{};
    hb_font_get_h_extents(o.font.get(), &e);
    o.ascender = e.ascender / 64.0;
    o.descender = e.descender / 64.0;
    o.lineGap = e.line_gap / 64.0;
    return o;
}

// The laid-out glyphs of a text in the OSD's font, as kit's layout manager holds them.
struct OSDLayout {
    Ref<kit::TextContainer> container = kit::TextContainer::create({kUnbounded, kUnbounded});
    Ref<kit::LayoutManager> lm = kit::LayoutManager::create();
    Ref<kit::TextStorage> storage;
    explicit OSDLayout(const std::string &text) {
        auto attrs = kit::Dictionary::create();
        attrs->setValue(osdFont().get(), kit::FontAttributeName);
        lm->setUsesScreenFonts(false);
        lm->addTextContainer(container.get());
        storage = kit::TextStorage::create(kit::String::create(text).get(), attrs.get());
        storage->addLayoutManager(lm.get());
    }
};

// The box of pixels whose alpha exceeds `threshold`.
struct Ink {
    int left = 1 << 30, top = 1 << 30, right = -1, bottom = -1; // inclusive
    int width() const { return right - left + 1; }
    int height() const { return bottom - top + 1; }
};
Ink inkOf(const BitmapImageRep *b, int threshold = 64, int x0 = 0, int x1 = -1) {
    Ink k;
    if (x1 < 0) x1 = b->pixelsWide();
    for (int y = 0; y < b->pixelsHigh(); ++y)
        for (int x = x0; x < x1; ++x)
            if (alphaAt(b, x, y) > threshold) {
                k.left = std::min(k.left, x);
                k.right = std::max(k.right, x);
                k.top = std::min(k.top, y);
                k.bottom = std::max(k.bottom, y);
            }
    return k;
}

bool samePixels(const BitmapImageRep *a, const BitmapImageRep *b) {
    if (a->pixelsWide() != b->pixelsWide() || a->pixelsHigh() != b->pixelsHigh()) return false;
    for (int y = 0; y < a->pixelsHigh(); ++y)
        if (std::memcmp(a->bitmapData() + y * a->bytesPerRow(), b->bitmapData() + y * b->bytesPerRow(),
                        size_t(a->pixelsWide()) * 4) != 0)
            return false;
    return true;
}

TEST(Font, SubstituteStandsInForAnAbsentFamilyAtTheAskedSize) {
    const OracleFace best = oracleFace();
    ASSERT_FALSE(best.path.empty());
    auto sub = kit::Font::substituteFontWithName("Lucida Grande", 17);
    ASSERT_TRUE(sub);
    EXPECT_EQ(sub->filePath(), best.path);
    EXPECT_EQ(sub->pointSize(), 17);
    EXPECT_DOUBLE_EQ(sub->ascender(), best.ascender);
    EXPECT_DOUBLE_EQ(sub->descender(), best.descender);
    // A family the system has is its own substitute; absent ones stay null by name.
    auto dv = kit::Font::fontWithName("DejaVu Sans", 17);
    ASSERT_TRUE(dv);
    EXPECT_EQ(kit::Font::substituteFontWithName("DejaVu Sans", 17)->filePath(), dv->filePath());
    EXPECT_EQ(kit::Font::substituteFontWithName("DejaVu Sans", 0)->pointSize(), kit::Font::kDefaultFontSize);
    EXPECT_FALSE(kit::Font::substituteFontWithName("", 17));
    EXPECT_FALSE(kit::Font::substituteFontWithName(nullptr, 17));
    EXPECT_FALSE(kit::Font::substituteFontWithName("Lucida Grande", NAN));
    if (!kit::Font::fontWithName("Lucida Grande", 17)) {
        EXPECT_FALSE(kit::Font::fontWithName("No Such Family Kestal", 17));
        EXPECT_TRUE(kit::Font::substituteFontWithName("No Such Family Kestal", 17));
    }
}

TEST(Font, CharactersTheFaceLacksComeFromTheFamilysSortedList) {
    auto font = osdFont();
    ASSERT_TRUE(font);
    EXPECT_EQ(font->fontForCharacter('A').get(), font.get());
    struct Case {
        uint32_t character;
        const char *what;
    } cases[] = {
        {0x4E2D, "CJK ideograph"}, {0x3042, "hiragana"}, {0x30AB, "katakana"}, {0x3002, "ideographic full stop"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_FALSE(font->hasGlyphForCharacter(c.character)) << "the OSD's face has it: nothing to fall back for";
        const OracleFace expected = oracleFace(c.character);
        ASSERT_FALSE(expected.path.empty()) << "no installed face has it (scripts/setup installs one)";
        auto f = font->fontForCharacter(c.character);
        ASSERT_TRUE(f);
        EXPECT_NE(f.get(), font.get());
        EXPECT_EQ(f->filePath(), expected.path);
        EXPECT_EQ(f->pointSize(), font->pointSize());
        EXPECT_TRUE(f->hasGlyphForCharacter(c.character));
        EXPECT_EQ(font->fontForCharacter(c.character).get(), f.get()); // asked once, kept
        // A stand-in does not fall back any further.
        EXPECT_EQ(f->fontForCharacter(0x0378).get(), f.get());
    }
    // Nothing has an unassigned code point: the font itself draws its missing glyph.
    EXPECT_EQ(font->fontForCharacter(0x0378).get(), font.get());
}

// A Latin OSD text is set in the substitute face at 17 points: the bitmap's height is that
// face's line height at 17, and a capital's ink is as tall and wide as the face's glyph.
TEST(TextRender, LatinTextIsSetInTheSubstituteFaceAt17Points) {
    const OracleFace face = oracleFace();
    ASSERT_FALSE(face.path.empty());
    auto b = renderOne("H");
    ASSERT_TRUE(b);
    EXPECT_EQ(b->pixelsHigh(), int(std::ceil(face.ascender - face.descender + face.lineGap)));
    const OracleFace::Glyph h = face.glyph('H');
    const Ink ink = inkOf(b.get());
    // Whole pixels around a glyph at a fractional place, and its outline (3 % of 17 points,
    // half of it outside the glyph): at most a pixel more at each side.
    EXPECT_NEAR(ink.height(), h.height, 2.2);
    EXPECT_NEAR(ink.width(), h.width, 2.2);
    EXPECT_NEAR(ink.bottom + 1, face.ascender, 1.6); // standing on the baseline
    EXPECT_EQ(b->pixelsWide(), int(std::ceil(2 * kit::TextContainer::kDefaultLineFragmentPadding + h.advance)));
}

// Chinese and Japanese characters are drawn from a face that has them: no missing-glyph
// boxes, each character its own glyph, as large as that face draws it at 17 points.
TEST(TextRender, ChineseAndJapaneseCharactersDrawTheirOwnGlyphs) {
    auto box = renderOne("\xCD\xB8"); // U+0378, which no face has: the missing glyph
    ASSERT_TRUE(box);
    const uint32_t characters[] = {0x4E2D, 0x6587, 0x65E5, 0x672C, 0x3042, 0x30AB, 0x97F3, 0x91CF};
    std::vector<Ref<BitmapImageRep>> bitmaps;
    for (uint32_t c : characters) {
        char utf8[4] = {char(0xE0 | (c >> 12)), char(0x80 | ((c >> 6) & 0x3F)), char(0x80 | (c & 0x3F)), 0};
        SCOPED_TRACE(utf8);
        OSDLayout layout(utf8);
        ASSERT_EQ(layout.lm->numberOfGlyphs(), 1u);
        EXPECT_NE(layout.lm->glyphAtIndex(0), 0u);
        ASSERT_TRUE(layout.lm->fontOfGlyphAtIndex(0));
        EXPECT_TRUE(layout.lm->fontOfGlyphAtIndex(0)->hasGlyphForCharacter(c));

        auto b = renderOne(utf8);
        ASSERT_TRUE(b);
        EXPECT_FALSE(samePixels(b.get(), box.get()));
        const OracleFace face = oracleFace(c);
        ASSERT_FALSE(face.path.empty());
        const OracleFace::Glyph g = face.glyph(c);
        const Ink ink = inkOf(b.get());
        ASSERT_GE(ink.right, 0);
        EXPECT_NEAR(ink.width(), g.width, 2.2);
        EXPECT_NEAR(ink.height(), g.height, 2.2);
        EXPECT_NEAR(ink.left, kit::TextContainer::kDefaultLineFragmentPadding + g.left, 1.1);
        for (const auto &other : bitmaps) EXPECT_FALSE(samePixels(b.get(), other.get()));
        bitmaps.push_back(b);
    }
    // A Japanese sentence of kana and kanji: every glyph real.
    OSDLayout japanese(
        "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E\xE3\x81\xAE\xE3\x83\x86\xE3\x82\xAD\xE3\x82\xB9\xE3\x83\x88");
    ASSERT_EQ(japanese.lm->numberOfGlyphs(), 8u);
    for (size_t i = 0; i < 8; ++i) EXPECT_NE(japanese.lm->glyphAtIndex(i), 0u) << i;
}

// One line of Latin and CJK: each character in the face that has it, side by side at their
// own advances, on one baseline; the line as tall as both faces need.
TEST(TextRender, MixedLatinAndCJKLineSharesOneLine) {
    const std::string text = "OSD \xE9\x9F\xB3\xE9\x87\x8F 75%"; // "OSD 音量 75%"
    const OracleFace latin = oracleFace(), cjk = oracleFace(0x97F3);
    ASSERT_FALSE(latin.path.empty());
    ASSERT_FALSE(cjk.path.empty());
    ASSERT_NE(latin.path, cjk.path);
    OSDLayout layout(text);
    ASSERT_EQ(layout.lm->numberOfGlyphs(), 10u);
    EXPECT_EQ(layout.lm->numberOfLines(), 1u);
    std::set<std::string> faces;
    for (size_t i = 0; i < 10; ++i) {
        SCOPED_TRACE(i);
        EXPECT_NE(layout.lm->glyphAtIndex(i), 0u);
        kit::Font *f = layout.lm->fontOfGlyphAtIndex(i);
        ASSERT_TRUE(f);
        EXPECT_EQ(f->filePath(), i == 4 || i == 5 ? cjk.path : latin.path);
        faces.insert(f->filePath());
    }
    EXPECT_EQ(faces.size(), 2u);
    const double ascender = std::max(latin.ascender, cjk.ascender);
    const double descender = std::min(latin.descender, cjk.descender);
    const double height = ascender - descender + std::max(latin.lineGap, cjk.lineGap);
    kit::Rect used = layout.lm->usedRectForTextContainer(layout.container.get());
    EXPECT_NEAR(used.height(), height, 1e-9);

    auto b = renderOne(text);
    ASSERT_TRUE(b);
    EXPECT_EQ(b->pixelsHigh(), int(std::ceil(height)));
    EXPECT_EQ(b->pixelsWide(), int(std::ceil(used.width())));
    // The first ideograph's ink lies where the Latin advances put it, not as a box.
    double pen = kit::TextContainer::kDefaultLineFragmentPadding;
    for (uint32_t c : {uint32_t('O'), uint32_t('S'), uint32_t('D'), uint32_t(' ')}) pen += latin.glyph(c).advance;
    const OracleFace::Glyph g = cjk.glyph(0x97F3);
    const Ink ink = inkOf(b.get(), 64, int(pen), int(pen + g.advance));
    EXPECT_NEAR(ink.left, pen + g.left, 1.1);
    EXPECT_NEAR(ink.width(), g.width, 2.2);
    EXPECT_NEAR(ink.height(), g.height, 2.2);
    EXPECT_NEAR(ink.top, ascender - g.top, 1.1);
    auto boxed = renderOne("OSD \xCD\xB8\xCD\xB8 75%");
    ASSERT_TRUE(boxed);
    EXPECT_FALSE(samePixels(b.get(), boxed.get()));
}

// Without address-space tricks the worker always starts; limit the address space below a
// thread stack so that it cannot, and the task must run on the calling thread.
TEST(TextRenderDeathTest, NoWorkerMeansTheTaskRunsInRender) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "sanitizers reserve address space beyond any limit";
#else
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    auto body = [] {
        drawWithKit("warm up fonts", -3); // fontconfig and FreeType allocate before the limit
        long vmKb = 0;
        std::ifstream status("/proc/self/status");
        for (std::string line; std::getline(status, line);)
            if (line.rfind("VmSize:", 0) == 0) vmKb = std::stol(line.substr(7));
        rlimit lim{};
        getrlimit(RLIMIT_STACK, &lim);
        const rlim_t stack = lim.rlim_cur == RLIM_INFINITY ? (8u << 20) : lim.rlim_cur;
        lim.rlim_cur = lim.rlim_max = rlim_t(vmKb) * 1024 + stack / 2;
        if (setrlimit(RLIMIT_AS, &lim) != 0) std::_Exit(2);

        auto r = VOutTextRender::create();
        Collector c;
        r->setDelegate(&c);
        auto text = kit::String::create("inline");
        r->render(text.get());
        if (c.count() != 1) std::_Exit(3); // delivered before render returned
        if (c.calls[0].thread != std::this_thread::get_id()) std::_Exit(4);
        if (r->hasWorker()) std::_Exit(5);
        if (!c.calls[0].bitmap || c.calls[0].text.get() != text.get()) std::_Exit(6);
        r->render(text.get());
        if (c.count() != 2) std::_Exit(7);
        r->setDelegate(nullptr);
        std::_Exit(0);
    };
    EXPECT_EXIT(body(), ::testing::ExitedWithCode(0), "");
#endif
}

} // namespace
