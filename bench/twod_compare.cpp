// SPDX-License-Identifier: MIT
// kit's 2D work against the code it replaced, side by side in one run:
//
//   twod_compare [repetitions]
//
// - the layer composite: Compositor::compose (pixman's fills, OVER and nearest scaling) against
//   kit's former loops (bench/before/Compositor.h) on the same trees, 1080p targets: a 720p
//   picture stretched over the view with an OSD bitmap and a border over it, and a picture at
//   the view's own size (a copy); and a 1080p frame of rows laid over others (blendOver);
// - the OSD text: a line laid out (libraqm: bidirectional order, runs shaped by HarfBuzz)
//   against the former shaping in one guessed direction (bench/before/Shaping.h), and against
//   Pango's layout of the same line where Pango is found; then the whole text to bitmap
//   (layout and the same glyph drawing) both ways, as the OSD's worker makes it.
// Sides run interleaved after a warm-up; each row's ratio is the median of the ratios paired
// within each repetition. The outputs of both sides are compared before timing.
#include "before/Compositor.h"
#include "before/Shaping.h"
#include "compare_util.h"
#include "kit/Bitmap.h"
#include "kit/Compositor.h"
#include "kit/Font.h"
#include "kit/Graphics.h"
#include "kit/Layer.h"
#include "kit/Text.h"

#if KESTAL_BENCH_PANGO
#include <pango/pangoft2.h>
#endif
#if KESTAL_BENCH_CAIRO
#include <cairo-ft.h>
#include <cairo.h>
#endif

#include <hb.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

using compare::median;

namespace {

constexpr double kUnbounded = 9223372036854775808.0;

double usPer(int n, const std::function<void()> &f) {
    auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < n; ++i) f();
    return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count() / n;
}

std::shared_ptr<kit::LayerImage> image(int w, int h, bool opaque, int seed) {
    auto img = std::make_shared<kit::LayerImage>();
    img->width = w;
    img->height = h;
    img->rgba.resize(size_t(w) * h * 4);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            unsigned char *p = &img->rgba[(size_t(y) * w + x) * 4];
            const unsigned a = opaque ? 255 : unsigned((x * 7 + y * 13 + seed) % 256);
            p[3] = uint8_t(a);
            p[0] = uint8_t(std::min(a, unsigned((x + seed) % 256)));
            p[1] = uint8_t(std::min(a, unsigned((y * 3) % 256)));
            p[2] = uint8_t(std::min(a, unsigned((x ^ y) % 256)));
        }
    return img;
}

struct Row {
    std::string name;
    std::vector<double> before, after;
};

void print(const Row &r) {
    std::vector<double> ratios;
    for (size_t i = 0; i < r.before.size(); ++i) ratios.push_back(r.after[i] / r.before[i]);
    std::printf("| %s | %.1f | %.1f | %.2f |\n", r.name.c_str(), median(r.before), median(r.after), median(ratios));
}

// A tree as a layer view has it: the root's background, a picture, an OSD bitmap and a border.
kit::Ref<kit::Layer> osdTree(int w, int h, std::shared_ptr<kit::LayerImage> picture, const char *gravity) {
    auto root = kit::make<kit::Layer>();
    root->setFrame(kit::Rect(0, 0, w, h));
    root->setBackgroundColor(kit::Color{0, 0, 0, 1});
    auto video = kit::make<kit::Layer>();
    video->setFrame(kit::Rect(0, 0, w, h));
    video->setContentsGravity(gravity);
    video->setContents(std::move(picture));
    root->addSublayer(video.get());
    auto osd = kit::make<kit::Layer>();
    osd->setFrame(kit::Rect(20, h - 60, 420, 30));
    osd->setContents(image(420, 30, false, 3));
    osd->setBackgroundColor(kit::Color{0, 0, 0, 0.25});
    root->addSublayer(osd.get());
    root->setBorderWidth(2);
    root->setBorderColor(kit::Color{1, 0.5, 0, 0.5});
    return root;
}

// "largest difference N levels in M of P pixels".
std::string difference(const std::vector<unsigned char> &a, const std::vector<unsigned char> &b) {
    int worst = 0;
    size_t pixels = 0;
    for (size_t i = 0; i < a.size(); i += 4) {
        int d = 0;
        for (int k = 0; k < 4; ++k) d = std::max(d, std::abs(int(a[i + k]) - int(b[i + k])));
        worst = std::max(worst, d);
        pixels += d > 0;
    }
    char s[160];
    std::snprintf(s, sizeof s, "largest difference %d levels, in %zu of %zu pixels", worst, pixels, a.size() / 4);
    return s;
}

kit::Ref<kit::Font> osdFont() {
    auto f = kit::Font::fontWithName("Lucida Grande", 17.0);
    return f ? f : kit::Font::substituteFontWithName("Lucida Grande", 17.0);
}

// The OSD's attributes: white, filled and outlined at 3 % of the size.
kit::Ref<kit::Dictionary> osdAttributes() {
    auto attrs = kit::Dictionary::create();
    attrs->setValue(osdFont().get(), kit::FontAttributeName);
    attrs->setValue(kit::TextColor::whiteColor().get(), kit::ForegroundColorAttributeName);
    attrs->setValue(kit::Number::numberWithFloat(-3.0f).get(), kit::StrokeWidthAttributeName);
    return attrs;
}

// Draws glyphs the way the OSD does: a bitmap of the size, a flipped context, fill and outline.
kit::Ref<kit::BitmapImageRep> drawGlyphs(int w, int h, const std::function<void()> &draw) {
    auto rep = kit::BitmapImageRep::create(w, h, 8, 4, true, false, kit::CalibratedRGBColorSpace, 0, 32);
    auto port = kit::BitmapContext::create(rep->bitmapData(), w, h, 8, rep->bytesPerRow(), kit::CalibratedRGBColorSpace,
                                           kit::BitmapAlphaInfo::PremultipliedLast);
    auto gc = kit::GraphicsContext::graphicsContextWithGraphicsPort(port.get(), true);
    kit::GraphicsContext::saveGraphicsState();
    kit::GraphicsContext::setCurrentContext(gc.get());
    auto t = kit::AffineTransform::transform();
    t.translateXBy(0, h);
    t.scaleXBy(1, -1);
    t.concat();
    draw();
    kit::GraphicsContext::restoreGraphicsState();
    return rep;
}

// The OSD's text to bitmap with kit's layout.
kit::Ref<kit::BitmapImageRep> osdAfter(const char *text, kit::Dictionary *attrs) {
    auto container = kit::TextContainer::create({kUnbounded, kUnbounded});
    auto lm = kit::LayoutManager::create();
    lm->addTextContainer(container.get());
    auto storage = kit::TextStorage::create(kit::String::create(text).get(), attrs);
    storage->addLayoutManager(lm.get());
    const kit::Range range = lm->glyphRangeForTextContainer(container.get());
    const kit::Rect r = kit::integralRect(lm->usedRectForTextContainer(container.get()));
    return drawGlyphs(int(r.width()), int(r.height()), [&] { lm->drawGlyphsForGlyphRange(range, {0, 0}); });
}

// The same with the former shaping (one line of one face's height: the texts measured are).
kit::Ref<kit::BitmapImageRep> osdBefore(hb_buffer_t *buf, const char *text, kit::Font *font) {
    const double pad = kit::TextContainer::kDefaultLineFragmentPadding;
    double end = pad;
    std::vector<before::Glyph> glyphs = before::shapeLine(buf, font, text, std::strlen(text), pad, &end);
    double ascender = font->ascender(), descender = font->descender(), leading = font->leading();
    for (const before::Glyph &g : glyphs) {
        ascender = std::max(ascender, g.font->ascender());
        descender = std::min(descender, g.font->descender());
        leading = std::max(leading, g.font->leading());
    }
    const double width = std::ceil(end + pad), height = std::ceil(ascender - descender + leading);
    kit::Font::Paint paint;
    paint.color[0] = paint.color[1] = paint.color[2] = paint.color[3] = 255;
    paint.fill = true;
    paint.hinted = true;
    return drawGlyphs(int(width), int(height), [&] {
        kit::GraphicsContext *ctx = kit::GraphicsContext::currentContext();
        for (const before::Glyph &g : glyphs) {
            paint.strokeWidth = 0.03 * g.font->pointSize();
            g.font->drawGlyph(ctx, g.id, kit::Point{g.x, g.y + ascender}, paint);
        }
    });
}

#if KESTAL_BENCH_CAIRO
// The same glyphs drawn by cairo over FreeType (cairo-ft): filled with cairo_show_glyphs,
// outlined with cairo_glyph_path and a stroke of the OSD's width, white, into an ARGB32 image.
// Returns the alpha of each pixel, top row first.
std::vector<unsigned char> osdCairo(hb_buffer_t *buf, const char *text, kit::Font *font, int w, int h) {
    const double pad = kit::TextContainer::kDefaultLineFragmentPadding;
    std::vector<before::Glyph> glyphs = before::shapeLine(buf, font, text, std::strlen(text), pad);
    std::vector<unsigned char> alpha(size_t(w) * h);
    cairo_surface_t *surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
    cairo_t *cr = cairo_create(surface);
    cairo_set_source_rgba(cr, 1, 1, 1, 1);
    kit::Font::FaceLock lock;
    cairo_font_face_t *face = cairo_ft_font_face_create_for_ft_face(font->faceAtSize(lock), 0);
    cairo_set_font_face(cr, face);
    cairo_set_font_size(cr, font->pointSize());
    cairo_font_options_t *options = cairo_font_options_create();
    cairo_font_options_set_antialias(options, CAIRO_ANTIALIAS_GRAY);
    cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
    cairo_set_font_options(cr, options);
    std::vector<cairo_glyph_t> cg;
    for (const before::Glyph &g : glyphs) cg.push_back(cairo_glyph_t{g.id, g.x, g.y + font->ascender()});
    cairo_show_glyphs(cr, cg.data(), int(cg.size()));
    cairo_glyph_path(cr, cg.data(), int(cg.size()));
    cairo_set_line_width(cr, 0.03 * font->pointSize());
    cairo_set_line_join(cr, CAIRO_LINE_JOIN_MITER);
    cairo_set_miter_limit(cr, 10);
    cairo_stroke(cr);
    cairo_surface_flush(surface);
    const unsigned char *data = cairo_image_surface_get_data(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            uint32_t px;
            std::memcpy(&px, data + y * stride + x * 4, 4);
            alpha[size_t(y) * w + x] = uint8_t(px >> 24);
        }
    cairo_font_options_destroy(options);
    cairo_destroy(cr);
    cairo_font_face_destroy(face);
    cairo_surface_destroy(surface);
    return alpha;
}
#endif

} // namespace

int main(int argc, char **argv) {
    const int reps = argc > 1 ? std::max(3, std::atoi(argv[1])) : 9;

    // Layer composites.
    const int W = 1920, H = 1080;
    auto stretched = osdTree(W, H, image(1280, 720, true, 1), kit::GravityResizeAspect);
    auto own = osdTree(W, H, image(W, H, true, 2), kit::GravityResize);
    std::vector<unsigned char> a(size_t(W) * H * 4), b(size_t(W) * H * 4);
    auto composite = [&](kit::Layer *root, bool after, std::vector<unsigned char> &out) {
        std::fill(out.begin(), out.end(), 0);
        if (after) kit::Compositor::compose(root, out.data(), W * 4, W, H);
        else before::compose(root, out.data(), W * 4, W, H);
    };
    composite(stretched.get(), false, a);
    composite(stretched.get(), true, b);
    std::printf("composite, 720p stretched with an OSD and a border: %s\n", difference(a, b).c_str());
    composite(own.get(), false, a);
    composite(own.get(), true, b);
    std::printf("composite, picture at its own size: %s\n", difference(a, b).c_str());
    auto over = image(W, H, false, 5);
    auto blendRows = [&](bool after, std::vector<unsigned char> &out) {
        std::fill(out.begin(), out.end(), 90);
        for (int y = 0; y < H; ++y) {
            unsigned char *d = out.data() + size_t(y) * W * 4;
            const unsigned char *s = over->rgba.data() + size_t(y) * W * 4;
            if (after) kit::Compositor::blendOver(d, s, W);
            else before::blendOver(d, s, W);
        }
    };
    blendRows(false, a);
    blendRows(true, b);
    std::printf("blendOver, 1080p of rows: %s\n", difference(a, b).c_str());

    // OSD texts.
    const char *texts[][2] = {
        {"Latin, 40 characters", "Volume 75%  00:12:34 / 01:45:00  Playing"},
        {"Latin and Chinese, 40", "\xE9\x9F\xB3\xE9\x87\x8F 75%  00:12:34 / 01:45:00  "
                                  "\xE6\xAD\xA3\xE5\x9C\xA8\xE6\x92\xAD\xE6\x94\xBE\xE4\xB8\xAD\xEF\xBC\x8C"
                                  "\xE5\xAD\x97\xE5\xB9\x95\xE5\xB7\xB2\xE5\xBC\x80\xE5\x90\xAF"},
        {"Latin and Hebrew", "OSD \xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D \xD7\xA2\xD7\x95\xD7\x9C\xD7\x9D 75%"},
    };
    auto font = osdFont();
    auto attrs = osdAttributes();
    std::unique_ptr<hb_buffer_t, decltype(&hb_buffer_destroy)> buf(hb_buffer_create(), &hb_buffer_destroy);
#if KESTAL_BENCH_CAIRO
    // The Latin text only: every glyph of it is in the text's face, which is the one cairo is given.
    for (auto &t : {texts[0]}) {
        auto kitBitmap = osdAfter(t[1], attrs.get());
        const int w = kitBitmap->pixelsWide(), h = kitBitmap->pixelsHigh();
        std::vector<unsigned char> cairoAlpha = osdCairo(buf.get(), t[1], font.get(), w, h);
        int worst = 0;
        size_t pixels = 0;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const int d = std::abs(int(kitBitmap->bitmapData()[y * kitBitmap->bytesPerRow() + x * 4 + 3]) -
                                       int(cairoAlpha[size_t(y) * w + x]));
                worst = std::max(worst, d);
                pixels += d > 1;
            }
        std::printf("OSD text drawn by cairo-ft, %s: largest difference %d levels, %zu of %d pixels beyond 1\n", t[0],
                    worst, pixels, w * h);
    }
#endif
    auto layoutAfter = [&](const char *text) {
        auto container = kit::TextContainer::create({kUnbounded, kUnbounded});
        auto lm = kit::LayoutManager::create();
        lm->addTextContainer(container.get());
        auto storage = kit::TextStorage::create(kit::String::create(text).get(), attrs.get());
        storage->addLayoutManager(lm.get());
        return lm->numberOfGlyphs();
    };
    auto layoutBefore = [&](const char *text) {
        return before::shapeLine(buf.get(), font.get(), text, std::strlen(text), 5).size();
    };
#if KESTAL_BENCH_PANGO
    PangoFontMap *fontMap = pango_ft2_font_map_new();
    PangoContext *pango = pango_font_map_create_context(fontMap);
    PangoFontDescription *desc = pango_font_description_from_string("Lucida Grande");
    pango_font_description_set_absolute_size(desc, 17 * PANGO_SCALE);
    PangoLayout *layout = pango_layout_new(pango);
    pango_layout_set_font_description(layout, desc);
    auto layoutPango = [&](const char *text) {
        pango_layout_set_text(layout, text, -1);
        return size_t(pango_layout_get_line_count(layout));
    };
#endif

#if KESTAL_BENCH_PANGO
    // Pango's glyphs against kit's: the same glyph ids in the same visual order, and the width
    // of the line (kit's used width less its two paddings, Pango's logical width unrounded).
    pango_context_set_round_glyph_positions(pango, FALSE);
    for (auto &t : texts) {
        auto container = kit::TextContainer::create({kUnbounded, kUnbounded});
        auto lm = kit::LayoutManager::create();
        lm->addTextContainer(container.get());
        auto storage = kit::TextStorage::create(kit::String::create(t[1]).get(), attrs.get());
        storage->addLayoutManager(lm.get());
        std::vector<uint32_t> kitIds, pangoIds;
        for (size_t i = 0; i < lm->numberOfGlyphs(); ++i) kitIds.push_back(lm->glyphAtIndex(i));
        pango_layout_set_text(layout, t[1], -1);
        for (GSList *r = pango_layout_get_line_readonly(layout, 0)->runs; r; r = r->next) {
            auto *run = static_cast<PangoGlyphItem *>(r->data);
            for (int i = 0; i < run->glyphs->num_glyphs; ++i) pangoIds.push_back(run->glyphs->glyphs[i].glyph);
        }
        PangoRectangle logical{};
        pango_layout_get_extents(layout, nullptr, &logical);
        const double kitWidth = lm->usedRectForTextContainer(container.get()).width() -
                                2 * kit::TextContainer::kDefaultLineFragmentPadding;
        std::printf("Pango's layout, %s: %s glyph ids in kit's order; width %.2f against kit's %.2f\n", t[0],
                    pangoIds == kitIds ? "the same" : "other", logical.width / double(PANGO_SCALE), kitWidth);
    }
#endif
    std::vector<Row> rows = {{"composite 1080p: 720p stretched, OSD, border", {}, {}},
                             {"composite 1080p: picture at its own size", {}, {}},
                             {"blendOver: 1080 rows of 1920", {}, {}}};
    for (auto &t : texts) {
        rows.push_back({std::string("OSD line layout: ") + t[0], {}, {}});
#if KESTAL_BENCH_PANGO
        rows.push_back({std::string("OSD line layout, Pango: ") + t[0], {}, {}});
#endif
        rows.push_back({std::string("OSD text to bitmap: ") + t[0], {}, {}});
#if KESTAL_BENCH_CAIRO
        if (&t == &texts[0]) rows.push_back({std::string("OSD glyph drawing, cairo-ft: ") + t[0], {}, {}});
#endif
    }
    for (auto &t : texts) { // warm-up: faces, fallbacks, outlines
        layoutAfter(t[1]);
        layoutBefore(t[1]);
        osdAfter(t[1], attrs.get());
        osdBefore(buf.get(), t[1], font.get());
#if KESTAL_BENCH_PANGO
        layoutPango(t[1]);
#endif
    }
    for (int rep = 0; rep < reps; ++rep) {
        size_t r = 0;
        auto pair = [&](int n, const std::function<void()> &old, const std::function<void()> &now) {
            Row &row = rows[r++];
            if (rep % 2) {
                row.after.push_back(usPer(n, now));
                row.before.push_back(usPer(n, old));
            } else {
                row.before.push_back(usPer(n, old));
                row.after.push_back(usPer(n, now));
            }
        };
        pair(
            10, [&] { composite(stretched.get(), false, a); }, [&] { composite(stretched.get(), true, b); });
        pair(
            10, [&] { composite(own.get(), false, a); }, [&] { composite(own.get(), true, b); });
        pair(
            10, [&] { blendRows(false, a); }, [&] { blendRows(true, b); });
        for (auto &t : texts) {
            pair(
                400, [&] { layoutBefore(t[1]); }, [&] { layoutAfter(t[1]); });
#if KESTAL_BENCH_PANGO
            pair(
                400, [&] { layoutBefore(t[1]); }, [&] { layoutPango(t[1]); });
#endif
            pair(
                200, [&] { osdBefore(buf.get(), t[1], font.get()); }, [&] { osdAfter(t[1], attrs.get()); });
#if KESTAL_BENCH_CAIRO
            if (&t == &texts[0])
                pair(
                    200, [&] { osdBefore(buf.get(), t[1], font.get()); },
                    [&] { osdCairo(buf.get(), t[1], font.get(), 400, 20); });
#endif
        }
    }
    std::printf("\n%d repetitions, medians; microseconds per call\n\n", reps);
    std::printf("| row | before | after | after / before |\n|---|---|---|---|\n");
    for (const Row &row : rows) print(row);
#if KESTAL_BENCH_PANGO
    g_object_unref(layout);
    pango_font_description_free(desc);
    g_object_unref(pango);
    g_object_unref(fontMap);
#endif
    return 0;
}
