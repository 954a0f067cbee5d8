/* SPDX-License-Identifier: MIT */
// The records in which pictures and media frames cross the library's boundary, and the
// conversion of the host's YUV picture record into the library's own PlayYUVImage.
#pragma once

#include <kestal/kestal.h>

namespace kestal {

using ::MEDIA_FRAME;
using ::PlayYUVImage;
using ::YUV_IMAGE;

// Copies the picture fields of the host's record (its bytes 8 to 59) into a PlayYUVImage,
// field for field. The record's format code (bytes 0 to 7) and its last field (60 to 63)
// are not read, so whatever the host left there does not matter.
PlayYUVImage toPlayYUVImage(const YUV_IMAGE &record);

// Sizes of a YV12 picture of width w and height h, in 64-bit arithmetic so that no size
// can wrap (the total saturates at INT64_MAX). Chroma planes are ((w + 1) / 2) x
// ((h + 1) / 2). All zero for a width or height below 1.
struct YV12Layout {
    int64_t lumaBytes = 0;   // w * h
    int64_t chromaBytes = 0; // one chroma plane
    int64_t planeBytes = 0;  // Y + V + U (+ alpha)
};
YV12Layout yv12Layout(int32_t width, int32_t height, bool withAlpha);

} // namespace kestal
