/* SPDX-License-Identifier: MIT */
// Process-wide re-entrant locks identified by a constant name. Every user of a name shares
// one mutex.
#pragma once

#include "Log.h"

#include <atomic>
#include <mutex>
#include <string>

namespace kit {

// A named lock as its owner declares it, once, as a constant:
//     extern const kit::NamedLock kQueueLock;               // a header
//     constinit const kit::NamedLock kQueueLock{"Queue"};   // its source file
// It looks its mutex up by name on first use and keeps it, so that taking the lock looks
// nothing up. Two constants of the same name share the mutex, as do guards made from the
// name alone. Any thread.
class NamedLock {
public:
    explicit constexpr NamedLock(const char *name) : name_(name ? name : "") {}
    NamedLock(const NamedLock &) = delete;
    NamedLock &operator=(const NamedLock &) = delete;

    const char *name() const { return name_; }
    std::recursive_mutex &mutex() const;

    // The mutex of a name, from the process-wide registry (looked up under a mutex). The
    // mutexes live as long as the process.
    static std::recursive_mutex &get(const char *name);

private:
    const char *name_;
    mutable std::atomic<std::recursive_mutex *> mutex_{nullptr};
};

// Lock-order checking. Locks are ranked: a thread may take a ranked lock only while every
// ranked lock it holds has a lower rank, so locks of equal rank are never held together.
// Re-entry into a held lock is always allowed; a lock without a rank is not checked. kit ranks
// its own OpenGL context locks ("context lock", kContextLockRank) and, just below them, the
// process-wide GL lock that every context lock takes first where the driver needs GL work
// serialised across contexts ("GL", kGLLockRank: OpenGL.h); the owners of other locks register
// theirs, ranked around them.
// When checking is on, taking a lock out of that order logs one line naming both locks and
// counts a violation. On by default in debug builds.
namespace lockorder {
constexpr const char *kContextLockName = "context lock";
constexpr int kContextLockRank = 20;
constexpr const char *kGLLockName = "GL";
constexpr int kGLLockRank = kContextLockRank - 1;

// Gives the locks of a name a rank (above 0). Registering a name again with its rank changes
// nothing; another rank for it, or a rank of 0 or less, is refused with a log line. False when
// refused. Any thread; best done before the locks are first taken.
bool registerRank(const char *name, int rank);
// A name's rank; 0 when it has none.
int rankOf(const char *name);

bool enabled();
void setEnabled(bool on);
// Calls around a blocking acquisition and a release; `name` must outlive the hold.
void willAcquire(const char *name, const void *lock);
void released(const void *lock);
int violations();
// Every thread's held locks, one line per thread that holds any.
std::string heldLocksReport();
} // namespace lockorder

// RAII hold of a named lock. Log lines of the holding thread wait until it lets its last lock
// go (Log.h).
class NamedLockGuard {
public:
    explicit NamedLockGuard(const NamedLock &lock) : NamedLockGuard(lock.name(), lock.mutex()) {}
    // By name alone, for a caller without the constant: looks the name up each time.
    explicit NamedLockGuard(const char *name) : NamedLockGuard(name ? name : "", NamedLock::get(name)) {}
    ~NamedLockGuard() {
        m_.unlock();
        if (checked_) lockorder::released(&m_);
        logLockReleased();
    }
    NamedLockGuard(const NamedLockGuard &) = delete;
    NamedLockGuard &operator=(const NamedLockGuard &) = delete;

private:
    NamedLockGuard(const char *name, std::recursive_mutex &m) : m_(m) {
        if (lockorder::enabled()) {
            lockorder::willAcquire(name, &m_);
            checked_ = true;
        }
        m_.lock();
        logLockTaken();
    }

    std::recursive_mutex &m_;
    bool checked_ = false;
};

} // namespace kit
