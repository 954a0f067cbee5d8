// SPDX-License-Identifier: MIT
#include "Font.h"

#include "Graphics.h"

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H
#include FT_STROKER_H
#include <hb.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <mutex>
#include <optional>
#include <type_traits>
#include <unordered_map>
#include <vector>

namespace kit {

// One face file, shared by every font made from it. FreeType faces are not thread-safe, so
// every use of `ft` happens under the engine's mutex.
struct Font::Face {
    FT_Face ft = nullptr;
    hb_face_t *hb = nullptr;
    std::string family, path;
};

namespace {

using ContourIndex = std::remove_pointer_t<decltype(FT_Outline::contours)>;

// The process's FreeType library, the faces opened so far and the family look-ups already
// answered. Made on first use and kept for the life of the process.
struct Engine {
    std::mutex m;
    FT_Library lib = nullptr;
    FT_Stroker stroker = nullptr;
    std::map<std::pair<std::string, int>, Font::Face *> faces;
    std::map<std::string, std::optional<std::pair<std::string, int>>> families;
    // fontconfig's sorted face list for a family, asked for once per family.
    struct Candidate {
        std::string path;
        int index = 0;
        FcCharSet *charset = nullptr; // one reference, kept for the life of the process
    };
    std::map<std::string, std::vector<Candidate>> sortedFamilies;
    // Fonts are shared, like their glyph outlines: one per family look-up and size.
    std::map<std::pair<std::string, double>, Ref<Font>> fonts;

    Engine() {
        if (FT_Init_FreeType(&lib) != 0) {
            lib = nullptr;
            return;
        }
        if (FT_Stroker_New(lib, &stroker) != 0) stroker = nullptr;
        FcInit();
    }
};

Engine &engine() {
    static Engine *e = new Engine; // lives as long as the process: faces outlive every font
    return *e;
}

// Opens (or finds) the face of a file. Called with the engine's mutex held.
Font::Face *openFace(Engine &e, const std::string &path, int index) {
    auto key = std::make_pair(path, index);
    if (auto it = e.faces.find(key); it != e.faces.end()) return it->second;
    if (!e.lib) return nullptr;
    FT_Face ft = nullptr;
    if (FT_New_Face(e.lib, path.c_str(), index, &ft) != 0) return nullptr;
    if (!FT_IS_SCALABLE(ft)) {
        FT_Done_Face(ft);
        return nullptr;
    }
    hb_blob_t *blob = hb_blob_create_from_file(path.c_str());
    hb_face_t *hb = hb_face_create(blob, unsigned(index));
    hb_blob_destroy(blob);
    auto *face = new Font::Face;
    face->ft = ft;
    face->hb = hb;
    face->path = path;
    face->family = ft->family_name ? ft->family_name : "";
    e.faces[key] = face;
    return face;
}

// Family names compare as fontconfig compares them: ASCII case and blanks do not count.
bool sameFamily(const char *a, const char *b) {
    for (;;) {
        while (*a == ' ') ++a;
        while (*b == ' ') ++b;
        if (!*a || !*b) return !*a && !*b;
        char ca = *a >= 'A' && *a <= 'Z' ? char(*a - 'A' + 'a') : *a;
        char cb = *b >= 'A' && *b <= 'Z' ? char(*b - 'A' + 'a') : *b;
        if (ca != cb) return false;
        ++a;
        ++b;
    }
}

// The pattern fontconfig matches for a family: scalable faces, with the configuration's and
// the default substitutions applied. Null when it cannot be made.
FcPattern *familyPattern(const char *family) {
    FcPattern *pat = FcPatternCreate();
    if (!pat) return nullptr;
    FcPatternAddString(pat, FC_FAMILY, reinterpret_cast<const FcChar8 *>(family));
    FcPatternAddBool(pat, FC_SCALABLE, FcTrue);
    FcConfigSubstitute(nullptr, pat, FcMatchPattern);
    FcDefaultSubstitute(pat);
    return pat;
}

// Asks fontconfig for a family; `exact` refuses a match whose families do not include the
// name asked for. Called with the engine's mutex held.
std::optional<std::pair<std::string, int>> matchFamily(const char *family, bool exact) {
    FcPattern *pat = familyPattern(family);
    if (!pat) return std::nullopt;
    FcResult result = FcResultNoMatch;
    FcPattern *match = FcFontMatch(nullptr, pat, &result);
    FcPatternDestroy(pat);
    if (!match) return std::nullopt;
    std::optional<std::pair<std::string, int>> found;
    bool familyOk = !exact;
    FcChar8 *name = nullptr;
    for (int i = 0; exact && FcPatternGetString(match, FC_FAMILY, i, &name) == FcResultMatch; ++i) {
        if (sameFamily(reinterpret_cast<const char *>(name), family)) familyOk = true;
    }
    FcChar8 *file = nullptr;
    int index = 0;
    if (familyOk && FcPatternGetString(match, FC_FILE, 0, &file) == FcResultMatch) {
        FcPatternGetInteger(match, FC_INDEX, 0, &index);
        found = std::make_pair(std::string(reinterpret_cast<const char *>(file)), index);
    }
    FcPatternDestroy(match);
    return found;
}

// fontconfig's faces for a family, best first, trimmed to those that add characters to the
// ones before. Called with the engine's mutex held.
const std::vector<Engine::Candidate> &sortedFamily(Engine &e, const std::string &family) {
    auto it = e.sortedFamilies.find(family);
    if (it != e.sortedFamilies.end()) return it->second;
    std::vector<Engine::Candidate> list;
    if (FcPattern *pat = familyPattern(family.c_str())) {
        FcResult result = FcResultNoMatch;
        if (FcFontSet *set = FcFontSort(nullptr, pat, FcTrue, nullptr, &result)) {
            for (int i = 0; i < set->nfont; ++i) {
                FcChar8 *file = nullptr;
                FcCharSet *charset = nullptr;
                int index = 0;
                if (FcPatternGetString(set->fonts[i], FC_FILE, 0, &file) != FcResultMatch) continue;
                if (FcPatternGetCharSet(set->fonts[i], FC_CHARSET, 0, &charset) != FcResultMatch) continue;
                FcPatternGetInteger(set->fonts[i], FC_INDEX, 0, &index);
                list.push_back(Engine::Candidate{reinterpret_cast<const char *>(file), index, FcCharSetCopy(charset)});
            }
            FcFontSetDestroy(set);
        }
        FcPatternDestroy(pat);
    }
    return e.sortedFamilies.emplace(family, std::move(list)).first->second;
}

Ref<Font> fontForFamily(const char *family, double size, bool exact) {
    if (!family || !*family || std::isnan(size) || size > Font::kMaxFontSize) return nullptr;
    if (size <= 0) size = Font::kDefaultFontSize;
    Engine &e = engine();
    std::lock_guard<std::mutex> g(e.m);
    std::string cacheKey = std::string(exact ? "=" : "~") + family;
    auto it = e.families.find(cacheKey);
    if (it == e.families.end()) it = e.families.emplace(cacheKey, matchFamily(family, exact)).first;
    if (!it->second) return nullptr;
    auto fontKey = std::make_pair(cacheKey, size);
    if (auto f = e.fonts.find(fontKey); f != e.fonts.end()) return f->second;
    Font::Face *face = openFace(e, it->second->first, it->second->second);
    if (!face) return nullptr;
    if (e.fonts.size() >= 64) e.fonts.clear();
    return e.fonts[fontKey] = make<Font>(face, size, std::string(family));
}

// Raster spans of one glyph, painted into a bitmap context.
struct SpanTarget {
    BitmapContext *port;
    const uint8_t *color;
    bool antialias;
};

void paintSpans(int y, int count, const FT_Span *spans, void *user) {
    auto *t = static_cast<SpanTarget *>(user);
    for (int i = 0; i < count; ++i) {
        int cov = spans[i].coverage;
        if (!t->antialias) cov = cov >= 128 ? 255 : 0;
        t->port->blendSpan(spans[i].x, y, spans[i].len, cov, t->color);
    }
}

} // namespace

// Untransformed outlines (26.6 points, y up) of the glyphs drawn so far, filled or stroked.
struct Font::OutlineCache {
    struct Outline {
        std::vector<FT_Vector> points;
        std::vector<char> tags;
        std::vector<ContourIndex> contours;
        int flags = 0;
    };
    std::unordered_map<uint64_t, Outline> outlines;
    std::vector<FT_Vector> scratch;
};

// The faces that stand in for this font's face, by character. Fonts made here have no
// fallback of their own, so no font ever holds itself through them.
struct Font::Fallbacks {
    static constexpr size_t kMaxCharacters = 4096;       // answers kept; the cache starts over beyond
    std::unordered_map<uint32_t, Ref<Font>> byCharacter; // null: no face has it
    std::map<Face *, Ref<Font>> byFace;
};

Font::Font(Face *face, double size, std::string fallbackFamily)
    : face_(face), size_(size), fallbackFamily_(std::move(fallbackFamily)), fallbacks_(std::make_unique<Fallbacks>()),
      cache_(std::make_unique<OutlineCache>()) {
    hb_ = hb_font_create(face->hb);
    const int scale = int(std::lround(size * 64));
    hb_font_set_scale(hb_, scale, scale);
    hb_font_extents_t ext{};
    hb_font_get_h_extents(hb_, &ext);
    ascender_ = ext.ascender / 64.0;
    descender_ = ext.descender / 64.0;
    leading_ = std::max(0, ext.line_gap) / 64.0;
}

Font::~Font() { hb_font_destroy(hb_); }

const std::string &Font::familyName() const { return face_->family; }
const std::string &Font::filePath() const { return face_->path; }

Ref<Font> Font::fontWithName(const char *name, double size) { return fontForFamily(name, size, true); }
Ref<Font> Font::substituteFontWithName(const char *name, double size) { return fontForFamily(name, size, false); }
Ref<Font> Font::systemFontOfSize(double size) { return fontForFamily("sans-serif", size, false); }
Ref<Font> Font::defaultFont() { return systemFontOfSize(kDefaultFontSize); }

Font::FaceLock::FaceLock() : lock_(engine().m) {}

FT_FaceRec_ *Font::faceAtSize(const FaceLock &) const {
    if (FT_Set_Char_Size(face_->ft, 0, FT_F26Dot6(std::lround(size_ * 64)), 72, 72) != 0) return nullptr;
    return face_->ft;
}

bool Font::hasGlyphForCharacter(uint32_t character) const {
    hb_codepoint_t glyph = 0;
    return hb_font_get_nominal_glyph(hb_, character, &glyph) && glyph != 0;
}

Ref<Font> Font::fontForCharacter(uint32_t character) const {
    Ref<Font> self(const_cast<Font *>(this));
    if (fallbackFamily_.empty() || hasGlyphForCharacter(character)) return self;
    Engine &e = engine();
    std::lock_guard<std::mutex> g(e.m);
    Fallbacks &f = *fallbacks_;
    if (auto it = f.byCharacter.find(character); it != f.byCharacter.end()) return it->second ? it->second : self;
    Ref<Font> found;
    for (const Engine::Candidate &c : sortedFamily(e, fallbackFamily_)) {
        if (!FcCharSetHasChar(c.charset, character)) continue;
        Face *face = openFace(e, c.path, c.index);
        if (!face || face == face_) continue;
        Ref<Font> &font = f.byFace[face];
        if (!font) font = make<Font>(face, size_);
        if (font->hasGlyphForCharacter(character)) {
            found = font;
            break;
        }
    }
    if (f.byCharacter.size() >= Fallbacks::kMaxCharacters) f.byCharacter.clear();
    f.byCharacter.emplace(character, found);
    return found ? found : self;
}

void Font::drawGlyph(GraphicsContext *context, uint32_t glyph, Point origin, const Paint &paint) const {
    if (!context || !context->graphicsPort()) return;
    if (!std::isfinite(origin.x) || !std::isfinite(origin.y)) return;
    const bool stroke = paint.strokeWidth > 0 && std::isfinite(paint.strokeWidth);
    if (!paint.fill && !stroke) return;

    Engine &e = engine();
    std::lock_guard<std::mutex> g(e.m);
    if (!e.lib) return;

    // Outline of the glyph itself, then of its stroke, each loaded once per font.
    auto outlineFor = [&](bool stroked) -> const OutlineCache::Outline * {
        const long radius = stroked ? std::clamp(std::lround(std::min(paint.strokeWidth, 1e6) * 32), 1L, 1L << 24)
                                    : 0; // half width, 26.6
        const uint64_t key = uint64_t(glyph) | (uint64_t(paint.hinted) << 63) | (uint64_t(radius) << 32);
        auto it = cache_->outlines.find(key);
        if (it != cache_->outlines.end()) return &it->second;
        if (cache_->outlines.size() > 4096) cache_->outlines.clear();

        FT_Face ft = face_->ft;
        if (FT_Set_Char_Size(ft, 0, FT_F26Dot6(std::lround(size_ * 64)), 72, 72) != 0) return nullptr;
        FT_Int32 flags = FT_LOAD_NO_BITMAP | (paint.hinted ? FT_LOAD_DEFAULT : FT_LOAD_NO_HINTING);
        if (FT_Load_Glyph(ft, glyph, flags) != 0 || ft->glyph->format != FT_GLYPH_FORMAT_OUTLINE) return nullptr;
        FT_Outline *src = &ft->glyph->outline;
        FT_Outline stroked_{};
        if (stroked) {
            if (!e.stroker) return nullptr;
            FT_Stroker_Set(e.stroker, radius, FT_STROKER_LINECAP_BUTT, FT_STROKER_LINEJOIN_MITER, 10 << 16);
            if (FT_Stroker_ParseOutline(e.stroker, src, false) != 0) return nullptr;
            FT_UInt np = 0, nc = 0;
            if (FT_Stroker_GetCounts(e.stroker, &np, &nc) != 0 || np > 32767 || nc > 32767) return nullptr;
            if (FT_Outline_New(e.lib, np, FT_Int(nc), &stroked_) != 0) return nullptr;
            stroked_.n_points = 0;
            stroked_.n_contours = 0;
            FT_Stroker_Export(e.stroker, &stroked_);
            src = &stroked_;
        }
        OutlineCache::Outline o;
        o.points.assign(src->points, src->points + src->n_points);
        o.tags.assign(src->tags, src->tags + src->n_points);
        o.contours.assign(src->contours, src->contours + src->n_contours);
        o.flags = src->flags & FT_OUTLINE_EVEN_ODD_FILL;
        if (stroked) FT_Outline_Done(e.lib, &stroked_);
        return &cache_->outlines.emplace(key, std::move(o)).first->second;
    };

    BitmapContext *port = context->graphicsPort();
    const AffineTransform &m = context->currentTransform();
    const double ys = context->isFlipped() ? -1.0 : 1.0;
    SpanTarget target{port, paint.color, context->shouldAntialias()};

    auto render = [&](const OutlineCache::Outline *o) {
        if (!o || o->points.empty() || o->contours.empty()) return;
        // Outline point (gx, gy) -> user (origin.x + gx, origin.y + ys * gy) -> device.
        auto &pts = cache_->scratch;
        pts.resize(o->points.size());
        double minX = INFINITY, minY = INFINITY, maxX = -INFINITY, maxY = -INFINITY;
        for (size_t i = 0; i < pts.size(); ++i) {
            const double ux = origin.x + o->points[i].x / 64.0;
            const double uy = origin.y + ys * (o->points[i].y / 64.0);
            const double dx = m.m11 * ux + m.m21 * uy + m.tX;
            const double dy = m.m12 * ux + m.m22 * uy + m.tY;
            if (!std::isfinite(dx) || !std::isfinite(dy)) return;
            minX = std::min(minX, dx);
            maxX = std::max(maxX, dx);
            minY = std::min(minY, dy);
            maxY = std::max(maxY, dy);
            pts[i].x = FT_Pos(std::lround(std::clamp(dx, -1e7, 1e7) * 64));
            pts[i].y = FT_Pos(std::lround(std::clamp(dy, -1e7, 1e7) * 64));
        }
        // Skip glyphs that miss the bitmap, and any whose coordinates the rasteriser cannot hold.
        if (maxX < 0 || maxY < 0 || minX > port->width() || minY > port->height()) return;
        if (minX < -1e6 || minY < -1e6 || maxX > 1e6 || maxY > 1e6) return;

        FT_Outline out{};
        out.n_points = static_cast<decltype(out.n_points)>(pts.size());
        out.n_contours = static_cast<decltype(out.n_contours)>(o->contours.size());
        out.points = pts.data();
        out.tags = const_cast<char *>(o->tags.data());
        out.contours = const_cast<ContourIndex *>(o->contours.data());
        out.flags = o->flags;
        FT_Raster_Params params{};
        params.source = &out;
        params.flags = FT_RASTER_FLAG_AA | FT_RASTER_FLAG_DIRECT | FT_RASTER_FLAG_CLIP;
        params.gray_spans = &paintSpans;
        params.user = &target;
        // Clipped to the glyph's own box within the bitmap: the rasteriser goes over its clip
        // box band by band, decomposing the outline once per band, so the bitmap's whole
        // height would cost a tall bitmap (a text of many lines) time for every glyph.
        params.clip_box = {std::max(0L, long(std::floor(minX)) - 1), std::max(0L, long(std::floor(minY)) - 1),
                           std::min(long(port->width()), long(std::ceil(maxX)) + 1),
                           std::min(long(port->height()), long(std::ceil(maxY)) + 1)};
        FT_Outline_Render(e.lib, &out, &params);
    };

    if (paint.fill) render(outlineFor(false));
    if (stroke) render(outlineFor(true));
}

} // namespace kit
