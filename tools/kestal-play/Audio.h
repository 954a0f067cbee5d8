/* SPDX-License-Identifier: MIT */
// The player's sound: a file's audio stream decoded by FFmpeg on a thread of its own (with a
// demuxer of its own, so that the video's reading never starves it), resampled by
// libswresample to what the device takes, and played through SDL's audio (PipeWire,
// PulseAudio, ALSA, or SDL's "disk" driver, which writes the samples to a file in real time).
//
// The audio is the master clock of playback: clock() tells which moment of the media is heard
// now, from the last time the device asked for samples, and the pictures are shown, held or
// dropped against it (Playback). A speed other than 1 plays the samples faster or slower, so the
// pitch changes with the speed.
#pragma once

#include <memory>
#include <string>

namespace play {

// What Playback needs of a clock other than its own.
class MasterClock {
public:
    virtual ~MasterClock() = default;
    // The moment of the media heard now, in seconds of the stream, with the audio delay applied.
    // False while it is not known (before the device has taken samples after a start, a seek or
    // a resume, while paused, past the audio's end, in an underrun): the video then keeps its
    // own clock.
    virtual bool now(double &media) = 0;
    // Plays again from `pts` at `speed` (the samples queued before are dropped); paused: holds
    // there until setPaused(false).
    virtual void restart(double pts, double speed, bool paused) = 0;
    virtual void setPaused(bool paused) = 0;
};

class AudioOutput : public MasterClock {
public:
    struct Settings {
        double volume = 1; // 0 to 1.5
        bool muted = false;
        double delay = 0; // seconds the sound is played after its pictures (< 0: before)
        bool verbose = false;
    };

    ~AudioOutput() override;

    // Opens the best audio stream of `file` and the audio device. Null when the file has no
    // audio stream (`error` empty), or with `error` set when the stream or the device cannot be
    // used (`noDevice` set for the latter). The device starts paused; restart() starts it.
    static std::unique_ptr<AudioOutput> open(const std::string &file, const Settings &settings, std::string &error,
                                             bool &noDevice);

    bool now(double &media) override;
    void restart(double pts, double speed, bool paused) override;
    void setPaused(bool paused) override;

    // Volume changes by `step` (0 to 1.5); returns the new one.
    double changeVolume(double step);
    bool toggleMute();
    double changeDelay(double step); // returns the new delay
    // Goes on with the next audio stream of the file (back to the first after the last), from
    // the moment heard now. Returns a description of it ("2/3 aac 48000 Hz stereo").
    std::string nextStream();
    // "aac 48000 Hz stereo to the device's 48000 Hz 2 channels (disk)".
    std::string describe() const;
    // For --verbose and the tests: the device's rate and channel count (the samples are signed
    // 16-bit, interleaved).
    int deviceRate() const;
    int deviceChannels() const;

    class Impl;

private:
    explicit AudioOutput(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

} // namespace play
