#include "kit/x11/XImagePixels.h"

#include <X11/Xutil.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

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

// n pixels from bytes (R, G, B, any) to bytes (B, G, R, 255), or back the same way: the swap
// is its own inverse. Done a word at a time so that it vectorises.
void swapRedBlueOpaque(unsigned char *dst, const unsigned char *src, int n) {
    for (int i = 0; i < n; ++i) {
        uint32_t px;
        std::memcpy(&px, src + static_cast<size_t>(i) * 4, 4);
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
        px = 0xff000000u | ((px & 0xffu) << 16) | (px & 0xff00u) | ((px >> 16) & 0xffu);
#else
        px = 0x000000ffu | ((px & 0xff000000u) >> 16) | (px & 0x00ff0000u) | ((px & 0x0000ff00u) << 16);
#endif
        std::memcpy(dst + static_cast<size_t>(i) * 4, &px, 4);
    }
}

} // namespace

void copyImage(XImage *img, const Visual *visual, unsigned char *rgba, int stride, int dx, int dy, int dw, int dh) {
    Channel r(visual->red_mask), g(visual->green_mask), b(visual->blue_mask);
    const bool fast = isBgrx(img, r, g, b);
    // The columns of the image that land inside the target.
    const int x0 = std::max(0, -dx), x1 = std::min(img->width, dw - dx);
    if (x0 >= x1) return;
    for (int y = 0; y < img->height; ++y) {
        int ty = dy + y;
        if (ty < 0 || ty >= dh) continue;
        unsigned char *d = rgba + static_cast<size_t>(ty) * stride;
        const unsigned char *s = reinterpret_cast<const unsigned char *>(img->data) + static_cast<size_t>(y) * img->bytes_per_line;
        if (fast) {
            swapRedBlueOpaque(d + static_cast<size_t>(dx + x0) * 4, s + static_cast<size_t>(x0) * 4, x1 - x0);
            continue;
        }
        for (int x = x0; x < x1; ++x) {
            unsigned char *p = d + static_cast<size_t>(dx + x) * 4;
            unsigned long px = XGetPixel(img, x, y);
            p[0] = r.value(px);
            p[1] = g.value(px);
            p[2] = b.value(px);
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
        if (fast) {
            swapRedBlueOpaque(d, s, img->width);
            continue;
        }
        for (int x = 0; x < img->width; ++x, s += 4)
            XPutPixel(img, x, y, r.pixel(s[0]) | g.pixel(s[1]) | b.pixel(s[2]) | rest);
    }
}

} // namespace kit
