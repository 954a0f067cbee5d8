// SPDX-License-Identifier: MIT
#include "imagelib/QM_Image.h"

#include "imagelib/YUVToBGR.h"

#include <libyuv.h>

// Checks the arguments of the plane copy before libyuv runs, testing pointers first, then the
// region, then the steps; the colour conversion leaves its checks to yuv420ToBGR.
extern "C" IppStatus ippiCopy_8u_C1R(const Ipp8u *pSrc, int srcStep, Ipp8u *pDst, int dstStep, IppiSize roiSize) {
    if (!pSrc || !pDst) return ippStsNullPtrErr;
    if (roiSize.width < 1 || roiSize.height < 1) return ippStsSizeErr;
    // Negative steps fail here too, so this copy cannot run rows upward.
    if (srcStep < roiSize.width || dstStep < roiSize.width) return ippStsStepErr;
    libyuv::CopyPlane(pSrc, srcStep, pDst, dstStep, roiSize.width, roiSize.height);
    return ippStsNoErr;
}

extern "C" IppStatus qm_ippiYUV420ToRGB_8u_P3C3R(const Ipp8u *const pSrc[3], const int srcStep[3], IppiSize srcSize,
                                                 Ipp8u *pDst, int dstStep, IppiSize roiSize) {
    return kestal::imagelib::yuv420ToBGR(pSrc, srcStep, srcSize, pDst, dstStep, roiSize, kestal::imagelib::bestSimd());
}
