/* SPDX-License-Identifier: MIT */
// Playback: the decode thread's loop. It takes pictures from the source and presents each at
// its time on the media clock, drops those already later than one frame period, and carries
// out the user's commands (pause, seek, frame step, speed, loop) between pictures.
//
// The media clock runs from an anchor: a picture's timestamp and the moment it was shown. The
// clock is anchored again at the next picture whenever its run is broken (the start, a resume
// after a pause, a seek, a change of speed, a loop, timestamps that jump), so a pause or a seek
// never makes the pictures after it late. A stall of the process does not stop the clock:
// the pictures due meanwhile are dropped, and the video goes on where the clock is instead of
// racing through them.
#pragma once

#include "Audio.h"
#include "Source.h"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <limits>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace play {

class Playback {
public:
    using Clock = std::chrono::steady_clock;

    struct Settings {
        bool fast = false; // no clock: every picture as soon as it is decoded
        bool loop = false;
        bool keepOpen = false;
        bool startPaused = false;
        double speed = 1;
        long frames = -1;      // stop after this many pictures (shown or dropped); -1: no limit
        double start = 0;      // where a loop starts again
        double end = -1;       // the end is the first picture at or after this time; < 0: none
        bool exactSeek = true; // seeks decode on from the key frame to the target
        // The audio, whose clock the pictures follow while it is known; null: the video's own.
        MasterClock *audio = nullptr;
    };

    // What the OSD and the progress line show.
    struct Status {
        double position = 0;  // the timestamp of the picture on screen, seconds
        double duration = -1; // < 0: not known
        bool paused = false, ended = false, loop = false;
        double speed = 1;
        long shown = 0, dropped = 0, late = 0;
        // The picture on screen's time less the sound's when it was shown (> 0: the picture is
        // ahead), seconds; NaN without a known audio clock.
        double avDiff = std::numeric_limits<double>::quiet_NaN();
        // Over the pictures shown with a known audio clock: how many, the sum and the largest
        // of |avDiff|.
        long avCount = 0;
        double avSum = 0, avMax = 0;
    };

    // `show` presents a picture (on the decode thread); the source is used by the decode thread
    // alone once run() has started.
    Playback(FrameSource &source, const Settings &settings, std::function<void(const Picture &)> show);

    // The decode thread: from `first` (the source's first picture, already taken) until the end,
    // an error or stop().
    void run(const Picture &first);
    // Ends run() soon, from any thread.
    void stop();
    bool finished() const;
    // The source's error that ended playback, if any.
    std::string error() const;

    // Commands, from any thread. Each returns its ticket; done(ticket) tells when it has taken
    // effect (a seek or a step: its picture is on screen).
    long togglePause();
    long seekBy(double seconds);
    // To `seconds` from the start; exact or not as the settings say.
    long seekTo(double seconds);
    // A seek by `seconds` that lands on the target picture whatever the settings say.
    long seekExactBy(double seconds);
    long step();
    long stepBack();                 // the picture before the one on screen, paused
    long changeSpeed(double factor); // 0: back to normal speed
    long toggleLoop();
    long toggleDeinterlacing();
    bool done(long ticket) const;

    Status status() const;
    // The latest message about a command's effect, with a number that grows with each new one.
    std::pair<long, std::string> message() const;

    // Script gates. holdAt(s): after the first picture at or after s seconds is shown (at once
    // when it is on screen already), the decode thread waits (held() is then true) until
    // release(); commands given before release() are carried out before the next picture.
    // release(next) sets the next gate with it (none when next < 0).
    void holdAt(double seconds);
    bool held() const;
    void release(double next = -1);

private:
    enum class Kind { Pause, Seek, SeekExact, SeekTo, Step, StepBack, Speed, Loop, Deinterlace };
    struct Command {
        Kind kind;
        double value;
        long ticket;
    };

    long post(Kind kind, double value);
    // These run on the decode thread with the lock held; they let go of it around the source
    // and show().
    void carryOut(std::unique_lock<std::mutex> &lk, const Command &c);
    // Shows the picture the source lands on (paused or not), and says `label` and where.
    // `tolerance` > 0: exactly, on the first picture at or after target - tolerance.
    void seekTo(std::unique_lock<std::mutex> &lk, double target, const std::string &label, double tolerance);
    // The audio plays from `pts`, paused or not as the video is.
    void restartAudio(double pts);
    // The next picture into picture_; false at the end (handled), on an error or the limit.
    bool take(std::unique_lock<std::mutex> &lk);
    void present(std::unique_lock<std::mutex> &lk, bool late);
    // Loops, keeps the last picture open, or finishes.
    void reachedEnd(std::unique_lock<std::mutex> &lk);
    void say(const std::string &text);
    void setHold(double seconds); // with the lock held
    std::string positionText() const;

    FrameSource &source_;
    const Settings settings_;
    const double period_; // seconds of media time a picture lasts
    std::function<void(const Picture &)> show_;

    mutable std::mutex m_;
    std::condition_variable cv_;
    std::vector<Command> commands_;
    long nextTicket_ = 1, doneTicket_ = 0;
    bool quit_ = false, finished_ = false;
    std::string error_;
    Status status_;
    long messageSerial_ = 0;
    std::string message_;
    double holdAt_ = -1;
    bool held_ = false;

    // Decode thread.
    Picture picture_;
    bool havePicture_ = false;
    long taken_ = 0;
    bool loopedWithoutPicture_ = false;
    bool anchored_ = false;
    bool audioStale_ = false; // pictures were stepped while paused: the audio restarts at them
    double anchorPts_ = 0;
    Clock::time_point anchorTime_, lastShown_;
    double pushTime_ = 0;     // seconds show() takes, smoothed
    bool catchingUp_ = false; // the source leaves pictures out (setCatchingUp)
};

// "1:02:03.4" or "02:03.4".
std::string formatTime(double seconds);

} // namespace play
