/* SPDX-License-Identifier: MIT */
// Fonts of the text system: a face that fontconfig finds by family name, at a point size
// (one pixel per point), shaped with HarfBuzz and drawn from FreeType outlines. Fonts are
// shared: asking again for the same family and size gives the same object, whose glyph
// outlines are then already loaded. A font knows the family it was asked for, so that
// characters its face lacks can be drawn by another face of that family's fallback list.
#pragma once

#include "Geometry.h"
#include "Object.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

struct hb_font_t;
struct FT_FaceRec_;

namespace kit {

class GraphicsContext;

class Font : public Object {
public:
    // The size used for sizes of 0 or less.
    static constexpr double kDefaultFontSize = 12.0;
    static constexpr double kMaxFontSize = 4096.0;

    // The regular face of the family fontconfig has under exactly this name (compared
    // without case and blanks). Null when fontconfig has no such family (it would only
    // substitute another), for a null or empty name, or a size that is NaN or above
    // kMaxFontSize.
    static Ref<Font> fontWithName(const char *name, double size);
    // fontconfig's best substitute for the family: the family's own regular face when the
    // system has it (the font fontWithName gives), else the face fontconfig puts in its
    // place (DejaVu Sans for a sans-serif family it lacks, say). Null for a null or empty
    // name, a size that is NaN or above kMaxFontSize, or a system without any font; sizes
    // of 0 or less become kDefaultFontSize.
    static Ref<Font> substituteFontWithName(const char *name, double size);
    // The default sans-serif face of the system (fontconfig's "sans-serif"); null only when
    // the system has no font at all.
    static Ref<Font> systemFontOfSize(double size);
    // The font the text system lays out text in when the text names none: the default
    // sans-serif face at kDefaultFontSize.
    static Ref<Font> defaultFont();

    ~Font() override;

    const std::string &familyName() const;
    const std::string &filePath() const;
    double pointSize() const { return size_; }
    // Outline metrics in points: ascender above the baseline (positive), descender below it
    // (negative), extra leading between lines.
    double ascender() const { return ascender_; }
    double descender() const { return descender_; }
    double leading() const { return leading_; }
    double defaultLineHeight() const { return ascender_ - descender_ + leading_; }

    // The HarfBuzz font for shaping, scaled to 64 units per point.
    hb_font_t *shapingFont() const { return hb_; }

    // Text layout shapes with the fonts' FreeType faces, which fonts of every size share and
    // which are not thread-safe. While a FaceLock lives on the calling thread it holds the lock
    // over every face, and faceAtSize gives this font's face set to this font's size. Fonts
    // must not be looked up (fontForCharacter included) or drawn while holding it.
    class FaceLock {
    public:
        FaceLock();

    private:
        std::lock_guard<std::mutex> lock_;
    };
    // Null when FreeType cannot take the size.
    FT_FaceRec_ *faceAtSize(const FaceLock &) const;

    // Whether the face maps the character (a Unicode code point) to a glyph of its own.
    bool hasGlyphForCharacter(uint32_t character) const;
    // The font that draws a character: this one when its face has it; else, at this size,
    // the first face of fontconfig's sorted list for the family this font was asked for
    // (FcFontSort) that has it; else this one, which then draws its missing glyph. A font
    // given for a character never falls back further itself. Any thread.
    Ref<Font> fontForCharacter(uint32_t character) const;

    // How a glyph is painted.
    struct Paint {
        uint8_t color[4] = {0, 0, 0, 255}; // premultiplied RGBA
        bool fill = true;
        double strokeWidth = 0; // user-space line width of an outline along the glyph's edges; 0 for none
        bool hinted = false;    // grid-fitted outlines (screen fonts)
    };
    // Paints one glyph into the context. `origin` is the glyph's baseline origin in the
    // context's user space; in a flipped context the glyph is turned so that it stands
    // upright in a user space whose y grows downward. Glyphs whose device bounds miss the
    // context are skipped.
    void drawGlyph(GraphicsContext *context, uint32_t glyph, Point origin, const Paint &paint) const;

    struct Face;
    // `fallbackFamily` is the family whose sorted list supplies the faces for characters
    // this face lacks; empty for none.
    Font(Face *face, double size, std::string fallbackFamily = std::string());

private:
    Face *face_;
    double size_;
    std::string fallbackFamily_;
    struct Fallbacks;
    std::unique_ptr<Fallbacks> fallbacks_; // guarded by the engine's mutex
    hb_font_t *hb_ = nullptr;
    double ascender_ = 0, descender_ = 0, leading_ = 0;
    struct OutlineCache;
    std::unique_ptr<OutlineCache> cache_;
};

} // namespace kit
