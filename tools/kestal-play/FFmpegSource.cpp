// SPDX-License-Identifier: MIT
// Files FFmpeg demuxes and decodes (or the standard input, "-"). The pictures go through up to
// two steps before they are handed on:
// - a rotation, when the stream's display matrix asks for one: a libavfilter graph
//   (transpose for quarter turns, hflip/vflip for half turns and mirrors, rotate for other
//   angles), in the decoder's own pixel format;
// - a conversion to 8-bit 4:2:0 with libswscale, for a pixel format the library does not take
//   (4:4:0, 4:1:0, RGB, grey, palettes, big-endian or packed YUV). A YUV picture keeps its range
//   and its matrix (only the sampling and the depth change), and says which they are, so that
//   the view draws it right on the GPU; an RGB picture becomes limited-range YUV in the matrix
//   the view picks for its height.
// Pictures of a format the library takes (8-bit 4:2:0, 4:2:2, 4:4:4 and 4:1:1 planar, NV12,
// NV21, and 4:2:0, 4:2:2 and 4:4:4 of 9 to 16 bits in little-endian words, P010 and P016) that
// need no rotation are handed on with the decoder's own plane pointers and line sizes, padding
// included, with the stream's chroma location.
#include "Source.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavfilter/avfilter.h>
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavformat/avformat.h>
#include <libavutil/display.h>
#include <libavutil/imgutils.h>
#include <libavutil/mastering_display_metadata.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>

namespace play {
namespace {

std::string avError(int code) {
    char buf[AV_ERROR_MAX_STRING_SIZE] = {0};
    av_strerror(code, buf, sizeof buf);
    return buf;
}

// The filters that turn a picture upright for a display matrix, or "" when it is upright.
// The matrix maps stored samples to the display; its angle is counter-clockwise, and a turn of
// the picture the other way undoes it. Mirrored matrices (a negative determinant) get a flip.
std::string uprightFilters(const int32_t *m) {
    if (!m) return "";
    double theta = -std::round(av_display_rotation_get(m)); // clockwise, to undo
    if (std::isnan(theta)) return "";
    theta -= 360 * std::floor(theta / 360 + 0.9 / 360); // into [0, 360)
    if (std::fabs(theta - 90) < 1.0) return m[3] > 0 ? "transpose=cclock_flip" : "transpose=clock";
    if (std::fabs(theta - 180) < 1.0) {
        std::string f;
        if (m[0] < 0) f = "hflip";
        if (m[4] < 0) f += f.empty() ? "vflip" : ",vflip";
        return f;
    }
    if (std::fabs(theta - 270) < 1.0) return m[3] < 0 ? "transpose=clock_flip" : "transpose=cclock";
    if (std::fabs(theta) > 1.0) {
        char f[160];
        const double a = theta * M_PI / 180;
        std::snprintf(f, sizeof f, "rotate=%.9f:ow=rotw(%.9f):oh=roth(%.9f):c=black", a, a, a);
        return f;
    }
    return m[4] < 0 ? "vflip" : "";
}

// "scheme://..." (a letter, then letters, digits, '+', '-' or '.').
bool isUrl(const std::string &s) {
    const size_t at = s.find("://");
    if (at == std::string::npos || at == 0 || !std::isalpha(static_cast<unsigned char>(s[0]))) return false;
    for (size_t i = 1; i < at; ++i) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        if (!std::isalnum(c) && c != '+' && c != '-' && c != '.') return false;
    }
    return true;
}

Primaries primariesOf(AVColorPrimaries p) {
    switch (p) {
    case AVCOL_PRI_BT709: return Primaries::BT709;
    case AVCOL_PRI_SMPTE170M:
    case AVCOL_PRI_SMPTE240M: return Primaries::BT601_525;
    case AVCOL_PRI_BT470BG: return Primaries::BT601_625;
    case AVCOL_PRI_BT2020: return Primaries::BT2020;
    default: return Primaries::Auto;
    }
}

Transfer transferOf(AVColorTransferCharacteristic t) {
    switch (t) {
    case AVCOL_TRC_SMPTE2084: return Transfer::PQ;
    case AVCOL_TRC_ARIB_STD_B67: return Transfer::HLG;
    default: return Transfer::SDR;
    }
}

Matrix matrixOf(AVColorSpace cs) {
    switch (cs) {
    case AVCOL_SPC_BT709:
    case AVCOL_SPC_SMPTE240M: // within a hair of BT.709's coefficients
        return Matrix::BT709;
    case AVCOL_SPC_BT470BG:
    case AVCOL_SPC_SMPTE170M:
    case AVCOL_SPC_FCC: return Matrix::BT601;
    case AVCOL_SPC_BT2020_NCL:
    case AVCOL_SPC_BT2020_CL: return Matrix::BT2020;
    default: return Matrix::Auto;
    }
}

// The deprecated full-range ("J") formats as the plain formats they are, with their range.
AVPixelFormat plainFormat(AVPixelFormat f, bool &full) {
    switch (f) {
    case AV_PIX_FMT_YUVJ420P: full = true; return AV_PIX_FMT_YUV420P;
    case AV_PIX_FMT_YUVJ422P: full = true; return AV_PIX_FMT_YUV422P;
    case AV_PIX_FMT_YUVJ444P: full = true; return AV_PIX_FMT_YUV444P;
    case AV_PIX_FMT_YUVJ440P: full = true; return AV_PIX_FMT_YUV440P;
    case AV_PIX_FMT_YUVJ411P: full = true; return AV_PIX_FMT_YUV411P;
    default: return f;
    }
}

// The library's pixel format (kestal.h's KS_PIXEL_FORMAT_*) of a decoder's format and the
// samples' significant bits; 0 for a format the library does not take.
int nativeFormat(AVPixelFormat f, int &bits) {
    bits = 0;
    switch (f) {
    case AV_PIX_FMT_YUV420P: return 1; // I420
    case AV_PIX_FMT_NV12: return 3;
    case AV_PIX_FMT_NV21: return 4;
    case AV_PIX_FMT_YUV422P: return 5; // I422
    case AV_PIX_FMT_YUV444P: return 6; // I444
    case AV_PIX_FMT_YUV411P: return 7; // I411
    case AV_PIX_FMT_P010LE: return 11;
    case AV_PIX_FMT_P016LE: return 12;
    default: break;
    }
    // Low-aligned words of 9 to 16 bits: I010 (4:2:0), I210 (4:2:2), I410 (4:4:4).
    const AVPixFmtDescriptor *d = av_pix_fmt_desc_get(f);
    if (!d || d->nb_components != 3 || (d->flags & (AV_PIX_FMT_FLAG_BE | AV_PIX_FMT_FLAG_RGB | AV_PIX_FMT_FLAG_PAL)) ||
        !(d->flags & AV_PIX_FMT_FLAG_PLANAR))
        return 0;
    const int depth = d->comp[0].depth;
    if (depth < 9 || depth > 16 || d->comp[0].step != 2 || d->comp[0].shift != 0 || d->comp[1].plane != 1 ||
        d->comp[2].plane != 2)
        return 0;
    bits = depth;
    if (d->log2_chroma_w == 1 && d->log2_chroma_h == 1) return 8;  // I010
    if (d->log2_chroma_w == 1 && d->log2_chroma_h == 0) return 9;  // I210
    if (d->log2_chroma_w == 0 && d->log2_chroma_h == 0) return 10; // I410
    bits = 0;
    return 0;
}

// H.273's chroma location numbers (kestal.h's KS_CHROMA_LOCATION_*) of FFmpeg's, -1 for none.
int chromaLocationOf(AVChromaLocation l) {
    switch (l) {
    case AVCHROMA_LOC_LEFT: return 0;
    case AVCHROMA_LOC_CENTER: return 1;
    case AVCHROMA_LOC_TOPLEFT: return 2;
    case AVCHROMA_LOC_TOP: return 3;
    case AVCHROMA_LOC_BOTTOMLEFT: return 4;
    case AVCHROMA_LOC_BOTTOM: return 5;
    default: return -1;
    }
}

int swsColourspace(Matrix m) {
    switch (m) {
    case Matrix::BT709: return SWS_CS_ITU709;
    case Matrix::BT2020: return SWS_CS_BT2020;
    default: return SWS_CS_ITU601;
    }
}

class FFmpegSource final : public FrameSource {
public:
    ~FFmpegSource() override {
        avfilter_graph_free(&graph_);
        sws_freeContext(sws_);
        av_frame_free(&converted_);
        av_frame_free(&skipped_);
        av_frame_free(&filtered_);
        av_frame_free(&frame_);
        av_packet_free(&packet_);
        avcodec_free_context(&codec_);
        avformat_close_input(&format_);
    }

    bool open(const std::string &file, bool verbose, std::string &error) {
        name_ = file == "-" ? "standard input" : file;
        // A URL ("http://...", "rtsp://...") goes to FFmpeg as it is; only local paths are
        // checked here, so that a missing file gets the system's own words.
        if (file != "-" && !isUrl(file)) {
            struct stat st {};
            if (::stat(file.c_str(), &st) != 0) {
                error = "cannot open '" + file + "': " + std::strerror(errno);
                return false;
            }
            if (!S_ISREG(st.st_mode)) {
                error = "'" + file + "' is not a file";
                return false;
            }
        }
        av_log_set_level(verbose ? AV_LOG_WARNING : AV_LOG_QUIET);
        int rc = avformat_open_input(&format_, file == "-" ? "pipe:0" : file.c_str(), nullptr, nullptr);
        if (rc < 0) return fail(error, "is not a video FFmpeg can read: " + avError(rc));
        rc = avformat_find_stream_info(format_, nullptr);
        if (rc < 0) return fail(error, "has no readable streams: " + avError(rc));
        const AVCodec *dec = nullptr;
        stream_ = av_find_best_stream(format_, AVMEDIA_TYPE_VIDEO, -1, -1, &dec, 0);
        if (stream_ < 0) return fail(error, "has no video stream FFmpeg can decode");
        AVStream *st = format_->streams[stream_];
        codec_ = avcodec_alloc_context3(dec);
        if (!codec_ || avcodec_parameters_to_context(codec_, st->codecpar) < 0)
            return fail(error, "cannot set up its decoder");
        codec_->thread_count = 0; // as many as FFmpeg finds useful
        rc = avcodec_open2(codec_, dec, nullptr);
        if (rc < 0) return fail(error, "cannot open its " + std::string(dec->name) + " decoder: " + avError(rc));
        if (codec_->width < 1 || codec_->height < 1 || codec_->width > 16384 || codec_->height > 16384)
            return fail(error, "has a video size the player does not show (" + std::to_string(codec_->width) + "x" +
                                   std::to_string(codec_->height) + ")");
        timeBase_ = av_q2d(st->time_base);
        AVRational r = av_guess_frame_rate(format_, st, nullptr);
        fps_ = r.num > 0 && r.den > 0 ? av_q2d(r) : 25.0;
        if (!(fps_ > 0.5 && fps_ < 1000)) fps_ = 25.0;
        if (format_->duration > 0) duration_ = static_cast<double>(format_->duration) / AV_TIME_BASE;
        else if (st->duration > 0) duration_ = static_cast<double>(st->duration) * timeBase_;
        seekable_ = format_->pb && (format_->pb->seekable & AVIO_SEEKABLE_NORMAL);
        rotation_ = uprightFilters(
            reinterpret_cast<const int32_t *>(av_stream_get_side_data(st, AV_PKT_DATA_DISPLAYMATRIX, nullptr)));
        rotationKnown_ = !rotation_.empty();
        codecName_ = dec->name;
        packet_ = av_packet_alloc();
        frame_ = av_frame_alloc();
        filtered_ = av_frame_alloc();
        converted_ = av_frame_alloc();
        skipped_ = av_frame_alloc();
        if (!packet_ || !frame_ || !filtered_ || !converted_ || !skipped_) return fail(error, "out of memory");
        return true;
    }

    bool next(Picture &p) override {
        for (;;) {
            int rc = avcodec_receive_frame(codec_, frame_);
            if (rc == 0 && skipping_) {
                // On the way from the key frame to an exact seek's target: the picture is kept
                // only in case the stream ends before the target.
                if (ptsOf(frame_) < skipBefore_) {
                    av_frame_unref(skipped_);
                    av_frame_move_ref(skipped_, frame_);
                    continue;
                }
                skipping_ = false;
                av_frame_unref(skipped_);
            }
            if (rc == 0) {
                const int d = deliver(p);
                if (d != 0) return d > 0;
                continue; // the deinterlacer wants the next picture first
            }
            if ((rc == AVERROR_EOF || (rc == AVERROR(EAGAIN) && draining_)) && skipping_ && skipped_->buf[0]) {
                skipping_ = false;
                av_frame_unref(frame_);
                av_frame_move_ref(frame_, skipped_);
                const int d = deliver(p);
                if (d != 0) return d > 0;
                continue;
            }
            if (rc == AVERROR_EOF || (rc == AVERROR(EAGAIN) && draining_)) {
                // The filters may hold a picture back (the deinterlacer, one): it comes out now.
                if (graph_ && !graphFlushed_) {
                    graphFlushed_ = true;
                    if (filter(true) > 0) return finish(filtered_, p);
                }
                if (rc == AVERROR_EOF) return false;
            }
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
        }
    }

    int width() const override { return rotatedSize(false); }
    int height() const override { return rotatedSize(true); }
    double frameRate() const override { return fps_; }
    double duration() const override { return duration_; }
    bool canSeek() const override { return seekable_; }

    std::string describe() const override {
        const auto shown = lastFormat_ != AV_PIX_FMT_NONE ? static_cast<AVPixelFormat>(lastFormat_) : codec_->pix_fmt;
        const char *fmt = av_get_pix_fmt_name(shown);
        return codecName_ + " " + (fmt ? fmt : "unknown format");
    }
    std::string path() const override {
        std::string s;
        if (deinterlace_ > 0) s = "deinterlaced by libavfilter (yadif)";
        if (!rotation_.empty())
            s += std::string(s.empty() ? "" : ", ") + "turned upright by libavfilter (" + rotation_ + ")";
        if (converted()) {
            const char *fmt = av_get_pix_fmt_name(static_cast<AVPixelFormat>(lastFormat_));
            s += std::string(s.empty() ? "" : ", ") + "converted to 4:2:0 by libswscale (" +
                 (fmt ? fmt : "its format") + " is not a format the library takes)";
        }
        return s.empty() ? "decoder planes, no copy" : s;
    }

    bool seek(double target, double from) override {
        if (!seekable_) {
            error_ = "cannot seek in " + name_ + " (not a file)";
            return false;
        }
        AVStream *st = format_->streams[stream_];
        const int64_t base = firstTs_ != AV_NOPTS_VALUE         ? firstTs_
                             : st->start_time != AV_NOPTS_VALUE ? st->start_time
                                                                : 0;
        auto ts = [&](double s) { return base + static_cast<int64_t>(std::llround(s / timeBase_)); };
        // Forward: the first key frame at or after the target, after the position now; back:
        // the last one at or before it.
        const int64_t at = ts(std::max(0.0, target));
        const int64_t lo = target > from ? ts(from) + 1 : INT64_MIN, hi = target > from ? INT64_MAX : ts(from) - 1;
        const int rc = avformat_seek_file(format_, stream_, lo, std::clamp(at, lo, hi), hi, 0);
        if (rc < 0) {
            error_ = "no key frame to seek to " + std::string(target > from ? "after" : "before") + " that";
            return false;
        }
        avcodec_flush_buffers(codec_);
        avfilter_graph_free(&graph_); // the deinterlacer's pictures are from before
        codec_->skip_frame = AVDISCARD_DEFAULT;
        draining_ = false;
        skipping_ = false;
        return true;
    }

    int deinterlacing() const override { return deinterlace_ > 0 ? 1 : 0; }
    bool setCatchingUp(bool on) override {
        codec_->skip_frame = on ? AVDISCARD_NONREF : AVDISCARD_DEFAULT;
        return true;
    }
    bool setDeinterlacing(bool on) override {
        deinterlace_ = on ? 1 : 0;
        return true;
    }

    bool seekExact(double target, double from, double tolerance) override {
        if (!seekable_ || target <= 0) return seek(target, from);
        if (firstTs_ == AV_NOPTS_VALUE) { // before the first picture (--start): the stream's start is 0
            const int64_t start = format_->streams[stream_]->start_time;
            firstTs_ = start != AV_NOPTS_VALUE ? start : 0;
        }
        // The last key frame at or before the target, whichever side of the position it is on.
        const int64_t at = firstTs_ + static_cast<int64_t>(std::llround(target / timeBase_));
        if (avformat_seek_file(format_, stream_, INT64_MIN, at, at, 0) < 0 &&
            avformat_seek_file(format_, stream_, INT64_MIN, at, INT64_MAX, 0) < 0) {
            error_ = "cannot seek to " + std::to_string(target) + " s";
            return false;
        }
        avcodec_flush_buffers(codec_);
        avfilter_graph_free(&graph_);
        codec_->skip_frame = AVDISCARD_DEFAULT;
        draining_ = false;
        av_frame_unref(skipped_);
        skipBefore_ = target - tolerance;
        skipping_ = true;
        return true;
    }

private:
    bool converted() const { return lastConverted_; }

    double ptsOf(const AVFrame *f) const {
        const int64_t ts = f->best_effort_timestamp;
        if (ts == AV_NOPTS_VALUE || firstTs_ == AV_NOPTS_VALUE) return static_cast<double>(count_) / fps_;
        return static_cast<double>(ts - firstTs_) * timeBase_;
    }

    int rotatedSize(bool height) const {
        const bool quarter = rotation_.compare(0, 9, "transpose") == 0;
        return height != quarter ? codec_->height : codec_->width;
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

    // Hands on the decoder's picture in frame_: 1 when `p` is set, 0 when the filters want the
    // next picture first, -1 on an error.
    int deliver(Picture &p) {
        // A display matrix may come with the pictures instead of the stream (an orientation the
        // decoder found in the picture itself): the first picture's counts.
        if (!rotationKnown_) {
            rotationKnown_ = true;
            if (const AVFrameSideData *sd = av_frame_get_side_data(frame_, AV_FRAME_DATA_DISPLAYMATRIX);
                sd && sd->size >= 9 * sizeof(int32_t))
                rotation_ = uprightFilters(reinterpret_cast<const int32_t *>(sd->data));
        }
        frame_->sample_aspect_ratio = av_guess_sample_aspect_ratio(format_, format_->streams[stream_], frame_);
        // Interlaced streams (by their field order, or their first picture) are deinterlaced
        // unless told otherwise.
        if (deinterlace_ < 0) {
            const AVFieldOrder fo = format_->streams[stream_]->codecpar->field_order;
            deinterlace_ = (fo != AV_FIELD_UNKNOWN && fo != AV_FIELD_PROGRESSIVE) || frame_->interlaced_frame ? 1 : 0;
        }
        if (!filterChain().empty()) {
            const int f = filter(false);
            if (f <= 0) return f;
            return finish(filtered_, p) ? 1 : -1;
        }
        avfilter_graph_free(&graph_); // deinterlacing turned off: what it held back is dropped
        return finish(frame_, p) ? 1 : -1;
    }

    // The rest of deliver(), for the picture as the filters left it.
    bool finish(const AVFrame *src, Picture &p) {
        const AVRational sar = src->sample_aspect_ratio; // the conversion keeps the size
        const auto fmt = static_cast<AVPixelFormat>(src->format);
        lastFormat_ = frame_->format;
        bool full = src->color_range == AVCOL_RANGE_JPEG;
        const AVPixelFormat plain = plainFormat(fmt, full);
        Matrix matrix = matrixOf(src->colorspace);
        const AVPixFmtDescriptor *desc = av_pix_fmt_desc_get(plain);
        int bits = 0;
        int native = nativeFormat(plain, bits);
        // The stream's chroma location, else the decoder's default for the codec (left for
        // H.264 and HEVC).
        int chroma = chromaLocationOf(src->chroma_location);
        if (chroma < 0) chroma = chromaLocationOf(codec_->chroma_sample_location);
        lastConverted_ = native == 0;
        if (lastConverted_) {
            native = 1;
            bits = 0;
            chroma = -1; // libswscale's 4:2:0 is centred
            const bool rgb = desc && (desc->flags & AV_PIX_FMT_FLAG_RGB);
            if (rgb || (desc && (desc->flags & AV_PIX_FMT_FLAG_PAL))) {
                // Made YUV here: limited range, the matrix the view picks for the height.
                matrix = src->height > 576 ? Matrix::BT709 : Matrix::BT601;
                if (!convert(src, plain, true, false, matrix)) return false;
            } else if (!convert(src, plain, full, full, matrix)) {
                return false;
            }
            src = converted_;
        }
        p = Picture{};
        p.y = src->data[0];
        p.u = src->data[1];
        p.v = src->data[2];
        p.yPitch = src->linesize[0];
        p.uPitch = src->linesize[1];
        p.vPitch = src->linesize[2];
        p.width = src->width;
        p.height = src->height;
        p.format = native;
        p.bits = bits;
        p.chromaLocation = chroma;
        if (native == 3 || native == 4 || native == 11 || native == 12) {
            p.v = nullptr;
            p.vPitch = 0;
        }
        p.matrix = matrix;
        p.fullRange = full;
        p.primaries = primariesOf(frame_->color_primaries);
        p.transfer = transferOf(frame_->color_trc);
        // HDR10's metadata comes with some pictures only (HEVC: the key frames' SEI); the last
        // seen holds until another comes.
        if (const AVFrameSideData *sd = av_frame_get_side_data(frame_, AV_FRAME_DATA_MASTERING_DISPLAY_METADATA)) {
            const auto *m = reinterpret_cast<const AVMasteringDisplayMetadata *>(sd->data);
            if (m->has_luminance) {
                hdr_.masteringPeak = av_q2d(m->max_luminance);
                hdr_.masteringMin = av_q2d(m->min_luminance);
            }
        }
        if (const AVFrameSideData *sd = av_frame_get_side_data(frame_, AV_FRAME_DATA_CONTENT_LIGHT_LEVEL))
            hdr_.maxCLL = reinterpret_cast<const AVContentLightMetadata *>(sd->data)->MaxCLL;
        p.hdr = hdr_;
        if (sar.num > 0 && sar.den > 0) {
            p.sarNum = sar.num;
            p.sarDen = sar.den;
        }
        // Through the filters the picture keeps its timestamp in pts (which the deinterlacer's
        // delay would make the next one's otherwise).
        const int64_t ts = src == frame_ ? frame_->best_effort_timestamp : src->pts;
        if (ts != AV_NOPTS_VALUE) {
            if (firstTs_ == AV_NOPTS_VALUE) firstTs_ = ts;
            p.pts = static_cast<double>(ts - firstTs_) * timeBase_;
        } else {
            p.pts = static_cast<double>(count_) / fps_;
        }
        ++count_;
        return true;
    }

    // The filters the pictures go through: the deinterlacer, then the rotation.
    std::string filterChain() const {
        std::string chain = deinterlace_ > 0 ? "yadif=mode=send_frame:parity=auto:deint=all" : "";
        if (!rotation_.empty()) chain += (chain.empty() ? "" : ",") + rotation_;
        return chain;
    }

    // Runs frame_ (or, `flush`, the end of the stream) through the graph, made for the decoder's
    // format and size and the chain, again when they change: 1 with a picture in filtered_, 0
    // when none is ready yet, -1 on an error.
    int filter(bool flush) {
        if (!flush && (!graph_ || graphW_ != frame_->width || graphH_ != frame_->height ||
                       graphFormat_ != frame_->format || graphChain_ != filterChain())) {
            if (!buildGraph()) return -1;
        }
        av_frame_unref(filtered_);
        int rc = 0;
        if (flush) {
            rc = av_buffersrc_add_frame_flags(source_, nullptr, 0);
        } else {
            frame_->pts = frame_->best_effort_timestamp;
            rc = av_buffersrc_add_frame_flags(source_, frame_, AV_BUFFERSRC_FLAG_KEEP_REF);
        }
        if (rc >= 0) rc = av_buffersink_get_frame(sink_, filtered_);
        if (rc == AVERROR(EAGAIN) || (flush && rc == AVERROR_EOF)) return 0;
        if (rc < 0) {
            error_ = "'" + name_ + "': filtering the picture (" + graphChain_ + ") failed: " + avError(rc);
            return -1;
        }
        return 1;
    }

    bool buildGraph() {
        avfilter_graph_free(&graph_);
        graph_ = avfilter_graph_alloc();
        if (!graph_) return graphFailed("out of memory");
        const AVRational tb = format_->streams[stream_]->time_base;
        const AVRational sar = frame_->sample_aspect_ratio.num > 0 ? frame_->sample_aspect_ratio : AVRational{1, 1};
        char args[256];
        std::snprintf(args, sizeof args, "video_size=%dx%d:pix_fmt=%d:time_base=%d/%d:pixel_aspect=%d/%d",
                      frame_->width, frame_->height, frame_->format, tb.num, tb.den, sar.num, sar.den);
        if (avfilter_graph_create_filter(&source_, avfilter_get_by_name("buffer"), "in", args, nullptr, graph_) < 0 ||
            avfilter_graph_create_filter(&sink_, avfilter_get_by_name("buffersink"), "out", nullptr, nullptr, graph_) <
                0)
            return graphFailed("cannot make its ends");
        AVFilterInOut *outputs = avfilter_inout_alloc(), *inputs = avfilter_inout_alloc();
        int rc = AVERROR(ENOMEM);
        if (outputs && inputs) {
            outputs->name = av_strdup("in");
            outputs->filter_ctx = source_;
            inputs->name = av_strdup("out");
            inputs->filter_ctx = sink_;
            graphChain_ = filterChain();
            rc = avfilter_graph_parse_ptr(graph_, graphChain_.c_str(), &inputs, &outputs, nullptr);
        }
        avfilter_inout_free(&inputs);
        avfilter_inout_free(&outputs);
        if (rc >= 0) rc = avfilter_graph_config(graph_, nullptr);
        if (rc < 0) return graphFailed(avError(rc));
        graphW_ = frame_->width;
        graphH_ = frame_->height;
        graphFormat_ = frame_->format;
        graphFlushed_ = false;
        return true;
    }

    bool graphFailed(const std::string &why) {
        avfilter_graph_free(&graph_);
        error_ = "'" + name_ + "': its filters (" + filterChain() + ") cannot run: " + why;
        return false;
    }

    // To 8-bit 4:2:0 of the same size. srcFull / dstFull: the ranges; the matrix is the YUV
    // side's (of the result, for an RGB source).
    bool convert(const AVFrame *in, AVPixelFormat inFormat, bool srcFull, bool dstFull, Matrix matrix) {
        const int w = in->width, h = in->height;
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
        // Accurate rounding: with the default one, a 10-bit picture's colours came out up to 3
        // levels off (in RGB, on screen); with it, at most 2 for any format converted here.
        SwsContext *ctx = sws_getCachedContext(sws_, w, h, inFormat, w, h, AV_PIX_FMT_YUV420P,
                                               SWS_BICUBIC | SWS_ACCURATE_RND, nullptr, nullptr, nullptr);
        if (!ctx) {
            sws_ = nullptr;
            const char *name = av_get_pix_fmt_name(inFormat);
            error_ = "'" + name_ + "': cannot convert " + std::string(name ? name : "its pixel format") + " to yuv420p";
            return false;
        }
        const SwsKey key{srcFull, dstFull, matrix};
        if (ctx != sws_ || !(key == swsKey_)) {
            const int *table = sws_getCoefficients(swsColourspace(matrix));
            sws_setColorspaceDetails(ctx, table, srcFull ? 1 : 0, table, dstFull ? 1 : 0, 0, 1 << 16, 1 << 16);
            swsKey_ = key;
        }
        sws_ = ctx;
        sws_scale(sws_, in->data, in->linesize, 0, h, converted_->data, converted_->linesize);
        return true;
    }

    struct SwsKey {
        bool srcFull = false, dstFull = false;
        Matrix matrix = Matrix::Auto;
        bool operator==(const SwsKey &o) const {
            return srcFull == o.srcFull && dstFull == o.dstFull && matrix == o.matrix;
        }
    };

    std::string name_, codecName_;
    AVFormatContext *format_ = nullptr;
    AVCodecContext *codec_ = nullptr;
    AVPacket *packet_ = nullptr;
    AVFrame *frame_ = nullptr, *filtered_ = nullptr, *converted_ = nullptr, *skipped_ = nullptr;
    bool skipping_ = false; // an exact seek's pictures before skipBefore_ are left out
    double skipBefore_ = 0;
    SwsContext *sws_ = nullptr;
    SwsKey swsKey_;
    AVFilterGraph *graph_ = nullptr;
    AVFilterContext *source_ = nullptr, *sink_ = nullptr;
    int graphW_ = 0, graphH_ = 0, graphFormat_ = AV_PIX_FMT_NONE;
    std::string rotation_;   // the filters, "" for none
    std::string graphChain_; // what graph_ was made for
    bool graphFlushed_ = false;
    int deinterlace_ = -1; // -1: by the stream, from its first picture
    bool rotationKnown_ = false;
    int stream_ = -1;
    double timeBase_ = 0, fps_ = 25, duration_ = -1;
    bool seekable_ = false;
    int64_t firstTs_ = AV_NOPTS_VALUE;
    long count_ = 0;
    bool draining_ = false;
    int lastFormat_ = AV_PIX_FMT_NONE;
    bool lastConverted_ = false;
    HDRMetadata hdr_;
};

} // namespace

std::unique_ptr<FrameSource> openFFmpeg(const std::string &file, bool verbose, std::string &error) {
    auto s = std::make_unique<FFmpegSource>();
    if (!s->open(file, verbose, error)) return nullptr;
    return s;
}

} // namespace play
