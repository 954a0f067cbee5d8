/* SPDX-License-Identifier: MIT */
// Stand-in for the maker's image-file library QM_ImageProc: an image object that holds one
// bitmap, described by its tagBITMAPINFOHEADER, and saves it in a format named by MIME type.
//
// The bitmap is a device-independent bitmap as a BMP file stores it: a positive height with
// the bottom row first, 24-bit pixels stored blue, green, red, and each row padded with
// zeros to a multiple of 4 bytes (DIRowBytes).
#pragma once

#include <kestal/kestal.h>

#include <cstdint>

extern "C" {

typedef struct DIImage *HDIIMAGE;

// A new, empty image object, or null.
HDIIMAGE DICreate(void);
// Gives the object a bitmap of width x height pixels at bitsPerPixel bits (24 only),
// replacing any it held. Its pixels are left for the caller to fill; the padding at the end
// of each row is zero. 1 on success; 0 (and no bitmap) for a null object, a size below
// 1 x 1, another depth, a bitmap larger than 2 GiB or a failed allocation.
int32_t DISetContent(HDIIMAGE image, int32_t width, int32_t height, int32_t bitsPerPixel);
// The bitmap's pixel memory and its information header; null when there is no bitmap.
void *DIGetBits(HDIIMAGE image);
tagBITMAPINFOHEADER *DIGetBitmapInfo(HDIIMAGE image);
// Writes the bitmap to the file at path in the format named by mimeType; "image/bmp" (in
// any letter case) is the one format. The file appears whole or not at all, replacing the one
// at path (whose permission bits and owner it takes over) only when complete, and is flushed
// to the disk with its folder before this returns (replaceFile in ReplaceFile.h). Non-zero
// when the whole file was written; on failure a file at path is left as it was.
int32_t DISaveEx(HDIIMAGE image, const wchar_t *path, const wchar_t *mimeType);
// Frees the object and its bitmap; null is ignored.
void DIDestroy(HDIIMAGE image);
}

// Bytes from one bitmap row to the next: whole 32-bit words.
inline int64_t DIRowBytes(const tagBITMAPINFOHEADER &header) {
    return ((int64_t(header.biWidth) * header.biBitCount + 31) / 32) * 4;
}
