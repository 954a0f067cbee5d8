/* SPDX-License-Identifier: MIT */
// The text system, as far as the library uses it: an attributed text (TextStorage) laid out
// by a LayoutManager into TextContainers and drawn into the current graphics context.
//
// Layout: the text is split into lines at its line breaks (LF, CR, CR LF, U+0085, U+2028,
// U+2029); each line is laid out by libraqm (the Unicode bidirectional algorithm through
// FriBiDi, each run shaped by HarfBuzz in its own script and direction, the paragraph's
// direction from its first strong character) and placed at the left edge of the container,
// after the container's line-fragment padding, its glyphs in visual order from left to
// right. Characters the font's face lacks are drawn by the face the font names for them
// (Font::fontForCharacter); marks and joiners stay in the face of the character before
// them when it has them. Lines are never
// wrapped, whatever the container's width or the paragraph style's line-break mode, and are
// stacked from the top. A line drawn in the text's font alone is the font's default line
// height tall; a line that mixes faces is as tall as the largest ascender, the deepest
// descender and the largest leading of its faces and the text's font together, its baseline
// that largest ascender below its top. A text that ends in a line break has an empty last
// line. Container coordinates have their origin at the top-left corner with y growing
// downward.
#pragma once

#include "Font.h"
#include "Geometry.h"
#include "Graphics.h"
#include "Object.h"
#include "String.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

struct hb_buffer_t;

namespace kit {

// Attribute names.
inline constexpr const char *FontAttributeName = "NSFont";                     // Font
inline constexpr const char *ForegroundColorAttributeName = "NSColor";         // TextColor
inline constexpr const char *StrokeWidthAttributeName = "NSStrokeWidth";       // Number
inline constexpr const char *ParagraphStyleAttributeName = "NSParagraphStyle"; // ParagraphStyle
inline constexpr const char *StrokeColorAttributeName = "NSStrokeColor";       // TextColor

struct Range {
    size_t location = 0, length = 0;
    bool operator==(const Range &o) const { return location == o.location && length == o.length; }
};

// A number object (attribute values are objects).
class Number : public Object {
public:
    static Ref<Number> numberWithFloat(float v) { return make<Number>(double(v)); }
    static Ref<Number> numberWithDouble(double v) { return make<Number>(v); }
    explicit Number(double v) : v_(v) {}
    double doubleValue() const { return v_; }
    float floatValue() const { return float(v_); }

private:
    double v_;
};

// A mutable dictionary of objects by name. Setting a null value removes the key.
class Dictionary : public Object {
public:
    static Ref<Dictionary> create() { return make<Dictionary>(); }
    void setValue(Object *value, const std::string &key);
    Object *valueForKey(const std::string &key) const;
    template <class T> T *objectOfType(const std::string &key) const { return dynamic_cast<T *>(valueForKey(key)); }
    size_t count() const { return values_.size(); }
    Ref<Dictionary> copy() const;

private:
    std::map<std::string, Ref<Object>> values_;
};

enum TextAlignment { TextAlignmentLeft = 0, TextAlignmentRight = 1, TextAlignmentCenter = 2 };
enum LineBreakMode { LineBreakByWordWrapping = 0, LineBreakByCharWrapping = 1, LineBreakByClipping = 2 };

// Paragraph attributes. Layout places every line at the left edge and never wraps, so these
// are carried with the text but change nothing in its layout.
class ParagraphStyle : public Object {
public:
    static Ref<ParagraphStyle> create() { return make<ParagraphStyle>(); }
    int alignment() const { return alignment_; }
    void setAlignment(int a) { alignment_ = a; }
    int lineBreakMode() const { return lineBreakMode_; }
    void setLineBreakMode(int m) { lineBreakMode_ = m; }

private:
    int alignment_ = TextAlignmentLeft;
    int lineBreakMode_ = LineBreakByWordWrapping;
};

class LayoutManager;

class TextContainer : public Object {
public:
    static constexpr double kDefaultLineFragmentPadding = 5.0;
    static Ref<TextContainer> create(Size containerSize) { return make<TextContainer>(containerSize); }
    explicit TextContainer(Size s) : size_(s) {}

    Size containerSize() const { return size_; }
    // Blank space at each end of a line that holds glyphs; negative or NaN values count as 0.
    double lineFragmentPadding() const { return padding_; }
    void setLineFragmentPadding(double p);
    LayoutManager *layoutManager() const { return layoutManager_; } // not owned

private:
    friend class LayoutManager;
    Size size_;
    double padding_ = kDefaultLineFragmentPadding;
    LayoutManager *layoutManager_ = nullptr;
};

// An attributed text: a string with one set of attributes over all of it. It holds its
// layout managers; each layout manager refers back to it without holding it.
class TextStorage : public Object {
public:
    // A null text is the empty text; a null dictionary is no attributes. The attributes are
    // copied.
    static Ref<TextStorage> create(String *text, Dictionary *attributes);
    ~TextStorage() override;

    const std::string &string() const { return text_; }
    const Dictionary *attributes() const { return attributes_.get(); }
    void addLayoutManager(LayoutManager *manager);
    void removeLayoutManager(LayoutManager *manager);
    const std::vector<Ref<LayoutManager>> &layoutManagers() const { return managers_; }

    TextStorage(std::string text, Ref<Dictionary> attributes);

private:
    std::string text_;
    Ref<Dictionary> attributes_;
    std::vector<Ref<LayoutManager>> managers_;
};

// Lays out its text storage's text into its containers (all of it into the first: lines are
// never wrapped) and draws the glyphs. Not thread-safe: callers serialise their use.
class LayoutManager : public Object {
public:
    static Ref<LayoutManager> create() { return make<LayoutManager>(); }
    ~LayoutManager() override;

    // Hyphenation only applies when lines wrap, which they never do here; kept as set.
    void setHyphenationFactor(float f) { hyphenation_ = f; }
    float hyphenationFactor() const { return hyphenation_; }
    // Screen fonts: advances rounded to whole points and grid-fitted glyphs. Off: the fonts'
    // own outline metrics, unrounded, and unhinted outlines. On by default.
    void setUsesScreenFonts(bool on);
    bool usesScreenFonts() const { return screenFonts_; }

    void addTextContainer(TextContainer *container);
    const std::vector<Ref<TextContainer>> &textContainers() const { return containers_; }
    TextStorage *textStorage() const { return storage_; } // not owned

    // Lays out the text if needed. The glyphs in the container: all of them for the first
    // container, none for the others and for a container this manager does not hold.
    Range glyphRangeForTextContainer(TextContainer *container);
    // The rectangle the laid-out text occupies in the container: from the container's
    // top-left corner, as wide as the widest line (padding included; a line without glyphs
    // has no width) and as tall as all lines. All zeros with no text or a foreign container.
    Rect usedRectForTextContainer(TextContainer *container);
    size_t numberOfGlyphs();
    size_t numberOfLines();
    // The glyph id at an index of the laid-out glyphs, in the face of fontOfGlyphAtIndex;
    // 0 (the face's missing glyph) out of range.
    uint32_t glyphAtIndex(size_t index);
    // The font that draws the glyph at the index; null out of range.
    Font *fontOfGlyphAtIndex(size_t index);
    // Draws the glyphs of the range into the current graphics context, with the container's
    // origin at `origin` of its user space: filled in the foreground colour (black if none),
    // and outlined when the stroke width attribute is not 0 (a percentage of the point size;
    // a negative width fills and outlines, a positive one only outlines). Without a stroke
    // colour attribute each glyph is filled and then outlined in the foreground colour; with
    // one, the outlines of the whole range are drawn first, in the stroke colour, and the
    // fills over them, so that the outline shows only outside the glyphs.
    void drawGlyphsForGlyphRange(Range range, Point origin);

private:
    friend class TextStorage;
    void setTextStorage(TextStorage *storage);
    void invalidate() { valid_ = false; }
    void ensureLayout();

    struct Glyph {
        uint32_t id;
        uint32_t font; // index in fonts_
        double x, y;   // baseline origin in container coordinates
    };
    struct Line;
    void layOutLine(hb_buffer_t *buffer, const char *line, size_t length, Line &out);
    float hyphenation_ = 0;
    bool screenFonts_ = true;
    std::vector<Ref<TextContainer>> containers_;
    TextStorage *storage_ = nullptr;

    bool valid_ = false;
    std::vector<Glyph> glyphs_;
    size_t lines_ = 0;
    Rect used_;
    Ref<Font> font_;               // the text's font
    std::vector<Ref<Font>> fonts_; // the fonts glyphs are drawn in; the text's font first
};

} // namespace kit
