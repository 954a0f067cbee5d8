#include "kit/x11/XImagePixels.h"

#include <X11/Xutil.h>

#include <cstddef>

namespace kit {
namespace {

// One colour channel of a TrueColor visual: where its bits lie in a pixel.
struct Channel {
    unsigned long mask = 0;
    int shift = 0, bits = 0;
    explicit Channel(unsigned long m) : mask(m) {
        if (!m) return;
        while (!((m >> shift) & 1)) ++shift;
        while (shift + bits < 64 && ((m >> (shift + bits)) & 1)) ++bits;
    }
    unsigned long top() const { return bits >= 64 ? ~0ul : (1ul << bits) - 1; }
    unsigned char value(unsigned long pixel) const {
        if (!bits) return 0;
        unsigned long v = (pixel & mask) >> shift;
        if (bits == 8) return static_cast<unsigned char>(v);
        return static_cast<unsigned char>((v * 255 + top() / 2) / top());
    }
    unsigned long pixel(unsigned char v) const {
        if (!bits) return 0;
        unsigned long level = bits == 8 ? v : bits > 8 ? static_cast<unsigned long>(v) << (bits - 8) : (v * top() + 127) / 255;
        return (level << shift) & mask;
    }
};

// The layout where a pixel is the bytes B, G, R, X in memory: no conversion but a swap.
bool isBgrx(const XImage *img, const Channel &r, const Channel &g, const Channel &b) {
    return img->bits_per_pixel == 32 && img->byte_order == LSBFirst && r.shift == 16 && r.bits == 8 &&
           g.shift == 8 && g.bits == 8 && b.shift == 0 && b.bits == 8;
}

} // namespace

void copyImage(XImage *img, const Visual *visual, unsigned char *rgba, int stride, int dx, int dy, int dw, int dh) {
    Channel r(visual->red_mask), g(visual->green_mask), b(visual->blue_mask);
    const bool fast = isBgrx(img, r, g, b);
    for (int y = 0; y < img->height; ++y) {
        int ty = dy + y;
        if (ty < 0 || ty >= dh) continue;
        unsigned char *d = rgba + static_cast<size_t>(ty) * stride;
        const unsigned char *s = reinterpret_cast<const unsigned char *>(img->data) + static_cast<size_t>(y) * img->bytes_per_line;
        for (int x = 0; x < img->width; ++x) {
            int tx = dx + x;
            if (tx < 0 || tx >= dw) continue;
            unsigned char *p = d + static_cast<size_t>(tx) * 4;
            if (fast) {
                p[0] = s[x * 4 + 2];
                p[1] = s[x * 4 + 1];
                p[2] = s[x * 4 + 0];
            } else {
                unsigned long px = XGetPixel(img, x, y);
                p[0] = r.value(px);
                p[1] = g.value(px);
                p[2] = b.value(px);
            }
            p[3] = 255;
        }
    }
}

void fillImage(XImage *img, const Visual *visual, const unsigned char *rgba, int stride) {
    Channel r(visual->red_mask), g(visual->green_mask), b(visual->blue_mask);
    const unsigned long depthBits = img->depth >= 64 ? ~0ul : (1ul << img->depth) - 1;
    const unsigned long rest = depthBits & ~(r.mask | g.mask | b.mask);
    const bool fast = isBgrx(img, r, g, b);
    for (int y = 0; y < img->height; ++y) {
        const unsigned char *s = rgba + static_cast<size_t>(y) * stride;
        unsigned char *d = reinterpret_cast<unsigned char *>(img->data) + static_cast<size_t>(y) * img->bytes_per_line;
        for (int x = 0; x < img->width; ++x, s += 4) {
            if (fast) {
                d[x * 4 + 0] = s[2];
                d[x * 4 + 1] = s[1];
                d[x * 4 + 2] = s[0];
                d[x * 4 + 3] = 0xff;
            } else {
                XPutPixel(img, x, y, r.pixel(s[0]) | g.pixel(s[1]) | b.pixel(s[2]) | rest);
            }
        }
    }
}

} // namespace kit
