/*
 * Describes the pixel formats in one constant table, computes plane sizes from its entries, and
 * turns a host's KS_PICTURE into a PlanePicture. readPicture looks the format up first, since the
 * bits, plane count and row sizes it then checks depend on that entry. It fills a local record and
 * assigns it to out only after the last check, so a refused picture leaves out untouched. No
 * samples are copied: the result points at the host's planes and at the table entry.
 */
#include "frames/PictureFormat.h"

#include <climits>
#include <cstdlib>

namespace kestal {

namespace {

constexpr PixelFormatInfo kFormats[] = {
    {KS_PIXEL_FORMAT_I420, "I420", PlaneLayout::Planar, false, 2, 2, 1, 8, false},
    {KS_PIXEL_FORMAT_YV12, "YV12", PlaneLayout::Planar, true, 2, 2, 1, 8, false},
    {KS_PIXEL_FORMAT_NV12, "NV12", PlaneLayout::SemiPlanarUV, false, 2, 2, 1, 8, false},
    {KS_PIXEL_FORMAT_NV21, "NV21", PlaneLayout::SemiPlanarVU, false, 2, 2, 1, 8, false},
    {KS_PIXEL_FORMAT_I422, "I422", PlaneLayout::Planar, false, 2, 1, 1, 8, false},
    {KS_PIXEL_FORMAT_I444, "I444", PlaneLayout::Planar, false, 1, 1, 1, 8, false},
    {KS_PIXEL_FORMAT_I411, "I411", PlaneLayout::Planar, false, 4, 1, 1, 8, false},
    {KS_PIXEL_FORMAT_I010, "I010", PlaneLayout::Planar, false, 2, 2, 2, 10, false},
    {KS_PIXEL_FORMAT_I210, "I210", PlaneLayout::Planar, false, 2, 1, 2, 10, false},
    {KS_PIXEL_FORMAT_I410, "I410", PlaneLayout::Planar, false, 1, 1, 2, 10, false},
    {KS_PIXEL_FORMAT_P010, "P010", PlaneLayout::SemiPlanarUV, false, 2, 2, 2, 10, true},
    {KS_PIXEL_FORMAT_P016, "P016", PlaneLayout::SemiPlanarUV, false, 2, 2, 2, 16, true},
    {KS_PIXEL_FORMAT_I012, "I012", PlaneLayout::Planar, false, 2, 2, 2, 12, false},
};

} // namespace

// The entry lives in a constant table, so the pointer stays valid and a PlanePicture may keep it.
const PixelFormatInfo *pixelFormatInfo(int32_t format) {
    for (const PixelFormatInfo &f : kFormats)
        if (f.format == format) return &f;
    return nullptr;
}

// Semi-planar chroma rows hold two samples per pair: at width 5 chroma is 3 wide, so an NV12 row
// takes 3 * 1 * 2 = 6 bytes and a P010 row 12.
int64_t planeRowBytes(const PixelFormatInfo &f, int plane, int32_t w) {
    if (plane == 0) return int64_t(w) * f.sampleBytes;
    return int64_t(chromaWidth(f, w)) * f.sampleBytes * (f.semiPlanar() ? 2 : 1);
}

int32_t planeRows(const PixelFormatInfo &f, int plane, int32_t h) { return plane == 0 ? h : chromaHeight(f, h); }

PictureCheck readPicture(const KS_PICTURE &r, PlanePicture &out) {
    const PixelFormatInfo *f = pixelFormatInfo(r.format);
    if (!f) return {KS_ERROR_UNSUPPORTED, "its format is not one the view takes"};
    if (r.width < 1 || r.height < 1) return {KS_ERROR_INVALID_ARGUMENT, "it is smaller than 1 x 1"};
    int bits = r.bits;
    if (bits == 0) bits = f->defaultBits;
    if (f->sampleBytes == 1 ? bits != 8 : (bits < 9 || bits > 16))
        return {KS_ERROR_INVALID_ARGUMENT, "its significant bits are out of the format's range"};
    PlanePicture p;
    p.format = f;
    p.width = r.width;
    p.height = r.height;
    p.bits = bits;
    for (int i = 0; i < f->planeCount(); ++i) {
        if (!r.planes[i]) return {KS_ERROR_INVALID_ARGUMENT, i == 0 ? "its Y plane is null" : "a chroma plane is null"};
        // A pitch must be a whole number of samples, so that every row starts on one.
        const int64_t row = planeRowBytes(*f, i, r.width);
        // Only pitches at least a row long are tested; a shorter one passes here, and planeRowStep
        // later raises it to the row length.
        if (f->sampleBytes > 1 && std::llabs(int64_t(r.pitches[i])) >= row && r.pitches[i] % f->sampleBytes != 0)
            return {KS_ERROR_INVALID_ARGUMENT, "a pitch is not a whole number of 16-bit samples"};
        // The row step must fit the 32-bit pitch it is kept in.
        if (row > INT32_MAX) return {KS_ERROR_TOO_LARGE, "its rows are too long"};
    }
    int order[3] = {0, 1, 2};
    // For YV12 the host's plane 1 is Cr and goes to slot 2, and plane 2 to slot 1; the pitches
    // move with their planes.
    if (f->vFirst) order[1] = 2, order[2] = 1;
    for (int i = 0; i < f->planeCount(); ++i) {
        p.planes[order[i]] = static_cast<const uint8_t *>(r.planes[i]);
        p.pitches[order[i]] = r.pitches[i];
    }
    out = p;
    return {};
}

} // namespace kestal
