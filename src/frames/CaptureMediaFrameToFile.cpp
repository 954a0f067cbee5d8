// SPDX-License-Identifier: MIT
// Saves the picture of a media frame as a 24-bit BMP file: the frame's planes are converted
// into the bitmap of an image object with the display's colours, and the image object writes
// itself in place of the target, whole or not at all.
#include "frames/FrameRecords.h"
#include "frames/PlayImageBuffer.h"
#include "imagelib/QM_Image.h"
#include "imagelib/QM_ImageProc.h"
#include "imagelib/WideString.h"
#include "kit/Log.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <new>
#include <string>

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
                            int(kestal::planeRowStep(picture.u_pitch, cw)),
                            int(kestal::planeRowStep(picture.v_pitch, cw))};
    // The bitmap stores its bottom row first: write the picture's rows upward from the
    // bitmap's last row.
    const int64_t rowBytes = DIRowBytes(info);
    uint8_t *topRow = bits + rowBytes * (h - 1);
    return qm_ippiYUV420ToRGB_8u_P3C3R(planes, pitches, IppiSize{picture.width, picture.height}, topRow, -int(rowBytes),
                                       IppiSize{w, h}) == ippStsNoErr
               ? nullptr
               : "the conversion refused the frame's picture";
}

} // namespace

namespace {

// Why a save to path failed, as the thread's last error: the folder missing, not a folder or
// not writable, or the error of the write itself.
void sayWhyNotWritten(const wchar_t *path, int writeErrno) {
    std::string file;
    if (!kestal::imagelib::wideToUtf8(path, file) || file.empty() || file.back() == '/') {
        kit::refuse(KS_ERROR_INVALID_ARGUMENT, "CaptureMediaFrameToFile: the path is no file name; not saved");
        return;
    }
    const size_t slash = file.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : file.substr(0, slash);
    struct stat st {};
    if (::stat(folder.c_str(), &st) != 0)
        kit::refuse(KS_ERROR_IO, "CaptureMediaFrameToFile: the folder \"%.300s\" does not exist (%s); not saved",
                    folder.c_str(), std::strerror(errno));
    else if (!S_ISDIR(st.st_mode))
        kit::refuse(KS_ERROR_IO, "CaptureMediaFrameToFile: \"%.300s\" is not a folder; not saved", folder.c_str());
    else if (::access(folder.c_str(), W_OK | X_OK) != 0)
        kit::refuse(KS_ERROR_IO, "CaptureMediaFrameToFile: the folder \"%.300s\" is not writable (%s); not saved",
                    folder.c_str(), std::strerror(errno));
    else
        kit::refuse(KS_ERROR_IO, "CaptureMediaFrameToFile: \"%.300s\" could not be written (%s); not saved",
                    file.c_str(), writeErrno ? std::strerror(writeErrno) : "unknown error");
}

} // namespace

extern "C" KESTAL_API int32_t CaptureMediaFrameToFile(const MEDIA_FRAME *frame, int32_t width, int32_t height,
                                                      const wchar_t *path) {
    if (!frame || !path) {
        kit::refuse(KS_ERROR_INVALID_ARGUMENT, "CaptureMediaFrameToFile: no %s given (null); not saved",
                    frame ? "path" : "frame");
        return 0;
    }
    const YUV_IMAGE *record = MediaFrame_2_YUVImage(frame);
    if (!record) {
        kit::refuse(KS_ERROR_UNSUPPORTED,
                    "CaptureMediaFrameToFile: the frame's video image is of kind %d, not a YUV picture (1); not saved",
                    frame->content.video.kind);
        return 0;
    }
    if (width < 1 || height < 1 || width > record->width || height > record->height) {
        kit::refuse(KS_ERROR_INVALID_ARGUMENT,
                    "CaptureMediaFrameToFile: a crop of %d x %d is outside the picture of %d x %d; not saved", width,
                    height, record->width, record->height);
        return 0;
    }
    HDIIMAGE image = DICreate();
    if (!image) {
        kit::refuse(KS_ERROR_NO_MEMORY, "CaptureMediaFrameToFile: out of memory; not saved");
        return 0;
    }
    int32_t saved = 0;
    try {
        if (!DISetContent(image, width, height, 24)) {
            // Rows of at most 6.5 GB each, so that the product is formed only when it fits.
            const int64_t rowBytes = (int64_t(width) * 24 + 31) / 32 * 4;
            if (rowBytes > INT32_MAX / height)
                kit::refuse(KS_ERROR_TOO_LARGE, "CaptureMediaFrameToFile: a bitmap of %d x %d is over 2 GiB; not saved",
                            width, height);
            else kit::refuse(KS_ERROR_NO_MEMORY, "CaptureMediaFrameToFile: out of memory; not saved");
        } else {
            auto *bits = static_cast<uint8_t *>(DIGetBits(image));
            const tagBITMAPINFOHEADER *info = DIGetBitmapInfo(image);
            const char *why = bits && info ? convertInto(*record, *info, bits) : "no bitmap";
            if (why) {
                kit::refuse(KS_ERROR_INVALID_ARGUMENT, "CaptureMediaFrameToFile: %s; not saved", why);
            } else {
                errno = 0;
                saved = DISaveEx(image, path, L"image/bmp") != 0 ? 1 : 0;
                if (!saved) sayWhyNotWritten(path, errno);
            }
        }
    } catch (const std::bad_alloc &) {
        // An allocation that failed on the way (the path's UTF-8 text, the folder's name):
        // not saved.
        kit::refuse(KS_ERROR_NO_MEMORY, "CaptureMediaFrameToFile: out of memory; not saved");
        saved = 0;
    } catch (...) {
        kit::refuse(KS_ERROR_IO, "CaptureMediaFrameToFile: failed; not saved");
        saved = 0;
    }
    DIDestroy(image);
    return saved;
}
