// Stand-in for the maker's image-processing library QM_Image: a single-plane copy with the
// arguments of Intel IPP's ippiCopy_8u_C1R, and planar YUV 4:2:0 to packed 24-bit colour.
// Both run on libyuv.
#pragma once

#include <cstdint>

extern "C" {

typedef uint8_t Ipp8u;
typedef int IppStatus;
typedef struct {
    int width;
    int height;
} IppiSize;

enum {
    ippStsNoErr = 0,
    ippStsSizeErr = -6,
    ippStsNullPtrErr = -8,
    ippStsStepErr = -14,
};

// Copies roiSize.width bytes of each of roiSize.height rows, stepping the source rows by
// srcStep and the destination rows by dstStep bytes. Refuses null pointers, an empty region
// and steps shorter than a row.
IppStatus ippiCopy_8u_C1R(const Ipp8u *pSrc, int srcStep, Ipp8u *pDst, int dstStep, IppiSize roiSize);

// Converts a planar YUV 4:2:0 picture in limited range (Y 16..235, chroma 16..240) into
// 24-bit pixels stored blue, green, red, as a 24-bit device-independent bitmap holds them.
// pSrc and srcStep are the Y, U (Cb) and V (Cr) planes and their pitches; the chroma planes
// have ((width + 1) / 2) x ((height + 1) / 2) samples. The matrix is BT.601 for a region
// height of 576 and less and BT.709 above, as the display chooses it. dstStep may be
// negative (rows written upward from pDst), and its magnitude must hold 3 * width bytes.
IppStatus qm_ippiYUV420ToRGB_8u_P3C3R(const Ipp8u *const pSrc[3], const int srcStep[3], Ipp8u *pDst,
                                      int dstStep, IppiSize roiSize);
}
