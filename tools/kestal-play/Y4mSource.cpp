// SPDX-License-Identifier: MIT
// YUV4MPEG2 reader: the stream header ("YUV4MPEG2 W.. H.. F..:.. A..:.. C.. XCOLORRANGE=..")
// and the frames that follow it ("FRAME" and parameters, then the Y, U and V planes of the
// picture, unpadded). Only 8-bit 4:2:0 streams are played; other chroma formats and bit depths
// are refused. Seeks go straight to a frame's place when every frame header is a bare "FRAME",
// as writers make them, else frame by frame from the start.
#include "Source.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <vector>

#include <sys/stat.h>

namespace play {
namespace {

// Reads pictures one at a time from an uncompressed stream into a single buffer that each of them
// points into. open() must succeed first: it parses the stream header, sizes the buffer and notes
// where the frames begin. next() and seek() share the file position and frame_, which have to move
// together or the times would no longer match the pictures. Errors while opening go to the
// caller's string, later ones to error_.
constexpr int kMaxSide = 16384;
// Bounds what is held in memory when a file has no newline.
constexpr size_t kMaxHeaderLine = 4096;

// A header or frame line without its newline; false at the end of the file or for a line
// that never ends.
bool readLine(FILE *f, std::string &line, bool &ended) {
    line.clear();
    ended = false;
    for (;;) {
        int c = std::fgetc(f);
        // Text read before the end of the file stays in line; next() uses it to tell a cut-off
        // header from a clean end.
        if (c == EOF) return false;
        if (c == '\n') {
            ended = true;
            return true;
        }
        if (line.size() >= kMaxHeaderLine) return false;
        line += static_cast<char>(c);
    }
}

bool parseInt(const std::string &s, long lo, long hi, long &out) {
    if (s.empty()) return false;
    char *end = nullptr;
    // strtol sets errno on overflow but does not clear it, so an old value would make a good
    // number fail.
    errno = 0;
    long v = std::strtol(s.c_str(), &end, 10);
    // Text after the digits is refused too, so "640x" fails. On failure out keeps its value, which
    // lets open() preset defaults.
    if (errno || *end || v < lo || v > hi) return false;
    out = v;
    return true;
}

class Y4mSource final : public FixedRateSource {
public:
    ~Y4mSource() override {
        // This also closes the file when open() fails after fopen, so its early returns need no
        // cleanup.
        if (f_) std::fclose(f_);
    }

    bool open(const std::string &file, std::string &error) {
        f_ = std::fopen(file.c_str(), "rb");
        if (!f_) {
            error = "cannot open '" + file + "': " + std::strerror(errno);
            return false;
        }
        // bad() puts this name in its messages, so it is set before the header is parsed.
        name_ = file;
        std::string line;
        bool ended = false;
        if (!readLine(f_, line, ended) || line.compare(0, 10, "YUV4MPEG2 ") != 0) {
            error = "'" + file + "' is not a YUV4MPEG2 file (no stream header)";
            return false;
        }
        // Width and height start at 0 to reveal a missing tag; without F or A tags the stream
        // plays at 25 pictures per second with square samples.
        long w = 0, h = 0, fn = 25, fd = 1, an = 1, ad = 1;
        std::string colour = "420jpeg";
        size_t pos = 10;
        while (pos < line.size()) {
            size_t end = line.find(' ', pos);
            if (end == std::string::npos) end = line.size();
            std::string tok = line.substr(pos, end - pos);
            pos = end + 1;
            // Repeated spaces give empty tokens, on which substr(1) would throw.
            if (tok.empty()) continue;
            const std::string val = tok.substr(1);
            switch (tok[0]) {
            case 'W':
                if (!parseInt(val, 1, kMaxSide, w)) return bad(error, "width " + val);
                break;
            case 'H':
                if (!parseInt(val, 1, kMaxSide, h)) return bad(error, "height " + val);
                break;
            case 'F': {
                size_t colon = val.find(':');
                // The rate is a fraction, so F30000:1001 gives about 29.97. Requiring at least 1
                // on both sides keeps it above zero, as the picture times and the duration divide
                // by it.
                if (colon == std::string::npos || !parseInt(val.substr(0, colon), 1, INT_MAX, fn) ||
                    !parseInt(val.substr(colon + 1), 1, INT_MAX, fd))
                    return bad(error, "frame rate " + val);
                break;
            }
            case 'A': {
                // The sample aspect ratio; 0:0 is unknown, taken as square.
                size_t colon = val.find(':');
                long n = 0, d = 0;
                if (colon == std::string::npos || !parseInt(val.substr(0, colon), 0, INT_MAX, n) ||
                    !parseInt(val.substr(colon + 1), 0, INT_MAX, d))
                    return bad(error, "pixel aspect " + val);
                // A single zero also leaves the ratio at 1:1, so sarDen_ is never zero.
                if (n > 0 && d > 0) {
                    an = n;
                    ad = d;
                }
                break;
            }
            case 'C': colour = val; break;
            case 'X':
                if (val == "COLORRANGE=FULL") fullRange_ = true;
                break;
            default: break; // interlacing, comments: not needed to show the pictures
            }
        }
        if (!w || !h) return bad(error, "header without width or height");
        if (colour != "420jpeg" && colour != "420paldv" && colour != "420mpeg2" && colour != "420")
            return bad(error, "colour space C" + colour + " (only 8-bit 4:2:0 is played)");
        setFormat(static_cast<int>(w), static_cast<int>(h), static_cast<double>(fn) / static_cast<double>(fd));
        sarNum_ = static_cast<int>(an);
        sarDen_ = static_cast<int>(ad);
        const size_t ySize = static_cast<size_t>(w_) * h_;
        // Chroma sides round up: 640 x 480 needs 307200 + 2 * 76800 = 460800 bytes, and 5 x 5
        // needs 25 + 2 * 9 = 43. next() repeats these sums to find the planes.
        const size_t cSize = static_cast<size_t>(cw_) * ((h_ + 1) / 2);
        buf_.resize(ySize + 2 * cSize);
        // On a pipe ftell returns -1, which makes canSeek() false and leaves the duration unknown.
        dataStart_ = std::ftell(f_);
        struct stat st {};
        if (dataStart_ >= 0 && ::fstat(fileno(f_), &st) == 0 && S_ISREG(st.st_mode)) {
            // Counts whole frames as if each header were six bytes, so longer headers make this an
            // estimate. At 640 x 480 a frame takes 460806 bytes; 250 of them at 25 per second last
            // 10 seconds.
            const double frames = static_cast<double>(st.st_size - dataStart_) /
                                  static_cast<double>(kFrameLine + buf_.size());
            duration_ = static_cast<double>(static_cast<long>(frames)) / fps_;
        }
        return true;
    }

    bool next(Picture &p) override {
        std::string line;
        bool ended = false;
        if (!readLine(f_, line, ended)) {
            if (!line.empty()) error_ = "'" + name_ + "': frame " + std::to_string(frame_) + " has a broken header";
            else if (std::ferror(f_)) error_ = "'" + name_ + "': read error";
            return false; // a clean end of the stream
        }
        // Only the start of the line is compared; parameters after it are ignored.
        if (line.compare(0, 5, "FRAME") != 0) {
            error_ = "'" + name_ + "': frame " + std::to_string(frame_) + " does not start with FRAME";
            return false;
        }
        // frame_ advances only in emit(), so a message about a short read still names the frame
        // that failed.
        size_t got = std::fread(buf_.data(), 1, buf_.size(), f_);
        if (got != buf_.size()) {
            error_ = "'" + name_ + "': frame " + std::to_string(frame_) + " is truncated (" + std::to_string(got) +
                     " of " + std::to_string(buf_.size()) + " bytes)";
            return false;
        }
        const size_t ySize = static_cast<size_t>(w_) * h_;
        const size_t cSize = static_cast<size_t>(cw_) * ((h_ + 1) / 2);
        // emit() resets the whole picture first, so the range and aspect must be set after it.
        emit(p, buf_.data(), buf_.data() + ySize, buf_.data() + ySize + cSize);
        p.fullRange = fullRange_;
        p.sarNum = sarNum_;
        p.sarDen = sarDen_;
        return true;
    }

    std::string describe() const override { return "y4m 4:2:0"; }
    std::string path() const override { return "file planes"; }
    double duration() const override { return duration_; }
    bool canSeek() const override { return dataStart_ >= 0; }

    bool seek(double target, double) override {
        const long k = frameAt(target);
        const long before = std::ftell(f_), beforeFrame = frame_;
        // Puts back both the file position and the index, so that playback can go on where it was.
        auto failed = [&] {
            error_ = "'" + name_ + "': cannot seek to frame " + std::to_string(k);
            std::fseek(f_, before, SEEK_SET);
            frame_ = beforeFrame;
            return false;
        };
        // Where frame k starts when every header before it is a bare "FRAME".
        const long at = dataStart_ + k * static_cast<long>(kFrameLine + buf_.size());
        char head[kFrameLine] = {0};
        // fseek can succeed beyond the end of the file, so the header itself is read to prove that
        // a frame starts here. The second fseek steps back over it, because next() expects to read
        // it.
        if (std::fseek(f_, at, SEEK_SET) == 0 && std::fread(head, 1, kFrameLine, f_) == kFrameLine &&
            std::memcmp(head, "FRAME\n", kFrameLine) == 0 && std::fseek(f_, at, SEEK_SET) == 0) {
            frame_ = k;
            return true;
        }
        // Frame headers with parameters: counted from the first frame.
        if (std::fseek(f_, dataStart_, SEEK_SET) != 0) return failed();
        frame_ = 0;
        std::string line;
        bool ended = false;
        // Headers may differ in length, so each is read, while the planes are skipped unread. A
        // target beyond the last frame runs out of headers and fails, but one just past it can
        // succeed, and next() then reports the end.
        while (frame_ < k) {
            if (!readLine(f_, line, ended) || line.compare(0, 5, "FRAME") != 0 ||
                std::fseek(f_, static_cast<long>(buf_.size()), SEEK_CUR) != 0)
                return failed();
            ++frame_;
        }
        return true;
    }

private:
    static constexpr size_t kFrameLine = 6; // "FRAME\n"

    bool bad(std::string &error, const std::string &what) {
        error = "'" + name_ + "': unsupported YUV4MPEG2 header: " + what;
        return false;
    }

    FILE *f_ = nullptr;
    std::string name_;
    std::vector<uint8_t> buf_;
    long dataStart_ = -1; // where the first frame header starts
    double duration_ = -1;
    bool fullRange_ = false;
    int sarNum_ = 1, sarDen_ = 1;
};

} // namespace

bool looksLikeY4m(const std::string &file) {
    // The name alone is enough, even for a file that cannot be opened; openY4m() then reports why.
    // Other files must hold the full ten-byte signature.
    if (file.size() >= 4 && file.compare(file.size() - 4, 4, ".y4m") == 0) return true;
    FILE *f = std::fopen(file.c_str(), "rb");
    if (!f) return false;
    char magic[10] = {0};
    size_t n = std::fread(magic, 1, sizeof magic, f);
    std::fclose(f);
    return n == sizeof magic && std::memcmp(magic, "YUV4MPEG2 ", 10) == 0;
}

std::unique_ptr<FrameSource> openY4m(const std::string &file, std::string &error) {
    auto s = std::make_unique<Y4mSource>();
    // On failure the half-opened source is destroyed here, and its file closed with it.
    if (!s->open(file, error)) return nullptr;
    return s;
}

} // namespace play
