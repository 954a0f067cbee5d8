/* SPDX-License-Identifier: MIT */
// Planar YUV 4:2:0 to packed 24-bit blue, green, red in the display's colours: the
// conversion behind qm_ippiYUV420ToRGB_8u_P3C3R (QM_Image.h, which describes the result).
#pragma once

#include "imagelib/QM_Image.h"

namespace kestal::imagelib {

// The instruction sets the conversion has code for. Every one computes the same integers, so
// their results are identical to the byte.
enum class Simd { Scalar, Sse2, Avx2 };

// The widest set this processor runs.
Simd bestSimd();

// qm_ippiYUV420ToRGB_8u_P3C3R with the instruction set named (lowered to bestSimd() when the
// processor lacks it).
IppStatus yuv420ToBGR(const Ipp8u *const pSrc[3], const int srcStep[3], IppiSize srcSize, Ipp8u *pDst, int dstStep,
                      IppiSize roiSize, Simd simd);

} // namespace kestal::imagelib
