// SPDX-License-Identifier: MIT
#include "Log.h"

#include "NamedLock.h"

#include <kestal/kit.h>

#include <atomic>
#include <condition_variable>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <strings.h>
#include <deque>
#include <mutex>
#include <new>
#include <string>

namespace kit {
namespace {

// A line logged by the handler's own calls is passed to the handler once it returns (depth 1);
// one logged while the handler handles such a line goes to stderr instead.
constexpr int kMaxHandlerDepth = 1;

struct Sink {
    void (*plain)(const char *, void *) = nullptr;
    void (*leveled)(int, const char *, void *) = nullptr;
    void *context = nullptr;
    bool set() const { return plain || leveled; }
};

// One delivery under way, on the delivering thread's stack, listed under the log's lock so that
// a handler change can wait for the deliveries of the handler it replaces.
struct Delivery {
    uint64_t generation;
    Delivery *next;
};

struct State {
    std::mutex mutex;
    std::condition_variable ended; // a delivery ended
    Sink sink;
    uint64_t generation = 0; // of the sink; one more for each change
    Delivery *deliveries = nullptr;
    int waiters = 0;
};

// Made in place and never destroyed: threads still running at exit log, and nothing here may
// fail for want of memory.
State &state() {
    alignas(State) static unsigned char storage[sizeof(State)];
    static State *s = new (storage) State;
    return *s;
}

std::atomic<bool> g_haveSink{false};
// The lowest level that reaches stderr: KIT_LOG_INFO, unless KESTAL_LOG says otherwise (read
// at the first line) or the host sets it (KitLogSetStderrLevel).
constexpr int kLevelUnread = -1;
std::atomic<int> g_stderrLevel{kLevelUnread};

int levelFromEnvironment() {
    const char *v = std::getenv("KESTAL_LOG");
    if (!v || !*v) return KIT_LOG_INFO;
    static const struct {
        const char *name;
        int level;
    } names[] = {{"debug", KIT_LOG_DEBUG},
                 {"info", KIT_LOG_INFO},
                 {"warning", KIT_LOG_WARNING},
                 {"error", KIT_LOG_ERROR},
                 {"none", KIT_LOG_NONE}};
    for (const auto &n : names)
        if (strcasecmp(v, n.name) == 0) return n.level;
    std::fprintf(stderr, "kit: KESTAL_LOG=%.40s is none of debug, info, warning, error, none; info is used\n", v);
    return KIT_LOG_INFO;
}

int stderrLevel() {
    int level = g_stderrLevel.load(std::memory_order_relaxed);
    if (level != kLevelUnread) return level;
    const int read = levelFromEnvironment();
    // A level the host set meanwhile wins.
    if (g_stderrLevel.compare_exchange_strong(level, read, std::memory_order_relaxed)) return read;
    return level;
}

const bool kLogLockRanked = lockorder::registerRank(kLogLockName, kLogLockRank);

struct Line {
    LogLevel level;
    int depth;
    std::string text;
};

// This thread's side. All trivially destructible, so usable to the thread's very end; the
// queue of waiting lines is on the heap, freed with the thread.
thread_local int t_locks = 0;
thread_local int t_holds = 0;
thread_local bool t_delivering = false;
thread_local int t_depth = 0;
thread_local Delivery *t_delivery = nullptr;
thread_local std::deque<Line> *t_waiting = nullptr;
thread_local bool t_ended = false;
// Lines of this thread that could not wait for lack of memory (they went to stderr instead).
thread_local int t_lost = 0;

// Frees the queue when the thread ends. Lines still waiting then (only a logLater line of a
// thread that never came back into kit can be) are dropped: the handler is not called from a
// thread's teardown, where the library's own per-thread state may be gone.
struct WaitingOwner {
    bool used = false;
    ~WaitingOwner() {
        delete t_waiting;
        t_waiting = nullptr;
        t_ended = true;
    }
};
thread_local WaitingOwner t_owner;

bool canDeliver() { return t_locks == 0 && t_holds == 0 && !t_delivering; }
bool anyWaiting() { return t_waiting && !t_waiting->empty(); }

void toStderr(LogLevel level, const char *text) {
    if (static_cast<int>(level) >= stderrLevel()) std::fprintf(stderr, "%s\n", text);
}

// The log's lock, in the lock-order checker when it is on.
class LogLock {
public:
    explicit LogLock(State &s) : s_(s) {
        if (lockorder::enabled()) {
            try {
                lockorder::willAcquire(kLogLockName, &s_.mutex);
                checked_ = true;
            } catch (...) {
                // No memory for the checker's records: the lock is taken unchecked.
            }
        }
        lk_ = std::unique_lock<std::mutex>(s_.mutex);
    }
    ~LogLock() {
        lk_.unlock();
        if (checked_) lockorder::released(&s_.mutex);
    }
    std::unique_lock<std::mutex> &lock() { return lk_; }

private:
    State &s_;
    std::unique_lock<std::mutex> lk_;
    bool checked_ = false;
};

// Hands one line to the handler (or stderr), with no lock of ours held during the call.
void deliver(LogLevel level, const char *text, int depth) noexcept {
    if (depth > kMaxHandlerDepth) {
        toStderr(level, text);
        return;
    }
    State &s = state();
    Sink sink;
    Delivery d{0, nullptr};
    {
        LogLock lk(s);
        sink = s.sink;
        if (sink.set()) {
            d.generation = s.generation;
            d.next = s.deliveries;
            s.deliveries = &d;
        }
    }
    if (!sink.set()) {
        toStderr(level, text);
        return;
    }
    {
        struct Delivering {
            Delivering(Delivery *d, int depth) {
                t_delivering = true;
                t_depth = depth;
                t_delivery = d;
            }
            ~Delivering() {
                t_delivering = false;
                t_depth = 0;
                t_delivery = nullptr;
            }
        } delivering(&d, depth);
        try {
            if (sink.leveled) sink.leveled(static_cast<int>(level), text, sink.context);
            else sink.plain(text, sink.context);
        } catch (...) {
            // A C++ handler that throws: the line counts as delivered, and nothing thrown goes
            // on into the library.
        }
    }
    LogLock lk(s);
    for (Delivery **p = &s.deliveries; *p; p = &(*p)->next)
        if (*p == &d) {
            *p = d.next;
            break;
        }
    if (s.waiters) s.ended.notify_all();
}

// Delivers the lines waiting on this thread, in order, while it may; then says how many could
// not wait, so that a handler learns of lines it never got.
void drain() noexcept {
    while (canDeliver() && anyWaiting()) {
        Line line = std::move(t_waiting->front());
        t_waiting->pop_front();
        deliver(line.level, line.text.c_str(), line.depth);
    }
    if (t_lost > 0 && canDeliver()) {
        const int lost = t_lost;
        t_lost = 0; // without a handler the lines were on stderr, where they belonged
        if (g_haveSink.load(std::memory_order_acquire)) {
            char notice[128];
            std::snprintf(notice, sizeof notice,
                          "kit: %d log line(s) could not be kept for lack of memory; they went to stderr", lost);
            deliver(LogLevel::Warning, notice, 0);
        }
    }
}

// Keeps a line for later on this thread; false when there is no memory for it.
bool keep(LogLevel level, int depth, const char *text) noexcept {
    if (t_ended) return false;
    try {
        if (!t_waiting) {
            t_owner.used = true; // the owner frees the queue when the thread ends
            t_waiting = new std::deque<Line>;
        }
        t_waiting->push_back(Line{level, depth, text});
        return true;
    } catch (...) {
        return false;
    }
}

void vlog(LogLevel level, bool later, const char *format, va_list ap) noexcept {
    // Nobody would see it: no handler, and below what stderr shows.
    if (!g_haveSink.load(std::memory_order_acquire) && static_cast<int>(level) < stderrLevel()) return;
    char stackBuf[512];
    va_list ap2;
    va_copy(ap2, ap);
    const int n = std::vsnprintf(stackBuf, sizeof stackBuf, format, ap);
    const char *text = n < 0 ? format : stackBuf;
    std::string heap;
    if (n >= static_cast<int>(sizeof stackBuf)) {
        try {
            heap.resize(static_cast<size_t>(n) + 1);
            std::vsnprintf(heap.data(), heap.size(), format, ap2);
            text = heap.c_str();
        } catch (...) {
            // No memory for the whole line: its first 511 bytes.
        }
    }
    va_end(ap2);

    if (!later && canDeliver() && !anyWaiting()) {
        deliver(level, text, 0);
        drain(); // lines that the handler's own calls logged
        return;
    }
    const int depth = t_delivering ? t_depth + 1 : 0;
    if (!keep(level, depth, text)) {
        // Cannot wait (no memory, or the thread is ending): stderr, which calls no handler; a
        // handler hears of it when this thread's lines are next delivered.
        toStderr(level, text);
        if (!t_ended) ++t_lost;
        return;
    }
    if (!later) drain();
}

void setSink(const Sink &next) noexcept {
    State &s = state();
    LogLock lk(s);
    const uint64_t replaced = s.generation;
    s.sink = next;
    ++s.generation;
    g_haveSink.store(next.set(), std::memory_order_release);
    // Deliveries of the replaced handler under way on other threads end before this returns,
    // so that its context may go; one under way on this thread (a handler that changes the
    // handler) goes on until it returns.
    ++s.waiters;
    s.ended.wait(lk.lock(), [&] {
        for (const Delivery *d = s.deliveries; d; d = d->next)
            if (d->generation == replaced && d != t_delivery) return false;
        return true;
    });
    --s.waiters;
}

} // namespace

void log(const char *format, ...) noexcept {
    va_list ap;
    va_start(ap, format);
    vlog(LogLevel::Debug, false, format, ap);
    va_end(ap);
}

void log(LogLevel level, const char *format, ...) noexcept {
    va_list ap;
    va_start(ap, format);
    vlog(level, false, format, ap);
    va_end(ap);
}

void logLater(LogLevel level, const char *format, ...) noexcept {
    va_list ap;
    va_start(ap, format);
    vlog(level, true, format, ap);
    va_end(ap);
}

void rereadStderrLevel() noexcept { g_stderrLevel.store(kLevelUnread, std::memory_order_relaxed); }

void flushLog() noexcept { drain(); }

void logLockTaken() noexcept { ++t_locks; }

void logLockReleased() noexcept {
    if (t_locks > 0 && --t_locks == 0 && t_holds == 0) drain();
}

LogHold::LogHold() noexcept { ++t_holds; }

LogHold::~LogHold() {
    if (t_holds > 0 && --t_holds == 0 && t_locks == 0) drain();
}

LogHoldLift::LogHoldLift() noexcept {
    if (t_locks != 0) return;
    saved_ = t_holds;
    t_holds = 0;
}

LogHoldLift::~LogHoldLift() { t_holds += saved_; }

} // namespace kit

extern "C" {

void KitLogSetHandler(void (*handler)(const char *, void *), void *context) {
    kit::Sink s;
    s.plain = handler;
    s.context = handler ? context : nullptr;
    kit::setSink(s);
}

void KitLogSetLevelHandler(void (*handler)(int, const char *, void *), void *context) {
    kit::Sink s;
    s.leveled = handler;
    s.context = handler ? context : nullptr;
    kit::setSink(s);
}

int KitLogSetStderrLevel(int level) {
    if (level < KIT_LOG_DEBUG || level > KIT_LOG_NONE) {
        kit::refuse(kit::kErrorInvalidArgument, "KitLogSetStderrLevel: %d is not a KIT_LOG_* level; ignored", level);
        return -1;
    }
    const int was = kit::g_stderrLevel.exchange(level, std::memory_order_relaxed);
    return was == kit::kLevelUnread ? kit::levelFromEnvironment() : was;
}

} // extern "C"
