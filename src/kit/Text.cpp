#include "Text.h"

#include <hb.h>

#include <algorithm>
#include <cmath>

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

Ref<Dictionary> Dictionary::copy() const {
    auto d = create();
    d->values_ = values_;
    return d;
}

void TextContainer::setLineFragmentPadding(double p) { padding_ = p > 0 && std::isfinite(p) ? p : 0; }

Ref<TextStorage> TextStorage::create(String *text, Dictionary *attributes) {
    return make<TextStorage>(text ? text->utf8() : std::string(),
                             attributes ? attributes->copy() : Dictionary::create());
}

TextStorage::TextStorage(std::string text, Ref<Dictionary> attributes)
    : text_(std::move(text)), attributes_(std::move(attributes)) {}

TextStorage::~TextStorage() {
    for (auto &m : managers_)
        if (m->storage_ == this) m->setTextStorage(nullptr);
}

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

LayoutManager::~LayoutManager() {
    for (auto &c : containers_)
        if (c->layoutManager_ == this) c->layoutManager_ = nullptr;
}

void LayoutManager::setUsesScreenFonts(bool on) {
    if (on != screenFonts_) invalidate();
    screenFonts_ = on;
}

void LayoutManager::addTextContainer(TextContainer *container) {
    if (!container) return;
    containers_.push_back(Ref<TextContainer>(container));
    container->layoutManager_ = this;
    invalidate();
}

void LayoutManager::setTextStorage(TextStorage *storage) {
    storage_ = storage;
    invalidate();
}

namespace {

// Byte length of the line break at s[i], or 0 if none starts there.
size_t lineBreakAt(const std::string &s, size_t i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c == '\n') return 1;
    if (c == '\r') return i + 1 < s.size() && s[i + 1] == '\n' ? 2 : 1;
    if (c == 0xC2 && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) == 0x85) return 2;
    if (c == 0xE2 && i + 2 < s.size() && static_cast<unsigned char>(s[i + 1]) == 0x80) {
        const auto c2 = static_cast<unsigned char>(s[i + 2]);
        if (c2 == 0xA8 || c2 == 0xA9) return 3;
    }
    return 0;
}

} // namespace

void LayoutManager::ensureLayout() {
    if (valid_) return;
    valid_ = true;
    glyphs_.clear();
    lines_ = 0;
    used_ = Rect(0, 0, 0, 0);
    font_ = nullptr;
    if (!storage_ || containers_.empty()) return;

    const std::string &text = storage_->string();
    if (text.empty()) return;
    font_ = Ref<Font>(storage_->attributes()->objectOfType<Font>(FontAttributeName));
    if (!font_) font_ = Font::defaultFont();

    const double padding = containers_.front()->lineFragmentPadding();
    const double lineHeight = font_ ? font_->defaultLineHeight() : 0;
    const double ascender = font_ ? font_->ascender() : 0;
    hb_buffer_t *buf = hb_buffer_create();
    double widest = 0;

    size_t start = 0;
    for (;;) {
        // One line: up to the next line break or the end of the text.
        size_t end = start, brk = 0;
        while (end < text.size() && (brk = lineBreakAt(text, end)) == 0) ++end;
        const double top = double(lines_) * lineHeight;
        ++lines_;
        if (font_ && end > start) {
            hb_buffer_clear_contents(buf);
            hb_buffer_add_utf8(buf, text.data() + start, int(end - start), 0, int(end - start));
            hb_buffer_guess_segment_properties(buf);
            hb_shape(font_->shapingFont(), buf, nullptr, 0);
            unsigned n = 0;
            const hb_glyph_info_t *info = hb_buffer_get_glyph_infos(buf, &n);
            const hb_glyph_position_t *pos = hb_buffer_get_glyph_positions(buf, &n);
            double pen = padding;
            const double baseline = top + ascender;
            for (unsigned i = 0; i < n; ++i) {
                double advance = pos[i].x_advance / 64.0;
                if (screenFonts_) advance = std::round(advance);
                glyphs_.push_back(Glyph{info[i].codepoint, pen + pos[i].x_offset / 64.0,
                                        baseline - pos[i].y_offset / 64.0});
                pen += advance;
            }
            if (n > 0) widest = std::max(widest, pen + padding);
        }
        if (end >= text.size()) break;
        start = end + brk;
    }
    hb_buffer_destroy(buf);
    used_ = Rect(0, 0, widest, double(lines_) * lineHeight);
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
    paint.strokeWidth = std::fabs(strokePercent) / 100.0 * font_->pointSize();
    paint.hinted = screenFonts_;

    for (size_t i = range.location; i < end; ++i) {
        const Glyph &g = glyphs_[i];
        font_->drawGlyph(ctx, g.id, Point{origin.x + g.x, origin.y + g.y}, paint);
    }
}

} // namespace kit
