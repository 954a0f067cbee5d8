/* SPDX-License-Identifier: MIT */
// Drawing into bitmaps: colours, affine transforms, a bitmap drawing context that writes
// straight into caller-owned pixel memory, and the per-thread current graphics context with
// its saved states.
#pragma once

#include "Geometry.h"
#include "Object.h"

#include <cstdint>
#include <vector>

namespace kit {

// Origin rounded down and far edges rounded up to whole points; a rectangle that is empty
// (a width or height not greater than 0, NaN included) becomes all zeros.
Rect integralRect(Rect r);

// A colour with red, green, blue and alpha components in 0..1 (not premultiplied).
class TextColor : public Object {
public:
    static Ref<TextColor> colorWithRGBA(double r, double g, double b, double a);
    static Ref<TextColor> whiteColor(); // white 1.0, alpha 1.0
    static Ref<TextColor> blackColor(); // white 0.0, alpha 1.0
    double redComponent() const { return r_; }
    double greenComponent() const { return g_; }
    double blueComponent() const { return b_; }
    double alphaComponent() const { return a_; }

    TextColor(double r, double g, double b, double a) : r_(r), g_(g), b_(b), a_(a) {}

private:
    double r_, g_, b_, a_;
};

// A 2-D affine transform: x' = m11 x + m21 y + tX, y' = m12 x + m22 y + tY.
// translate and scale change what the transform does to a point before its present mapping,
// so translateXBy(0, h) followed by scaleXBy(1, -1) maps (x, y) to (x, h - y).
struct AffineTransform {
    double m11 = 1, m12 = 0, m21 = 0, m22 = 1, tX = 0, tY = 0;

    static AffineTransform transform() { return {}; }
    void translateXBy(double x, double y);
    void scaleXBy(double x, double y);
    // This transform applied after `first`: p -> this(first(p)).
    AffineTransform composedAfter(const AffineTransform &first) const;
    Point transformPoint(Point p) const { return {m11 * p.x + m21 * p.y + tX, m12 * p.x + m22 * p.y + tY}; }
    // Multiplies the current graphics context's transform by this one (this one acting on
    // points first). Nothing happens without a current context.
    void concat() const;
};

enum class BitmapAlphaInfo { PremultipliedLast };

// Draws into caller-owned RGBA memory: 8-bit samples, red, green, blue, alpha in byte order,
// alpha premultiplied and last. Device space has its origin at the lower-left corner with y
// upward; the first row in memory is the top row. The memory must outlive the context.
class BitmapContext : public Object {
public:
    // Null for what it cannot draw into: no memory, sizes below 1, other than 8 bits per
    // component, a colour space other than RGB, or rows shorter than 4 × width bytes.
    static Ref<BitmapContext> create(void *data, long width, long height, long bitsPerComponent, long bytesPerRow,
                                     const char *colorSpaceName, BitmapAlphaInfo info);

    int width() const { return width_; }
    int height() const { return height_; }
    long bytesPerRow() const { return bytesPerRow_; }
    unsigned char *data() const { return data_; }

    // Paints `length` pixels of device row `y` from device column `x` with a premultiplied
    // colour (0..255 each) at coverage 0..255, source over; the run is clipped to the bitmap.
    void blendSpan(int x, int y, int length, int coverage, const uint8_t premultiplied[4]);

    BitmapContext(unsigned char *data, int w, int h, long bpr)
        : width_(w), height_(h), bytesPerRow_(bpr), data_(data) {}

private:
    int width_, height_;
    long bytesPerRow_;
    unsigned char *data_;
};

// A graphics context over a bitmap context, with a current transform, an antialiasing flag
// and whether it is flipped (its user space has y growing downward, so that text drawn into
// it is turned the right way up).
class GraphicsContext : public Object {
public:
    static Ref<GraphicsContext> graphicsContextWithGraphicsPort(BitmapContext *port, bool flipped);

    // The calling thread's current context, or null.
    static GraphicsContext *currentContext();
    static void setCurrentContext(GraphicsContext *context);
    // Saves the current context and its state on the calling thread's stack; restore brings
    // both back. An unbalanced restore is ignored.
    static void saveGraphicsState();
    static void restoreGraphicsState();

    BitmapContext *graphicsPort() const { return port_.get(); }
    bool isFlipped() const { return flipped_; }
    bool shouldAntialias() const { return state_.antialias; }
    void setShouldAntialias(bool on) { state_.antialias = on; }
    const AffineTransform &currentTransform() const { return state_.ctm; }
    void concatTransform(const AffineTransform &t) { state_.ctm = state_.ctm.composedAfter(t); }

    struct State {
        AffineTransform ctm;
        bool antialias = true;
    };
    const State &state() const { return state_; }
    void setState(const State &s) { state_ = s; }

    GraphicsContext(BitmapContext *port, bool flipped) : port_(port), flipped_(flipped) {}

private:
    Ref<BitmapContext> port_;
    bool flipped_;
    State state_;
};

} // namespace kit
