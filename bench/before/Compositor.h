/* SPDX-License-Identifier: MIT */
// The compositor as kit had it before pixman did its fills, OVER and scaling (kit's own loops),
// kept for twod_compare to measure against. Not used by the library.
#pragma once

#include "kit/Compositor.h"
#include "kit/Layer.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace before {
using namespace kit;
namespace {

struct Target {
    unsigned char *rgba;
    int stride, width, height;
};

// A rectangle in target coordinates (points = pixels, origin lower left, y up).
struct Box {
    double x0, y0, x1, y1;
    bool finite() const { return std::isfinite(x0) && std::isfinite(y0) && std::isfinite(x1) && std::isfinite(y1); }
};

// Pixels whose centres lie in [a, b), clamped to [0, limit).
void span(double a, double b, int limit, int &first, int &end) {
    auto edge = [limit](double v) {
        v = std::ceil(v - 0.5);
        return static_cast<int>(std::clamp(v, 0.0, static_cast<double>(limit)));
    };
    first = edge(a);
    end = edge(b);
}

struct Premultiplied {
    unsigned r, g, b, a;
};

Premultiplied premultiply(Color c) {
    auto unit = [](double v) { return std::isfinite(v) ? std::clamp(v, 0.0, 1.0) : 0.0; };
    const double a = unit(c.a);
    auto level = [](double v) { return static_cast<unsigned>(std::lround(v * 255.0)); };
    return Premultiplied{level(unit(c.r) * a), level(unit(c.g) * a), level(unit(c.b) * a), level(a)};
}

// Source over destination, both premultiplied.
inline void over(unsigned char *d, unsigned r, unsigned g, unsigned b, unsigned a) {
    if (a == 255) {
        d[0] = static_cast<unsigned char>(r);
        d[1] = static_cast<unsigned char>(g);
        d[2] = static_cast<unsigned char>(b);
        d[3] = 255;
        return;
    }
    if (a == 0) { // adds light only (or nothing)
        d[0] = static_cast<unsigned char>(std::min(255u, r + d[0]));
        d[1] = static_cast<unsigned char>(std::min(255u, g + d[1]));
        d[2] = static_cast<unsigned char>(std::min(255u, b + d[2]));
        return;
    }
    const unsigned k = 255 - a;
    auto mix = [k](unsigned s, unsigned dst) { return std::min(255u, s + (dst * k + 127) / 255); };
    d[0] = static_cast<unsigned char>(mix(r, d[0]));
    d[1] = static_cast<unsigned char>(mix(g, d[1]));
    d[2] = static_cast<unsigned char>(mix(b, d[2]));
    d[3] = static_cast<unsigned char>(mix(a, d[3]));
}

void fill(const Target &t, const Box &box, Premultiplied c) {
    if (c.a == 0 && c.r == 0 && c.g == 0 && c.b == 0) return;
    int x0, x1, y0, y1;
    span(box.x0, box.x1, t.width, x0, x1);
    span(box.y0, box.y1, t.height, y0, y1);
    if (x0 >= x1) return;
    if (c.a == 255) { // an opaque colour replaces what is there: one row made, then copied
        std::vector<unsigned char> line(static_cast<size_t>(x1 - x0) * 4);
        for (size_t i = 0; i < line.size(); i += 4) {
            line[i] = static_cast<unsigned char>(c.r);
            line[i + 1] = static_cast<unsigned char>(c.g);
            line[i + 2] = static_cast<unsigned char>(c.b);
            line[i + 3] = 255;
        }
        for (int py = y0; py < y1; ++py)
            std::memcpy(t.rgba + static_cast<size_t>(t.height - 1 - py) * t.stride + static_cast<size_t>(x0) * 4,
                        line.data(), line.size());
        return;
    }
    for (int py = y0; py < y1; ++py) {
        unsigned char *row = t.rgba + static_cast<size_t>(t.height - 1 - py) * t.stride;
        for (int px = x0; px < x1; ++px) over(row + px * 4, c.r, c.g, c.b, c.a);
    }
}

// The alpha range of a run of n RGBA pixels: whether all are 255 (the AND of the pixels keeps
// alpha 255 only then) and whether all are 0 (so does their OR for 0). One pass over words, so
// that it vectorises.
struct AlphaRange {
    bool allOpaque, allClear;
};
AlphaRange alphaRange(const unsigned char *rgba, size_t n) {
    uint32_t all = ~0u, any = 0;
    for (size_t i = 0; i < n; ++i) {
        uint32_t px;
        std::memcpy(&px, rgba + i * 4, 4);
        all &= px;
        any |= px;
    }
    unsigned char a[4], o[4];
    std::memcpy(a, &all, 4);
    std::memcpy(o, &any, 4);
    return AlphaRange{a[3] == 255, o[3] == 0};
}

// Source over destination for a run whose alphas are all 0: the source only adds light, so
// each byte is a saturating sum (the alpha bytes add 0).
void addRun(unsigned char *d, const unsigned char *s, size_t bytes) {
    for (size_t i = 0; i < bytes; ++i) {
        const unsigned v = static_cast<unsigned>(d[i]) + s[i];
        d[i] = static_cast<unsigned char>(v > 255 ? 255 : v);
    }
}

// Draws an image stretched over box, nearest sample per target pixel.
void drawImage(const Target &t, const LayerImage &img, const Box &box) {
    if (img.width < 1 || img.height < 1) return;
    const double bw = box.x1 - box.x0, bh = box.y1 - box.y0;
    if (!(bw > 0) || !(bh > 0)) return;
    int x0, x1, y0, y1;
    span(box.x0, box.x1, t.width, x0, x1);
    span(box.y0, box.y1, t.height, y0, y1);
    if (x0 >= x1 || y0 >= y1) return;
    std::vector<int> cols(static_cast<size_t>(x1 - x0));
    for (int px = x0; px < x1; ++px) {
        double u = (px + 0.5 - box.x0) / bw * img.width;
        cols[static_cast<size_t>(px - x0)] = std::clamp(static_cast<int>(std::floor(u)), 0, img.width - 1);
    }
    // Contents shown at their own size (the usual case: a video layer's picture read back at
    // the layer's size) sample consecutive columns; a row of them that is all opaque is then a
    // copy, and one that is all alpha 0 (nothing to cover, only light to add) a sum.
    bool consecutive = true;
    for (size_t i = 1; i < cols.size() && consecutive; ++i) consecutive = cols[i] == cols[i - 1] + 1;
    const size_t runBytes = cols.size() * 4;
    for (int py = y0; py < y1; ++py) {
        double v = (box.y1 - (py + 0.5)) / bh * img.height; // image rows run top down
        int sy = std::clamp(static_cast<int>(std::floor(v)), 0, img.height - 1);
        const unsigned char *src = img.rgba.data() + static_cast<size_t>(sy) * img.width * 4;
        unsigned char *row = t.rgba + static_cast<size_t>(t.height - 1 - py) * t.stride;
        if (consecutive) {
            const unsigned char *run = src + static_cast<size_t>(cols[0]) * 4;
            const AlphaRange alpha = alphaRange(run, cols.size());
            if (alpha.allOpaque) {
                std::memcpy(row + static_cast<size_t>(x0) * 4, run, runBytes);
                continue;
            }
            if (alpha.allClear) {
                addRun(row + static_cast<size_t>(x0) * 4, run, runBytes);
                continue;
            }
        }
        for (int px = x0; px < x1; ++px) {
            const unsigned char *s = src + static_cast<size_t>(cols[static_cast<size_t>(px - x0)]) * 4;
            over(row + px * 4, s[0], s[1], s[2], s[3]);
        }
    }
}

// Where contents of size (w, h) lie in a layer's box.
Box placeContents(const Box &f, const std::string &gravity, double w, double h) {
    const double fw = f.x1 - f.x0, fh = f.y1 - f.y0;
    if (gravity == GravityResize) return f;
    if (gravity == GravityResizeAspect || gravity == GravityResizeAspectFill) {
        double s = gravity == GravityResizeAspect ? std::min(fw / w, fh / h) : std::max(fw / w, fh / h);
        w *= s;
        h *= s;
    }
    // Horizontal and vertical alignment: -1 low edge, 0 centre, 1 high edge (y up: top is high).
    int ax = 0, ay = 0;
    if (gravity == GravityLeft || gravity == GravityTopLeft || gravity == GravityBottomLeft) ax = -1;
    if (gravity == GravityRight || gravity == GravityTopRight || gravity == GravityBottomRight) ax = 1;
    if (gravity == GravityBottom || gravity == GravityBottomLeft || gravity == GravityBottomRight) ay = -1;
    if (gravity == GravityTop || gravity == GravityTopLeft || gravity == GravityTopRight) ay = 1;
    double x = ax < 0 ? f.x0 : ax > 0 ? f.x1 - w : f.x0 + (fw - w) / 2;
    double y = ay < 0 ? f.y0 : ay > 0 ? f.y1 - h : f.y0 + (fh - h) / 2;
    return Box{x, y, x + w, y + h};
}

void strokeBorder(const Target &t, const Box &f, double width, Premultiplied c) {
    if (!(width > 0) || !std::isfinite(width)) return;
    width = std::min(width, std::min(f.x1 - f.x0, f.y1 - f.y0) / 2);
    if (!(width > 0)) return;
    fill(t, Box{f.x0, f.y0, f.x1, f.y0 + width}, c);
    fill(t, Box{f.x0, f.y1 - width, f.x1, f.y1}, c);
    fill(t, Box{f.x0, f.y0 + width, f.x0 + width, f.y1 - width}, c);
    fill(t, Box{f.x1 - width, f.y0 + width, f.x1, f.y1 - width}, c);
}

// (ox, oy): where the origin of the layer's superlayer coordinate space lies in the target.
void composeLayer(const Target &t, Layer *layer, double ox, double oy) {
    const Rect fr = layer->frame();
    const Box box{ox + fr.origin.x, oy + fr.origin.y, ox + fr.origin.x + fr.size.width,
                  oy + fr.origin.y + fr.size.height};
    if (!box.finite() || fr.size.width < 0 || fr.size.height < 0) return;

    fill(t, box, premultiply(layer->backgroundColor()));
    if (auto img = layer->contents(); img && img->width > 0 && img->height > 0)
        drawImage(t, *img, placeContents(box, layer->contentsGravity(), img->width, img->height));

    const Rect b = layer->bounds();
    for (auto &s : layer->sublayers()) composeLayer(t, s.get(), box.x0 - b.origin.x, box.y0 - b.origin.y);

    strokeBorder(t, box, layer->borderWidth(), premultiply(layer->borderColor()));
}

} // namespace

inline void blendOver(unsigned char *dst, const unsigned char *src, int pixels) {
    if (pixels < 1) return;
    // A run that is all opaque (a layer view's composite over an opaque background) is a copy.
    const auto n = static_cast<size_t>(pixels);
    const AlphaRange alpha = alphaRange(src, n);
    if (alpha.allOpaque) {
        std::memcpy(dst, src, n * 4);
        return;
    }
    if (alpha.allClear) {
        addRun(dst, src, n * 4);
        return;
    }
    for (int i = 0; i < pixels; ++i, dst += 4, src += 4) over(dst, src[0], src[1], src[2], src[3]);
}

inline void compose(Layer *root, unsigned char *rgba, int stride, int width, int height) {
    if (!root || !rgba || width < 1 || height < 1 || stride < width * 4) return;
    Ref<Layer> keep(root);
    composeLayer(Target{rgba, stride, width, height}, root, 0, 0);
}

} // namespace before
