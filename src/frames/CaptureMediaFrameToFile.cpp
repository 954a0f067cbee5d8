// Saves the picture of a media frame as a 24-bit BMP file: the frame's planes are converted
// into the bitmap of an image object with the display's colours, and the image object writes
// itself in place of the target, whole or not at all.
#include "frames/FrameRecords.h"
#include "imagelib/QM_Image.h"
#include "imagelib/QM_ImageProc.h"
#include "kit/Log.h"

#include <new>

namespace {

// Converts the top-left width x height part of the frame's picture into the image object's
// bitmap. False, with nothing converted, for a part larger than the picture or planes the
// conversion refuses.
bool convertInto(const YUV_IMAGE &record, const tagBITMAPINFOHEADER &info, uint8_t *bits) {
    const PlayYUVImage picture = kestal::toPlayYUVImage(record);
    const int32_t w = info.biWidth, h = info.biHeight;
    if (w > picture.width || h > picture.height) return false;
    const Ipp8u *planes[3] = {picture.y, picture.u, picture.v};
    const int pitches[3] = {picture.y_pitch, picture.u_pitch, picture.v_pitch};
    // The bitmap stores its bottom row first: write the picture's rows upward from the
    // bitmap's last row.
    const int64_t rowBytes = DIRowBytes(info);
    uint8_t *topRow = bits + rowBytes * (h - 1);
    return qm_ippiYUV420ToRGB_8u_P3C3R(planes, pitches, IppiSize{picture.width, picture.height}, topRow,
                                       -int(rowBytes), IppiSize{w, h}) == ippStsNoErr;
}

} // namespace

extern "C" KESTAL_API int32_t CaptureMediaFrameToFile(const MEDIA_FRAME *frame, int32_t width,
                                                      int32_t height, const wchar_t *path) {
    if (!frame || !path || width < 1 || height < 1) return 0;
    HDIIMAGE image = DICreate();
    if (!image) {
        kit::log(kit::LogLevel::Warning, "CaptureMediaFrameToFile: out of memory; not saved");
        return 0;
    }
    int32_t saved = 0;
    try {
        DISetContent(image, width, height, 24);
        auto *bits = static_cast<uint8_t *>(DIGetBits(image));
        const tagBITMAPINFOHEADER *info = DIGetBitmapInfo(image);
        const YUV_IMAGE *record = bits && info ? MediaFrame_2_YUVImage(frame) : nullptr;
        if (record && convertInto(*record, *info, bits))
            saved = DISaveEx(image, path, L"image/bmp") != 0 ? 1 : 0;
    } catch (const std::bad_alloc &) {
        // An allocation that failed on the way (the path's UTF-8 text, the folder's name):
        // not saved.
        kit::log(kit::LogLevel::Warning, "CaptureMediaFrameToFile: out of memory; not saved");
        saved = 0;
    } catch (...) {
        kit::log(kit::LogLevel::Warning, "CaptureMediaFrameToFile: failed; not saved");
        saved = 0;
    }
    DIDestroy(image);
    return saved;
}
