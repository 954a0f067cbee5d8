// Where the player's pictures come from: the built-in test pattern, a YUV4MPEG2 file, or
// anything FFmpeg decodes. Every source hands out planar 8-bit YUV 4:2:0 pictures.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace play {

struct Picture {
    const uint8_t *y = nullptr, *u = nullptr, *v = nullptr;
    int yPitch = 0, uPitch = 0, vPitch = 0;
    int width = 0, height = 0;
    double pts = 0; // seconds from the start of the stream
};

class FrameSource {
public:
    virtual ~FrameSource() = default;
    // The next picture, valid until the next call. False at the end of the stream or on an
    // error; error() then tells which.
    virtual bool next(Picture &picture) = 0;
    virtual int width() const = 0;
    virtual int height() const = 0;
    virtual double frameRate() const = 0;    // pictures per second, > 0
    virtual std::string describe() const = 0; // "test pattern", "h264 yuv420p", ...
    // Whether pictures are the decoder's own planes (no copy) or converted to 4:2:0.
    virtual std::string path() const = 0;
    const std::string &error() const { return error_; }

protected:
    std::string error_;
};

// A source of unpadded planes (pitches width and (width + 1) / 2) at a fixed rate, the
// pictures timed by their index.
class FixedRateSource : public FrameSource {
public:
    int width() const override { return w_; }
    int height() const override { return h_; }
    double frameRate() const override { return fps_; }

protected:
    void setFormat(int w, int h, double fps) {
        w_ = w;
        h_ = h;
        cw_ = (w + 1) / 2;
        fps_ = fps;
    }
    bool emit(Picture &p, const uint8_t *y, const uint8_t *u, const uint8_t *v) {
        p.y = y;
        p.u = u;
        p.v = v;
        p.yPitch = w_;
        p.uPitch = p.vPitch = cw_;
        p.width = w_;
        p.height = h_;
        p.pts = static_cast<double>(frame_) / fps_;
        ++frame_;
        return true;
    }

    int w_ = 0, h_ = 0, cw_ = 0;
    double fps_ = 25;
    long frame_ = 0; // pictures handed out so far
};

// Moving test pattern: colour bars, a luma ramp, a moving box and a frame counter.
std::unique_ptr<FrameSource> openTestPattern(int width, int height, double fps);
// A YUV4MPEG2 file with 4:2:0 pictures. Null with `error` set when it cannot be read.
std::unique_ptr<FrameSource> openY4m(const std::string &file, std::string &error);
// A file FFmpeg demuxes and decodes. Null with `error` set when it cannot be.
std::unique_ptr<FrameSource> openFFmpeg(const std::string &file, bool verbose, std::string &error);

// Whether a file starts like a YUV4MPEG2 stream.
bool looksLikeY4m(const std::string &file);

} // namespace play
