// SPDX-License-Identifier: MIT
#include "imagelib/ImageFile.h"

#include "imagelib/ReplaceFile.h"

#include <png.h>

#include <cerrno>
#include <csetjmp>
#include <cstring>
#include <unistd.h>
#include <vector>

namespace kestal::imagelib {

namespace {

// Saves an RGBA image as a BMP or PNG file without its alpha. saveImageFile checks its arguments,
// packs them into a Source and hands that to replaceFile together with the writer for the type.
// Both writers send their bytes to the descriptor through writeAll and return false when a write
// fails.
bool writeAll(int fd, const uint8_t *data, size_t bytes) {
    while (bytes > 0) {
        const ssize_t n = ::write(fd, data, bytes);
        if (n < 0) {
            // A signal arrived before anything was written, so the same bytes are tried again.
            if (errno == EINTR) continue;
            return false;
        }
        // write may take fewer bytes than asked, so the loop goes on with the rest.
        data += n;
        bytes -= size_t(n);
    }
    return true;
}

// What a writer receives through its untyped context pointer. The pixels are borrowed, and stride
// is the distance in bytes between rows.
struct Source {
    const uint8_t *rgba;
    int width, height;
    int64_t stride;
};

void putLE16(uint8_t *p, uint32_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}
void putLE32(uint8_t *p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}

bool writeBmp(int fd, const void *context) {
    const Source &s = *static_cast<const Source *>(context);
    // BMP rows are padded to a multiple of 4 bytes. A width of 5 needs 15 bytes, and (15 + 3) / 4
    // * 4 gives 16.
    const int64_t rowBytes = (int64_t(s.width) * 3 + 3) / 4 * 4;
    const int64_t imageBytes = rowBytes * s.height;
    uint8_t head[54] = {};
    head[0] = 'B';
    head[1] = 'M';
    putLE32(head + 2, uint32_t(54 + imageBytes));
    putLE32(head + 10, 54);
    putLE32(head + 14, 40);
    putLE32(head + 18, uint32_t(s.width));
    putLE32(head + 22, uint32_t(s.height)); // positive: the bottom row first
    putLE16(head + 26, 1);
    putLE16(head + 28, 24);
    putLE32(head + 34, uint32_t(imageBytes));
    putLE32(head + 38, 2835); // 72 dots per inch
    putLE32(head + 42, 2835);
    if (!writeAll(fd, head, sizeof head)) return false;
    // Zeroed once; the loop writes only the pixel bytes, so the padding at the end stays zero for
    // every row.
    std::vector<uint8_t> row(size_t(rowBytes), 0);
    for (int y = s.height - 1; y >= 0; --y) {
        const uint8_t *src = s.rgba + int64_t(y) * s.stride;
        for (int x = 0; x < s.width; ++x) {
            // BMP stores blue, green, red, so the first and third source bytes change places.
            row[size_t(x) * 3 + 0] = src[x * 4 + 2];
            row[size_t(x) * 3 + 1] = src[x * 4 + 1];
            row[size_t(x) * 3 + 2] = src[x * 4 + 0];
        }
        if (!writeAll(fd, row.data(), row.size())) return false;
    }
    return true;
}

struct PngSink {
    int fd;
    bool failed = false;
};

// This callback returns nothing, so a failed write is remembered in the sink and later data is
// dropped. writePng reads the flag at the end.
void pngWrite(png_structp png, png_bytep data, png_size_t length) {
    auto *sink = static_cast<PngSink *>(png_get_io_ptr(png));
    if (!sink->failed && !writeAll(sink->fd, data, length)) sink->failed = true;
}
// The sink buffers nothing, so there is nothing to flush.
void pngFlush(png_structp) {}

bool writePng(int fd, const void *context) {
    const Source &s = *static_cast<const Source *>(context);
    PngSink sink{fd};
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    if (!png) return false;
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_write_struct(&png, nullptr);
        return false;
    }
    // libpng reports its errors by a long jump back here; nothing that needs a destructor
    // lives between this point and the calls that may jump.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_set_write_fn(png, &sink, pngWrite, pngFlush);
    png_set_IHDR(png, info, png_uint_32(s.width), png_uint_32(s.height), 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    // RGBA rows, the fourth byte of each pixel left out.
    png_set_filler(png, 0, PNG_FILLER_AFTER);
    for (int y = 0; y < s.height; ++y) png_write_row(png, const_cast<png_bytep>(s.rgba + int64_t(y) * s.stride));
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return !sink.failed;
}

} // namespace

// Looks only at the last four characters, with ASCII capitals lowered: "Photo.BMP" gives BMP. Any
// other name, even one without an extension, gives PNG.
ImageFileType imageFileTypeForName(const std::string &path) {
    if (path.size() >= 4) {
        std::string tail = path.substr(path.size() - 4);
        for (char &c : tail) c = char(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
        if (tail == ".bmp") return ImageFileType::BMP;
    }
    return ImageFileType::PNG;
}

bool saveImageFile(const std::string &path, ImageFileType type, const uint8_t *rgba, int width, int height,
                   int64_t stride) {
    if (!rgba || width < 1 || height < 1) return false;
    // Lives on this stack frame, so the pointer to it is good only during the replaceFile call.
    const Source source{rgba, width, height, stride};
    return replaceFile(path, type == ImageFileType::BMP ? writeBmp : writePng, &source);
}

} // namespace kestal::imagelib
