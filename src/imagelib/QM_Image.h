/* SPDX-License-Identifier: MIT */
// Stand-in for the maker's image-processing library QM_Image: a single-plane copy with the
// arguments of Intel IPP's ippiCopy_8u_C1R (on libyuv), and planar YUV 4:2:0 to packed 24-bit
// colour with the display's matrix and chroma filtering (our own fixed-point code, YUVToBGR.h).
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

// Converts the top-left roiSize part of a planar YUV 4:2:0 picture of srcSize pixels, in
// limited range (Y 16..235, chroma 16..240), into 24-bit pixels stored blue, green, red, as a
// 24-bit device-independent bitmap holds them. The colours are the ones the display shows:
//  - the matrix is the display's for the picture's own height (srcSize.height: BT.601 for
//    576 lines and less, BT.709 above), whatever part of it is converted;
//  - chroma is interpolated bilinearly between the chroma sample centres (each chroma sample
//    sits at the centre of the 2 x 2 luma pixels it covers), and at the picture's edges the
//    edge samples are repeated. A part that stops inside the picture uses the chroma beyond
//    its edge, so a part is exactly that part of the whole picture's conversion.
// Each result is within one level of that arithmetic done exactly.
// pSrc and srcStep are the Y, U (Cb) and V (Cr) planes and their pitches; the chroma planes
// have ((width + 1) / 2) x ((height + 1) / 2) samples of srcSize, and the pitches' magnitudes
// must hold whole rows of srcSize (a negative pitch: rows upward in memory from the plane's
// pointer). dstStep may be negative (rows written upward from pDst); its magnitude must hold
// 3 * roiSize.width bytes. Uses no heap memory; safe on any thread; runs
// SSE2 or AVX2 code as the processor has them. Refuses null pointers, sizes below 1, a part
// larger than the picture and short steps.
IppStatus qm_ippiYUV420ToRGB_8u_P3C3R(const Ipp8u *const pSrc[3], const int srcStep[3], IppiSize srcSize, Ipp8u *pDst,
                                      int dstStep, IppiSize roiSize);
}
