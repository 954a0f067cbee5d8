// SPDX-License-Identifier: MIT
#include "RunLoop.h"

#include "Backend.h"
#include "Log.h"

#include <atomic>
#include <exception>
#include <new>
#include <optional>

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace kit {
namespace {
std::atomic<bool> g_haveMain{false};
std::thread::id g_mainThread;
Ref<RunLoop> g_mainLoop;
std::function<void(double)> g_pumpEvents;
std::function<void()> g_displayPass;

// Wakes the main run loop while it waits on the backend's events (X11); -1 until the main
// loop first waits that way.
std::atomic<int> g_mainWakeFd{-1};

void signalMainWake(const RunLoop *loop) {
    int fd = g_mainWakeFd.load(std::memory_order_acquire);
    if (fd < 0 || loop != RunLoop::main()) return;
    uint64_t one = 1;
    ssize_t n = ::write(fd, &one, sizeof one);
    (void)n; // a full counter already wakes the loop
}

void drainMainWake(int fd) {
    uint64_t count = 0;
    ssize_t n = ::read(fd, &count, sizeof count);
    (void)n;
}

// The main loop's wake descriptor, made now; -1 when it cannot be. Main thread.
int makeMainWakeFd() {
    int fd = g_mainWakeFd.load(std::memory_order_acquire);
    if (fd >= 0) return fd;
    fd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (fd < 0) return -1;
    g_mainWakeFd.store(fd, std::memory_order_release);
    return fd;
}

// The wake descriptor of the main loop when the backend waits on events, else -1.
int mainWakeFd() {
    Backend *b = backend();
    if (!b || !b->hasEventWait()) return -1;
    return makeMainWakeFd();
}

// The descriptor of a host's loop: an epoll set of the wake descriptor and the backend's
// event descriptor, which is readable while either is.
std::atomic<int> g_hostFd{-1};

struct ThreadLoop {
    Ref<RunLoop> loop;
};
thread_local ThreadLoop t_loop;
} // namespace

bool isMainThread() { return g_haveMain.load(std::memory_order_acquire) && std::this_thread::get_id() == g_mainThread; }

bool checkMainThread(const char *operation) {
    if (isMainThread()) return true;
    if (!g_haveMain.load(std::memory_order_acquire))
        refuse(kErrorWrongThread, "%s: not initialised (KitInit has not succeeded); ignored", operation);
    else refuse(kErrorWrongThread, "%s: not on the main thread; ignored", operation);
    return false;
}

void setMainThread() {
    g_mainThread = std::this_thread::get_id();
    g_mainLoop = Ref<RunLoop>(RunLoop::current());
    g_haveMain.store(true, std::memory_order_release);
}

void setMainLoopHooks(std::function<void(double)> pumpEvents, std::function<void()> displayPass) {
    g_pumpEvents = std::move(pumpEvents);
    g_displayPass = std::move(displayPass);
}

RunLoop *RunLoop::current() {
    if (!t_loop.loop) t_loop.loop = Ref<RunLoop>::adopt(new RunLoop(std::this_thread::get_id()));
    return t_loop.loop.get();
}

RunLoop *RunLoop::main() { return g_haveMain.load(std::memory_order_acquire) ? g_mainLoop.get() : nullptr; }

RunLoop::~RunLoop() = default;

void RunLoop::perform(std::function<void()> fn) {
    {
        // Notified under the lock: once it is let go, the call may already have run and the
        // loop's thread ended, so nothing of the loop is touched after that.
        std::lock_guard<std::mutex> g(m_);
        queue_.push_back(Item{std::move(fn)});
        cv_.notify_all();
    }
    signalMainWake(this);
}

void RunLoop::performAndWait(const std::function<void()> &fn) {
    if (isCurrent()) {
        fn();
        return;
    }
    struct Done {
        std::mutex m;
        std::condition_variable cv;
        bool done = false;
    };
    auto done = std::make_shared<Done>();
    perform([fn, done] {
        // The waiter is let go however the call ends: a call that throws is refused by the
        // loop, and the wait ends all the same.
        struct Signal {
            Done &d;
            ~Signal() {
                {
                    std::lock_guard<std::mutex> g(d.m);
                    d.done = true;
                }
                d.cv.notify_all();
            }
        } signal{*done};
        fn();
    });
    std::unique_lock<std::mutex> lk(done->m);
    done->cv.wait(lk, [&] { return done->done; });
}

void RunLoop::stop() {
    {
        std::lock_guard<std::mutex> g(m_);
        stopped_ = true;
        cv_.notify_all();
    }
    signalMainWake(this);
}

void RunLoop::wake() {
    {
        std::lock_guard<std::mutex> g(m_);
        woken_ = true;
        cv_.notify_all();
    }
    signalMainWake(this);
}

size_t RunLoop::pending() const {
    std::lock_guard<std::mutex> g(m_);
    return queue_.size();
}

bool RunLoop::runOne(std::unique_lock<std::mutex> &lk) {
    if (queue_.empty()) return false;
    Item item = std::move(queue_.front());
    queue_.pop_front();
    lk.unlock();
    {
        // On the main loop, whose calls may be any of kit's main-thread work, a call's log
        // lines are delivered when it has ended, not in the middle of it. A worker's calls
        // are its owner's tasks, which hold back their lines where they must.
        std::optional<LogHold> hold;
        if (this == main()) hold.emplace();
        // A call that throws is refused: it ends there, with a line in the log, and the loop
        // goes on with the next one. Nothing thrown leaves the loop's thread.
        try {
            item.fn();
        } catch (const std::bad_alloc &) {
            log(LogLevel::Warning, "kit: a queued call ran out of memory; refused");
        } catch (const std::exception &e) {
            // Short: the log line needs no heap.
            log(LogLevel::Warning, "kit: a queued call failed (%.200s); refused", e.what());
        } catch (...) {
            log(LogLevel::Warning, "kit: a queued call failed; refused");
        }
        item.fn = nullptr; // captured objects go before the lock is taken again
    }
    lk.lock();
    return true;
}

void RunLoop::runUntil(Clock::time_point deadline) {
    // Run from a handler or an event callback inside another run, its own calls and passes
    // deliver their log lines as they end.
    LogHoldLift lift;
    const bool isMain = this == main() && isCurrent();
    // Made before the queue is first looked at, so that a call queued from now on either is
    // seen below or wakes the wait.
    const int wakeFd = isMain ? mainWakeFd() : -1;
    // Made when a host waits on the main loop's descriptor; drained here too, so that what this
    // run did leaves it readable no longer.
    const int hostWake =
        isMain && g_hostFd.load(std::memory_order_acquire) >= 0 ? g_mainWakeFd.load(std::memory_order_acquire) : -1;
    std::unique_lock<std::mutex> lk(m_);
    stopped_ = false;
    for (;;) {
        if (hostWake >= 0) drainMainWake(hostWake);
        // Calls first, in queue order: those queued before this pass. Calls queued meanwhile
        // wait for the next pass, so a steady stream of them cannot hold the loop past its
        // deadline.
        for (size_t n = queue_.size(); n > 0 && !stopped_ && runOne(lk); --n) {
        }
        if (stopped_) break;
        if (isMain) {
            lk.unlock();
            {
                // Lines of the event pump and of the display pass are delivered after each.
                LogHold hold;
                if (g_pumpEvents) g_pumpEvents(0.0);
            }
            {
                LogHold hold;
                if (g_displayPass) g_displayPass();
            }
            lk.lock();
            if (!queue_.empty() && Clock::now() < deadline) continue;
        }
        auto now = Clock::now();
        if (now >= deadline || stopped_) break;
        if (wakeFd >= 0) {
            // Sleep on the backend's events and the wake descriptor; a wake-up that came
            // before the wait counts at once.
            if (woken_) {
                woken_ = false;
                continue;
            }
            lk.unlock();
            backend()->waitForEvents(wakeFd, std::chrono::duration<double>(deadline - now).count());
            drainMainWake(wakeFd);
            lk.lock();
            woken_ = false;
            continue;
        }
        // On the main thread wait in short slices so that backend events are seen.
        auto until = deadline;
        if (isMain) until = std::min(deadline, now + std::chrono::milliseconds(5));
        cv_.wait_until(lk, until, [&] { return !queue_.empty() || stopped_ || woken_; });
        woken_ = false;
    }
    stopped_ = false;
}

void RunLoop::dispatchPending() {
    if (this != main() || !isCurrent()) return;
    // As in runUntil: called from a host's loop (maybe from inside another handler), its calls
    // and passes deliver their log lines as each ends.
    LogHoldLift lift;
    // Drained first: whatever asks for the loop from now on makes the descriptor readable again.
    const int fd = g_mainWakeFd.load(std::memory_order_acquire);
    if (fd >= 0) drainMainWake(fd);
    {
        std::unique_lock<std::mutex> lk(m_);
        woken_ = false;
        for (size_t n = queue_.size(); n > 0 && !stopped_ && runOne(lk); --n) {
        }
        stopped_ = false;
    }
    {
        LogHold hold;
        if (g_pumpEvents) g_pumpEvents(0.0);
    }
    {
        LogHold hold;
        if (g_displayPass) g_displayPass();
    }
    // Calls queued by the work above were signalled already; events the backend read during it
    // show on no descriptor.
    if (workDue()) signalMainWake(this);
}

bool RunLoop::workDue() {
    Backend *b = backend();
    const bool events = b && b->prepareToWait();
    std::lock_guard<std::mutex> g(m_);
    return events || !queue_.empty();
}

int mainLoopDescriptor() {
    int fd = g_hostFd.load(std::memory_order_acquire);
    if (fd >= 0) return fd;
    Backend *b = backend();
    if (!b || !RunLoop::main()) return -1;
    const int wake = makeMainWakeFd();
    if (wake < 0) return -1;
    fd = ::epoll_create1(EPOLL_CLOEXEC);
    if (fd < 0) return -1;
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.fd = wake;
    bool ok = ::epoll_ctl(fd, EPOLL_CTL_ADD, wake, &ev) == 0;
    if (const int events = b->eventDescriptor(); ok && events >= 0) {
        ev.data.fd = events;
        ok = ::epoll_ctl(fd, EPOLL_CTL_ADD, events, &ev) == 0;
    }
    if (!ok) {
        ::close(fd);
        return -1;
    }
    g_hostFd.store(fd, std::memory_order_release);
    // Work that came before the descriptor existed (queued calls, views that need display) was
    // signalled to no one: the host's first wait returns at once, and one dispatch does it.
    signalMainWake(RunLoop::main());
    return fd;
}

void mainLoopForgetDescriptor(int fd) {
    const int host = g_hostFd.load(std::memory_order_acquire);
    if (host >= 0 && fd >= 0) ::epoll_ctl(host, EPOLL_CTL_DEL, fd, nullptr);
}

} // namespace kit
