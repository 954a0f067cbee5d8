// SPDX-License-Identifier: MIT
#include "PngWriter.h"

#include <png.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

namespace play {

// Checks the pixels, opens the file and hands the rows to libpng, with each failure described in
// error and the file closed on every path after it opened. Nothing removes a partly written file.
// The stride counts bytes and may exceed width * 4, so padded rows work.
bool writePng(const std::string &file, const unsigned char *rgba, int width, int height, int stride,
              std::string &error) {
    if (!rgba || width < 1 || height < 1 || stride < width * 4) {
        error = "no pixels to write";
        return false;
    }
    FILE *f = std::fopen(file.c_str(), "wb");
    if (!f) {
        error = "cannot write '" + file + "': " + std::strerror(errno);
        return false;
    }
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!png || !info) {
        // Either pointer may be null here; libpng accepts a null write struct.
        png_destroy_write_struct(&png, nullptr);
        std::fclose(f);
        error = "out of memory";
        return false;
    }
    std::vector<png_bytep> rows(static_cast<size_t>(height));
    for (int y = 0; y < height; ++y)
        rows[static_cast<size_t>(y)] = const_cast<png_bytep>(rgba + static_cast<size_t>(y) * stride);
    // libpng reports errors by jumping back to this point. The row vector is built before it, so
    // its destructor still runs on the return below.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        std::fclose(f);
        error = "libpng could not write '" + file + "'";
        return false;
    }
    png_init_io(png, f);
    png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8, PNG_COLOR_TYPE_RGB,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_set_compression_level(png, 3);
    png_write_info(png, info);
    // png_write_info sets the row layout from the RGB header, so the four-byte input layout has to
    // be declared after it.
    png_set_filler(png, 0, PNG_FILLER_AFTER); // the input's fourth byte is dropped
    png_write_image(png, rows.data());
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    // Buffered bytes may reach the disk only now, so a full disk can first show up here.
    if (std::fclose(f) != 0) {
        error = "cannot write '" + file + "': " + std::strerror(errno);
        return false;
    }
    return true;
}

} // namespace play
