/* SPDX-License-Identifier: MIT */
// Line shaping as kit's text layout did it before libraqm laid lines out: the line shaped by
// HarfBuzz in one guessed direction and script, in runs of characters that share a face when
// the text's face lacks some. Kept for twod_compare to measure against. Not used by the
// library.
#pragma once

#include "kit/Font.h"

#include <hb.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <utility>
#include <vector>

namespace before {

struct Glyph {
    uint32_t id;
    kit::Font *font;
    double x, y;
};

inline bool continuesCharacter(uint32_t c) {
    if (c == 0x200C || c == 0x200D || (c >= 0xFE00 && c <= 0xFE0F) || (c >= 0xE0100 && c <= 0xE01EF)) return true;
    switch (hb_unicode_general_category(hb_unicode_funcs_get_default(), c)) {
    case HB_UNICODE_GENERAL_CATEGORY_NON_SPACING_MARK:
    case HB_UNICODE_GENERAL_CATEGORY_SPACING_MARK:
    case HB_UNICODE_GENERAL_CATEGORY_ENCLOSING_MARK: return true;
    default: return false;
    }
}

// The glyphs of one line (baseline at y = 0, pen from `padding`), advances rounded as screen
// fonts have them.
// `end` gets where the pen ends.
inline std::vector<Glyph> shapeLine(hb_buffer_t *buf, kit::Font *text, const char *line, size_t length, double padding,
                                    double *end = nullptr) {
    std::vector<Glyph> glyphs;
    std::vector<kit::Ref<kit::Font>> fonts{kit::Ref<kit::Font>(text)};
    double pen = padding;
    auto shapeRun = [&](size_t offset, size_t count, kit::Font *font) {
        hb_buffer_clear_contents(buf);
        hb_buffer_add_utf8(buf, line, int(length), unsigned(offset), int(count));
        hb_buffer_guess_segment_properties(buf);
        hb_shape(font->shapingFont(), buf, nullptr, 0);
        unsigned n = 0;
        const hb_glyph_info_t *info = hb_buffer_get_glyph_infos(buf, &n);
        const hb_glyph_position_t *pos = hb_buffer_get_glyph_positions(buf, &n);
        for (unsigned i = 0; i < n; ++i) {
            glyphs.push_back(Glyph{info[i].codepoint, font, pen + pos[i].x_offset / 64.0, -pos[i].y_offset / 64.0});
            pen += std::round(pos[i].x_advance / 64.0);
        }
    };
    shapeRun(0, length, text);
    if (std::none_of(glyphs.begin(), glyphs.end(), [](const Glyph &g) { return g.id == 0; })) {
        if (end) *end = pen;
        return glyphs;
    }
    hb_buffer_clear_contents(buf);
    hb_buffer_add_utf8(buf, line, int(length), 0, int(length));
    unsigned n = 0;
    const hb_glyph_info_t *info = hb_buffer_get_glyph_infos(buf, &n);
    std::vector<std::pair<uint32_t, uint32_t>> chars(n);
    for (unsigned i = 0; i < n; ++i) chars[i] = {info[i].codepoint, info[i].cluster};
    std::vector<kit::Font *> faces(n);
    for (unsigned i = 0; i < n; ++i) {
        const uint32_t c = chars[i].first;
        if (i > 0 && continuesCharacter(c) && faces[i - 1]->hasGlyphForCharacter(c)) {
            faces[i] = faces[i - 1];
        } else {
            fonts.push_back(text->fontForCharacter(c));
            faces[i] = fonts.back().get();
        }
    }
    glyphs.clear();
    pen = padding;
    for (unsigned i = 0; i < n;) {
        unsigned j = i + 1;
        while (j < n && faces[j] == faces[i]) ++j;
        const size_t from = chars[i].second, to = j < n ? chars[j].second : length;
        shapeRun(from, to - from, faces[i]);
        i = j;
    }
    if (end) *end = pen;
    return glyphs;
}

} // namespace before
