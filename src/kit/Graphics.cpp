// SPDX-License-Identifier: MIT
#include "Graphics.h"

#include "Bitmap.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace kit {

// Does the pixel blending, transform arithmetic and per-thread context bookkeeping that drawing
// rests on. A bitmap's sizes are checked once, when its context is created, and blendSpan relies
// on them while clipping each run itself. A graphics context adds a transform to such a bitmap,
// and concat changes it through the calling thread's current context. Saving and restoring use
// that thread's own slot and stack, so a save must be restored on the same thread.
Rect integralRect(Rect r) {
    if (!(r.size.width > 0 && r.size.height > 0)) return Rect(0, 0, 0, 0);
    const double x0 = std::floor(r.origin.x), y0 = std::floor(r.origin.y);
    const double x1 = std::ceil(r.origin.x + r.size.width), y1 = std::ceil(r.origin.y + r.size.height);
    // The far edges are tested too, since origin plus size can overflow to infinity even when both
    // are finite.
    if (!std::isfinite(x0) || !std::isfinite(y0) || !std::isfinite(x1) || !std::isfinite(y1)) return Rect(0, 0, 0, 0);
    return Rect(x0, y0, x1 - x0, y1 - y0);
}

Ref<TextColor> TextColor::colorWithRGBA(double r, double g, double b, double a) {
    // std::clamp would hand NaN back unchanged, so it becomes 0 first.
    auto c01 = [](double v) { return std::isnan(v) ? 0.0 : std::clamp(v, 0.0, 1.0); };
    return make<TextColor>(c01(r), c01(g), c01(b), c01(a));
}
Ref<TextColor> TextColor::whiteColor() { return colorWithRGBA(1, 1, 1, 1); }
Ref<TextColor> TextColor::blackColor() { return colorWithRGBA(0, 0, 0, 1); }

void AffineTransform::translateXBy(double x, double y) {
    // The offset passes through the present matrix: with m11 = 2 and m21 = 0, moving by 3 adds 6
    // to tX.
    tX += m11 * x + m21 * y;
    tY += m12 * x + m22 * y;
}

void AffineTransform::scaleXBy(double x, double y) {
    m11 *= x;
    m12 *= x;
    m21 *= y;
    m22 *= y;
}

AffineTransform AffineTransform::composedAfter(const AffineTransform &f) const {
    AffineTransform r;
    r.m11 = m11 * f.m11 + m21 * f.m12;
    r.m12 = m12 * f.m11 + m22 * f.m12;
    r.m21 = m11 * f.m21 + m21 * f.m22;
    r.m22 = m12 * f.m21 + m22 * f.m22;
    r.tX = m11 * f.tX + m21 * f.tY + tX;
    r.tY = m12 * f.tX + m22 * f.tY + tY;
    return r;
}

void AffineTransform::concat() const {
    if (GraphicsContext *c = GraphicsContext::currentContext()) c->concatTransform(*this);
}

Ref<BitmapContext> BitmapContext::create(void *data, long width, long height, long bitsPerComponent, long bytesPerRow,
                                         const char *colorSpaceName, BitmapAlphaInfo info) {
    if (!data || width < 1 || height < 1 || bitsPerComponent != 8) return nullptr;
    // Keeps the casts to int below lossless.
    if (width > (1L << 20) || height > (1L << 20)) return nullptr;
    if (!colorSpaceName ||
        (std::strcmp(colorSpaceName, CalibratedRGBColorSpace) && std::strcmp(colorSpaceName, DeviceRGBColorSpace)))
        return nullptr;
    if (info != BitmapAlphaInfo::PremultipliedLast || bytesPerRow < 4 * width) return nullptr;
    return make<BitmapContext>(static_cast<unsigned char *>(data), int(width), int(height), bytesPerRow);
}

void BitmapContext::blendSpan(int x, int y, int length, int coverage, const uint8_t src[4]) {
    if (y < 0 || y >= height_ || coverage <= 0 || length <= 0) return;
    // Added as long, so that x + length cannot overflow int.
    long x0 = std::max(0, x), x1 = std::min<long>(width_, long(x) + length);
    if (x0 >= x1) return;
    coverage = std::min(coverage, 255);
    // Row 0 is the bottom one but memory starts at the top: with height 10, y = 0 is the tenth row
    // stored.
    unsigned char *p = data_ + size_t(height_ - 1 - y) * size_t(bytesPerRow_) + size_t(x0) * 4;
    // Source over with premultiplied colours, in units of 1/65025.
    const int keep = 65025 - src[3] * coverage;
    int add[4];
    // 32512 is about half the divisor, so the division rounds to nearest. White at coverage 128
    // over zero gives (255 * 128 * 255 + 32512) / 65025 = 128. No clamp is needed while no colour
    // component exceeds alpha.
    for (int c = 0; c < 4; ++c) add[c] = src[c] * coverage * 255 + 32512;
    for (long i = x0; i < x1; ++i, p += 4) {
        for (int c = 0; c < 4; ++c) p[c] = static_cast<unsigned char>((add[c] + p[c] * keep) / 65025);
    }
}

namespace {
struct Saved {
    Ref<GraphicsContext> context;
    GraphicsContext::State state;
};
struct ThreadGraphics {
    Ref<GraphicsContext> current;
    std::vector<Saved> stack;
};
thread_local ThreadGraphics t_graphics;
} // namespace

Ref<GraphicsContext> GraphicsContext::graphicsContextWithGraphicsPort(BitmapContext *port, bool flipped) {
    if (!port) return nullptr;
    return make<GraphicsContext>(port, flipped);
}

GraphicsContext *GraphicsContext::currentContext() { return t_graphics.current.get(); }

void GraphicsContext::setCurrentContext(GraphicsContext *context) {
    t_graphics.current = Ref<GraphicsContext>(context);
}

void GraphicsContext::saveGraphicsState() {
    Saved s;
    s.context = t_graphics.current;
    if (s.context) s.state = s.context->state();
    t_graphics.stack.push_back(std::move(s));
}

void GraphicsContext::restoreGraphicsState() {
    if (t_graphics.stack.empty()) return;
    Saved s = std::move(t_graphics.stack.back());
    t_graphics.stack.pop_back();
    // The state goes back to the context that was saved, even if another has become current since;
    // that other one keeps its changes.
    if (s.context) s.context->setState(s.state);
    t_graphics.current = std::move(s.context);
}

} // namespace kit
