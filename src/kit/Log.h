/* SPDX-License-Identifier: MIT */
// The platform log: printf-style, one line per call, each with a level, to the host's handler
// or to stderr.
//
// Delivery. A line is handed to the host's handler on the thread that logged it, but never
// while that thread holds one of kit's or the library's locks (named locks, OpenGL context
// locks) or is inside one of kit's own operations (a kit.h call, a queued call, the event pump
// or a display pass of the main run loop, a change of the view tree, a text worker's delivery):
// such a line waits on its thread, in order, and is delivered as soon as the thread lets its
// last lock and hold go, which is before the call that logged it returns. So the handler can call back into anything (no lock of ours
// is held), and a handler that waits for a host lock cannot hold up a thread that waits for
// one of ours. Lines logged by the handler's own calls wait until it returns; lines logged while
// handling those go to stderr, so that no handler can make the log loop.
#pragma once

#include "LastError.h"

namespace kit {

// A line's level; the values are kit.h's KIT_LOG_*.
enum class LogLevel : int { Debug = 0, Info = 1, Warning = 2, Error = 3 };

// The plain form logs at Debug, the level of the library's traces (the placement trace);
// every other line gives its level.
void log(const char *format, ...) noexcept __attribute__((format(printf, 1, 2)));
void log(LogLevel level, const char *format, ...) noexcept __attribute__((format(printf, 2, 3)));

// A refusal: the line, at its level, is also this thread's last error with the code given
// (kit/LastError.h; a warning line needs no level: refuse(code, ...)).
void refuse(LogLevel level, int32_t code, const char *format, ...) noexcept __attribute__((format(printf, 3, 4)));

// For code that runs inside another library that must not be re-entered from it (Xlib's error
// handler): the line waits on this thread for its next delivery point (a lock or hold let go,
// the next line logged, flushLog) instead of being delivered now.
void logLater(LogLevel level, const char *format, ...) noexcept __attribute__((format(printf, 2, 3)));

// Forgets the stderr level set so far (by KESTAL_LOG or KitLogSetStderrLevel): the next line
// reads KESTAL_LOG again. For the tests of the variable, which runs once a process otherwise.
void rereadStderrLevel() noexcept;

// Delivers the lines waiting on this thread, when it holds no lock or hold.
void flushLog() noexcept;

// Called by kit's locks (NamedLockGuard, OpenGLContext::lock and unlock) around each hold:
// the last release on a thread delivers what waits on it.
void logLockTaken() noexcept;
void logLockReleased() noexcept;

// A hold of kit's own: lines logged on this thread while one lives are delivered when the
// thread's last hold and lock go. Put around kit work that must not be re-entered from the
// handler (iterating the view tree, a run loop's queued call or display pass).
class LogHold {
public:
    LogHold() noexcept;
    ~LogHold();
    LogHold(const LogHold &) = delete;
    LogHold &operator=(const LogHold &) = delete;
};

// Lifts this thread's holds (not its locks) for a nested run of a run loop, whose own calls and
// passes then deliver as they end. A run loop runs nested only from host code (a handler, an
// event callback), which may call anything at that point anyway. Does nothing while the thread
// holds a lock.
class LogHoldLift {
public:
    LogHoldLift() noexcept;
    ~LogHoldLift();
    LogHoldLift(const LogHoldLift &) = delete;
    LogHoldLift &operator=(const LogHoldLift &) = delete;

private:
    int saved_ = 0;
};

// The name and rank of the log's own lock in the lock-order checker: below every other lock,
// as no line is delivered and no handler changed while a thread holds any of them.
constexpr const char *kLogLockName = "kit log";
constexpr int kLogLockRank = 1;

} // namespace kit
