// Files FFmpeg demuxes and decodes. 8-bit 4:2:0 pictures are handed on with the decoder's own
// plane pointers and line sizes, padding included; any other pixel format is converted to
// 4:2:0 with libswscale first.
#include "Source.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include <cerrno>
#include <cstring>
#include <sys/stat.h>

namespace play {
namespace {

std::string avError(int code) {
    char buf[AV_ERROR_MAX_STRING_SIZE] = {0};
    av_strerror(code, buf, sizeof buf);
    return buf;
}

class FFmpegSource final : public FrameSource {
public:
    ~FFmpegSource() override {
        sws_freeContext(sws_);
        av_frame_free(&converted_);
        av_frame_free(&frame_);
        av_packet_free(&packet_);
        avcodec_free_context(&codec_);
        avformat_close_input(&format_);
    }

    bool open(const std::string &file, bool verbose, std::string &error) {
        name_ = file;
        struct stat st {};
        if (::stat(file.c_str(), &st) != 0) {
            error = "cannot open '" + file + "': " + std::strerror(errno);
            return false;
        }
        if (!S_ISREG(st.st_mode)) {
            error = "'" + file + "' is not a file";
            return false;
        }
        av_log_set_level(verbose ? AV_LOG_WARNING : AV_LOG_QUIET);
        int rc = avformat_open_input(&format_, file.c_str(), nullptr, nullptr);
        if (rc < 0) return fail(error, "is not a video FFmpeg can read: " + avError(rc));
        rc = avformat_find_stream_info(format_, nullptr);
        if (rc < 0) return fail(error, "has no readable streams: " + avError(rc));
        const AVCodec *dec = nullptr;
        stream_ = av_find_best_stream(format_, AVMEDIA_TYPE_VIDEO, -1, -1, &dec, 0);
        if (stream_ < 0) return fail(error, "has no video stream FFmpeg can decode");
        AVStream *st2 = format_->streams[stream_];
        codec_ = avcodec_alloc_context3(dec);
        if (!codec_ || avcodec_parameters_to_context(codec_, st2->codecpar) < 0)
            return fail(error, "cannot set up its decoder");
        codec_->thread_count = 0; // as many as FFmpeg finds useful
        rc = avcodec_open2(codec_, dec, nullptr);
        if (rc < 0) return fail(error, "cannot open its " + std::string(dec->name) + " decoder: " + avError(rc));
        if (codec_->width < 1 || codec_->height < 1 || codec_->width > 16384 || codec_->height > 16384)
            return fail(error, "has a video size the player does not show (" + std::to_string(codec_->width) + "x" +
                                   std::to_string(codec_->height) + ")");
        timeBase_ = av_q2d(st2->time_base);
        AVRational r = av_guess_frame_rate(format_, st2, nullptr);
        fps_ = r.num > 0 && r.den > 0 ? av_q2d(r) : 25.0;
        if (!(fps_ > 0.5 && fps_ < 1000)) fps_ = 25.0;
        codecName_ = dec->name;
        packet_ = av_packet_alloc();
        frame_ = av_frame_alloc();
        converted_ = av_frame_alloc();
        if (!packet_ || !frame_ || !converted_) return fail(error, "out of memory");
        return true;
    }

    bool next(Picture &p) override {
        for (;;) {
            int rc = avcodec_receive_frame(codec_, frame_);
            if (rc == 0) return deliver(p);
            if (rc == AVERROR_EOF) return false;
            if (rc != AVERROR(EAGAIN)) {
                error_ = "'" + name_ + "': decoding failed: " + avError(rc);
                return false;
            }
            if (draining_) return false;
            rc = readPacket();
            if (rc == AVERROR_EOF) {
                draining_ = true;
                avcodec_send_packet(codec_, nullptr);
                continue;
            }
            if (rc < 0) {
                error_ = "'" + name_ + "': reading failed: " + avError(rc);
                return false;
            }
            rc = avcodec_send_packet(codec_, packet_);
            av_packet_unref(packet_);
            if (rc < 0 && rc != AVERROR(EAGAIN) && rc != AVERROR_INVALIDDATA) {
                error_ = "'" + name_ + "': decoding failed: " + avError(rc);
                return false;
            }
            if (rc == AVERROR_INVALIDDATA) ++brokenPackets_;
        }
    }

    int width() const override { return codec_->width; }
    int height() const override { return codec_->height; }
    double frameRate() const override { return fps_; }
    std::string describe() const override {
        const auto shown = lastFormat_ != AV_PIX_FMT_NONE ? static_cast<AVPixelFormat>(lastFormat_) : codec_->pix_fmt;
        const char *fmt = av_get_pix_fmt_name(shown);
        return codecName_ + " " + (fmt ? fmt : "unknown format");
    }
    std::string path() const override {
        return converted() ? "converted to 4:2:0 by libswscale" : "decoder planes, no copy";
    }

private:
    bool converted() const {
        return lastFormat_ != AV_PIX_FMT_NONE && lastFormat_ != AV_PIX_FMT_YUV420P && lastFormat_ != AV_PIX_FMT_YUVJ420P;
    }

    bool fail(std::string &error, const std::string &what) {
        error = "'" + name_ + "' " + what;
        return false;
    }

    int readPacket() {
        for (;;) {
            int rc = av_read_frame(format_, packet_);
            if (rc < 0) return rc;
            if (packet_->stream_index == stream_) return 0;
            av_packet_unref(packet_);
        }
    }

    bool deliver(Picture &p) {
        const auto fmt = static_cast<AVPixelFormat>(frame_->format);
        lastFormat_ = fmt;
        const bool direct = (fmt == AV_PIX_FMT_YUV420P || fmt == AV_PIX_FMT_YUVJ420P) && frame_->linesize[0] > 0 &&
                            frame_->linesize[1] > 0 && frame_->linesize[2] > 0;
        const AVFrame *src = frame_;
        if (!direct) {
            if (!convert()) return false;
            src = converted_;
        }
        p.y = src->data[0];
        p.u = src->data[1];
        p.v = src->data[2];
        p.yPitch = src->linesize[0];
        p.uPitch = src->linesize[1];
        p.vPitch = src->linesize[2];
        p.width = frame_->width;
        p.height = frame_->height;
        const int64_t ts = frame_->best_effort_timestamp;
        if (ts != AV_NOPTS_VALUE) {
            if (firstTs_ == AV_NOPTS_VALUE) firstTs_ = ts;
            p.pts = static_cast<double>(ts - firstTs_) * timeBase_;
        } else {
            p.pts = static_cast<double>(count_) / fps_;
        }
        ++count_;
        return true;
    }

    bool convert() {
        const int w = frame_->width, h = frame_->height;
        if (converted_->width != w || converted_->height != h) {
            av_frame_unref(converted_);
            converted_->format = AV_PIX_FMT_YUV420P;
            converted_->width = w;
            converted_->height = h;
            if (av_frame_get_buffer(converted_, 0) < 0) {
                error_ = "'" + name_ + "': out of memory";
                return false;
            }
        }
        sws_ = sws_getCachedContext(sws_, w, h, static_cast<AVPixelFormat>(frame_->format), w, h, AV_PIX_FMT_YUV420P,
                                    SWS_BICUBIC, nullptr, nullptr, nullptr);
        if (!sws_) {
            error_ = "'" + name_ + "': cannot convert " +
                     std::string(av_get_pix_fmt_name(static_cast<AVPixelFormat>(frame_->format))) + " to yuv420p";
            return false;
        }
        sws_scale(sws_, frame_->data, frame_->linesize, 0, h, converted_->data, converted_->linesize);
        return true;
    }

    std::string name_, codecName_;
    AVFormatContext *format_ = nullptr;
    AVCodecContext *codec_ = nullptr;
    AVPacket *packet_ = nullptr;
    AVFrame *frame_ = nullptr, *converted_ = nullptr;
    SwsContext *sws_ = nullptr;
    int stream_ = -1;
    double timeBase_ = 0, fps_ = 25;
    int64_t firstTs_ = AV_NOPTS_VALUE;
    long count_ = 0, brokenPackets_ = 0;
    bool draining_ = false;
    int lastFormat_ = AV_PIX_FMT_NONE;
};

} // namespace

std::unique_ptr<FrameSource> openFFmpeg(const std::string &file, bool verbose, std::string &error) {
    auto s = std::make_unique<FFmpegSource>();
    if (!s->open(file, verbose, error)) return nullptr;
    return s;
}

} // namespace play
