// Saves the picture of a media frame as a 24-bit BMP file: the frame's planes are converted
// into the bitmap of an image object with the display's colours, and the image object writes
// itself in place of the target, whole or not at all.
#include "frames/FrameRecords.h"
#include "frames/PlayImageBuffer.h"
#include "imagelib/QM_Image.h"
#include "imagelib/QM_ImageProc.h"
#include "kit/Log.h"

#include <climits>
#include <cstdint>
#include <new>

namespace {

// Converts the top-left width x height part of the frame's picture into the image object's
// bitmap. Null on success, else why nothing was converted: a part larger than the picture, a
// null plane. Pitches follow the picture record's conventions: below a row's width (0
// included) packed rows, negative rows upward in memory from the plane's pointer.
const char *convertInto(const YUV_IMAGE &record, const tagBITMAPINFOHEADER &info, uint8_t *bits) {
    const PlayYUVImage picture = kestal::toPlayYUVImage(record);
    const int32_t w = info.biWidth, h = info.biHeight;
    if (w > picture.width || h > picture.height) return "the size asked for is larger than the frame's picture";
    if (!picture.y || !picture.u || !picture.v) return "a plane of the frame's picture is null";
    const Ipp8u *planes[3] = {picture.y, picture.u, picture.v};
    const int32_t cw = int32_t((int64_t(picture.width) + 1) / 2);
    const int pitches[3] = {int(kestal::planeRowStep(picture.y_pitch, picture.width)),
                            int(kestal::planeRowStep(picture.u_pitch, cw)), int(kestal::planeRowStep(picture.v_pitch, cw))};
    // The bitmap stores its bottom row first: write the picture's rows upward from the
    // bitmap's last row.
    const int64_t rowBytes = DIRowBytes(info);
    uint8_t *topRow = bits + rowBytes * (h - 1);
    return qm_ippiYUV420ToRGB_8u_P3C3R(planes, pitches, IppiSize{picture.width, picture.height}, topRow,
                                       -int(rowBytes), IppiSize{w, h}) == ippStsNoErr
               ? nullptr
               : "the conversion refused the frame's picture";
}

int32_t notSaved(const char *why) {
    kit::log(kit::LogLevel::Warning, "CaptureMediaFrameToFile: %s; not saved", why);
    return 0;
}

} // namespace

extern "C" KESTAL_API int32_t CaptureMediaFrameToFile(const MEDIA_FRAME *frame, int32_t width,
                                                      int32_t height, const wchar_t *path) {
    if (!frame) return notSaved("the frame is null");
    if (!path) return notSaved("the path is null");
    if (width < 1 || height < 1) return notSaved("the size asked for is below 1 x 1");
    HDIIMAGE image = DICreate();
    if (!image) return notSaved("out of memory");
    const char *why = nullptr;
    try {
        const YUV_IMAGE *record = MediaFrame_2_YUVImage(frame);
        if (!record) {
            why = "the frame holds no YUV picture";
        } else if (!DISetContent(image, width, height, 24)) {
            // Rows of at most 6.5 GB each, so that the product is formed only when it fits.
            const int64_t rowBytes = (int64_t(width) * 24 + 31) / 32 * 4;
            why = rowBytes > INT32_MAX / height ? "the bitmap would be larger than 2 GiB" : "out of memory";
        } else {
            auto *bits = static_cast<uint8_t *>(DIGetBits(image));
            const tagBITMAPINFOHEADER *info = DIGetBitmapInfo(image);
            why = bits && info ? convertInto(*record, *info, bits) : "no bitmap";
            if (!why && DISaveEx(image, path, L"image/bmp") == 0)
                why = "the file could not be written (a path that is not valid text, a missing or unwritable folder, a "
                      "full disk)";
        }
    } catch (const std::bad_alloc &) {
        // An allocation that failed on the way (the path's UTF-8 text, the folder's name).
        why = "out of memory";
    } catch (...) {
        why = "failed";
    }
    DIDestroy(image);
    return why ? notSaved(why) : 1;
}
