/* SPDX-License-Identifier: MIT */
// Bitmap image representations: one interleaved plane of pixels in memory the bitmap owns,
// zero-filled when made, the first row in memory being the top row of the image.
#pragma once

#include "Geometry.h"
#include "Object.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace kit {

// Colour space names a bitmap can be made with.
inline constexpr const char *CalibratedRGBColorSpace = "NSCalibratedRGBColorSpace";
inline constexpr const char *DeviceRGBColorSpace = "NSDeviceRGBColorSpace";
inline constexpr const char *CalibratedWhiteColorSpace = "NSCalibratedWhiteColorSpace";
inline constexpr const char *DeviceWhiteColorSpace = "NSDeviceWhiteColorSpace";

class BitmapImageRep : public Object {
public:
    // Largest width or height, and largest pixel memory, a bitmap is made with.
    static constexpr long kMaxDimension = 1 << 15;
    static constexpr size_t kMaxBytes = size_t(1) << 30;

    // A zero-filled bitmap. Samples are 8 or 16 bits; samplesPerPixel counts the colour
    // samples of the colour space (3 for RGB, 1 for white) plus one when hasAlpha, with the
    // alpha sample last. bitsPerPixel 0 means samplesPerPixel × bitsPerSample; a larger value
    // pads each pixel. bytesPerRow 0 lets the bitmap choose (a multiple of 16 bytes, so rows
    // are usually padded). Null for what it cannot make: sizes not in 1..kMaxDimension,
    // planar layouts, unknown colour spaces, inconsistent sample counts, a pixel or row too
    // small for its samples, more than kMaxBytes, or no memory.
    static Ref<BitmapImageRep> create(long width, long height, long bitsPerSample, long samplesPerPixel, bool hasAlpha,
                                      bool isPlanar, const char *colorSpaceName, long bytesPerRow, long bitsPerPixel);
    ~BitmapImageRep() override;

    unsigned char *bitmapData() const { return data_; }
    // The size in points; one point per pixel.
    Size size() const { return Size{double(width_), double(height_)}; }
    int pixelsWide() const { return width_; }
    int pixelsHigh() const { return height_; }
    bool hasAlpha() const { return hasAlpha_; }
    bool isPlanar() const { return false; }
    int bitsPerSample() const { return bitsPerSample_; }
    int samplesPerPixel() const { return samplesPerPixel_; }
    int bitsPerPixel() const { return bitsPerPixel_; }
    long bytesPerRow() const { return bytesPerRow_; }
    const std::string &colorSpaceName() const { return colorSpace_; }
    size_t byteCount() const { return size_t(bytesPerRow_) * size_t(height_); }

    BitmapImageRep(int width, int height, int bps, int spp, bool alpha, int bpp, long bpr, std::string colorSpace,
                   unsigned char *data);

private:
    int width_, height_, bitsPerSample_, samplesPerPixel_;
    bool hasAlpha_;
    int bitsPerPixel_;
    long bytesPerRow_;
    std::string colorSpace_;
    unsigned char *data_;
};

} // namespace kit
