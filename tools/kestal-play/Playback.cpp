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
// A picture due further ahead than this has a timestamp that jumped: the clock starts again at it.
constexpr double kMaxAhead = 10;

double seconds(Playback::Clock::duration d) { return std::chrono::duration<double>(d).count(); }

} // namespace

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
        if (!anchored_) {
            anchored_ = true;
            anchorPts_ = picture_.pts;
            anchorTime_ = now;
        }
        const double speed = status_.speed;
        const double after = (picture_.pts - anchorPts_) / speed; // seconds after the anchor
        if (after < 0 || after - seconds(now - anchorTime_) > kMaxAhead) {
            anchored_ = false; // the timestamps went back, or jumped ahead
            continue;
        }
        const auto due = anchorTime_ + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(after));
        const double late = seconds(now - due);
        if (late > period_ / speed && seconds(now - lastShown_) < kMaxBlank) {
            ++status_.dropped;
            havePicture_ = false;
            continue;
        }
        if (late < 0) {
            cv_.wait_until(lk, due);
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
    if (ok) {
        havePicture_ = true;
        ++taken_;
        loopedWithoutPicture_ = false;
        return true;
    }
    havePicture_ = false;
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
    lk.unlock();
    show_(p);
    lk.lock();
    lastShown_ = Clock::now();
    status_.position = p.pts;
    ++status_.shown;
    if (late) ++status_.late;
    if (holdAt_ >= 0 && p.pts >= holdAt_ - 1e-6) held_ = true;
}

void Playback::reachedEnd(std::unique_lock<std::mutex> &lk) {
    // Looping again straight after a loop that gave no picture would never end.
    if (status_.loop && !loopedWithoutPicture_) {
        if (source_.canSeek()) {
            lk.unlock();
            const bool ok = source_.seek(0, status_.position);
            lk.lock();
            if (ok) {
                loopedWithoutPicture_ = true;
                anchored_ = false;
                return;
            }
        }
        say("Cannot loop: " + (source_.error().empty() ? std::string("the stream cannot seek") : source_.error()));
    }
    if (settings_.keepOpen) {
        status_.ended = true;
        status_.paused = true;
        anchored_ = false;
        say("End: " + positionText());
        return;
    }
    finished_ = true;
}

void Playback::carryOut(std::unique_lock<std::mutex> &lk, const Command &c) {
    switch (c.kind) {
    case Kind::Pause:
        if (status_.ended) { // at the end: again from the start
            status_.paused = false;
            seekTo(lk, 0, "Playing from the start: ");
            break;
        }
        status_.paused = !status_.paused;
        anchored_ = false;
        say(status_.paused ? "Paused: " + positionText() : "Playing: " + positionText());
        break;
    case Kind::Seek: {
        char label[48];
        std::snprintf(label, sizeof label, "Seek %+g s: ", c.value);
        seekTo(lk, status_.position + c.value, label);
        break;
    }
    case Kind::Step:
        status_.paused = true;
        anchored_ = false;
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
        char text[48];
        std::snprintf(text, sizeof text, "Speed %.2fx", status_.speed);
        say(text);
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

void Playback::seekTo(std::unique_lock<std::mutex> &lk, double target, const std::string &label) {
    if (!source_.canSeek()) {
        say("Cannot seek: this stream is not a file");
        return;
    }
    const double from = status_.position;
    const bool past = status_.duration > 0 && target >= status_.duration;
    bool ok = false;
    if (!past) {
        lk.unlock();
        ok = source_.seek(std::max(0.0, target), from);
        lk.lock();
    }
    if (!ok) {
        if (past || target > from) { // nothing to land on ahead: the end
            havePicture_ = false;
            reachedEnd(lk);
            if (!finished_ && !status_.ended) seekTo(lk, 0, label); // looped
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
    say(label + positionText());
}

void Playback::say(const std::string &text) {
    message_ = text;
    ++messageSerial_;
}

std::string Playback::positionText() const {
    std::string s = formatTime(status_.position);
    if (status_.duration > 0) s += " / " + formatTime(status_.duration);
    return s;
}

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
long Playback::step() { return post(Kind::Step, 0); }
long Playback::changeSpeed(double factor) { return post(Kind::Speed, factor); }
long Playback::toggleLoop() { return post(Kind::Loop, 0); }

bool Playback::done(long ticket) const {
    std::lock_guard<std::mutex> g(m_);
    return doneTicket_ >= ticket || finished_;
}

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
    holdAt_ = s;
    // The picture on screen may be the one waited for already.
    held_ = s >= 0 && status_.shown > 0 && status_.position >= s - 1e-6;
}

bool Playback::held() const {
    std::lock_guard<std::mutex> g(m_);
    return held_;
}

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
