#include "imagelib/QM_Image.h"

#include <libyuv.h>

#include <cstdlib>

extern "C" IppStatus ippiCopy_8u_C1R(const Ipp8u *pSrc, int srcStep, Ipp8u *pDst, int dstStep,
                                     IppiSize roiSize) {
    if (!pSrc || !pDst) return ippStsNullPtrErr;
    if (roiSize.width < 1 || roiSize.height < 1) return ippStsSizeErr;
    if (srcStep < roiSize.width || dstStep < roiSize.width) return ippStsStepErr;
    libyuv::CopyPlane(pSrc, srcStep, pDst, dstStep, roiSize.width, roiSize.height);
    return ippStsNoErr;
}

extern "C" IppStatus qm_ippiYUV420ToRGB_8u_P3C3R(const Ipp8u *const pSrc[3], const int srcStep[3],
                                                 Ipp8u *pDst, int dstStep, IppiSize roiSize) {
    if (!pSrc || !srcStep || !pSrc[0] || !pSrc[1] || !pSrc[2] || !pDst) return ippStsNullPtrErr;
    if (roiSize.width < 1 || roiSize.height < 1 || roiSize.width > (INT32_MAX / 3)) return ippStsSizeErr;
    const int chromaWidth = int((int64_t(roiSize.width) + 1) / 2);
    if (srcStep[0] < roiSize.width || srcStep[1] < chromaWidth || srcStep[2] < chromaWidth)
        return ippStsStepErr;
    if (int64_t(std::abs(int64_t(dstStep))) < int64_t(roiSize.width) * 3) return ippStsStepErr;

    // libyuv's RGB24 is blue, green, red in memory: the bitmap's order.
    const libyuv::YuvConstants *matrix =
        roiSize.height <= 576 ? &libyuv::kYuvI601Constants : &libyuv::kYuvH709Constants;
    const int r = libyuv::I420ToRGB24Matrix(pSrc[0], srcStep[0], pSrc[1], srcStep[1], pSrc[2], srcStep[2],
                                            pDst, dstStep, matrix, roiSize.width, roiSize.height);
    return r == 0 ? ippStsNoErr : ippStsSizeErr;
}
