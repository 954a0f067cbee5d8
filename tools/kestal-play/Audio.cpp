// SPDX-License-Identifier: MIT
#include "Audio.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libswresample/swresample.h>
}

#include <SDL.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace play {
namespace {

using Clock = std::chrono::steady_clock;

// How much decoded sound is kept ahead of the device: enough to ride out a busy second core,
// little enough that a seek or a change of speed drops little work.
constexpr double kAheadSeconds = 0.5;
// Samples per device buffer: about 43 ms at 48 kHz. A device is taken to play what it is handed
// once the buffer it plays now is through, one buffer later (the clock's latency); SDL's disk
// driver writes it at once, and then waits a buffer's time.
constexpr int kDeviceSamples = 2048;
// The clock is not trusted further than this beyond the last sample handed to the device (an
// underrun, or the audio's end): the video goes on with its own clock.
constexpr double kClockOverrun = 0.2;

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// A run of samples for the device (signed 16-bit, interleaved), and the moment of the media its
// first one stands for; each one after it is `step` seconds of media later.
struct Block {
    std::vector<int16_t> samples;
    size_t used = 0; // frames already handed to the device
    double pts = 0, step = 0;
};

} // namespace

class AudioOutput::Impl {
public:
    ~Impl() {
        if (device_) SDL_CloseAudioDevice(device_); // waits for the callback to return
        {
            std::lock_guard<std::mutex> g(m_);
            quit_ = true;
        }
        cv_.notify_all();
        if (thread_.joinable()) thread_.join();
        closeStream();
        avformat_close_input(&format_);
        av_frame_free(&frame_);
        av_packet_free(&packet_);
        if (sdlStarted_) SDL_QuitSubSystem(SDL_INIT_AUDIO);
    }

    bool open(const std::string &file, const Settings &s, std::string &error, bool &noDevice) {
        settings_ = s;
        const bool pipe = file == "-";
        if (pipe) return false; // the standard input cannot be read twice: the video has it
        if (avformat_open_input(&format_, file.c_str(), nullptr, nullptr) < 0) return false;
        if (avformat_find_stream_info(format_, nullptr) < 0) return false;
        const int best = av_find_best_stream(format_, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
        if (best < 0) return false; // no sound: not an error
        for (unsigned i = 0; i < format_->nb_streams; ++i)
            if (format_->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO)
                streams_.push_back(static_cast<int>(i));
        packet_ = av_packet_alloc();
        frame_ = av_frame_alloc();
        if (!packet_ || !frame_) {
            error = "audio: out of memory";
            return false;
        }
        for (size_t n = 0; n < streams_.size(); ++n) {
            const AVCodecParameters *par = format_->streams[streams_[n]]->codecpar;
            char layout[64] = "";
            av_channel_layout_describe(&par->ch_layout, layout, sizeof layout);
            texts_.push_back(std::to_string(n + 1) + "/" + std::to_string(streams_.size()) + " " +
                             avcodec_get_name(par->codec_id) + " " + std::to_string(par->sample_rate) + " Hz " +
                             layout);
        }
        current_ = best;
        if (!openStream(best, error)) return false;

        if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
            error = std::string("no audio device (") + SDL_GetError() + "): playing the video alone";
            noDevice = true;
            return false;
        }
        sdlStarted_ = true;
        SDL_AudioSpec want{}, have{};
        want.freq = std::clamp(codec_->sample_rate, 8000, 192000);
        want.format = AUDIO_S16SYS;
        want.channels = 2; // mono is played on both sides, more channels are mixed down
        want.samples = kDeviceSamples;
        want.callback = &Impl::callback;
        want.userdata = this;
        device_ = SDL_OpenAudioDevice(nullptr, 0, &want, &have,
                                      SDL_AUDIO_ALLOW_FREQUENCY_CHANGE | SDL_AUDIO_ALLOW_CHANNELS_CHANGE);
        if (!device_) {
            error = std::string("no audio device (") + SDL_GetError() + "): playing the video alone";
            noDevice = true;
            return false;
        }
        rate_ = have.freq;
        channels_ = have.channels;
        const char *driver = SDL_GetCurrentAudioDriver();
        driver_ = driver ? driver : "unknown";
        latency_ = driver_ == "disk" ? 0.0 : static_cast<double>(have.samples) / have.freq;
        samples_ = have.samples;
        thread_ = std::thread([this] { decodeLoop(); });
        SDL_PauseAudioDevice(device_, 0); // silence until restart()
        return true;
    }

    bool now(double &media) {
        std::lock_guard<std::mutex> g(m_);
        if (!valid_ || paused_) return false;
        const double since = seconds(Clock::now() - anchorWall_);
        if (since > anchorSpan_ + kClockOverrun) return false;
        // Sound played `delay` late is heard with the pictures of `delay` further on.
        media = anchorPts_ + std::min(since, anchorSpan_) * anchorSpeed_ + settings_.delay;
        return true;
    }

    void restart(double pts, double speed, bool paused) {
        {
            std::lock_guard<std::mutex> g(m_);
            ++generation_;
            blocks_.clear();
            queued_ = 0;
            target_ = pts;
            speed_ = speed;
            seekPending_ = true;
            paused_ = paused;
            valid_ = false;
            ended_ = false;
        }
        cv_.notify_all();
    }

    void setPaused(bool paused) {
        std::lock_guard<std::mutex> g(m_);
        paused_ = paused;
        valid_ = false;
    }

    double changeVolume(double step) {
        std::lock_guard<std::mutex> g(m_);
        settings_.volume = std::clamp(std::round((settings_.volume + step) * 100) / 100, 0.0, 1.5);
        return settings_.volume;
    }
    bool toggleMute() {
        std::lock_guard<std::mutex> g(m_);
        settings_.muted = !settings_.muted;
        return settings_.muted;
    }
    double changeDelay(double step) {
        std::lock_guard<std::mutex> g(m_);
        settings_.delay = std::round((settings_.delay + step) * 1000) / 1000;
        return settings_.delay;
    }

    std::string nextStream() {
        double at = 0;
        const bool known = now(at);
        std::lock_guard<std::mutex> g(m_);
        if (streams_.size() < 2) return texts_[0] + " (the only audio stream)";
        size_t i = 0;
        while (i < streams_.size() && streams_[i] != current_) ++i;
        i = (i + 1) % streams_.size();
        current_ = streams_[i];
        switchTo_ = current_;
        ++generation_;
        blocks_.clear();
        queued_ = 0;
        if (known) target_ = at - settings_.delay;
        seekPending_ = true;
        valid_ = false;
        cv_.notify_all();
        return texts_[i];
    }

    std::string describe() const {
        std::lock_guard<std::mutex> g(m_);
        return streamText() + " to the device's " + std::to_string(rate_) + " Hz " + std::to_string(channels_) +
               " channels, " + std::to_string(samples_) + " samples a buffer (" + driver_ + ")";
    }
    std::string streamText() const {
        for (size_t i = 0; i < streams_.size(); ++i)
            if (streams_[i] == current_) return texts_[i];
        return "";
    }
    int rate() const { return rate_; }
    int channels() const { return channels_; }

private:
    bool openStream(int index, std::string &error) {
        closeStream();
        AVStream *st = format_->streams[index];
        const AVCodec *dec = avcodec_find_decoder(st->codecpar->codec_id);
        codec_ = dec ? avcodec_alloc_context3(dec) : nullptr;
        if (!codec_ || avcodec_parameters_to_context(codec_, st->codecpar) < 0 ||
            avcodec_open2(codec_, dec, nullptr) < 0) {
            error = "audio: cannot open the decoder of stream " + std::to_string(index);
            avcodec_free_context(&codec_);
            return false;
        }
        if (codec_->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC)
            av_channel_layout_default(&codec_->ch_layout, codec_->ch_layout.nb_channels);
        stream_ = index;
        timeBase_ = av_q2d(st->time_base);
        // The video's timestamps count from the file's start: the audio's count from the same
        // moment, so that the two stay comparable when one stream starts a little later.
        start_ = format_->start_time != AV_NOPTS_VALUE ? static_cast<double>(format_->start_time) / AV_TIME_BASE : 0;
        return true;
    }

    void closeStream() {
        swr_free(&swr_);
        avcodec_free_context(&codec_);
    }

    // The resampler for the device's format, playing `speed` times as fast: the stream's rate is
    // given as `speed` times what it is, so the pitch goes with the speed.
    bool makeResampler(double speed) {
        swr_free(&swr_);
        AVChannelLayout out{};
        av_channel_layout_default(&out, channels_);
        const int inRate = std::max(1, static_cast<int>(std::lround(codec_->sample_rate * speed)));
        if (swr_alloc_set_opts2(&swr_, &out, AV_SAMPLE_FMT_S16, rate_, &codec_->ch_layout, codec_->sample_fmt, inRate,
                                0, nullptr) < 0 ||
            swr_init(swr_) < 0) {
            swr_free(&swr_);
            return false;
        }
        step_ = static_cast<double>(inRate) / codec_->sample_rate / rate_;
        return true;
    }

    // The decode thread: keeps kAheadSeconds of sound queued, and carries out the seeks.
    void decodeLoop() {
        std::unique_lock<std::mutex> lk(m_);
        bool started = false;
        long generation = 0;
        double skipUntil = 0;
        while (!quit_) {
            if (seekPending_) {
                seekPending_ = false;
                generation = generation_;
                const double target = target_, speed = speed_;
                const int switchTo = switchTo_;
                switchTo_ = -1;
                lk.unlock();
                std::string err;
                if (switchTo >= 0) openStream(switchTo, err);
                const bool ok = codec_ && makeResampler(speed);
                if (ok) {
                    const int64_t ts =
                        static_cast<int64_t>(std::llround((std::max(0.0, target) + start_) * AV_TIME_BASE));
                    avformat_seek_file(format_, -1, INT64_MIN, ts, ts, 0);
                    avcodec_flush_buffers(codec_);
                }
                skipUntil = target;
                started = ok;
                lk.lock();
                eof_ = !ok;
                continue;
            }
            if (!started || eof_ || queued_ >= kAheadSeconds) {
                if (eof_ && blocks_.empty()) ended_ = true;
                cv_.wait_for(lk, std::chrono::milliseconds(50));
                continue;
            }
            lk.unlock();
            std::vector<Block> made;
            const bool more = decodeSome(skipUntil, made);
            lk.lock();
            if (generation != generation_) continue; // a seek came meanwhile: what was made is stale
            for (Block &b : made) {
                queued_ += static_cast<double>(b.samples.size() / static_cast<size_t>(channels_)) * b.step;
                blocks_.push_back(std::move(b));
            }
            if (!more) eof_ = true;
        }
    }

    // Decodes one packet's worth; false at the end of the stream (or an error that ends it).
    bool decodeSome(double skipUntil, std::vector<Block> &out) {
        for (;;) {
            int rc = avcodec_receive_frame(codec_, frame_);
            if (rc == 0) {
                convert(skipUntil, out);
                av_frame_unref(frame_);
                return true;
            }
            if (rc == AVERROR_EOF) return false;
            if (rc != AVERROR(EAGAIN)) return false;
            rc = av_read_frame(format_, packet_);
            if (rc < 0) {
                avcodec_send_packet(codec_, nullptr);
                continue;
            }
            if (packet_->stream_index == stream_) avcodec_send_packet(codec_, packet_);
            av_packet_unref(packet_);
        }
    }

    void convert(double skipUntil, std::vector<Block> &out) {
        const int64_t ts = frame_->best_effort_timestamp;
        double pts = ts != AV_NOPTS_VALUE ? static_cast<double>(ts) * timeBase_ - start_ : nextPts_;
        const double inDuration = static_cast<double>(frame_->nb_samples) / codec_->sample_rate;
        nextPts_ = pts + inDuration;
        if (pts + inDuration <= skipUntil) return; // wholly before the seek's target
        const int room = swr_get_out_samples(swr_, frame_->nb_samples);
        if (room <= 0) return;
        Block b;
        b.samples.resize(static_cast<size_t>(room) * static_cast<size_t>(channels_));
        uint8_t *dst = reinterpret_cast<uint8_t *>(b.samples.data());
        const int made =
            swr_convert(swr_, &dst, room, const_cast<const uint8_t **>(frame_->extended_data), frame_->nb_samples);
        if (made <= 0) return;
        b.samples.resize(static_cast<size_t>(made) * static_cast<size_t>(channels_));
        b.step = step_;
        b.pts = pts;
        if (pts < skipUntil) { // the part before the target is left out
            const size_t skip = std::min(static_cast<size_t>(made), static_cast<size_t>((skipUntil - pts) / step_));
            b.used = skip;
        }
        out.push_back(std::move(b));
    }

    static void callback(void *self, Uint8 *stream, int len) { static_cast<Impl *>(self)->fill(stream, len); }

    // The device's thread: hands it the queued samples at the volume, and sets the clock from
    // them: the first sample handed now is heard one device buffer from now.
    void fill(Uint8 *stream, int len) {
        std::memset(stream, 0, static_cast<size_t>(len));
        std::unique_lock<std::mutex> lk(m_);
        if (paused_ || blocks_.empty()) return;
        auto *out = reinterpret_cast<int16_t *>(stream);
        const size_t frames = static_cast<size_t>(len) / sizeof(int16_t) / static_cast<size_t>(channels_);
        const double gain = settings_.muted ? 0.0 : settings_.volume;
        size_t done = 0;
        double firstPts = 0, span = 0;
        while (done < frames && !blocks_.empty()) {
            Block &b = blocks_.front();
            const size_t have = b.samples.size() / static_cast<size_t>(channels_);
            const size_t n = std::min(frames - done, have - b.used);
            if (done == 0) firstPts = b.pts + static_cast<double>(b.used) * b.step;
            const int16_t *in = b.samples.data() + b.used * static_cast<size_t>(channels_);
            for (size_t i = 0; i < n * static_cast<size_t>(channels_); ++i) {
                const double v = in[i] * gain;
                out[done * static_cast<size_t>(channels_) + i] = static_cast<int16_t>(std::clamp(v, -32768.0, 32767.0));
            }
            b.used += n;
            done += n;
            span += static_cast<double>(n) * b.step;
            queued_ -= static_cast<double>(n) * b.step;
            if (b.used >= have) blocks_.pop_front();
        }
        anchorPts_ = firstPts;
        anchorSpeed_ = speed_;
        anchorSpan_ = span / speed_; // wall seconds of what was handed
        anchorWall_ = Clock::now() +
                      std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(latency_));
        valid_ = true;
        lk.unlock();
        cv_.notify_all();
    }

    Settings settings_;
    AVFormatContext *format_ = nullptr;
    AVCodecContext *codec_ = nullptr;
    AVPacket *packet_ = nullptr;
    AVFrame *frame_ = nullptr;
    SwrContext *swr_ = nullptr;
    std::vector<int> streams_;
    int stream_ = -1;                // the decode thread's
    std::vector<std::string> texts_; // of streams_
    int current_ = -1;               // the stream chosen last (under m_)
    double timeBase_ = 0, start_ = 0, step_ = 0, nextPts_ = 0;
    SDL_AudioDeviceID device_ = 0;
    bool sdlStarted_ = false;
    int rate_ = 0, channels_ = 0;
    double latency_ = 0;
    int samples_ = 0;
    std::string driver_;
    std::thread thread_;

    mutable std::mutex m_;
    std::condition_variable cv_;
    bool quit_ = false;
    std::deque<Block> blocks_;
    double queued_ = 0; // seconds of media in blocks_
    long generation_ = 0;
    bool seekPending_ = false, eof_ = false, ended_ = false;
    int switchTo_ = -1;
    double target_ = 0, speed_ = 1;
    bool paused_ = true;
    // The clock: the media moment anchorPts_ is heard at anchorWall_, and the sound handed
    // lasts anchorSpan_ seconds from there.
    bool valid_ = false;
    double anchorPts_ = 0, anchorSpeed_ = 1, anchorSpan_ = 0;
    Clock::time_point anchorWall_;
};

AudioOutput::AudioOutput(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
AudioOutput::~AudioOutput() = default;

std::unique_ptr<AudioOutput> AudioOutput::open(const std::string &file, const Settings &settings, std::string &error,
                                               bool &noDevice) {
    error.clear();
    noDevice = false;
    auto impl = std::make_unique<Impl>();
    if (!impl->open(file, settings, error, noDevice)) return nullptr;
    return std::unique_ptr<AudioOutput>(new AudioOutput(std::move(impl)));
}

bool AudioOutput::now(double &media) { return impl_->now(media); }
void AudioOutput::restart(double pts, double speed, bool paused) { impl_->restart(pts, speed, paused); }
void AudioOutput::setPaused(bool paused) { impl_->setPaused(paused); }
double AudioOutput::changeVolume(double step) { return impl_->changeVolume(step); }
bool AudioOutput::toggleMute() { return impl_->toggleMute(); }
double AudioOutput::changeDelay(double step) { return impl_->changeDelay(step); }
std::string AudioOutput::nextStream() { return impl_->nextStream(); }
std::string AudioOutput::describe() const { return impl_->describe(); }
int AudioOutput::deviceRate() const { return impl_->rate(); }
int AudioOutput::deviceChannels() const { return impl_->channels(); }

} // namespace play
