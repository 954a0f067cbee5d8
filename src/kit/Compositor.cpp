// SPDX-License-Identifier: MIT
#include "Compositor.h"
#include "Extents.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include <pixman.h>

namespace kit {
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

// Premultiplied RGBA8 in byte order, as pixman names it for this machine's word order.
constexpr pixman_format_code_t kRGBA = __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__ ? PIXMAN_a8b8g8r8 : PIXMAN_r8g8b8a8;

struct ImageDeleter {
    void operator()(pixman_image_t *i) const { pixman_image_unref(i); }
};
using Image = std::unique_ptr<pixman_image_t, ImageDeleter>;

// A pixman image over RGBA8 rows. pixman wants whole words: rows whose start or stride is not
// word-aligned are not wrapped (null), and the callers draw through an aligned copy instead.
Image wrap(unsigned char *rgba, int width, int height, size_t stride) {
    if (reinterpret_cast<uintptr_t>(rgba) % 4 != 0 || stride % 4 != 0 || stride > size_t(INT32_MAX)) return nullptr;
    return Image(pixman_image_create_bits(kRGBA, width, height, reinterpret_cast<uint32_t *>(rgba), int(stride)));
}

// The target as a pixman image: pixman's rows run top down, so target row py (y up) is
// pixman row height - 1 - py.
struct Surface {
    const Target &t;
    Image image;
};

void fill(const Surface &s, const Box &box, Premultiplied c) {
    if (c.a == 0 && c.r == 0 && c.g == 0 && c.b == 0) return;
    const Target &t = s.t;
    int x0, x1, y0, y1;
    span(box.x0, box.x1, t.width, x0, x1);
    span(box.y0, box.y1, t.height, y0, y1);
    if (x0 >= x1 || y0 >= y1) return;
    const pixman_color_t colour{uint16_t(c.r * 257), uint16_t(c.g * 257), uint16_t(c.b * 257), uint16_t(c.a * 257)};
    const pixman_rectangle16_t rect{int16_t(x0), int16_t(t.height - y1), uint16_t(x1 - x0), uint16_t(y1 - y0)};
    // An opaque colour replaces what is there; any other is laid over it.
    pixman_image_fill_rectangles(c.a == 255 ? PIXMAN_OP_SRC : PIXMAN_OP_OVER, s.image.get(), &colour, 1, &rect);
}

// Draws an image stretched over box, nearest sample per target pixel: target pixel px takes
// image column floor((px + 0.5 - box.x0) / width(box) * image width), clamped to the image,
// and likewise for rows (image rows run top down).
void drawImage(const Surface &s, const LayerImage &img, const Box &box) {
    const Target &t = s.t;
    if (img.width < 1 || img.height < 1) return;
    const double bw = box.x1 - box.x0, bh = box.y1 - box.y0;
    if (!(bw > 0) || !(bh > 0)) return;
    int x0, x1, y0, y1;
    span(box.x0, box.x1, t.width, x0, x1);
    span(box.y0, box.y1, t.height, y0, y1);
    if (x0 >= x1 || y0 >= y1) return;
    Image src(pixman_image_create_bits(kRGBA, img.width, img.height,
                                       reinterpret_cast<uint32_t *>(const_cast<unsigned char *>(img.rgba.data())),
                                       img.width * 4));
    if (!src) return;
    const int n = x1 - x0;
    // Contents shown at their own size at whole pixels (the usual case: a video layer's
    // picture read back at the layer's size) are one composite of the image's rectangle.
    const double ox = x0 - box.x0, oy = box.y1 - y1;
    if (bw == img.width && bh == img.height && ox == std::floor(ox) && oy == std::floor(oy) && ox >= 0 && oy >= 0 &&
        ox + n <= img.width && oy + (y1 - y0) <= img.height) {
        pixman_image_composite32(PIXMAN_OP_OVER, src.get(), nullptr, s.image.get(), int(ox), int(oy), 0, 0, x0,
                                 t.height - y1, n, y1 - y0);
        return;
    }
    // Stretched: the samples are picked here, in double precision (pixman's transforms are 16.16
    // fixed point, whose error over a wide picture moves samples that lie near an edge between
    // source pixels), a row of them at a time, and each row is laid over the target by pixman.
    std::vector<int> cols(static_cast<size_t>(n));
    for (int px = x0; px < x1; ++px) {
        double u = (px + 0.5 - box.x0) / bw * img.width;
        cols[static_cast<size_t>(px - x0)] = std::clamp(static_cast<int>(std::floor(u)), 0, img.width - 1);
    }
    std::vector<uint32_t> samples(static_cast<size_t>(n));
    Image row(pixman_image_create_bits(kRGBA, n, 1, samples.data(), n * 4));
    if (!row) return;
    int picked = -1;
    for (int py = y0; py < y1; ++py) {
        double v = (box.y1 - (py + 0.5)) / bh * img.height;
        int sy = std::clamp(static_cast<int>(std::floor(v)), 0, img.height - 1);
        if (sy != picked) {
            const unsigned char *from = img.rgba.data() + static_cast<size_t>(sy) * img.width * 4;
            for (size_t i = 0; i < samples.size(); ++i) std::memcpy(&samples[i], from + size_t(cols[i]) * 4, 4);
            picked = sy;
        }
        pixman_image_composite32(PIXMAN_OP_OVER, row.get(), nullptr, s.image.get(), 0, 0, 0, 0, x0, t.height - 1 - py,
                                 n, 1);
    }
}

// Where contents of size (w, h) lie in a layer's box.
Box placeContents(const Box &f, Gravity gravity, double w, double h) {
    const double fw = f.x1 - f.x0, fh = f.y1 - f.y0;
    if (gravity == Gravity::Resize) return f;
    if (gravity == Gravity::ResizeAspect || gravity == Gravity::ResizeAspectFill) {
        double s = gravity == Gravity::ResizeAspect ? std::min(fw / w, fh / h) : std::max(fw / w, fh / h);
        w *= s;
        h *= s;
    }
    // Horizontal and vertical alignment: -1 low edge, 0 centre, 1 high edge (y up: top is high).
    int ax = 0, ay = 0;
    switch (gravity) {
    case Gravity::Left: ax = -1; break;
    case Gravity::Right: ax = 1; break;
    case Gravity::Top: ay = 1; break;
    case Gravity::Bottom: ay = -1; break;
    case Gravity::TopLeft: ax = -1, ay = 1; break;
    case Gravity::TopRight: ax = 1, ay = 1; break;
    case Gravity::BottomLeft: ax = -1, ay = -1; break;
    case Gravity::BottomRight: ax = 1, ay = -1; break;
    default: break;
    }
    double x = ax < 0 ? f.x0 : ax > 0 ? f.x1 - w : f.x0 + (fw - w) / 2;
    double y = ay < 0 ? f.y0 : ay > 0 ? f.y1 - h : f.y0 + (fh - h) / 2;
    return Box{x, y, x + w, y + h};
}

void strokeBorder(const Surface &t, const Box &f, double width, Premultiplied c) {
    if (!(width > 0) || !std::isfinite(width)) return;
    width = std::min(width, std::min(f.x1 - f.x0, f.y1 - f.y0) / 2);
    if (!(width > 0)) return;
    fill(t, Box{f.x0, f.y0, f.x1, f.y0 + width}, c);
    fill(t, Box{f.x0, f.y1 - width, f.x1, f.y1}, c);
    fill(t, Box{f.x0, f.y0 + width, f.x0 + width, f.y1 - width}, c);
    fill(t, Box{f.x1 - width, f.y0 + width, f.x1, f.y1 - width}, c);
}

// (ox, oy): where the origin of the layer's superlayer coordinate space lies in the target.
void composeLayer(const Surface &t, Layer *layer, double ox, double oy) {
    const Rect fr = layer->frame();
    const Box box{ox + fr.origin.x, oy + fr.origin.y, ox + fr.origin.x + fr.size.width,
                  oy + fr.origin.y + fr.size.height};
    if (!box.finite() || fr.size.width < 0 || fr.size.height < 0) return;

    fill(t, box, premultiply(layer->backgroundColor()));
    if (auto img = layer->contents(); img && img->width > 0 && img->height > 0)
        drawImage(t, *img, placeContents(box, layer->contentsGravityValue(), img->width, img->height));

    const Rect b = layer->bounds();
    for (auto &s : layer->sublayers()) composeLayer(t, s.get(), box.x0 - b.origin.x, box.y0 - b.origin.y);

    strokeBorder(t, box, layer->borderWidth(), premultiply(layer->borderColor()));
}

bool displayLayer(Layer *layer) {
    bool drew = layer->needsDisplay();
    if (auto *gl = drew ? nullptr : dynamic_cast<OpenGLLayer *>(layer)) drew = gl->asynchronous();
    layer->displayIfNeeded();
    for (auto &s : layer->sublayers()) drew = displayLayer(s.get()) || drew;
    return drew;
}

} // namespace

namespace {

// v as an integer, when it is one (to within what adding halves of whole sizes leaves).
bool wholePixels(double v, int &out) {
    if (!std::isfinite(v) || std::fabs(v) > 1 << 24) return false;
    const double r = std::nearbyint(v);
    if (std::fabs(v - r) > 1e-6) return false;
    out = static_cast<int>(r);
    return true;
}

bool invisible(Color c) {
    const Premultiplied p = premultiply(c);
    return p.r == 0 && p.g == 0 && p.b == 0 && p.a == 0;
}

} // namespace

bool Compositor::findSoleOpenGLLayer(Layer *root, int width, int height, SoleOpenGLLayer &out) {
    if (!root || width < 1 || height < 1) return false;
    Ref<Layer> keep(root);
    // The root: covering the target, an opaque background and nothing else of its own.
    const Rect rf = root->frame();
    int rx = 0, ry = 0, rw = 0, rh = 0;
    if (!wholePixels(rf.origin.x, rx) || !wholePixels(rf.origin.y, ry) || !wholePixels(rf.size.width, rw) ||
        !wholePixels(rf.size.height, rh) || rx != 0 || ry != 0 || rw != width || rh != height)
        return false;
    const Color bg = root->backgroundColor();
    if (premultiply(bg).a != 255 || root->contents() || (root->borderWidth() > 0 && !invisible(root->borderColor())))
        return false;
    const std::vector<Ref<Layer>> subs = root->sublayers();
    if (subs.size() != 1) return false;
    auto *gl = dynamic_cast<OpenGLLayer *>(subs[0].get());
    // The OpenGL layer: its own drawing and nothing else, at whole pixels.
    if (!gl || !gl->contentsAreDrawn() || !gl->sublayers().empty() || !invisible(gl->backgroundColor()) ||
        (gl->borderWidth() > 0 && !invisible(gl->borderColor())))
        return false;
    const Rect b = root->bounds();
    const Rect f = gl->frame();
    int x = 0, y = 0, w = 0, h = 0;
    if (!wholePixels(f.origin.x - b.origin.x, x) || !wholePixels(f.origin.y - b.origin.y, y) ||
        !wholePixels(f.size.width, w) || !wholePixels(f.size.height, h) || w < 1 || h < 1 ||
        w > kMaxLayerDrawableSize || h > kMaxLayerDrawableSize)
        return false;
    out.layer = Ref<OpenGLLayer>(gl);
    out.x = x;
    out.y = y;
    out.width = w;
    out.height = h;
    out.background = bg;
    return true;
}

bool Compositor::displayTree(Layer *root) {
    if (!root) return false;
    Ref<Layer> keep(root);
    return displayLayer(root);
}

void Compositor::blendOver(unsigned char *dst, const unsigned char *src, int pixels) {
    if (pixels < 1 || !dst || !src) return;
    auto over = [pixels](unsigned char *d, const unsigned char *s) {
        Image di = wrap(d, pixels, 1, size_t(pixels) * 4);
        Image si = wrap(const_cast<unsigned char *>(s), pixels, 1, size_t(pixels) * 4);
        if (!di || !si) return false;
        pixman_image_composite32(PIXMAN_OP_OVER, si.get(), nullptr, di.get(), 0, 0, 0, 0, 0, 0, pixels, 1);
        return true;
    };
    if (over(dst, src)) return;
    // Rows not on whole words: laid over through aligned copies.
    std::vector<uint32_t> a(static_cast<size_t>(pixels)), b(static_cast<size_t>(pixels));
    std::memcpy(a.data(), dst, a.size() * 4);
    std::memcpy(b.data(), src, b.size() * 4);
    if (over(reinterpret_cast<unsigned char *>(a.data()), reinterpret_cast<unsigned char *>(b.data())))
        std::memcpy(dst, a.data(), a.size() * 4);
}

void Compositor::compose(Layer *root, unsigned char *rgba, int stride, int width, int height) {
    if (!root || !rgba || width < 1 || height < 1 || stride < width * 4) return;
    // pixman's rectangles are 16-bit; kit's drawables stop well below that.
    if (width > kMaxCoordinate || height > kMaxCoordinate) return;
    Ref<Layer> keep(root);
    Target t{rgba, stride, width, height};
    if (Image image = wrap(rgba, width, height, size_t(stride))) {
        composeLayer(Surface{t, std::move(image)}, root, 0, 0);
        return;
    }
    if (reinterpret_cast<uintptr_t>(rgba) % 4 == 0 && stride % 4 == 0) return; // no memory, not misaligned
    // Unaligned rows: composited in an aligned copy, then copied back.
    std::vector<uint32_t> copy(static_cast<size_t>(width) * height);
    for (int y = 0; y < height; ++y)
        std::memcpy(copy.data() + static_cast<size_t>(y) * width, rgba + static_cast<size_t>(y) * stride,
                    static_cast<size_t>(width) * 4);
    auto *bytes = reinterpret_cast<unsigned char *>(copy.data());
    Target ct{bytes, width * 4, width, height};
    Image image = wrap(bytes, width, height, size_t(width) * 4);
    if (!image) return; // pixman had no memory for its image
    composeLayer(Surface{ct, std::move(image)}, root, 0, 0);
    for (int y = 0; y < height; ++y)
        std::memcpy(rgba + static_cast<size_t>(y) * stride, copy.data() + static_cast<size_t>(y) * width,
                    static_cast<size_t>(width) * 4);
}

} // namespace kit
