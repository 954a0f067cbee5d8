// SPDX-License-Identifier: MIT
#include "Playback.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace play {
namespace {

// A late picture is shown all the same when nothing was shown for this long, so that a source
// that cannot keep up still moves on screen.
constexpr double kMaxBlank = 0.25;
// How far before its target an exact seek may land, for timestamps rounded to their time base.
constexpr double kSeekTolerance = 1e-3;
// How far behind the sound the pictures may be before the source leaves some out.
constexpr double kCatchUp = 0.1;
// A picture due further ahead than this has a timestamp that jumped: the clock starts again at it.
constexpr double kMaxAhead = 10;

double seconds(Playback::Clock::duration d) { return std::chrono::duration<double>(d).count(); }

} // namespace

// Rounds to tenths before splitting, so 59.96 gives "01:00.0" and not "00:60.0". 3725.5 is 37255
// tenths: 1 h, 2 min and 55 tenths, printed as "1:02:05.5". Negative or non-finite times print as
// 0.
std::string formatTime(double s) {
    const long tenths = std::isfinite(s) && s > 0 ? std::lround(s * 10) : 0;
    const long h = tenths / 36000, m = tenths / 600 % 60, t = tenths % 600;
    char buf[48];
    if (h > 0) std::snprintf(buf, sizeof buf, "%ld:%02ld:%02ld.%ld", h, m, t / 10, t % 10);
    else std::snprintf(buf, sizeof buf, "%02ld:%02ld.%ld", m, t / 10, t % 10);
    return buf;
}

Playback::Playback(FrameSource &source, const Settings &settings, std::function<void(const Picture &)> show)
    : source_(source), settings_(settings), period_(1.0 / source.frameRate()), show_(std::move(show)) {
    status_.duration = source.duration();
    status_.loop = settings.loop;
    status_.speed = settings.speed;
}

void Playback::run(const Picture &first) {
    std::unique_lock<std::mutex> lk(m_);
    picture_ = first;
    havePicture_ = true;
    taken_ = 1;
    if (settings_.startPaused) {
        status_.paused = true;
        present(lk, false);
    }
    restartAudio(first.pts);
    while (!quit_ && !finished_) {
        if (!commands_.empty()) {
            const Command c = commands_.front();
            commands_.erase(commands_.begin());
            carryOut(lk, c);
            continue;
        }
        if (held_ || status_.paused) {
            cv_.wait(lk);
            continue;
        }
        if (!havePicture_ && !take(lk)) continue;
        auto now = Clock::now();
        if (settings_.fast) {
            present(lk, false);
            continue;
        }
        const double speed = status_.speed;
        double heard = 0;
        if (settings_.audio && settings_.audio->now(heard)) {
            // The sound is the master: the clock runs from the moment heard now, and goes on
            // from there should the sound stop (its end, an underrun).
            anchored_ = true;
            anchorPts_ = heard;
            anchorTime_ = now;
        } else if (!anchored_) {
            anchored_ = true;
            anchorPts_ = picture_.pts;
            anchorTime_ = now;
        }
        const double after = (picture_.pts - anchorPts_) / speed; // seconds after the anchor
        if (after - seconds(now - anchorTime_) > kMaxAhead) {
            anchored_ = false; // the timestamps jumped ahead
            if (settings_.audio) restartAudio(picture_.pts);
            continue;
        }
        if (after < 0 && !settings_.audio) {
            anchored_ = false; // the timestamps went back
            continue;
        }
        // With sound, a picture is pushed early by what a push takes, so that it reaches the
        // screen when its sound is heard (a 1080p push on two busy cores takes 50 ms and more).
        const double lead = settings_.audio ? pushTime_ : 0;
        const auto due = anchorTime_ +
                         std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(after - lead));
        const double late = seconds(now - due);
        // With sound, pictures more than kCatchUp behind it are not all decoded until the video
        // is back (the pictures nothing is decoded from are left out), as the sound does not
        // wait.
        if (settings_.audio) {
            const bool behind = late > kCatchUp;
            if (behind != catchingUp_) {
                lk.unlock();
                const bool can = source_.setCatchingUp(behind);
                lk.lock();
                catchingUp_ = behind && can;
            }
        }
        if (late > period_ / speed && seconds(now - lastShown_) < kMaxBlank) {
            ++status_.dropped;
            havePicture_ = false;
            continue;
        }
        if (late < 0) {
            // With sound, the wait is cut short now and then to follow its clock.
            const auto until = settings_.audio ? std::min(due, now + std::chrono::milliseconds(20)) : due;
            cv_.wait_until(lk, until);
            continue; // due now, or a command came first
        }
        present(lk, late > period_ / speed / 2);
    }
    finished_ = true;
    lk.unlock();
    cv_.notify_all();
}

bool Playback::take(std::unique_lock<std::mutex> &lk) {
    if (settings_.frames > 0 && taken_ >= settings_.frames) {
        finished_ = true;
        return false;
    }
    lk.unlock();
    const bool ok = source_.next(picture_);
    lk.lock();
    if (ok && !(settings_.end >= 0 && picture_.pts >= settings_.end - 1e-6)) {
        havePicture_ = true;
        ++taken_;
        loopedWithoutPicture_ = false;
        return true;
    }
    havePicture_ = false;
    if (ok) { // --end
        reachedEnd(lk);
        return false;
    }
    if (!source_.error().empty()) {
        error_ = source_.error();
        finished_ = true;
        return false;
    }
    reachedEnd(lk);
    return false;
}

void Playback::present(std::unique_lock<std::mutex> &lk, bool late) {
    const Picture p = picture_;
    havePicture_ = false;
    const auto pushed = Clock::now();
    lk.unlock();
    show_(p);
    lk.lock();
    lastShown_ = Clock::now();
    // What a push takes, smoothed; more than a quarter of a second is a stall, not the push.
    const double took = seconds(lastShown_ - pushed);
    if (took < kMaxBlank) pushTime_ = pushTime_ > 0 ? 0.8 * pushTime_ + 0.2 * took : took;
    status_.position = p.pts;
    ++status_.shown;
    if (late) ++status_.late;
    double heard = 0;
    status_.avDiff = settings_.audio && settings_.audio->now(heard) ? p.pts - heard
                                                                    : std::numeric_limits<double>::quiet_NaN();
    if (!std::isnan(status_.avDiff)) {
        ++status_.avCount;
        status_.avSum += std::fabs(status_.avDiff);
        status_.avMax = std::max(status_.avMax, std::fabs(status_.avDiff));
    }
    if (holdAt_ >= 0 && p.pts >= holdAt_ - 1e-6) held_ = true;
}

void Playback::reachedEnd(std::unique_lock<std::mutex> &lk) {
    // Looping again straight after a loop that gave no picture would never end.
    if (status_.loop && !loopedWithoutPicture_) {
        if (source_.canSeek()) {
            lk.unlock();
            const bool ok = settings_.start > 0 ? source_.seekExact(settings_.start, status_.position, kSeekTolerance)
                                                : source_.seek(0, status_.position);
            lk.lock();
            if (ok) {
                loopedWithoutPicture_ = true;
                anchored_ = false;
                restartAudio(settings_.start);
                return;
            }
        }
        say("Cannot loop: " + (source_.error().empty() ? std::string("the stream cannot seek") : source_.error()));
    }
    if (settings_.keepOpen) {
        status_.ended = true;
        status_.paused = true;
        anchored_ = false;
        if (settings_.audio) settings_.audio->setPaused(true);
        say("End: " + positionText());
        return;
    }
    finished_ = true;
}

void Playback::carryOut(std::unique_lock<std::mutex> &lk, const Command &c) {
    // Every picture counts again for a command (a step shows the very next one).
    if (catchingUp_) source_.setCatchingUp(false);
    catchingUp_ = false;
    switch (c.kind) {
    case Kind::Pause:
        if (status_.ended) { // at the end: again from the start
            status_.paused = false;
            seekTo(lk, settings_.start, "Playing from the start: ", kSeekTolerance);
            break;
        }
        status_.paused = !status_.paused;
        anchored_ = false;
        // After steps the sound is where the pause began: it goes on from the picture instead.
        if (!status_.paused && audioStale_) restartAudio(status_.position);
        else if (settings_.audio) settings_.audio->setPaused(status_.paused);
        say(status_.paused ? "Paused: " + positionText() : "Playing: " + positionText());
        break;
    case Kind::Seek: {
        char label[48];
        std::snprintf(label, sizeof label, "Seek %+g s: ", c.value);
        seekTo(lk, status_.position + c.value, label, settings_.exactSeek ? kSeekTolerance : 0);
        break;
    }
    case Kind::SeekExact: {
        char label[48];
        std::snprintf(label, sizeof label, "Seek %+g s: ", c.value);
        seekTo(lk, status_.position + c.value, label, kSeekTolerance);
        break;
    }
    case Kind::SeekTo: seekTo(lk, c.value, "Seek to ", settings_.exactSeek ? kSeekTolerance : 0); break;
    case Kind::StepBack:
        status_.paused = true;
        anchored_ = false;
        if (settings_.audio) settings_.audio->setPaused(true);
        audioStale_ = true;
        // The first picture from half a period before the one on screen's predecessor.
        seekTo(lk, status_.position - period_, "Step back: ", period_ / 2);
        break;
    case Kind::Step:
        status_.paused = true;
        anchored_ = false;
        if (settings_.audio) settings_.audio->setPaused(true);
        audioStale_ = true;
        if (status_.ended) {
            say("End: " + positionText());
        } else if (havePicture_ || take(lk)) {
            present(lk, false);
            say("Step: " + positionText());
        }
        break;
    case Kind::Speed: {
        status_.speed = c.value > 0 ? std::clamp(status_.speed * c.value, 0.125, 8.0) : 1.0;
        anchored_ = false;
        restartAudio(status_.position);
        char text[48];
        std::snprintf(text, sizeof text, "Speed %.2fx", status_.speed);
        say(text);
        break;
    }
    case Kind::Deinterlace: {
        const int on = source_.deinterlacing();
        if (on < 0 || !source_.setDeinterlacing(on == 0)) say("Deinterlacing: not for this source");
        else say(on == 0 ? "Deinterlacing on (yadif)" : "Deinterlacing off");
        break;
    }
    case Kind::Loop:
        status_.loop = !status_.loop;
        say(status_.loop ? "Loop on" : "Loop off");
        break;
    }
    doneTicket_ = std::max(doneTicket_, c.ticket);
    lk.unlock();
    cv_.notify_all();
    lk.lock();
}

void Playback::restartAudio(double pts) {
    audioStale_ = false;
    if (catchingUp_) source_.setCatchingUp(false); // the clock starts anew
    catchingUp_ = false;
    if (settings_.audio) settings_.audio->restart(pts, status_.speed, status_.paused || status_.ended);
}

void Playback::seekTo(std::unique_lock<std::mutex> &lk, double target, const std::string &label, double tolerance) {
    if (!source_.canSeek()) {
        say("Cannot seek: this stream is not a file");
        return;
    }
    const double from = status_.position;
    const bool past = status_.duration > 0 && target >= status_.duration;
    bool ok = false;
    if (!past) {
        lk.unlock();
        ok = tolerance > 0 ? source_.seekExact(std::max(0.0, target), from, tolerance)
                           : source_.seek(std::max(0.0, target), from);
        lk.lock();
    }
    if (!ok) {
        if (past || target > from) { // nothing to land on ahead: the end
            havePicture_ = false;
            reachedEnd(lk);
            if (!finished_ && !status_.ended) seekTo(lk, settings_.start, label, tolerance); // looped
            return;
        }
        say("Cannot seek: " + source_.error());
        return;
    }
    status_.ended = false;
    havePicture_ = false;
    if (!take(lk)) return;
    anchored_ = !status_.paused;
    anchorPts_ = picture_.pts;
    anchorTime_ = Clock::now();
    present(lk, false);
    restartAudio(status_.position);
    say(label + positionText());
}

void Playback::say(const std::string &text) {
    message_ = text;
    // The serial lets a reader notice a new message even when its text is the same as before.
    ++messageSerial_;
}

std::string Playback::positionText() const {
    std::string s = formatTime(status_.position);
    if (status_.duration > 0) s += " / " + formatTime(status_.duration);
    return s;
}

// The ticket is drawn under the same lock as the push, so ticket order is the order of carrying
// out.
long Playback::post(Kind kind, double value) {
    long ticket = 0;
    {
        std::lock_guard<std::mutex> g(m_);
        ticket = nextTicket_++;
        commands_.push_back(Command{kind, value, ticket});
    }
    cv_.notify_all();
    return ticket;
}

long Playback::togglePause() { return post(Kind::Pause, 0); }
long Playback::seekBy(double s) { return post(Kind::Seek, s); }
long Playback::seekTo(double s) { return post(Kind::SeekTo, s); }
long Playback::seekExactBy(double s) { return post(Kind::SeekExact, s); }
long Playback::step() { return post(Kind::Step, 0); }
long Playback::stepBack() { return post(Kind::StepBack, 0); }
long Playback::changeSpeed(double factor) { return post(Kind::Speed, factor); }
long Playback::toggleLoop() { return post(Kind::Loop, 0); }
long Playback::toggleDeinterlacing() { return post(Kind::Deinterlace, 0); }

bool Playback::done(long ticket) const {
    std::lock_guard<std::mutex> g(m_);
    return doneTicket_ >= ticket || finished_;
}

// Asks run() to end without waiting for it; commands still queued are not carried out.
void Playback::stop() {
    {
        std::lock_guard<std::mutex> g(m_);
        quit_ = true;
    }
    cv_.notify_all();
}

bool Playback::finished() const {
    std::lock_guard<std::mutex> g(m_);
    return finished_;
}

std::string Playback::error() const {
    std::lock_guard<std::mutex> g(m_);
    return error_;
}

Playback::Status Playback::status() const {
    std::lock_guard<std::mutex> g(m_);
    return status_;
}

std::pair<long, std::string> Playback::message() const {
    std::lock_guard<std::mutex> g(m_);
    return {messageSerial_, message_};
}

void Playback::holdAt(double s) {
    std::lock_guard<std::mutex> g(m_);
    setHold(s);
}

void Playback::setHold(double s) {
    // A negative time means no hold. The position counts only once a picture was shown.
    holdAt_ = s;
    // The picture on screen may be the one waited for already.
    held_ = s >= 0 && status_.shown > 0 && status_.position >= s - 1e-6;
}

bool Playback::held() const {
    std::lock_guard<std::mutex> g(m_);
    return held_;
}

// Replaces the hold by the next one, or by none if next is negative, and wakes run(), which sleeps
// while held.
void Playback::release(double next) {
    {
        std::lock_guard<std::mutex> g(m_);
        // A next gate at the picture on screen holds again at once, still after the commands
        // given before (the decode thread carries out commands first).
        setHold(next);
    }
    cv_.notify_all();
}

} // namespace play
