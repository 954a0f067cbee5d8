// SPDX-License-Identifier: MIT
#include "imagelib/YUVToBGR.h"

#include "yuv/YUVProgram.h"

#include <libyuv.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdlib>

#if defined(__x86_64__)
#define KESTAL_X86 1
#include <immintrin.h>
#endif

namespace kestal::imagelib {
namespace {

// The display's matrix for a picture of this height: the only place the conversion takes it
// from. Rows red, green, blue; columns multiply Y, U, V (as fractions of 255) and the last is
// the constant term.
const double (*displayMatrix(int pictureHeight))[4] { return kestal::matrixForHeight(pictureHeight); }

// The matrix in fixed point. A chroma value arrives as 16 times its interpolated sample (the
// bilinear weights 9, 3, 3, 1 of 16 applied to 8-bit samples: 0..4080), so its coefficients
// carry four bits less. Result levels are (sum + bias) >> kShift, the bias holding the
// constant term and the rounding. Every product and sum fits a signed 32-bit integer, and
// every coefficient a signed 16-bit one (the vector code multiplies 16-bit pairs).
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

// Pixels converted at a time: the row buffers live on the stack, whatever the width.
constexpr int kStrip = 1024;

// The three steps of a strip. Each vector version does what it can in whole vectors and
// returns how far it got; the scalar version, which defines the arithmetic, does the rest.
//
// blend: out[i] = 3 * near[i] + far[i], the vertical blend (weights 3/4 and 1/4, times 4) of
//   the chroma rows nearest to and next nearest to a luma row.
// widen: the horizontal blend to full width. Chroma column k covers pixels 2k and 2k + 1,
//   which lie a quarter of a sample left and right of its centre: out[2k] = 3 col[k] +
//   col[k - 1], out[2k + 1] = 3 col[k] + col[k + 1]; col[-1] .. col[pairs] must be valid.
// colour: 4-byte pixels blue, green, red, 255 from luma and chroma at 16 times the sample.

void blendScalar(const Ipp8u *near, const Ipp8u *far, int16_t *out, int from, int count) {
    for (int i = from; i < count; ++i) out[i] = int16_t(3 * near[i] + far[i]);
}

void widenScalar(const int16_t *col, int16_t *out, int from, int pairs) {
    for (int k = from; k < pairs; ++k) {
        const int c3 = 3 * col[k];
        out[2 * k] = int16_t(c3 + col[k - 1]);
        out[2 * k + 1] = int16_t(c3 + col[k + 1]);
    }
}

inline uint8_t level(int32_t fixedValue) {
    const int32_t v = fixedValue >> kShift;
    return uint8_t(v < 0 ? 0 : v > 255 ? 255 : v);
}

void colourScalar(const Ipp8u *y, const int16_t *u, const int16_t *v, const Coefficients &c, uint8_t *bgra, int from,
                  int count) {
    for (int x = from; x < count; ++x) {
        const int32_t luma = int32_t(y[x]) * c.y, cb = u[x], cr = v[x];
        uint8_t *p = bgra + 4 * x;
        p[0] = level(luma + c.ub * cb + c.biasB);
        p[1] = level(luma + c.ug * cb + c.vg * cr + c.biasG);
        p[2] = level(luma + c.vr * cr + c.biasR);
        p[3] = 255;
    }
}

#if defined(KESTAL_X86)

// SSE2: eight samples or pixels at a time.

int blendSse2(const Ipp8u *near, const Ipp8u *far, int16_t *out, int count) {
    const __m128i zero = _mm_setzero_si128();
    int i = 0;
    for (; i + 8 <= count; i += 8) {
        const __m128i a = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(near + i)), zero);
        const __m128i b = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(far + i)), zero);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out + i), _mm_add_epi16(_mm_add_epi16(a, _mm_add_epi16(a, a)), b));
    }
    return i;
}

int widenSse2(const int16_t *col, int16_t *out, int pairs) {
    int k = 0;
    for (; k + 8 <= pairs; k += 8) {
        const __m128i l = _mm_loadu_si128(reinterpret_cast<const __m128i *>(col + k - 1));
        const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i *>(col + k));
        const __m128i r = _mm_loadu_si128(reinterpret_cast<const __m128i *>(col + k + 1));
        const __m128i c3 = _mm_add_epi16(c, _mm_add_epi16(c, c));
        const __m128i even = _mm_add_epi16(c3, l), odd = _mm_add_epi16(c3, r);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out + 2 * k), _mm_unpacklo_epi16(even, odd));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out + 2 * k + 8), _mm_unpackhi_epi16(even, odd));
    }
    return k;
}

// Two halves of four 32-bit sums, biased and shifted, to eight 16-bit levels.
inline __m128i levelsSse2(__m128i lo, __m128i hi, __m128i bias) {
    return _mm_packs_epi32(_mm_srai_epi32(_mm_add_epi32(lo, bias), kShift),
                           _mm_srai_epi32(_mm_add_epi32(hi, bias), kShift));
}

int colourSse2(const Ipp8u *y, const int16_t *u, const int16_t *v, const Coefficients &c, uint8_t *bgra, int count) {
    const __m128i yub = _mm_set_epi16(c.ub, c.y, c.ub, c.y, c.ub, c.y, c.ub, c.y);
    const __m128i yug = _mm_set_epi16(c.ug, c.y, c.ug, c.y, c.ug, c.y, c.ug, c.y);
    const __m128i yvr = _mm_set_epi16(c.vr, c.y, c.vr, c.y, c.vr, c.y, c.vr, c.y);
    const __m128i vg = _mm_set_epi16(0, c.vg, 0, c.vg, 0, c.vg, 0, c.vg);
    const __m128i biasB = _mm_set1_epi32(c.biasB), biasG = _mm_set1_epi32(c.biasG), biasR = _mm_set1_epi32(c.biasR);
    const __m128i zero = _mm_setzero_si128(), opaque = _mm_set1_epi8(-1);
    int x = 0;
    for (; x + 8 <= count; x += 8) {
        const __m128i y16 = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(y + x)), zero);
        const __m128i u16 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(u + x));
        const __m128i v16 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(v + x));
        const __m128i yuLo = _mm_unpacklo_epi16(y16, u16), yuHi = _mm_unpackhi_epi16(y16, u16);
        const __m128i yvLo = _mm_unpacklo_epi16(y16, v16), yvHi = _mm_unpackhi_epi16(y16, v16);
        const __m128i v0Lo = _mm_unpacklo_epi16(v16, zero), v0Hi = _mm_unpackhi_epi16(v16, zero);
        const __m128i b = levelsSse2(_mm_madd_epi16(yuLo, yub), _mm_madd_epi16(yuHi, yub), biasB);
        const __m128i g = levelsSse2(_mm_add_epi32(_mm_madd_epi16(yuLo, yug), _mm_madd_epi16(v0Lo, vg)),
                                     _mm_add_epi32(_mm_madd_epi16(yuHi, yug), _mm_madd_epi16(v0Hi, vg)), biasG);
        const __m128i r = levelsSse2(_mm_madd_epi16(yvLo, yvr), _mm_madd_epi16(yvHi, yvr), biasR);
        const __m128i bg = _mm_packus_epi16(b, g);                            // b0..b7 g0..g7, clamped
        const __m128i bgPairs = _mm_unpacklo_epi8(bg, _mm_srli_si128(bg, 8)); // b0 g0 b1 g1 ..
        const __m128i raPairs = _mm_unpacklo_epi8(_mm_packus_epi16(r, zero), opaque);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(bgra + 4 * x), _mm_unpacklo_epi16(bgPairs, raPairs));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(bgra + 4 * x + 16), _mm_unpackhi_epi16(bgPairs, raPairs));
    }
    return x;
}

// AVX2: sixteen at a time. Its unpack and pack instructions work within each 128-bit half,
// so the results are put back in order across the halves before they are stored.
#define KESTAL_AVX2 __attribute__((target("avx2")))

KESTAL_AVX2 int blendAvx2(const Ipp8u *near, const Ipp8u *far, int16_t *out, int count) {
    int i = 0;
    for (; i + 16 <= count; i += 16) {
        const __m256i a = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i *>(near + i)));
        const __m256i b = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i *>(far + i)));
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(out + i),
                            _mm256_add_epi16(_mm256_add_epi16(a, _mm256_add_epi16(a, a)), b));
    }
    return i;
}

KESTAL_AVX2 int widenAvx2(const int16_t *col, int16_t *out, int pairs) {
    int k = 0;
    for (; k + 16 <= pairs; k += 16) {
        const __m256i l = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(col + k - 1));
        const __m256i c = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(col + k));
        const __m256i r = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(col + k + 1));
        const __m256i c3 = _mm256_add_epi16(c, _mm256_add_epi16(c, c));
        const __m256i even = _mm256_add_epi16(c3, l), odd = _mm256_add_epi16(c3, r);
        // Pairs 0-3 | 8-11 and 4-7 | 12-15.
        const __m256i lo = _mm256_unpacklo_epi16(even, odd), hi = _mm256_unpackhi_epi16(even, odd);
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(out + 2 * k), _mm256_permute2x128_si256(lo, hi, 0x20));
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(out + 2 * k + 16), _mm256_permute2x128_si256(lo, hi, 0x31));
    }
    return k;
}

KESTAL_AVX2 inline __m256i levelsAvx2(__m256i lo, __m256i hi, __m256i bias) {
    return _mm256_packs_epi32(_mm256_srai_epi32(_mm256_add_epi32(lo, bias), kShift),
                              _mm256_srai_epi32(_mm256_add_epi32(hi, bias), kShift));
}

KESTAL_AVX2 int colourAvx2(const Ipp8u *y, const int16_t *u, const int16_t *v, const Coefficients &c, uint8_t *bgra,
                           int count) {
    const __m256i yub = _mm256_set1_epi32(int32_t(uint16_t(c.y)) | int32_t(uint32_t(uint16_t(c.ub)) << 16));
    const __m256i yug = _mm256_set1_epi32(int32_t(uint16_t(c.y)) | int32_t(uint32_t(uint16_t(c.ug)) << 16));
    const __m256i yvr = _mm256_set1_epi32(int32_t(uint16_t(c.y)) | int32_t(uint32_t(uint16_t(c.vr)) << 16));
    const __m256i vg = _mm256_set1_epi32(int32_t(uint16_t(c.vg)));
    const __m256i biasB = _mm256_set1_epi32(c.biasB), biasG = _mm256_set1_epi32(c.biasG),
                  biasR = _mm256_set1_epi32(c.biasR);
    const __m256i zero = _mm256_setzero_si256(), opaque = _mm256_set1_epi8(-1);
    int x = 0;
    for (; x + 16 <= count; x += 16) {
        const __m256i y16 = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i *>(y + x)));
        const __m256i u16 = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(u + x));
        const __m256i v16 = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(v + x));
        // Pixels 0-3 | 8-11 in the low unpacks, 4-7 | 12-15 in the high ones; packing the two
        // gives 0-7 | 8-15, in order again.
        const __m256i yuLo = _mm256_unpacklo_epi16(y16, u16), yuHi = _mm256_unpackhi_epi16(y16, u16);
        const __m256i yvLo = _mm256_unpacklo_epi16(y16, v16), yvHi = _mm256_unpackhi_epi16(y16, v16);
        const __m256i v0Lo = _mm256_unpacklo_epi16(v16, zero), v0Hi = _mm256_unpackhi_epi16(v16, zero);
        const __m256i b = levelsAvx2(_mm256_madd_epi16(yuLo, yub), _mm256_madd_epi16(yuHi, yub), biasB);
        const __m256i g = levelsAvx2(_mm256_add_epi32(_mm256_madd_epi16(yuLo, yug), _mm256_madd_epi16(v0Lo, vg)),
                                     _mm256_add_epi32(_mm256_madd_epi16(yuHi, yug), _mm256_madd_epi16(v0Hi, vg)),
                                     biasG);
        const __m256i r = levelsAvx2(_mm256_madd_epi16(yvLo, yvr), _mm256_madd_epi16(yvHi, yvr), biasR);
        const __m256i bg = _mm256_packus_epi16(b, g); // b0-7 g0-7 | b8-15 g8-15, clamped
        const __m256i bgPairs = _mm256_unpacklo_epi8(bg, _mm256_srli_si256(bg, 8));
        const __m256i raPairs = _mm256_unpacklo_epi8(_mm256_packus_epi16(r, zero), opaque);
        // Pixels 0-3 | 8-11 and 4-7 | 12-15.
        const __m256i lo = _mm256_unpacklo_epi16(bgPairs, raPairs), hi = _mm256_unpackhi_epi16(bgPairs, raPairs);
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(bgra + 4 * x), _mm256_permute2x128_si256(lo, hi, 0x20));
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(bgra + 4 * x + 32), _mm256_permute2x128_si256(lo, hi, 0x31));
    }
    return x;
}

#endif // KESTAL_X86

void blend(Simd simd, const Ipp8u *near, const Ipp8u *far, int16_t *out, int count) {
    int done = 0;
#if defined(KESTAL_X86)
    if (simd == Simd::Avx2) done = blendAvx2(near, far, out, count);
    else if (simd == Simd::Sse2) done = blendSse2(near, far, out, count);
#endif
    blendScalar(near, far, out, done, count);
}

void widen(Simd simd, const int16_t *col, int16_t *out, int pairs) {
    int done = 0;
#if defined(KESTAL_X86)
    if (simd == Simd::Avx2) done = widenAvx2(col, out, pairs);
    else if (simd == Simd::Sse2) done = widenSse2(col, out, pairs);
#endif
    widenScalar(col, out, done, pairs);
}

void colour(Simd simd, const Ipp8u *y, const int16_t *u, const int16_t *v, const Coefficients &c, uint8_t *bgra,
            int count) {
    int done = 0;
#if defined(KESTAL_X86)
    if (simd == Simd::Avx2) done = colourAvx2(y, u, v, c, bgra, count);
    else if (simd == Simd::Sse2) done = colourSse2(y, u, v, c, bgra, count);
#endif
    colourScalar(y, u, v, c, bgra, done, count);
}

// Chroma at 16 times the sample for the pixels first .. first + count - 1 (first even) of a
// row, from the chroma rows nearest to it and next nearest, each chromaColumns wide.
void chromaStrip(Simd simd, const Ipp8u *near, const Ipp8u *far, int chromaColumns, int first, int count,
                 int16_t *out) {
    // Columns [c0 - 1, c1 + 1] take part; those outside the plane repeat its edge column.
    const int c0 = first / 2, c1 = (first + count - 1) / 2;
    const int lo = std::max(c0 - 1, 0), hi = std::min(c1 + 1, chromaColumns - 1);
    int16_t blended[kStrip / 2 + 2];
    int16_t *col = blended + 1; // col[k] is column c0 + k, from k = -1
    blend(simd, near + lo, far + lo, col + (lo - c0), hi - lo + 1);
    if (c0 == 0) col[-1] = col[0];
    if (c1 + 1 > hi) col[c1 - c0 + 1] = col[c1 - c0];
    widen(simd, col, out, c1 - c0 + 1);
}

} // namespace

Simd bestSimd() {
#if defined(KESTAL_X86)
    static const Simd best = __builtin_cpu_supports("avx2") ? Simd::Avx2 : Simd::Sse2;
    return best;
#else
    return Simd::Scalar;
#endif
}

IppStatus yuv420ToBGR(const Ipp8u *const pSrc[3], const int srcStep[3], IppiSize srcSize, Ipp8u *pDst, int dstStep,
                      IppiSize roiSize, Simd simd) {
    if (!pSrc || !srcStep || !pSrc[0] || !pSrc[1] || !pSrc[2] || !pDst) return ippStsNullPtrErr;
    if (roiSize.width < 1 || roiSize.height < 1 || roiSize.width > srcSize.width || roiSize.height > srcSize.height ||
        roiSize.width > INT32_MAX / 3)
        return ippStsSizeErr;
    const int chromaColumns = int((int64_t(srcSize.width) + 1) / 2);
    const int chromaRows = int((int64_t(srcSize.height) + 1) / 2);
    if (std::abs(int64_t(srcStep[0])) < srcSize.width || std::abs(int64_t(srcStep[1])) < chromaColumns ||
        std::abs(int64_t(srcStep[2])) < chromaColumns)
        return ippStsStepErr;
    if (std::abs(int64_t(dstStep)) < int64_t(roiSize.width) * 3) return ippStsStepErr;
    simd = std::min(simd, bestSimd());

    const Coefficients c = coefficientsFor(displayMatrix(srcSize.height));
    int16_t u[kStrip + 16], v[kStrip + 16];
    uint8_t bgra[4 * kStrip];
    for (int row = 0; row < roiSize.height; ++row) {
        // The chroma rows above and below a luma row's position, a quarter of a chroma row
        // from the nearest one's centre.
        const int near = row / 2;
        const int far = std::clamp(row % 2 ? near + 1 : near - 1, 0, chromaRows - 1);
        const Ipp8u *y = pSrc[0] + ptrdiff_t(row) * srcStep[0];
        Ipp8u *out = pDst + ptrdiff_t(row) * dstStep;
        for (int first = 0; first < roiSize.width; first += kStrip) {
            const int count = std::min(kStrip, roiSize.width - first);
            chromaStrip(simd, pSrc[1] + ptrdiff_t(near) * srcStep[1], pSrc[1] + ptrdiff_t(far) * srcStep[1],
                        chromaColumns, first, count, u);
            chromaStrip(simd, pSrc[2] + ptrdiff_t(near) * srcStep[2], pSrc[2] + ptrdiff_t(far) * srcStep[2],
                        chromaColumns, first, count, v);
            colour(simd, y + first, u, v, c, bgra, count);
            // libyuv's ARGB is blue, green, red, alpha in memory and its RGB24 blue, green,
            // red: the bitmap's order.
            libyuv::ARGBToRGB24(bgra, 0, out + ptrdiff_t(first) * 3, 0, count, 1);
        }
    }
    return ippStsNoErr;
}

} // namespace kestal::imagelib
