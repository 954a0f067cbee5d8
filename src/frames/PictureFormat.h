/* SPDX-License-Identifier: MIT */
// The pixel formats a view takes (kestal.h's KS_PIXEL_FORMAT_*): how many planes, how chroma
// is subsampled and laid out, how many bytes a sample takes and where its significant bits
// lie. And the library's own record of a picture of any of them, as a view holds it.
#pragma once

#include <kestal/kestal.h>

#include <cstdint>

namespace kestal {

enum class PlaneLayout {
    Planar,       // Y, Cb, Cr in three planes
    SemiPlanarUV, // Y, then Cb Cr pairs in one plane
    SemiPlanarVU, // Y, then Cr Cb pairs in one plane
};

struct PixelFormatInfo {
    int32_t format; // KS_PIXEL_FORMAT_*
    const char *name;
    PlaneLayout layout;
    bool vFirst;      // planar: planes[1] is Cr (YV12)
    int sx, sy;       // chroma subsampling: one chroma sample per sx x sy luma samples
    int sampleBytes;  // 1 or 2 (16-bit little-endian words)
    int defaultBits;  // significant bits when the record says 0
    bool highAligned; // the significant bits at the top of the word (P010)
    int planeCount() const { return layout == PlaneLayout::Planar ? 3 : 2; }
    bool semiPlanar() const { return layout != PlaneLayout::Planar; }
};

// The format's description, or null for a number that is no format.
const PixelFormatInfo *pixelFormatInfo(int32_t format);

// True for the 8-bit 4:2:0 planar formats (I420, YV12), which go the way KSShowYUV420Image's
// pictures go.
inline bool isPlanar420x8(const PixelFormatInfo &f) {
    return f.layout == PlaneLayout::Planar && f.sampleBytes == 1 && f.sx == 2 && f.sy == 2;
}

// Chroma samples across and down of a w x h picture: ceil(w / sx) x ceil(h / sy).
inline int32_t chromaWidth(const PixelFormatInfo &f, int32_t w) { return int32_t((int64_t(w) + f.sx - 1) / f.sx); }
inline int32_t chromaHeight(const PixelFormatInfo &f, int32_t h) { return int32_t((int64_t(h) + f.sy - 1) / f.sy); }

// Bytes of one row of plane i of a w-wide picture.
int64_t planeRowBytes(const PixelFormatInfo &f, int plane, int32_t w);
// Rows of plane i of an h-tall picture.
int32_t planeRows(const PixelFormatInfo &f, int plane, int32_t h);

// A picture as a view holds it: planes in Y, Cb, Cr order (semi-planar: Y and the pairs),
// pitches the row steps in bytes (never below a row, never negative once held), the
// significant bits resolved (never 0).
struct PlanePicture {
    const PixelFormatInfo *format = nullptr;
    int32_t width = 0, height = 0;
    const uint8_t *planes[3] = {nullptr, nullptr, nullptr};
    int32_t pitches[3] = {0, 0, 0};
    int bits = 8;
};

// Why a host's record cannot be taken, as a result code and a reason, or KS_OK.
struct PictureCheck {
    int32_t code = KS_OK;
    const char *reason = nullptr;
};
// Checks a host's record and, when it is good, fills out with it: planes put in Y, Cb, Cr
// order, bits resolved, pitches as the host gave them (negative allowed).
PictureCheck readPicture(const KS_PICTURE &record, PlanePicture &out);

} // namespace kestal
