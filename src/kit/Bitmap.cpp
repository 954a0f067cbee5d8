// SPDX-License-Identifier: MIT
#include "Bitmap.h"

#include <cstdlib>
#include <cstring>

namespace kit {
namespace {

// Colour samples of a colour space, or 0 for a name we do not know.
int colourSamples(const char *name) {
    // A null name counts as unknown, so create refuses it before it builds a std::string from the
    // name.
    if (!name) return 0;
    if (!std::strcmp(name, CalibratedRGBColorSpace) || !std::strcmp(name, DeviceRGBColorSpace)) return 3;
    if (!std::strcmp(name, CalibratedWhiteColorSpace) || !std::strcmp(name, DeviceWhiteColorSpace)) return 1;
    return 0;
}

} // namespace

Ref<BitmapImageRep> BitmapImageRep::create(long width, long height, long bitsPerSample, long samplesPerPixel,
                                           bool hasAlpha, bool isPlanar, const char *colorSpaceName, long bytesPerRow,
                                           long bitsPerPixel) {
    if (width < 1 || height < 1 || width > kMaxDimension || height > kMaxDimension) return nullptr;
    if (isPlanar) return nullptr;
    if (bitsPerSample != 8 && bitsPerSample != 16) return nullptr;
    const int colours = colourSamples(colorSpaceName);
    // The sample count must match exactly: an RGB space takes 3, or 4 with alpha; a white one
    // takes 1, or 2 with alpha.
    if (colours == 0 || samplesPerPixel != colours + (hasAlpha ? 1 : 0)) return nullptr;

    // Three 8-bit samples pack into 24 bits; a caller may ask for 32, which leaves one padding
    // byte in each pixel.
    const long packed = bitsPerSample * samplesPerPixel;
    if (bitsPerPixel == 0) bitsPerPixel = packed;
    // Pixels are whole bytes; padding may follow the samples, up to 128 bits a pixel.
    if (bitsPerPixel < packed || bitsPerPixel % 8 != 0 || bitsPerPixel > 128) return nullptr;

    const long minRow = width * (bitsPerPixel / 8);
    // Zero lets the row length be chosen here, rounded up to a multiple of 16 bytes: 6 pixels of
    // 24 bits need 18 bytes and get 32. A caller's own length needs no alignment, but must hold a
    // whole row; that also refuses negative values.
    if (bytesPerRow == 0) {
        bytesPerRow = (minRow + 15) / 16 * 16;
    } else if (bytesPerRow < minRow || bytesPerRow > long(kMaxBytes)) {
        return nullptr;
    }
    const size_t bytes = size_t(bytesPerRow) * size_t(height);
    if (bytes > kMaxBytes) return nullptr;

    // Zeroed memory, so padding and unwritten pixels read as 0. The new object takes over the
    // block.
    auto *data = static_cast<unsigned char *>(std::calloc(bytes, 1));
    if (!data) return nullptr;
    return make<BitmapImageRep>(int(width), int(height), int(bitsPerSample), int(samplesPerPixel), hasAlpha,
                                int(bitsPerPixel), bytesPerRow, std::string(colorSpaceName), data);
}

BitmapImageRep::BitmapImageRep(int width, int height, int bps, int spp, bool alpha, int bpp, long bpr,
                               std::string colorSpace, unsigned char *data)
    : width_(width), height_(height), bitsPerSample_(bps), samplesPerPixel_(spp), hasAlpha_(alpha), bitsPerPixel_(bpp),
      bytesPerRow_(bpr), colorSpace_(std::move(colorSpace)), data_(data) {}

// Matches the calloc in create, so data_ must come from the malloc family.
BitmapImageRep::~BitmapImageRep() { std::free(data_); }

} // namespace kit
