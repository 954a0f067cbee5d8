// Saves the picture of a media frame as a 24-bit BMP file: the frame's planes are converted
// into the bitmap of an image object, which writes itself to a temporary file beside the
// target; the temporary file replaces the target only once it is complete.
#include "frames/FrameRecords.h"
#include "imagelib/QM_Image.h"
#include "imagelib/QM_ImageProc.h"
#include "imagelib/WideString.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <random>
#include <string>
#include <unistd.h>

namespace {

// A file name in the target's folder that nobody else uses: created here, empty, with the
// permissions a new file gets, and named both ways (wide for the image object, UTF-8 for
// the file system).
struct TempFile {
    std::wstring wide;
    std::string utf8;
};

bool reserveTempFile(const std::wstring &target, TempFile &out) {
    static std::atomic<unsigned> counter{0};
    const size_t slash = target.rfind(L'/');
    const std::wstring folder = slash == std::wstring::npos ? std::wstring() : target.substr(0, slash + 1);
    std::random_device rd;
    for (int attempt = 0; attempt < 8; ++attempt) {
        char name[96];
        std::snprintf(name, sizeof name, ".kestal-capture-%ld-%u-%08x.tmp", long(::getpid()),
                      counter.fetch_add(1, std::memory_order_relaxed), unsigned(rd()));
        out.wide = folder;
        for (const char *c = name; *c; ++c) out.wide += wchar_t(*c);
        if (!kestal::imagelib::wideToUtf8(out.wide.c_str(), out.utf8)) return false;
        const int fd = ::open(out.utf8.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) {
            ::close(fd);
            return true;
        }
        if (errno != EEXIST) return false;
    }
    return false;
}

// Saves the image object at target through a temporary file; on any failure the temporary
// file is removed and the target is left as it was.
bool saveReplacing(HDIIMAGE image, const std::wstring &target, const std::string &targetUtf8) {
    TempFile temp;
    if (!reserveTempFile(target, temp)) return false;
    if (DISaveEx(image, temp.wide.c_str(), L"image/bmp") != 0 &&
        ::rename(temp.utf8.c_str(), targetUtf8.c_str()) == 0)
        return true;
    ::unlink(temp.utf8.c_str());
    return false;
}

} // namespace

extern "C" KESTAL_API int32_t CaptureMediaFrameToFile(const MEDIA_FRAME *frame, int32_t width,
                                                      int32_t height, const wchar_t *path) {
    if (!frame || !path || width < 1 || height < 1) return 0;
    std::string targetUtf8;
    if (!kestal::imagelib::wideToUtf8(path, targetUtf8) || targetUtf8.empty()) return 0;

    HDIIMAGE image = DICreate();
    if (!image) return 0;
    int32_t saved = 0;
    DISetContent(image, width, height, 24);
    auto *bits = static_cast<uint8_t *>(DIGetBits(image));
    const tagBITMAPINFOHEADER *info = DIGetBitmapInfo(image);
    const YUV_IMAGE *record = MediaFrame_2_YUVImage(frame);
    if (bits && info && record) {
        const PlayYUVImage picture = kestal::toPlayYUVImage(*record);
        const int32_t w = info->biWidth, h = info->biHeight;
        // The size asked for must lie within the frame's own picture; a smaller one is the
        // picture's top-left part, with the colours it has in the whole picture.
        if (w <= picture.width && h <= picture.height) {
            const Ipp8u *planes[3] = {picture.y, picture.u, picture.v};
            const int pitches[3] = {picture.y_pitch, picture.u_pitch, picture.v_pitch};
            // The bitmap stores its bottom row first: write the picture's rows upward from
            // the bitmap's last row.
            const int64_t rowBytes = DIRowBytes(*info);
            uint8_t *topRow = bits + rowBytes * (h - 1);
            if (qm_ippiYUV420ToRGB_8u_P3C3R(planes, pitches, IppiSize{picture.width, picture.height}, topRow,
                                            -int(rowBytes), IppiSize{w, h}) == ippStsNoErr)
                saved = saveReplacing(image, std::wstring(path), targetUtf8) ? 1 : 0;
        }
    }
    DIDestroy(image);
    return saved;
}
