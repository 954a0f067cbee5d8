// YUV4MPEG2 reader: the stream header ("YUV4MPEG2 W.. H.. F..:.. C..") and the frames that
// follow it ("FRAME" and parameters, then the Y, U and V planes of the picture, unpadded).
// Only 8-bit 4:2:0 streams are played; other chroma formats and bit depths are refused.
#include "Source.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <vector>

namespace play {
namespace {

constexpr int kMaxSide = 16384;
constexpr size_t kMaxHeaderLine = 4096;

// A header or frame line without its newline; false at the end of the file or for a line
// that never ends.
bool readLine(FILE *f, std::string &line, bool &ended) {
    line.clear();
    ended = false;
    for (;;) {
        int c = std::fgetc(f);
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
    errno = 0;
    long v = std::strtol(s.c_str(), &end, 10);
    if (errno || *end || v < lo || v > hi) return false;
    out = v;
    return true;
}

class Y4mSource final : public FixedRateSource {
public:
    ~Y4mSource() override {
        if (f_) std::fclose(f_);
    }

    bool open(const std::string &file, std::string &error) {
        f_ = std::fopen(file.c_str(), "rb");
        if (!f_) {
            error = "cannot open '" + file + "': " + std::strerror(errno);
            return false;
        }
        name_ = file;
        std::string line;
        bool ended = false;
        if (!readLine(f_, line, ended) || line.compare(0, 10, "YUV4MPEG2 ") != 0) {
            error = "'" + file + "' is not a YUV4MPEG2 file (no stream header)";
            return false;
        }
        long w = 0, h = 0, fn = 25, fd = 1;
        std::string colour = "420jpeg";
        size_t pos = 10;
        while (pos < line.size()) {
            size_t end = line.find(' ', pos);
            if (end == std::string::npos) end = line.size();
            std::string tok = line.substr(pos, end - pos);
            pos = end + 1;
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
                if (colon == std::string::npos || !parseInt(val.substr(0, colon), 1, INT_MAX, fn) ||
                    !parseInt(val.substr(colon + 1), 1, INT_MAX, fd))
                    return bad(error, "frame rate " + val);
                break;
            }
            case 'C': colour = val; break;
            default: break; // interlacing, pixel aspect, comments: not needed to show the pictures
            }
        }
        if (!w || !h) return bad(error, "header without width or height");
        if (colour != "420jpeg" && colour != "420paldv" && colour != "420mpeg2" && colour != "420")
            return bad(error, "colour space C" + colour + " (only 8-bit 4:2:0 is played)");
        setFormat(static_cast<int>(w), static_cast<int>(h), static_cast<double>(fn) / static_cast<double>(fd));
        const size_t ySize = static_cast<size_t>(w_) * h_;
        const size_t cSize = static_cast<size_t>(cw_) * ((h_ + 1) / 2);
        buf_.resize(ySize + 2 * cSize);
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
        if (line.compare(0, 5, "FRAME") != 0) {
            error_ = "'" + name_ + "': frame " + std::to_string(frame_) + " does not start with FRAME";
            return false;
        }
        size_t got = std::fread(buf_.data(), 1, buf_.size(), f_);
        if (got != buf_.size()) {
            error_ = "'" + name_ + "': frame " + std::to_string(frame_) + " is truncated (" + std::to_string(got) +
                     " of " + std::to_string(buf_.size()) + " bytes)";
            return false;
        }
        const size_t ySize = static_cast<size_t>(w_) * h_;
        const size_t cSize = static_cast<size_t>(cw_) * ((h_ + 1) / 2);
        return emit(p, buf_.data(), buf_.data() + ySize, buf_.data() + ySize + cSize);
    }

    std::string describe() const override { return "y4m 4:2:0"; }
    std::string path() const override { return "file planes"; }

private:
    bool bad(std::string &error, const std::string &what) {
        error = "'" + name_ + "': unsupported YUV4MPEG2 header: " + what;
        return false;
    }

    FILE *f_ = nullptr;
    std::string name_;
    std::vector<uint8_t> buf_;
};

} // namespace

bool looksLikeY4m(const std::string &file) {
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
    if (!s->open(file, error)) return nullptr;
    return s;
}

} // namespace play
