// SPDX-License-Identifier: MIT
// Frame records: layout checks, the host-record conversion, and the YV12 media frames that
// CreateYV12Frame makes and ReleaseYV12Frame frees.
#include "frames/FrameRecords.h"

#include "kit/LastError.h"

#include <climits>
#include <cstddef>
#include <cstdlib>
#include <cstring>

// The records are memory layouts shared with the host: fix every size and offset here.
static_assert(sizeof(void *) == 8, "the records assume 64-bit pointers");

// Four 8-byte pointers and five 4-byte integers take 32 + 20 = 52 bytes; alignment to 8 pads the
// record to 56.
static_assert(sizeof(PlayYUVImage) == 56);
static_assert(offsetof(PlayYUVImage, y) == 0);
static_assert(offsetof(PlayYUVImage, u) == 8);
static_assert(offsetof(PlayYUVImage, v) == 16);
static_assert(offsetof(PlayYUVImage, a) == 24);
static_assert(offsetof(PlayYUVImage, width) == 32);
static_assert(offsetof(PlayYUVImage, height) == 36);
static_assert(offsetof(PlayYUVImage, y_pitch) == 40);
static_assert(offsetof(PlayYUVImage, u_pitch) == 44);
static_assert(offsetof(PlayYUVImage, v_pitch) == 48);

// Each picture field lies 8 bytes further in than in PlayYUVImage (y at 8 against 0, v_pitch at 56
// against 48), so a pointer to one record cannot stand for the other and toPlayYUVImage has to
// copy between them.
static_assert(sizeof(YUV_IMAGE) == 64);
static_assert(offsetof(YUV_IMAGE, format) == 0);
static_assert(offsetof(YUV_IMAGE, y) == 8);
static_assert(offsetof(YUV_IMAGE, u) == 16);
static_assert(offsetof(YUV_IMAGE, v) == 24);
static_assert(offsetof(YUV_IMAGE, a) == 32);
static_assert(offsetof(YUV_IMAGE, width) == 40);
static_assert(offsetof(YUV_IMAGE, height) == 44);
static_assert(offsetof(YUV_IMAGE, y_pitch) == 48);
static_assert(offsetof(YUV_IMAGE, u_pitch) == 52);
static_assert(offsetof(YUV_IMAGE, v_pitch) == 56);
static_assert(offsetof(YUV_IMAGE, reserved) == 60);

static_assert(sizeof(tagBITMAPINFOHEADER) == 40);
static_assert(offsetof(tagBITMAPINFOHEADER, biSize) == 0);
static_assert(offsetof(tagBITMAPINFOHEADER, biWidth) == 4);
static_assert(offsetof(tagBITMAPINFOHEADER, biHeight) == 8);
static_assert(offsetof(tagBITMAPINFOHEADER, biPlanes) == 12);
static_assert(offsetof(tagBITMAPINFOHEADER, biBitCount) == 14);
static_assert(offsetof(tagBITMAPINFOHEADER, biCompression) == 16);
static_assert(offsetof(tagBITMAPINFOHEADER, biSizeImage) == 20);
static_assert(offsetof(tagBITMAPINFOHEADER, biXPelsPerMeter) == 24);
static_assert(offsetof(tagBITMAPINFOHEADER, biYPelsPerMeter) == 28);
static_assert(offsetof(tagBITMAPINFOHEADER, biClrUsed) == 32);
static_assert(offsetof(tagBITMAPINFOHEADER, biClrImportant) == 36);

static_assert(sizeof(AudioFrame) == 32);
static_assert(sizeof(SubPicFrame) == 104);
static_assert(sizeof(VideoImage) == 80);

// The video, audio and subpic contents all start at byte 8 and overlap, so writing one overwrites
// another. The content area is as large as the 104-byte SubPicFrame and ends at 8 + 104 = 112,
// where time0 begins.
static_assert(sizeof(MEDIA_FRAME) == 136);
static_assert(offsetof(MEDIA_FRAME, type) == 0);
static_assert(offsetof(MEDIA_FRAME, subtype) == 4);
static_assert(offsetof(MEDIA_FRAME, content) == 8);
static_assert(sizeof(MEDIA_FRAME::content) == 104);
// The image starts at 16, not right after kind, because its pointers need 8-byte alignment.
// Offsets inside the image add to 16: the YUV y pointer is at 16 + 8 = 24, the bitmap's bits at 16
// + 40 = 56.
static_assert(offsetof(MEDIA_FRAME, content.video.kind) == 8);
static_assert(offsetof(MEDIA_FRAME, content.video.image) == 16);
static_assert(offsetof(MEDIA_FRAME, content.video.image.yuv.y) == 24);
static_assert(offsetof(MEDIA_FRAME, content.video.image.yuv.u) == 32);
static_assert(offsetof(MEDIA_FRAME, content.video.image.yuv.v) == 40);
static_assert(offsetof(MEDIA_FRAME, content.video.image.yuv.a) == 48);
static_assert(offsetof(MEDIA_FRAME, content.video.image.yuv.width) == 56);
static_assert(offsetof(MEDIA_FRAME, content.video.image.yuv.height) == 60);
static_assert(offsetof(MEDIA_FRAME, content.video.image.yuv.y_pitch) == 64);
static_assert(offsetof(MEDIA_FRAME, content.video.image.bitmap.header) == 16);
static_assert(offsetof(MEDIA_FRAME, content.video.image.bitmap.header.biWidth) == 20);
static_assert(offsetof(MEDIA_FRAME, content.video.image.bitmap.header.biHeight) == 24);
static_assert(offsetof(MEDIA_FRAME, content.video.image.bitmap.bits) == 56);
static_assert(offsetof(MEDIA_FRAME, content.video.image.other.data) == 16);
static_assert(offsetof(MEDIA_FRAME, content.video.image.other.value0) == 24);
static_assert(offsetof(MEDIA_FRAME, content.video.image.other.value1) == 28);
static_assert(offsetof(MEDIA_FRAME, content.video.reserved) == 80);
static_assert(offsetof(MEDIA_FRAME, content.audio.value0) == 8);
static_assert(offsetof(MEDIA_FRAME, content.audio.value1) == 12);
static_assert(offsetof(MEDIA_FRAME, content.audio.value2) == 16);
static_assert(offsetof(MEDIA_FRAME, content.audio.data) == 24);
static_assert(offsetof(MEDIA_FRAME, content.audio.value3) == 32);
static_assert(offsetof(MEDIA_FRAME, content.audio.value4) == 36);
static_assert(offsetof(MEDIA_FRAME, content.subpic.kind) == 8);
static_assert(offsetof(MEDIA_FRAME, content.subpic.plane) == 16);
static_assert(offsetof(MEDIA_FRAME, content.subpic.plane[3]) == 40);
static_assert(offsetof(MEDIA_FRAME, content.subpic.values) == 48);
static_assert(offsetof(MEDIA_FRAME, content.subpic.values[10]) == 88);
static_assert(offsetof(MEDIA_FRAME, content.subpic.value64) == 96);
static_assert(offsetof(MEDIA_FRAME, content.subpic.value) == 104);
static_assert(offsetof(MEDIA_FRAME, time0) == 112);
static_assert(offsetof(MEDIA_FRAME, time1) == 120);
static_assert(offsetof(MEDIA_FRAME, flags) == 128);

namespace kestal {

namespace {
// Bytes beyond the planes that every plane array carries, so that readers working in
// whole vectors may run a little past the last row.
constexpr int64_t kPlaneSlack = 512;
} // namespace

// Only the pointers are copied, not the samples: the result refers to the record's own planes,
// owns nothing and must not be used once they are freed.
PlayYUVImage toPlayYUVImage(const YUV_IMAGE &record) {
    PlayYUVImage p{};
    p.y = record.y;
    p.u = record.u;
    p.v = record.v;
    p.a = record.a;
    p.width = record.width;
    p.height = record.height;
    p.y_pitch = record.y_pitch;
    p.u_pitch = record.u_pitch;
    p.v_pitch = record.v_pitch;
    return p;
}

// Chroma sizes round up so that an odd last column or row still has chroma. For 5 x 3, luma is 15
// bytes, one chroma plane 3 x 2 = 6, and the planes together 15 + 2 * 6 = 27, or 42 with alpha.
YV12Layout yv12Layout(int32_t width, int32_t height, bool withAlpha) {
    YV12Layout l;
    if (width < 1 || height < 1) return l;
    // Each term is below 2^62; their sum may not fit a signed 64-bit integer, so it is
    // formed unsigned and saturated.
    const uint64_t w = uint64_t(width), h = uint64_t(height);
    const uint64_t luma = w * h, chroma = ((w + 1) / 2) * ((h + 1) / 2);
    const uint64_t total = luma + 2 * chroma + (withAlpha ? luma : 0);
    l.lumaBytes = int64_t(luma);
    l.chromaBytes = int64_t(chroma);
    // At the largest 32-bit sizes luma is nearly 2^62 and the two chroma planes together 2^61:
    // that fits without alpha, but a second luma-sized plane takes the sum past INT64_MAX.
    l.planeBytes = total > uint64_t(INT64_MAX) ? INT64_MAX : int64_t(total);
    return l;
}

} // namespace kestal

using kestal::YV12Layout;

// Makes two allocations, the record and one block for all the planes, which the caller gives back
// together through ReleaseYV12Frame. On failure it returns null with the last error set and
// nothing left allocated.
extern "C" KESTAL_API MEDIA_FRAME *CreateYV12Frame(int32_t width, int32_t height, int32_t withAlpha, int32_t fill) {
    // Sizes first, in 64-bit: a picture that is empty or whose plane array would not fit a
    // signed 32-bit size is refused before anything is allocated.
    if (width < 1 || height < 1) {
        kit::setLastError(kit::kErrorInvalidArgument, "CreateYV12Frame: %d x %d is no picture size; no frame made",
                          width, height);
        return nullptr;
    }
    const YV12Layout l = kestal::yv12Layout(width, height, withAlpha != 0);
    if (l.planeBytes + kestal::kPlaneSlack > INT32_MAX) {
        kit::setLastError(kit::kErrorTooLarge,
                          "CreateYV12Frame: the planes of %d x %d would take over 2^31 - 1 bytes; no frame made", width,
                          height);
        return nullptr;
    }

    // Zeroing the record leaves the fields not set below, such as the YUV image's reserved one, at
    // 0.
    auto *frame = static_cast<MEDIA_FRAME *>(std::calloc(1, sizeof(MEDIA_FRAME)));
    auto *planes = frame ? static_cast<uint8_t *>(std::malloc(size_t(l.planeBytes + kestal::kPlaneSlack))) : nullptr;
    if (!planes) {
        // The record may be null here, which free accepts; when only the planes could not be had,
        // this keeps the record from leaking.
        std::free(frame);
        kit::setLastError(kit::kErrorNoMemory, "CreateYV12Frame: out of memory for %d x %d; no frame made", width,
                          height);
        return nullptr;
    }

    frame->type = 2;
    frame->subtype = 1;
    frame->time0 = -1;
    frame->time1 = -1;
    frame->flags = 0;
    VideoImage &video = frame->content.video;
    // This tag is what MediaFrame_2_YUVImage tests before it hands out the yuv part.
    video.kind = 1;
    YUV_IMAGE &yuv = video.image.yuv;
    yuv.format = 2;
    yuv.width = width;
    yuv.height = height;
    yuv.y_pitch = width;
    yuv.u_pitch = int32_t((int64_t(width) + 1) / 2);
    yuv.v_pitch = yuv.u_pitch;

    // YV12 order in memory: Y, then V, then U, then the optional alpha plane.
    yuv.y = planes;
    // For 8 x 4, luma is 32 bytes and each chroma plane 8: Y lies at 0, V at 32, U at 40 and alpha
    // at 48.
    yuv.v = planes + l.lumaBytes;
    yuv.u = planes + l.lumaBytes + l.chromaBytes;
    yuv.a = withAlpha ? planes + l.lumaBytes + 2 * l.chromaBytes : nullptr;

    // Without fill the samples are whatever malloc left, so the caller must write them before
    // reading. The slack bytes after the planes are not set in either case.
    if (fill) {
        // Black in limited-range video; an opaque alpha plane.
        std::memset(yuv.y, 16, size_t(l.lumaBytes));
        std::memset(yuv.v, 128, size_t(l.chromaBytes));
        std::memset(yuv.u, 128, size_t(l.chromaBytes));
        if (yuv.a) std::memset(yuv.a, 255, size_t(l.lumaBytes));
    }
    return frame;
}

// Takes a frame from CreateYV12Frame whose Y pointer is still the one set there: it is the address
// of the whole block, and a Y pointer moved into the picture could not be freed.
extern "C" KESTAL_API void ReleaseYV12Frame(MEDIA_FRAME *frame) {
    if (!frame) return;
    // The plane array is one block that starts at the Y plane.
    std::free(frame->content.video.image.yuv.y);
    // The record goes last, because the block's address is read from it.
    std::free(frame);
}

// Returns a pointer into the frame, not a copy: no ownership passes, and the pointer is dead once
// ReleaseYV12Frame frees the frame. The kind is checked because other image kinds keep different
// fields in the same bytes.
extern "C" KESTAL_API YUV_IMAGE *MediaFrame_2_YUVImage(const MEDIA_FRAME *frame) {
    if (!frame || frame->content.video.kind != 1) {
        if (frame)
            kit::setLastError(kit::kErrorUnsupported,
                              "MediaFrame_2_YUVImage: the frame's video image is of kind %d, not a YUV picture (1)",
                              frame->content.video.kind);
        else kit::setLastError(kit::kErrorInvalidArgument, "MediaFrame_2_YUVImage: no frame given (null)");
        return nullptr;
    }
    return const_cast<YUV_IMAGE *>(&frame->content.video.image.yuv);
}
