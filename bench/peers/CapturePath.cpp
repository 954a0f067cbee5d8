// SPDX-License-Identifier: MIT
#include "CapturePath.h"

#include "Pictures.h"
#include "Stats.h"

#include <kestal/kestal.h>

#include <libyuv.h>

#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace peers {

namespace {

// Each byte becomes one wide character with no decoding, so the path has to be plain ASCII to come
// through intact.
std::wstring widen(const std::string &s) { return std::wstring(s.begin(), s.end()); }

// Gives -1 when the file cannot be opened, which the caller's test for a positive size rejects
// together with an empty file.
long fileSize(const std::string &path) {
    FILE *f = std::fopen(path.c_str(), "rb");
    if (!f) return -1;
    std::fseek(f, 0, SEEK_END);
    const long n = std::ftell(f);
    std::fclose(f);
    return n;
}

} // namespace

CaptureResult measureCapture(int w, int h, const std::string &dir, int reps, int perBlock) {
    CaptureResult out;
    out.width = w;
    out.height = h;
    MEDIA_FRAME *frame = CreateYV12Frame(w, h, 0, 1);
    const YUV_IMAGE *rec = frame ? MediaFrame_2_YUVImage(frame) : nullptr;
    if (!rec) return out;
    {
        Picture pattern;
        makePicture(pattern, w, h, 1);
        // The pattern's planes are packed (stride w or cw) while the frame has pitches of its own,
        // so each plane is copied with both strides.
        libyuv::CopyPlane(pattern.y.data(), w, rec->y, rec->y_pitch, w, h);
        libyuv::CopyPlane(pattern.u.data(), pattern.cw, rec->u, rec->u_pitch, pattern.cw, pattern.ch);
        libyuv::CopyPlane(pattern.v.data(), pattern.cw, rec->v, rec->v_pitch, pattern.cw, pattern.ch);
    }
    const std::string kPath = dir + "/kestal-" + std::to_string(w) + ".bmp";
    const std::string fPath = dir + "/floor-" + std::to_string(w) + ".bmp";
    const std::wstring kWide = widen(kPath);

    // Rows are padded to 4 bytes: a width of 1918 needs 5754 bytes and gets 5756.
    const int64_t rowBytes = ((int64_t(w) * 24 + 31) / 32) * 4;
    std::vector<uint8_t> bits(size_t(rowBytes * h), 0);
    uint8_t head[54] = {};
    auto le32 = [&](int at, uint32_t v) {
        for (int i = 0; i < 4; ++i) head[at + i] = uint8_t(v >> (8 * i));
    };
    head[0] = 'B';
    head[1] = 'M';
    le32(2, uint32_t(54 + bits.size()));
    le32(10, 54);
    le32(14, 40);
    le32(18, uint32_t(w));
    // A positive height declares the rows bottom-up, which the conversion below has to match.
    le32(22, uint32_t(h));
    head[26] = 1;
    head[28] = 24;
    le32(34, uint32_t(bits.size()));
    le32(38, 2835);
    le32(42, 2835);
    auto floorCapture = [&] {
        const libyuv::YuvConstants *m = h <= 576 ? &libyuv::kYuvI601Constants : &libyuv::kYuvH709Constants;
        // Starting at the last row with a negative stride flips the picture while converting: at
        // 1920x1080 the top row lands at byte 5760 * 1079 and the bottom row at 0.
        libyuv::I420ToRGB24Matrix(rec->y, rec->y_pitch, rec->u, rec->u_pitch, rec->v, rec->v_pitch,
                                  bits.data() + rowBytes * (h - 1), -int(rowBytes), m, w, h);
        const int fd = ::open(fPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        if (fd < 0) return;
        bool ok = ::write(fd, head, sizeof head) == ssize_t(sizeof head);
        ok = ok && ::write(fd, bits.data(), bits.size()) == ssize_t(bits.size());
        ok = ok && ::fsync(fd) == 0;
        ::close(fd);
        (void)ok;
    };
    auto kestalCapture = [&] { CaptureMediaFrameToFile(frame, w, h, kWide.c_str()); };

    // Two untimed rounds create both files, so the timed captures write over existing ones and the
    // size comparison has something to read.
    for (int i = 0; i < 2; ++i) {
        kestalCapture();
        floorCapture();
    }
    out.sameSize = fileSize(kPath) > 0 && fileSize(kPath) == fileSize(fPath);
    for (int r = 0; r < reps; ++r) {
        for (int k = 0; k < 2; ++k) {
            // The side that goes first alternates: in repetition 0 kestal runs at k = 0, in
            // repetition 1 the floor does, so drift over the run does not favour one side.
            const bool kestalFirst = (r % 2) == 0;
            const bool doKestal = (k == 0) == kestalFirst;
            const double t0 = wallNow();
            for (int i = 0; i < perBlock; ++i) doKestal ? kestalCapture() : floorCapture();
            // One sample is the mean over a block, so perBlock must be at least 1.
            const double t = (wallNow() - t0) / perBlock;
            (doKestal ? out.kestal : out.floor).push_back(t);
        }
    }
    ::unlink(kPath.c_str());
    ::unlink(fPath.c_str());
    ReleaseYV12Frame(frame);
    return out;
}

} // namespace peers
