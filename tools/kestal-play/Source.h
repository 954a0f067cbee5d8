/* SPDX-License-Identifier: MIT */
// Where the player's pictures come from: the built-in test pattern, a YUV4MPEG2 file, or
// anything FFmpeg decodes. Every source hands out YUV pictures in a pixel format the library
// takes (planar 8-bit 4:2:0 unless it says another), upright, with the colour description,
// the chroma location and the sample aspect ratio they are to be shown with.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace play {

// The YUV to RGB matrix a picture was made with; Auto leaves the choice to the view (by the
// picture's height).
enum class Matrix { Auto, BT601, BT709, BT2020 };

// The primaries and transfer a stream declares (Auto and SDR: nothing said), and the mastering
// metadata of an HDR10 stream in nits (0: not given).
enum class Primaries { Auto, BT709, BT601_525, BT601_625, BT2020 };
enum class Transfer { SDR, PQ, HLG };
struct HDRMetadata {
    double masteringPeak = 0, masteringMin = 0, maxCLL = 0;
    bool operator==(const HDRMetadata &) const = default;
};

struct Picture {
    // The planes in the format's order (semi-planar formats: Y, the chroma pairs, v null).
    const uint8_t *y = nullptr, *u = nullptr, *v = nullptr;
    int yPitch = 0, uPitch = 0, vPitch = 0;
    int format = 1;          // kestal.h's KS_PIXEL_FORMAT_*: 1 is I420, KSShowYUV420Image's
    int bits = 0;            // significant bits of a 16-bit format's samples, 0: the format's
    int chromaLocation = -1; // kestal.h's KS_CHROMA_LOCATION_* (H.273's numbers), -1 unspecified
    int width = 0, height = 0;
    double pts = 0; // seconds from the start of the stream
    Matrix matrix = Matrix::Auto;
    bool fullRange = false; // 0 to 255 instead of 16 to 235 (240 for chroma)
    Primaries primaries = Primaries::Auto;
    Transfer transfer = Transfer::SDR;
    HDRMetadata hdr;
    // The shape of one sample: a sample is sarNum / sarDen times as wide as it is high.
    int sarNum = 1, sarDen = 1;
};

inline const char *matrixName(Matrix m) {
    switch (m) {
    case Matrix::BT601: return "BT.601";
    case Matrix::BT709: return "BT.709";
    case Matrix::BT2020: return "BT.2020";
    default: return "auto";
    }
}

class FrameSource {
public:
    virtual ~FrameSource() = default;
    // The next picture, valid until the next call of next() or seek(). False at the end of the
    // stream or on an error; error() then tells which.
    virtual bool next(Picture &picture) = 0;
    virtual int width() const = 0;
    virtual int height() const = 0;
    virtual double frameRate() const = 0;     // pictures per second, > 0
    virtual std::string describe() const = 0; // "test pattern", "h264 yuv420p", ...
    // Whether pictures are the decoder's own planes (no copy) or converted to 4:2:0.
    virtual std::string path() const = 0;
    // Seconds from the first picture to the end of the stream; < 0 when not known.
    virtual double duration() const { return -1; }
    // Whether seek() can work at all (a pipe cannot).
    virtual bool canSeek() const { return false; }
    // Moves so that the next picture is the one the stream can start at (a key frame) nearest
    // `target` seconds, on the side of `from` (the position now) that `target` is on: a seek
    // forward never lands before `from`, one back never after it. False (error() says why, the
    // position unchanged where possible) when it cannot.
    virtual bool seek(double target, double from) { return false; }
    // As seek(), but the next picture is the first at or after `target` less `tolerance`
    // seconds (the last one, when the stream ends before): the pictures from the key frame
    // before it are decoded and left out. Sources whose every picture is a key frame land
    // there with seek() already.
    virtual bool seekExact(double target, double from, double tolerance) { return seek(target, from); }
    // Deinterlacing: 1 on, 0 off, -1 when the source cannot. setDeinterlacing() takes effect
    // from the next picture; false when the source cannot.
    // Behind its clock, a source may leave out pictures no other picture is decoded from (they
    // are not handed out at all), to catch up; false when it cannot. Seeks end it.
    virtual bool setCatchingUp(bool) { return false; }
    virtual int deinterlacing() const { return -1; }
    virtual bool setDeinterlacing(bool) { return false; }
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
        p = Picture{};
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
    // The index of the picture nearest `seconds`.
    long frameAt(double seconds) const { return seconds > 0 ? static_cast<long>(seconds * fps_ + 0.5) : 0; }

    int w_ = 0, h_ = 0, cw_ = 0;
    double fps_ = 25;
    long frame_ = 0; // the index of the next picture
};

// Moving test pattern: colour bars, a luma ramp, a moving box and a frame counter; it never
// ends (no duration), and seeks to any picture.
std::unique_ptr<FrameSource> openTestPattern(int width, int height, double fps);
// A YUV4MPEG2 file with 4:2:0 pictures. Null with `error` set when it cannot be read.
std::unique_ptr<FrameSource> openY4m(const std::string &file, std::string &error);
// A file FFmpeg demuxes and decodes; "-" is the standard input. Null with `error` set when it
// cannot be.
std::unique_ptr<FrameSource> openFFmpeg(const std::string &file, bool verbose, std::string &error);

// Whether a file starts like a YUV4MPEG2 stream.
bool looksLikeY4m(const std::string &file);

} // namespace play
