// SPDX-License-Identifier: MIT
#include "imagelib/QM_ImageProc.h"

#include "imagelib/ReplaceFile.h"
#include "imagelib/WideString.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

// Holds one 24-bit bitmap in heap memory and writes it out as a BMP file. DISetContent allocates
// the pixels and sets the header, the caller fills them through DIGetBits, and DISaveEx lays out
// the file headers and hands them with the pixels to replaceFile. A null bits pointer means there
// is no bitmap, which the getters and the save test for. Pixel pointers go stale at the next
// DISetContent or DIDestroy.
struct DIImage {
    tagBITMAPINFOHEADER header{};
    uint8_t *bits = nullptr;
};

namespace {

void dropBitmap(DIImage *image) {
    std::free(image->bits);
    image->bits = nullptr;
    image->header = tagBITMAPINFOHEADER{};
}

// Storing byte by byte gives the file's little-endian order on any processor and needs no
// alignment.
void putLE16(uint8_t *p, uint32_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}

void putLE32(uint8_t *p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}

// A write may take fewer bytes than asked, so the loop goes on from where the last one stopped.
bool writeAll(int fd, const void *data, size_t size) {
    const auto *p = static_cast<const uint8_t *>(data);
    while (size > 0) {
        const ssize_t n = ::write(fd, p, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        // No progress and no error: going on could loop forever.
        if (n == 0) return false;
        p += n;
        size -= size_t(n);
    }
    return true;
}

bool isBmpType(const wchar_t *mimeType) {
    static const char kBmp[] = "image/bmp";
    if (!mimeType) return false;
    size_t i = 0;
    for (; kBmp[i]; ++i) {
        // A shorter string mismatches at its terminating zero, so nothing past its end is read.
        wchar_t c = mimeType[i];
        if (c >= L'A' && c <= L'Z') c = c - L'A' + L'a';
        if (c != wchar_t(kBmp[i])) return false;
    }
    // Refuses a longer name, such as "image/bmpx".
    return mimeType[i] == 0;
}

constexpr uint32_t kFileHeaderBytes = 14;
constexpr uint32_t kInfoHeaderBytes = 40;

} // namespace

extern "C" HDIIMAGE DICreate(void) { return new (std::nothrow) DIImage; }

extern "C" int32_t DISetContent(HDIIMAGE image, int32_t width, int32_t height, int32_t bitsPerPixel) {
    if (!image) return 0;
    // Dropped before the arguments are checked, so a refused call leaves the object empty as well.
    dropBitmap(image);
    if (width < 1 || height < 1 || bitsPerPixel != 24) return 0;

    tagBITMAPINFOHEADER h{};
    h.biSize = kInfoHeaderBytes;
    h.biWidth = width;
    h.biHeight = height;
    h.biPlanes = 1;
    h.biBitCount = 24;
    h.biCompression = 0; // uncompressed RGB
    // The whole file must stay within a signed 32-bit size; a row alone may already not.
    const int64_t limit = int64_t(INT32_MAX) - kFileHeaderBytes - kInfoHeaderBytes;
    // Dividing the limit avoids a product that could overflow even 64 bits at extreme sizes.
    if (DIRowBytes(h) > limit / height) return 0;
    const int64_t bytes = DIRowBytes(h) * height;
    h.biSizeImage = uint32_t(bytes);
    h.biXPelsPerMeter = 2835; // 72 dots per inch
    h.biYPelsPerMeter = 2835;

    // Pixels are the caller's to fill; the padding at the end of each row is written as
    // zeros. (Zeroing only the padding keeps a reused heap block from being cleared whole.)
    image->bits = static_cast<uint8_t *>(std::malloc(size_t(bytes)));
    if (!image->bits) return 0;
    // A width of 5 has 15 pixel bytes in a 16-byte row, so one padding byte is cleared.
    const int64_t rowBytes = DIRowBytes(h), pixelBytes = int64_t(width) * 3;
    if (rowBytes > pixelBytes)
        for (int64_t row = 0; row < height; ++row)
            std::memset(image->bits + row * rowBytes + pixelBytes, 0, size_t(rowBytes - pixelBytes));
    // Set last, so a failed allocation leaves the header cleared.
    image->header = h;
    return 1;
}

extern "C" void *DIGetBits(HDIIMAGE image) { return image ? image->bits : nullptr; }

extern "C" tagBITMAPINFOHEADER *DIGetBitmapInfo(HDIIMAGE image) {
    return image && image->bits ? &image->header : nullptr;
}

extern "C" int32_t DISaveEx(HDIIMAGE image, const wchar_t *path, const wchar_t *mimeType) {
    if (!image || !image->bits || !isBmpType(mimeType)) return 0;
    std::string file;
    // A null path is refused by wideToUtf8.
    if (!kestal::imagelib::wideToUtf8(path, file) || file.empty()) return 0;

    const tagBITMAPINFOHEADER &h = image->header;
    uint8_t head[kFileHeaderBytes + kInfoHeaderBytes] = {};
    head[0] = 'B';
    head[1] = 'M';
    // For 5 x 2 pixels, 54 header bytes and 32 pixel bytes make 86.
    putLE32(head + 2, kFileHeaderBytes + kInfoHeaderBytes + h.biSizeImage);
    putLE32(head + 10, kFileHeaderBytes + kInfoHeaderBytes); // offset of the pixels
    uint8_t *info = head + kFileHeaderBytes;
    putLE32(info + 0, h.biSize);
    putLE32(info + 4, uint32_t(h.biWidth));
    putLE32(info + 8, uint32_t(h.biHeight));
    putLE16(info + 12, h.biPlanes);
    putLE16(info + 14, h.biBitCount);
    putLE32(info + 16, h.biCompression);
    putLE32(info + 20, h.biSizeImage);
    putLE32(info + 24, uint32_t(h.biXPelsPerMeter));
    putLE32(info + 28, uint32_t(h.biYPelsPerMeter));
    putLE32(info + 32, h.biClrUsed);
    putLE32(info + 36, h.biClrImportant);

    // replaceFile takes a plain function pointer, so the lambda captures nothing and gets its data
    // through the context pointer.
    struct Contents {
        const uint8_t *head;
        size_t headBytes;
        const uint8_t *bits;
        size_t bitsBytes;
    } contents{head, sizeof head, image->bits, h.biSizeImage};
    auto writeBmp = [](int fd, const void *context) {
        const auto *c = static_cast<const Contents *>(context);
        return writeAll(fd, c->head, c->headBytes) && writeAll(fd, c->bits, c->bitsBytes);
    };
    return kestal::imagelib::replaceFile(file, writeBmp, &contents) ? 1 : 0;
}

extern "C" void DIDestroy(HDIIMAGE image) {
    if (!image) return;
    dropBitmap(image);
    delete image;
}
