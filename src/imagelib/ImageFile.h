// Saving an RGBA image (top row first) as a PNG or a BMP file, whole or not at all
// (replaceFile in ReplaceFile.h).
#pragma once

#include <cstdint>
#include <string>

namespace kestal::imagelib {

enum class ImageFileType {
    PNG, // 8-bit RGB, no alpha, default compression
    BMP, // 24-bit, bottom row first, rows padded to 4 bytes
};

// The type a file name asks for: BMP when it ends in ".bmp" in any letter case, else PNG.
ImageFileType imageFileTypeForName(const std::string &path);

// Writes width x height pixels of rgba (rows stride bytes apart, top row first; the alpha is
// not written) to path (UTF-8) in the type. True when the whole file is on the disk; on
// failure a file at path is left as it was. Safe on any thread.
bool saveImageFile(const std::string &path, ImageFileType type, const uint8_t *rgba, int width, int height,
                   int64_t stride);

} // namespace kestal::imagelib
