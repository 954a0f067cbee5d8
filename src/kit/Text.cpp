// SPDX-License-Identifier: MIT
#include "Text.h"

#include <hb.h>
#include <raqm.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <new>
#include <utility>

namespace kit {

void Dictionary::setValue(Object *value, const std::string &key) {
    if (value) {
        values_[key] = Ref<Object>(value);
    } else {
        values_.erase(key);
    }
}

Object *Dictionary::valueForKey(const std::string &key) const {
    auto it = values_.find(key);
    return it == values_.end() ? nullptr : it->second.get();
}

// The new dictionary has its own map but refers to the same value objects, so a later setValue on
// one does not show in the other.
Ref<Dictionary> Dictionary::copy() const {
    auto d = create();
    d->values_ = values_;
    return d;
}

// Infinity counts as 0 too, since the pen starts at the padding and every glyph position would
// become infinite.
void TextContainer::setLineFragmentPadding(double p) { padding_ = p > 0 && std::isfinite(p) ? p : 0; }

// Copying the attributes keeps later edits of the caller's dictionary from changing a text whose
// layout is already cached.
Ref<TextStorage> TextStorage::create(String *text, Dictionary *attributes) {
    return make<TextStorage>(text ? text->utf8() : std::string(),
                             attributes ? attributes->copy() : Dictionary::create());
}

TextStorage::TextStorage(std::string text, Ref<Dictionary> attributes)
    : text_(std::move(text)), attributes_(std::move(attributes)) {}

// A manager can outlive the storage through other references; resetting its pointer also marks its
// layout stale, so it then lays out as empty.
TextStorage::~TextStorage() {
    for (auto &m : managers_)
        if (m->storage_ == this) m->setTextStorage(nullptr);
}

// Adding a manager twice to the same storage does nothing, so the list holds no duplicates. A
// manager belongs to one storage at a time: it leaves the old one first, and `keep` holds it
// through that step, as the old list may have had the last reference.
void TextStorage::addLayoutManager(LayoutManager *manager) {
    if (!manager || manager->storage_ == this) return;
    Ref<LayoutManager> keep(manager);
    if (manager->storage_) manager->storage_->removeLayoutManager(manager);
    managers_.push_back(keep);
    manager->setTextStorage(this);
}

void TextStorage::removeLayoutManager(LayoutManager *manager) {
    auto it = std::find(managers_.begin(), managers_.end(), manager);
    if (it == managers_.end()) return;
    Ref<LayoutManager> keep = *it; // the manager outlives its removal
    managers_.erase(it);
    if (manager->storage_ == this) manager->setTextStorage(nullptr);
}

// A container may have been added to another manager since; its pointer then names that one and
// must stay.
LayoutManager::~LayoutManager() {
    for (auto &c : containers_)
        if (c->layoutManager_ == this) c->layoutManager_ = nullptr;
}

// Rounded advances are baked into the stored glyph positions, so a real change needs a new layout,
// while setting the same value keeps the current one.
void LayoutManager::setUsesScreenFonts(bool on) {
    if (on != screenFonts_) invalidate();
    screenFonts_ = on;
}

// Without a container nothing is laid out, so the first one added can turn an empty layout into a
// real one.
void LayoutManager::addTextContainer(TextContainer *container) {
    if (!container) return;
    containers_.push_back(Ref<TextContainer>(container));
    container->layoutManager_ = this;
    invalidate();
}

// Takes no reference: the storage already holds the manager, and a reference back would keep both
// alive forever.
void LayoutManager::setTextStorage(TextStorage *storage) {
    storage_ = storage;
    invalidate();
}

namespace {

// Byte length of the line break at s[i], or 0 if none starts there.
size_t lineBreakAt(const std::string &s, size_t i) {
    // Plain char may be signed, in which case bytes such as 0xC2 would compare as negative numbers
    // and not match.
    const auto c = static_cast<unsigned char>(s[i]);
    if (c == '\n') return 1;
    // CR LF is one break of two bytes, so "a\r\nb" has two lines rather than three.
    if (c == '\r') return i + 1 < s.size() && s[i + 1] == '\n' ? 2 : 1;
    if (c == 0xC2 && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) == 0x85) return 2;
    // U+2028 and U+2029 are E2 80 A8 and E2 80 A9 in UTF-8. The length check comes first so that a
    // sequence cut off at the end of the text is not read past.
    if (c == 0xE2 && i + 2 < s.size() && static_cast<unsigned char>(s[i + 1]) == 0x80) {
        const auto c2 = static_cast<unsigned char>(s[i + 2]);
        if (c2 == 0xA8 || c2 == 0xA9) return 3;
    }
    return 0;
}

// Characters that belong with the one before them: marks, joiners and variation selectors.
// They stay in the face of that character when it has them, so that a base and its marks
// are shaped together.
bool continuesCharacter(uint32_t c) {
    if (c == 0x200C || c == 0x200D || (c >= 0xFE00 && c <= 0xFE0F) || (c >= 0xE0100 && c <= 0xE01EF)) return true;
    switch (hb_unicode_general_category(hb_unicode_funcs_get_default(), c)) {
    case HB_UNICODE_GENERAL_CATEGORY_NON_SPACING_MARK:
    case HB_UNICODE_GENERAL_CATEGORY_SPACING_MARK:
    case HB_UNICODE_GENERAL_CATEGORY_ENCLOSING_MARK: return true;
    default: return false;
    }
}

using BufferPtr = std::unique_ptr<hb_buffer_t, decltype(&hb_buffer_destroy)>;
using RaqmPtr = std::unique_ptr<raqm_t, decltype(&raqm_destroy)>;

} // namespace

// The vertical extent of one laid-out line.
struct LayoutManager::Line {
    double width = 0; // the pen's end plus the padding; 0 for a line without glyphs
    // Descenders are negative below the baseline: the deepest is the smallest value, and a line's
    // height is ascender - descender + leading.
    double ascender = 0, descender = 0, leading = 0;
    bool mixed = false; // some glyph is in a face other than the text's font
};

// Lays out one line with libraqm: the Unicode bidirectional algorithm (FriBiDi) orders it,
// its runs are shaped by HarfBuzz in their own script and direction, and the glyphs come back
// in visual order, left to right. Each character is drawn by the text's font when its face has
// it, else by the face fontconfig's sorted list gives for it (Font::fontForCharacter); marks
// and joiners stay with the character before them. Appends the glyphs with their baseline at
// y = 0.
void LayoutManager::layOutLine(hb_buffer_t *buf, const char *line, size_t length, Line &out) {
    const double padding = containers_.front()->lineFragmentPadding();
    const size_t first = glyphs_.size();
    double pen = padding;

    // The characters, as HarfBuzz reads the UTF-8 (a malformed sequence is one replacement
    // character).
    hb_buffer_clear_contents(buf);
    hb_buffer_add_utf8(buf, line, int(length), 0, int(length));
    unsigned n = 0;
    const hb_glyph_info_t *info = hb_buffer_get_glyph_infos(buf, &n);
    if (n == 0) return;
    std::vector<uint32_t> chars(n);
    for (unsigned i = 0; i < n; ++i) chars[i] = info[i].codepoint;

    auto indexOf = [&](const Ref<Font> &font) {
        for (uint32_t k = 0; k < fonts_.size(); ++k)
            if (fonts_[k] == font) return k;
        fonts_.push_back(font);
        return uint32_t(fonts_.size() - 1);
    };
    std::vector<uint32_t> faces(n);
    for (unsigned i = 0; i < n; ++i) {
        const uint32_t c = chars[i];
        if (i > 0 && continuesCharacter(c) && fonts_[faces[i - 1]]->hasGlyphForCharacter(c)) {
            faces[i] = faces[i - 1];
        } else {
            faces[i] = font_->hasGlyphForCharacter(c) ? 0 : indexOf(font_->fontForCharacter(c));
        }
    }

    RaqmPtr rq(raqm_create(), &raqm_destroy);
    if (!rq) throw std::bad_alloc();
    Font::FaceLock lock;
    std::vector<FT_Face> ftFaces(fonts_.size(), nullptr);
    bool ok = raqm_set_text(rq.get(), chars.data(), n) && raqm_set_par_direction(rq.get(), RAQM_DIRECTION_DEFAULT) &&
              raqm_set_freetype_load_flags(rq.get(), FT_LOAD_NO_HINTING);
    for (unsigned i = 0; ok && i < n;) {
        unsigned j = i + 1;
        while (j < n && faces[j] == faces[i]) ++j;
        FT_Face &ft = ftFaces[faces[i]];
        if (!ft) ft = fonts_[faces[i]]->faceAtSize(lock);
        ok = ft && raqm_set_freetype_face_range(rq.get(), ft, i, j - i);
        i = j;
    }
    if (!ok || !raqm_layout(rq.get())) return; // no face FreeType can size: a line without glyphs
    size_t count = 0;
    const raqm_glyph_t *glyphs = raqm_get_glyphs(rq.get(), &count);
    for (size_t i = 0; i < count; ++i) {
        const raqm_glyph_t &g = glyphs[i];
        uint32_t font = 0;
        for (uint32_t k = 0; k < ftFaces.size(); ++k)
            if (ftFaces[k] == g.ftface) font = k;
        double advance = g.x_advance / 64.0;
        if (screenFonts_) advance = std::round(advance);
        glyphs_.push_back(Glyph{g.index, font, pen + g.x_offset / 64.0, -g.y_offset / 64.0});
        pen += advance;
    }

    out = Line{};
    out.ascender = font_->ascender();
    out.descender = font_->descender();
    out.leading = font_->leading();
    for (size_t i = first; i < glyphs_.size(); ++i) {
        if (glyphs_[i].font == 0) continue;
        const Font *f = fonts_[glyphs_[i].font].get();
        out.mixed = true;
        out.ascender = std::max(out.ascender, f->ascender());
        out.descender = std::min(out.descender, f->descender());
        out.leading = std::max(out.leading, f->leading());
    }
    if (glyphs_.size() > first) out.width = pen + padding;
}

void LayoutManager::ensureLayout() {
    if (valid_) return;
    glyphs_.clear();
    fonts_.clear();
    lines_ = 0;
    used_ = Rect(0, 0, 0, 0);
    font_ = nullptr;
    // Set before the early returns so that an empty result is cached as well; the catch block
    // below takes it back.
    valid_ = true;
    if (!storage_ || containers_.empty()) return;

    const std::string &text = storage_->string();
    // An empty text has no lines at all, whereas a single line break gives two.
    if (text.empty()) return;
    font_ = Ref<Font>(storage_->attributes()->objectOfType<Font>(FontAttributeName));
    if (!font_) font_ = Font::defaultFont();

    try {
        BufferPtr buf(hb_buffer_create(), &hb_buffer_destroy);
        // If there is no default font either, lines are still counted, but they have no height and
        // no glyphs.
        if (font_) fonts_.push_back(font_);
        // A line in the text's font alone is exactly its default line height tall; a line
        // that mixes faces adds what it needs beyond that.
        const double lineHeight = font_ ? font_->defaultLineHeight() : 0;
        double widest = 0, extra = 0;
        size_t start = 0;
        for (;;) {
            // One line: up to the next line break or the end of the text.
            size_t end = start, brk = 0;
            while (end < text.size() && (brk = lineBreakAt(text, end)) == 0) ++end;
            const double top = double(lines_) * lineHeight + extra;
            ++lines_;
            if (font_ && end > start) {
                const size_t first = glyphs_.size();
                Line line;
                layOutLine(buf.get(), text.data() + start, end - start, line);
                // Known only after shaping, because a fallback face can raise the line's ascender;
                // until here the glyphs sit around y = 0.
                const double baseline = top + line.ascender;
                for (size_t i = first; i < glyphs_.size(); ++i) glyphs_[i].y += baseline;
                widest = std::max(widest, line.width);
                // With a default height of 14, a mixed second line needing 18 adds 4, so the third
                // line's top is 2 * 14 + 4 = 32.
                if (line.mixed) extra += line.ascender - line.descender + line.leading - lineHeight;
            }
            // Tests `end`, not the next start: a text ending in a break goes round once more and
            // counts its empty last line.
            if (end >= text.size()) break;
            start = end + brk;
        }
        used_ = Rect(0, 0, widest, double(lines_) * lineHeight + extra);
    } catch (...) {
        // Out of memory, in practice: no partial layout is kept, and the next query tries again.
        glyphs_.clear();
        glyphs_.shrink_to_fit();
        fonts_.clear();
        lines_ = 0;
        used_ = Rect(0, 0, 0, 0);
        valid_ = false;
        throw;
    }
}

Range LayoutManager::glyphRangeForTextContainer(TextContainer *container) {
    ensureLayout();
    if (containers_.empty() || !container) return Range{0, 0};
    if (container == containers_.front().get()) return Range{0, glyphs_.size()};
    return Range{glyphs_.size(), 0};
}

Rect LayoutManager::usedRectForTextContainer(TextContainer *container) {
    ensureLayout();
    if (containers_.empty() || container != containers_.front().get()) return Rect(0, 0, 0, 0);
    return used_;
}

size_t LayoutManager::numberOfGlyphs() {
    ensureLayout();
    return glyphs_.size();
}

size_t LayoutManager::numberOfLines() {
    ensureLayout();
    return lines_;
}

uint32_t LayoutManager::glyphAtIndex(size_t index) {
    ensureLayout();
    return index < glyphs_.size() ? glyphs_[index].id : 0;
}

// The font is lent from fonts_, which the next layout clears, so a caller keeping it longer needs
// its own reference.
Font *LayoutManager::fontOfGlyphAtIndex(size_t index) {
    ensureLayout();
    return index < glyphs_.size() ? fonts_[glyphs_[index].font].get() : nullptr;
}

void LayoutManager::drawGlyphsForGlyphRange(Range range, Point origin) {
    ensureLayout();
    GraphicsContext *ctx = GraphicsContext::currentContext();
    if (!ctx || !font_ || !storage_) return;
    if (range.location >= glyphs_.size()) return;
    const size_t end = range.location + std::min(range.length, glyphs_.size() - range.location);

    const Dictionary *attrs = storage_->attributes();
    Font::Paint paint;
    if (const TextColor *c = attrs->objectOfType<TextColor>(ForegroundColorAttributeName)) {
        const double a = c->alphaComponent();
        paint.color[0] = uint8_t(std::lround(c->redComponent() * a * 255));
        paint.color[1] = uint8_t(std::lround(c->greenComponent() * a * 255));
        paint.color[2] = uint8_t(std::lround(c->blueComponent() * a * 255));
        paint.color[3] = uint8_t(std::lround(a * 255));
    }
    double strokePercent = 0;
    if (const Number *n = attrs->objectOfType<Number>(StrokeWidthAttributeName)) strokePercent = n->doubleValue();
    if (!std::isfinite(strokePercent)) strokePercent = 0;
    paint.fill = strokePercent <= 0;
    paint.hinted = screenFonts_;

    const TextColor *strokeColor = attrs->objectOfType<TextColor>(StrokeColorAttributeName);
    if (strokeColor && strokePercent != 0) {
        // Outlines first, all of them, then the fills over them: a glyph's outline never
        // covers its own fill or a neighbour's.
        Font::Paint outline = paint;
        const double a = strokeColor->alphaComponent();
        outline.color[0] = uint8_t(std::lround(strokeColor->redComponent() * a * 255));
        outline.color[1] = uint8_t(std::lround(strokeColor->greenComponent() * a * 255));
        outline.color[2] = uint8_t(std::lround(strokeColor->blueComponent() * a * 255));
        outline.color[3] = uint8_t(std::lround(a * 255));
        outline.fill = false;
        Font::Paint fill = paint;
        fill.strokeWidth = 0;
        for (size_t i = range.location; i < end; ++i) {
            const Glyph &g = glyphs_[i];
            const Font *font = fonts_[g.font].get();
            outline.strokeWidth = std::fabs(strokePercent) / 100.0 * font->pointSize();
            font->drawGlyph(ctx, g.id, Point{origin.x + g.x, origin.y + g.y}, outline);
        }
        if (!fill.fill) return;
        for (size_t i = range.location; i < end; ++i) {
            const Glyph &g = glyphs_[i];
            fonts_[g.font]->drawGlyph(ctx, g.id, Point{origin.x + g.x, origin.y + g.y}, fill);
        }
        return;
    }

    for (size_t i = range.location; i < end; ++i) {
        const Glyph &g = glyphs_[i];
        const Font *font = fonts_[g.font].get();
        paint.strokeWidth = std::fabs(strokePercent) / 100.0 * font->pointSize();
        font->drawGlyph(ctx, g.id, Point{origin.x + g.x, origin.y + g.y}, paint);
    }
}

} // namespace kit
