// SPDX-License-Identifier: MIT
// What the OSD text renderer draws, read back pixel by pixel: a table of Latin and CJK texts
// against reference images kept in tests/data/osd/ (the alpha of each white, outlined
// bitmap), and right-to-left lines in the visual order of the Unicode bidirectional
// algorithm (FriBiDi's reordering of the same text).
//
// KESTAL_OSD_REFERENCE_OUT=DIR writes the table's images to DIR instead of comparing them:
// that is how the references were made.
#include "kit/Bitmap.h"
#include "kit/Font.h"
#include "kit/Text.h"
#include "osd/VOutTextRender.h"

#include <fribidi.h>
#include <gtest/gtest.h>
#include <hb.h>
#include <png.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

using namespace kestal;
using kit::BitmapImageRep;
using kit::Ref;

namespace {

constexpr double kUnbounded = 9223372036854775808.0;

struct Collector : VOutTextRenderDelegate {
    std::mutex m;
    std::condition_variable cv;
    Ref<BitmapImageRep> bitmap;
    bool done = false;
    void renderDidFinish(BitmapImageRep *b, kit::String *, int64_t) override {
        std::lock_guard<std::mutex> g(m);
        bitmap = Ref<BitmapImageRep>(b);
        done = true;
        cv.notify_all();
    }
};

Ref<BitmapImageRep> render(const std::string &text) {
    auto r = VOutTextRender::create();
    Collector c;
    r->setDelegate(&c);
    r->render(kit::String::create(text).get());
    {
        std::unique_lock<std::mutex> lk(c.m);
        c.cv.wait_for(lk, std::chrono::seconds(60), [&] { return c.done; });
    }
    r->setDelegate(nullptr);
    return c.bitmap;
}

struct Gray {
    int width = 0, height = 0;
    std::vector<unsigned char> pixels;
};

bool readGray(const std::string &path, Gray &out) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) return false;
    image.format = PNG_FORMAT_GRAY;
    out.width = int(image.width);
    out.height = int(image.height);
    out.pixels.resize(PNG_IMAGE_SIZE(image));
    return png_image_finish_read(&image, nullptr, out.pixels.data(), 0, nullptr) != 0;
}

bool writeGray(const std::string &path, const BitmapImageRep *b) {
    std::vector<unsigned char> alpha(size_t(b->pixelsWide()) * b->pixelsHigh());
    for (int y = 0; y < b->pixelsHigh(); ++y)
        for (int x = 0; x < b->pixelsWide(); ++x)
            alpha[size_t(y) * b->pixelsWide() + x] = b->bitmapData()[y * b->bytesPerRow() + x * 4 + 3];
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = unsigned(b->pixelsWide());
    image.height = unsigned(b->pixelsHigh());
    image.format = PNG_FORMAT_GRAY;
    return png_image_write_to_file(&image, path.c_str(), 0, alpha.data(), 0, nullptr) != 0;
}

// The OSD's texts: Latin with accents, digits and punctuation, Chinese, Japanese and Korean
// from the fallback faces, a line that mixes both, and two lines.
const struct {
    const char *name, *text;
} kTable[] = {
    {"latin", "The quick brown fox jumps over the lazy dog"},
    {"accents", "\xC3\x85ngstr\xC3\xB6m d\xC3\xA9j\xC3\xA0 vu, na\xC3\xAFve \xC2\xBD \xE2\x80\x94 \xC3\x9F\xC3\xB8"},
    {"time", "00:12:34 / 01:30:00  [x1.5]"},
    {"chinese", "\xE9\x9F\xB3\xE9\x87\x8F 75%"},
    {"japanese", "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E\xE3\x81\xAE\xE3\x83\x86\xE3\x82\xAD\xE3\x82\xB9\xE3\x83\x88"},
    {"korean", "\xED\x95\x9C\xEA\xB5\xAD\xEC\x96\xB4 \xEC\x9E\x90\xEB\xA7\x89"},
    {"twolines", "\xE5\xAD\x97\xE5\xB9\x95 Subtitle\nsecond line: Wg|"},
};

} // namespace

// Each text's bitmap is the reference's size and within one level of it in every sample
// (white, premultiplied: red, green and blue equal alpha).
TEST(OSDText, LatinAndCJKTextsMatchTheirReferenceImages) {
    const char *out = std::getenv("KESTAL_OSD_REFERENCE_OUT");
    for (const auto &c : kTable) {
        SCOPED_TRACE(c.name);
        Ref<BitmapImageRep> b = render(c.text);
        ASSERT_TRUE(b);
        if (out) {
            ASSERT_TRUE(writeGray(std::string(out) + "/" + c.name + ".png", b.get()));
            continue;
        }
        Gray ref;
        ASSERT_TRUE(readGray(std::string(KESTAL_TEST_DATA) + "/osd/" + c.name + ".png", ref));
        ASSERT_EQ(b->pixelsWide(), ref.width);
        ASSERT_EQ(b->pixelsHigh(), ref.height);
        int worst = 0, wx = 0, wy = 0;
        long inked = 0;
        for (int y = 0; y < ref.height; ++y)
            for (int x = 0; x < ref.width; ++x) {
                const unsigned char *p = b->bitmapData() + y * b->bytesPerRow() + x * 4;
                const int want = ref.pixels[size_t(y) * ref.width + x];
                inked += want > 0;
                for (int k = 0; k < 4; ++k)
                    if (std::abs(p[k] - want) > worst) {
                        worst = std::abs(p[k] - want);
                        wx = x;
                        wy = y;
                    }
            }
        EXPECT_LE(worst, 1) << "at " << wx << "," << wy;
        EXPECT_GT(inked, 100); // a reference of ink, not an empty image
    }
}

namespace {

// The characters of a UTF-8 line in visual order, as FriBiDi reorders it (the paragraph's
// direction from its first strong character).
std::vector<uint32_t> visualOrder(const std::string &utf8) {
    std::vector<FriBidiChar> logical(utf8.size() + 1);
    const FriBidiStrIndex n =
        fribidi_charset_to_unicode(FRIBIDI_CHAR_SET_UTF8, utf8.data(), FriBidiStrIndex(utf8.size()), logical.data());
    std::vector<FriBidiChar> visual(size_t(n) + 1);
    FriBidiParType base = FRIBIDI_PAR_ON;
    fribidi_log2vis(logical.data(), n, &base, visual.data(), nullptr, nullptr, nullptr);
    return std::vector<uint32_t>(visual.begin(), visual.begin() + n);
}

struct Layout {
    Ref<kit::TextContainer> container = kit::TextContainer::create({kUnbounded, kUnbounded});
    Ref<kit::LayoutManager> lm = kit::LayoutManager::create();
    Ref<kit::TextStorage> storage;
    explicit Layout(const std::string &text) {
        auto f = kit::Font::fontWithName("Lucida Grande", 17.0);
        if (!f) f = kit::Font::substituteFontWithName("Lucida Grande", 17.0);
        auto attrs = kit::Dictionary::create();
        attrs->setValue(f.get(), kit::FontAttributeName);
        lm->addTextContainer(container.get());
        storage = kit::TextStorage::create(kit::String::create(text).get(), attrs.get());
        storage->addLayoutManager(lm.get());
    }
};

// The leftmost and rightmost inked columns of a bitmap.
std::pair<int, int> inkColumns(const BitmapImageRep *b) {
    int left = b->pixelsWide(), right = -1;
    for (int y = 0; y < b->pixelsHigh(); ++y)
        for (int x = 0; x < b->pixelsWide(); ++x)
            if (b->bitmapData()[y * b->bytesPerRow() + x * 4 + 3]) {
                left = std::min(left, x);
                right = std::max(right, x);
            }
    return {left, right};
}

} // namespace

// Hebrew, alone or inside a Latin line, is laid out from right to left: the glyphs come
// left to right in FriBiDi's visual order of the characters (numbers keep their own order),
// and in the OSD's bitmap the first Hebrew letter is drawn at the right end of its word.
TEST(OSDText, RightToLeftLinesComeOutInVisualOrder) {
    const char *lines[] = {
        "\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D",                                      // שלום
        "OSD \xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D \xD7\xA2\xD7\x95\xD7\x9C\xD7\x9D", // OSD שלום עולם
        "\xD7\xA2\xD7\x95\xD7\xA6\xD7\x9E\xD7\x94 75% \xD7\x9B\xD7\xA2\xD7\xAA", // עוצמה 75% כעת
    };
    for (const char *text : lines) {
        SCOPED_TRACE(text);
        Layout layout(text);
        const std::vector<uint32_t> visual = visualOrder(text);
        ASSERT_EQ(layout.lm->numberOfGlyphs(), visual.size());
        for (size_t i = 0; i < visual.size(); ++i) {
            kit::Font *f = layout.lm->fontOfGlyphAtIndex(i);
            ASSERT_TRUE(f);
            hb_codepoint_t expected = 0;
            ASSERT_TRUE(hb_font_get_nominal_glyph(f->shapingFont(), visual[i], &expected)) << i;
            EXPECT_EQ(layout.lm->glyphAtIndex(i), expected) << "visual position " << i;
        }
    }
    // In pixels: "OSD" then a Hebrew word. The line's right end looks like the word's first
    // letter (shin) drawn alone, and not like its others;
    // "OSD " begins the line as it does alone.
    Ref<BitmapImageRep> line = render("OSD \xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D");
    Ref<BitmapImageRep> osd = render("OSD ");
    ASSERT_TRUE(line && osd);
    auto alpha = [](const BitmapImageRep *b, int x, int y) {
        return int(b->bitmapData()[y * b->bytesPerRow() + x * 4 + 3]);
    };
    const char *letters[] = {"\xD7\xA9", "\xD7\x9C", "\xD7\x95", "\xD7\x9D"}; // shin, lamed, vav, final mem
    // Each letter set at the line's right end (as it ends its own bitmap) against the line's
    // last 20 columns.
    long difference[4];
    const int columns = 20;
    for (int i = 0; i < 4; ++i) {
        Ref<BitmapImageRep> letter = render(letters[i]);
        ASSERT_TRUE(letter);
        ASSERT_EQ(letter->pixelsHigh(), line->pixelsHigh());
        difference[i] = 0;
        for (int y = 0; y < line->pixelsHigh(); ++y)
            for (int k = 1; k <= columns; ++k) {
                const int lx = letter->pixelsWide() - k;
                difference[i] +=
                    std::abs(alpha(line.get(), line->pixelsWide() - k, y) - (lx >= 0 ? alpha(letter.get(), lx, y) : 0));
            }
    }
    for (int i = 1; i < 4; ++i) EXPECT_LT(difference[0] * 3, difference[i]) << letters[i];
    const auto [ol, orr] = inkColumns(osd.get());
    for (int y = 0; y < osd->pixelsHigh(); ++y)
        for (int x = ol; x <= orr; ++x) ASSERT_EQ(alpha(line.get(), x, y), alpha(osd.get(), x, y)) << x << "," << y;
}

// An Arabic word inside a Latin line is shaped as Arabic (its letters join: contextual forms,
// not the isolated ones) and reads from right to left: its first letter's glyph is the last.
TEST(OSDText, ArabicInsideALatinLineJoinsAndRunsRightToLeft) {
    const std::string word = "\xD8\xB3\xD9\x84\xD8\xA7\xD9\x85"; // سلام
    Layout alone(word);
    Layout mixed("OSD " + word);
    const size_t n = alone.lm->numberOfGlyphs();
    ASSERT_GE(n, 3u);
    ASSERT_EQ(mixed.lm->numberOfGlyphs(), 4 + n);
    kit::Font *f = mixed.lm->fontOfGlyphAtIndex(4 + n - 1);
    ASSERT_TRUE(f);
    hb_codepoint_t isolatedSeen = 0;
    ASSERT_TRUE(hb_font_get_nominal_glyph(f->shapingFont(), 0x0633, &isolatedSeen));
    // Seen, the initial form of seen stands at the right end, not its isolated form.
    EXPECT_NE(mixed.lm->glyphAtIndex(4 + n - 1), isolatedSeen);
    // The word shapes the same inside the line as alone.
    for (size_t i = 0; i < n; ++i) EXPECT_EQ(mixed.lm->glyphAtIndex(4 + i), alone.lm->glyphAtIndex(i)) << i;
}
