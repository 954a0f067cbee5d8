#include "imagelib/QM_Image.h"

#include "yuv/YUVProgram.h"

#include <libyuv.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdlib>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

extern "C" IppStatus ippiCopy_8u_C1R(const Ipp8u *pSrc, int srcStep, Ipp8u *pDst, int dstStep,
                                     IppiSize roiSize) {
    if (!pSrc || !pDst) return ippStsNullPtrErr;
    if (roiSize.width < 1 || roiSize.height < 1) return ippStsSizeErr;
    if (srcStep < roiSize.width || dstStep < roiSize.width) return ippStsStepErr;
    libyuv::CopyPlane(pSrc, srcStep, pDst, dstStep, roiSize.width, roiSize.height);
    return ippStsNoErr;
}

namespace {

// The display's matrix for a picture of this height: the only place the conversion takes it
// from. Rows red, green, blue; columns multiply Y, U, V (as fractions of 255) and the last is
// the constant term.
const double (*displayMatrix(int pictureHeight))[4] { return kestal::matrixForHeight(pictureHeight); }

// The matrix in fixed point. A chroma value arrives as 16 times its interpolated sample (the
// bilinear weights 9, 3, 3, 1 of 16 applied to 8-bit samples: 0..4080), so its coefficients
// carry four bits less. Result levels are (sum + bias) >> kShift, the bias holding the
// constant term and the rounding. Every product and sum fits a signed 32-bit integer, and
// every coefficient a signed 16-bit one (the SIMD code multiplies 16-bit pairs).
constexpr int kShift = 14;
struct Coefficients {
    int16_t y, ub, ug, vg, vr;
    int32_t biasB, biasG, biasR;
};

Coefficients coefficientsFor(const double (*m)[4]) {
    const double one = double(1 << kShift), chroma = one / 16;
    auto fixed = [](double v) { return int32_t(std::lround(v)); };
    Coefficients c{};
    c.y = int16_t(fixed(m[0][0] * one));
    c.vr = int16_t(fixed(m[0][2] * chroma));
    c.ug = int16_t(fixed(m[1][1] * chroma));
    c.vg = int16_t(fixed(m[1][2] * chroma));
    c.ub = int16_t(fixed(m[2][1] * chroma));
    const int32_t half = 1 << (kShift - 1);
    c.biasR = fixed(m[0][3] * 255 * one) + half;
    c.biasG = fixed(m[1][3] * 255 * one) + half;
    c.biasB = fixed(m[2][3] * 255 * one) + half;
    return c;
}

// Pixels converted at a time: the row buffers below live on the stack, whatever the width.
constexpr int kStrip = 1024;

inline uint8_t level(int32_t fixedValue) {
    const int32_t v = fixedValue >> kShift;
    return uint8_t(v < 0 ? 0 : v > 255 ? 255 : v);
}

// out[i] = 3 * near[i] + far[i]: the vertical blend (weights 3/4 and 1/4, times 4) of the
// chroma rows nearest to and next nearest to a luma row.
void blendRows(const Ipp8u *near, const Ipp8u *far, int16_t *out, int count) {
    int i = 0;
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    for (; i + 8 <= count; i += 8) {
        const __m128i a = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(near + i)), zero);
        const __m128i b = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(far + i)), zero);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out + i), _mm_add_epi16(_mm_add_epi16(a, _mm_add_epi16(a, a)), b));
    }
#endif
    for (; i < count; ++i) out[i] = int16_t(3 * near[i] + far[i]);
}

// The horizontal blend to full width: chroma column k covers pixels 2k and 2k + 1, which lie a
// quarter of a chroma sample left and right of its centre. col[-1] .. col[pairs] must be
// valid; writes out[0 .. 2 * pairs - 1].
void widen(const int16_t *col, int16_t *out, int pairs) {
    int k = 0;
#if defined(__SSE2__)
    for (; k + 8 <= pairs; k += 8) {
        const __m128i l = _mm_loadu_si128(reinterpret_cast<const __m128i *>(col + k - 1));
        const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i *>(col + k));
        const __m128i r = _mm_loadu_si128(reinterpret_cast<const __m128i *>(col + k + 1));
        const __m128i c3 = _mm_add_epi16(c, _mm_add_epi16(c, c));
        const __m128i even = _mm_add_epi16(c3, l), odd = _mm_add_epi16(c3, r);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out + 2 * k), _mm_unpacklo_epi16(even, odd));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out + 2 * k + 8), _mm_unpackhi_epi16(even, odd));
    }
#endif
    for (; k < pairs; ++k) {
        const int c3 = 3 * col[k];
        out[2 * k] = int16_t(c3 + col[k - 1]);
        out[2 * k + 1] = int16_t(c3 + col[k + 1]);
    }
}

// One strip of a row, from its luma and its chroma at 16 times the sample: 4-byte pixels
// blue, green, red, 255.
void colourStrip(const Ipp8u *y, const int16_t *u, const int16_t *v, int count, const Coefficients &c,
                 uint8_t *bgra) {
    int x = 0;
#if defined(__SSE2__)
    const __m128i yub = _mm_set_epi16(c.ub, c.y, c.ub, c.y, c.ub, c.y, c.ub, c.y);
    const __m128i yug = _mm_set_epi16(c.ug, c.y, c.ug, c.y, c.ug, c.y, c.ug, c.y);
    const __m128i yvr = _mm_set_epi16(c.vr, c.y, c.vr, c.y, c.vr, c.y, c.vr, c.y);
    const __m128i vg = _mm_set_epi16(0, c.vg, 0, c.vg, 0, c.vg, 0, c.vg);
    const __m128i biasB = _mm_set1_epi32(c.biasB), biasG = _mm_set1_epi32(c.biasG), biasR = _mm_set1_epi32(c.biasR);
    const __m128i zero = _mm_setzero_si128(), opaque = _mm_set1_epi8(-1);
    // Two halves of four 32-bit sums, biased and shifted, to eight 16-bit levels.
    auto levels = [](__m128i lo, __m128i hi, __m128i bias) {
        return _mm_packs_epi32(_mm_srai_epi32(_mm_add_epi32(lo, bias), kShift),
                               _mm_srai_epi32(_mm_add_epi32(hi, bias), kShift));
    };
    for (; x + 8 <= count; x += 8) {
        const __m128i y16 = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(y + x)), zero);
        const __m128i u16 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(u + x));
        const __m128i v16 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(v + x));
        const __m128i yuLo = _mm_unpacklo_epi16(y16, u16), yuHi = _mm_unpackhi_epi16(y16, u16);
        const __m128i yvLo = _mm_unpacklo_epi16(y16, v16), yvHi = _mm_unpackhi_epi16(y16, v16);
        const __m128i v0Lo = _mm_unpacklo_epi16(v16, zero), v0Hi = _mm_unpackhi_epi16(v16, zero);
        const __m128i b = levels(_mm_madd_epi16(yuLo, yub), _mm_madd_epi16(yuHi, yub), biasB);
        const __m128i g = levels(_mm_add_epi32(_mm_madd_epi16(yuLo, yug), _mm_madd_epi16(v0Lo, vg)),
                                 _mm_add_epi32(_mm_madd_epi16(yuHi, yug), _mm_madd_epi16(v0Hi, vg)), biasG);
        const __m128i r = levels(_mm_madd_epi16(yvLo, yvr), _mm_madd_epi16(yvHi, yvr), biasR);
        const __m128i bg = _mm_packus_epi16(b, g);                            // b0..b7 g0..g7, clamped
        const __m128i bgPairs = _mm_unpacklo_epi8(bg, _mm_srli_si128(bg, 8)); // b0 g0 b1 g1 ..
        const __m128i raPairs = _mm_unpacklo_epi8(_mm_packus_epi16(r, zero), opaque);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(bgra + 4 * x), _mm_unpacklo_epi16(bgPairs, raPairs));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(bgra + 4 * x + 16), _mm_unpackhi_epi16(bgPairs, raPairs));
    }
#endif
    for (; x < count; ++x) {
        const int32_t luma = int32_t(y[x]) * c.y, cb = u[x], cr = v[x];
        uint8_t *p = bgra + 4 * x;
        p[0] = level(luma + c.ub * cb + c.biasB);
        p[1] = level(luma + c.ug * cb + c.vg * cr + c.biasG);
        p[2] = level(luma + c.vr * cr + c.biasR);
        p[3] = 255;
    }
}

// Chroma at 16 times the sample for the pixels first .. first + count - 1 (first even) of a
// row, from the chroma rows nearest to it and next nearest, each chromaColumns wide.
void chromaStrip(const Ipp8u *near, const Ipp8u *far, int chromaColumns, int first, int count, int16_t *out) {
    // Columns [c0 - 1, c1 + 1] take part; those outside the plane repeat its edge column.
    const int c0 = first / 2, c1 = (first + count - 1) / 2;
    const int lo = std::max(c0 - 1, 0), hi = std::min(c1 + 1, chromaColumns - 1);
    int16_t blended[kStrip / 2 + 2];
    int16_t *col = blended + 1; // col[k] is column c0 + k, from k = -1
    blendRows(near + lo, far + lo, col + (lo - c0), hi - lo + 1);
    if (c0 == 0) col[-1] = col[0];
    if (c1 + 1 > hi) col[c1 - c0 + 1] = col[c1 - c0];
    widen(col, out, c1 - c0 + 1);
}

} // namespace

extern "C" IppStatus qm_ippiYUV420ToRGB_8u_P3C3R(const Ipp8u *const pSrc[3], const int srcStep[3], IppiSize srcSize,
                                                 Ipp8u *pDst, int dstStep, IppiSize roiSize) {
    if (!pSrc || !srcStep || !pSrc[0] || !pSrc[1] || !pSrc[2] || !pDst) return ippStsNullPtrErr;
    if (roiSize.width < 1 || roiSize.height < 1 || roiSize.width > srcSize.width || roiSize.height > srcSize.height ||
        roiSize.width > INT32_MAX / 3)
        return ippStsSizeErr;
    const int chromaColumns = int((int64_t(srcSize.width) + 1) / 2);
    const int chromaRows = int((int64_t(srcSize.height) + 1) / 2);
    if (srcStep[0] < srcSize.width || srcStep[1] < chromaColumns || srcStep[2] < chromaColumns)
        return ippStsStepErr;
    if (std::abs(int64_t(dstStep)) < int64_t(roiSize.width) * 3) return ippStsStepErr;

    const Coefficients c = coefficientsFor(displayMatrix(srcSize.height));
    int16_t u[kStrip + 16], v[kStrip + 16];
    alignas(16) uint8_t bgra[4 * kStrip];
    for (int row = 0; row < roiSize.height; ++row) {
        // The chroma rows above and below a luma row's position, a quarter of a chroma row
        // from the nearest one's centre.
        const int near = row / 2;
        const int far = std::clamp(row % 2 ? near + 1 : near - 1, 0, chromaRows - 1);
        const Ipp8u *y = pSrc[0] + ptrdiff_t(row) * srcStep[0];
        Ipp8u *out = pDst + ptrdiff_t(row) * dstStep;
        for (int first = 0; first < roiSize.width; first += kStrip) {
            const int count = std::min(kStrip, roiSize.width - first);
            chromaStrip(pSrc[1] + ptrdiff_t(near) * srcStep[1], pSrc[1] + ptrdiff_t(far) * srcStep[1],
                        chromaColumns, first, count, u);
            chromaStrip(pSrc[2] + ptrdiff_t(near) * srcStep[2], pSrc[2] + ptrdiff_t(far) * srcStep[2],
                        chromaColumns, first, count, v);
            colourStrip(y + first, u, v, count, c, bgra);
            // libyuv's ARGB is blue, green, red, alpha in memory and its RGB24 blue, green,
            // red: the bitmap's order.
            libyuv::ARGBToRGB24(bgra, 0, out + ptrdiff_t(first) * 3, 0, count, 1);
        }
    }
    return ippStsNoErr;
}
