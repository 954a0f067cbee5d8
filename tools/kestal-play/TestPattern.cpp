// SPDX-License-Identifier: MIT
// The built-in moving test pattern. The upper two thirds are eight 75 % colour bars (white,
// yellow, cyan, green, magenta, red, blue, black); the lower third is a luma ramp from black to
// white, with a red box moving back and forth across it and the frame number in the lower
// right corner. The YUV values are those of the RGB colours under the matrix the view applies
// for the picture's height (BT.601 up to 576 lines, BT.709 above), so the bars come out on
// screen as 75 % RGB.
#include "Source.h"
#include "TestPattern.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace play {

// Paints a background once and turns it into numbered pictures. The constructor fills the
// background planes from barColours() through rgbToYuv(); next() copies them to working planes,
// draws the box and the counter on top and hands out pointers to the result. The box's place and
// the digits follow from frame_, which emit() advances after the drawing, so a seek only has to
// set that index. barsHeight() gives the constructor and both drawing methods the same border
// between bars and ramp.
Yuv rgbToYuv(double r, double g, double b, int pictureHeight) {
    const double kr = pictureHeight > 576 ? 0.2126 : 0.299;
    const double kb = pictureHeight > 576 ? 0.0722 : 0.114;
    const double kg = 1.0 - kr - kb;
    r /= 255.0;
    g /= 255.0;
    b /= 255.0;
    const double y = kr * r + kg * g + kb * b;
    // The divisors bring both colour differences to -0.5 to 0.5. For pure blue, b is 1 and y is
    // kb, so pb is 0.5 and the stored value 128 + 112 = 240.
    const double pb = (b - y) / (2.0 * (1.0 - kb));
    const double pr = (r - y) / (2.0 * (1.0 - kr));
    // Rounds before clamping, so an input outside 0 to 255 saturates instead of wrapping. Grey 191
    // gives 16 + 219 * 0.749 = 180.03, stored as 180.
    auto q = [](double v) { return static_cast<uint8_t>(std::clamp(std::lround(v), 0L, 255L)); };
    return Yuv{q(16.0 + 219.0 * y), q(128.0 + 224.0 * pb), q(128.0 + 224.0 * pr)};
}

const std::array<std::array<int, 3>, 8> &barColours() {
    // 191 is 75 % of 255, rounded.
    static const std::array<std::array<int, 3>, 8> bars = {{
        // clang-format off
        {191, 191, 191}, {191, 191, 0}, {0, 191, 191}, {0, 191, 0},
        {191, 0, 191}, {191, 0, 0}, {0, 0, 191}, {0, 0, 0},
        // clang-format on
    }};
    return bars;
}

// Integer division rounds down: 480 rows give 320 of bars, and a single row gives none.
int barsHeight(int height) { return height * 2 / 3; }

namespace {

// 5 x 7 digits, one row per byte, most significant of the low five bits on the left.
const uint8_t kDigits[10][7] = {
    {0x0e, 0x11, 0x13, 0x15, 0x19, 0x11, 0x0e}, {0x04, 0x0c, 0x04, 0x04, 0x04, 0x04, 0x0e},
    {0x0e, 0x11, 0x01, 0x02, 0x04, 0x08, 0x1f}, {0x1f, 0x02, 0x04, 0x02, 0x01, 0x11, 0x0e},
    {0x02, 0x06, 0x0a, 0x12, 0x1f, 0x02, 0x02}, {0x1f, 0x10, 0x1e, 0x01, 0x01, 0x11, 0x0e},
    {0x06, 0x08, 0x10, 0x1e, 0x11, 0x11, 0x0e}, {0x1f, 0x01, 0x02, 0x04, 0x08, 0x08, 0x08},
    {0x0e, 0x11, 0x11, 0x0e, 0x11, 0x11, 0x0e}, {0x0e, 0x11, 0x11, 0x0f, 0x01, 0x02, 0x0c},
};

// The bg planes stay as the constructor left them, while y_, u_ and v_ are overwritten by each
// next(). A picture points into the latter, which is why it is valid only until the following
// call.
class TestPattern final : public FixedRateSource {
public:
    // ch_ rounds up as setFormat() does for cw_, so 5 rows get 3 chroma rows. setFormat() has to
    // run before the planes are sized from w_, h_ and cw_.
    TestPattern(int w, int h, double fps) : ch_((h + 1) / 2) {
        setFormat(w, h, fps);
        bgY_.resize(static_cast<size_t>(w_) * h_);
        bgU_.resize(static_cast<size_t>(cw_) * ch_);
        bgV_.resize(bgU_.size());
        const int split = barsHeight(h_);
        std::array<Yuv, 8> bars;
        for (int i = 0; i < 8; ++i) {
            const auto &c = barColours()[i];
            bars[i] = rgbToYuv(c[0], c[1], c[2], h_);
        }
        auto barAt = [&](int x) { return std::min(7, x * 8 / w_); };
        // The ramp runs from 16 in the first column to 235 in the last; a picture one column wide
        // stays at 16, as w_ - 1 would be a zero divisor.
        for (int y = 0; y < h_; ++y)
            for (int x = 0; x < w_; ++x)
                bgY_[static_cast<size_t>(y) * w_ + x] =
                    y < split ? bars[barAt(x)].y : static_cast<uint8_t>(16 + (w_ > 1 ? 219 * x / (w_ - 1) : 0));
        for (int y = 0; y < ch_; ++y)
            for (int x = 0; x < cw_; ++x) {
                // A chroma row takes its side of the border from the upper of its two luma rows.
                // With split at 7, chroma row 3 lies under luma rows 6 and 7 and gets the bar
                // colour.
                const bool inBars = 2 * y < split;
                const size_t i = static_cast<size_t>(y) * cw_ + x;
                bgU_[i] = inBars ? bars[barAt(std::min(2 * x, w_ - 1))].u : 128;
                bgV_[i] = inBars ? bars[barAt(std::min(2 * x, w_ - 1))].v : 128;
            }
        y_ = bgY_;
        u_ = bgU_;
        v_ = bgV_;
        box_ = rgbToYuv(255, 0, 0, h_);
    }

    bool next(Picture &p) override {
        // A fresh copy wipes the box and digits of the previous picture. The counter is drawn
        // after the box so that it stays readable where they meet.
        std::memcpy(y_.data(), bgY_.data(), bgY_.size());
        std::memcpy(u_.data(), bgU_.data(), bgU_.size());
        std::memcpy(v_.data(), bgV_.data(), bgV_.size());
        drawBox();
        drawCounter();
        return emit(p, y_.data(), u_.data(), v_.data());
    }

    std::string describe() const override { return "test pattern"; }
    std::string path() const override { return "generated 4:2:0 planes"; }
    bool canSeek() const override { return true; }
    bool seek(double target, double) override {
        frame_ = frameAt(target);
        return true;
    }

private:
    // Fills a rectangle of luma pixels (even origin) and the chroma samples under it.
    void fill(int x0, int y0, int w, int h, Yuv c) {
        // The far edges are computed before the origin is clamped, so a rectangle that starts
        // outside the picture is clipped, not shifted.
        const int x1 = std::min(w_, x0 + w), y1 = std::min(h_, y0 + h);
        x0 = std::max(0, x0);
        y0 = std::max(0, y0);
        for (int y = y0; y < y1; ++y)
            std::memset(&y_[static_cast<size_t>(y) * w_ + x0], c.y, static_cast<size_t>(std::max(0, x1 - x0)));
        // Chroma bounds round outwards. An odd origin would therefore also tint the luma column or
        // row before it, hence the even origins callers pass.
        for (int y = y0 / 2; y < (y1 + 1) / 2; ++y)
            for (int x = x0 / 2; x < (x1 + 1) / 2; ++x) {
                u_[static_cast<size_t>(y) * cw_ + x] = c.u;
                v_[static_cast<size_t>(y) * cw_ + x] = c.v;
            }
    }

    void drawBox() {
        const int split = barsHeight(h_);
        const int size = std::max(2, ((h_ - split) / 2) & ~1);
        const int range = w_ - size;
        // Besides having no room to move, a zero range would make the modulo below divide by zero.
        if (range <= 0) return;
        const int step = std::max(2, (w_ / 120) & ~1);
        const long period = 2L * range;
        // The position runs up to range and back down. At 1280 x 720 the size is 120, range 1160,
        // step 10 and period 2320, so frame 150 gives pos 1500 and x = 2320 - 1500 = 820.
        const long pos = (static_cast<long>(frame_) * step) % period;
        const int x = static_cast<int>(pos < range ? pos : period - pos) & ~1;
        const int y = (split + (h_ - split - size) / 2) & ~1;
        fill(x, y, size, size, box_);
    }

    void drawCounter() {
        const int split = barsHeight(h_);
        const int scale = std::max(1, (h_ - split) / 40);
        const int digits = 6;
        const int cellW = 6 * scale, cellH = 9 * scale;
        // Both sides round up to even numbers to cover whole chroma samples. At 720 rows the scale
        // is 6, which makes the plate 228 x 54.
        const int plateW = (digits * cellW + 2 * scale + 1) & ~1, plateH = (cellH + 1) & ~1;
        const int px = std::max(0, (w_ - plateW - 2 * scale) & ~1);
        const int py = std::max(split, (h_ - plateH - 2 * scale) & ~1);
        if (plateW > w_ || plateH > h_ - split) return;
        // The digits change luma only, so the plate must first set neutral chroma; otherwise they
        // would turn red over the box.
        fill(px, py, plateW, plateH, Yuv{16, 128, 128});
        // Digits are filled from the right with leading zeros: frame 1234 shows 001234, and the
        // count wraps to zero after 999999.
        long n = frame_ % 1000000;
        for (int d = digits - 1; d >= 0; --d, n /= 10) {
            const uint8_t *glyph = kDigits[n % 10];
            const int gx = px + 2 * scale + d * cellW, gy = py + scale;
            for (int row = 0; row < 7; ++row)
                for (int col = 0; col < 5; ++col) {
                    if (!(glyph[row] & (0x10 >> col))) continue;
                    for (int sy = 0; sy < scale; ++sy) {
                        const int yy = gy + row * scale + sy;
                        if (yy >= h_) continue;
                        for (int sx = 0; sx < scale; ++sx) {
                            const int xx = gx + col * scale + sx;
                            if (xx < w_) y_[static_cast<size_t>(yy) * w_ + xx] = 235;
                        }
                    }
                }
        }
    }

    int ch_;
    std::vector<uint8_t> bgY_, bgU_, bgV_, y_, u_, v_;
    Yuv box_;
};

} // namespace

std::unique_ptr<FrameSource> openTestPattern(int width, int height, double fps) {
    return std::make_unique<TestPattern>(width, height, fps);
}

} // namespace play
