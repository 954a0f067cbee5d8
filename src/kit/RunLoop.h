/* SPDX-License-Identifier: MIT */
// Per-thread run loops: a queue of calls that the owning thread runs in order.
// The main thread's run loop also pumps the backend's events and runs display passes.
#pragma once

#include "Object.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace kit {

class RunLoop : public Object {
public:
    using Clock = std::chrono::steady_clock;

    // The calling thread's run loop, made on first use.
    static RunLoop *current();
    // The main thread's run loop (the thread that called KitInit), or null before KitInit.
    static RunLoop *main();

    // Queues a call; the owning thread runs it in queue order. Never waits.
    void perform(std::function<void()> fn);
    // Queues a call and waits until it has run. On the owning thread it runs at once.
    void performAndWait(const std::function<void()> &fn);

    // Runs queued calls (and, on the main thread, events and display passes) until the
    // deadline or until stop(). Returns early when stopped. Only on the owning thread.
    void runUntil(Clock::time_point deadline);
    void runFor(double seconds) {
        runUntil(Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds)));
    }
    // One pass of the main run loop for a host that drives it from its own loop: the calls
    // queued so far, the backend's events and a display pass, without waiting; work that comes
    // meanwhile makes the main loop's descriptor readable again. Main thread, main loop only.
    void dispatchPending();
    // Whether the main loop has work that its descriptor may not show: calls queued, events
    // the backend has read already. Also sends what the backend has buffered. Main thread.
    bool workDue();

    // Makes the current or next runUntil return as soon as its current call is done.
    void stop();
    // Wakes a waiting runUntil so that it re-checks its sources (events, display).
    void wake();

    std::thread::id threadId() const { return thread_; }
    bool isCurrent() const { return std::this_thread::get_id() == thread_; }
    size_t pending() const;

    explicit RunLoop(std::thread::id t) : thread_(t) {}
    ~RunLoop() override;

private:
    struct Item {
        std::function<void()> fn;
    };
    bool runOne(std::unique_lock<std::mutex> &lk);

    std::thread::id thread_;
    mutable std::mutex m_;
    std::condition_variable cv_;
    std::deque<Item> queue_;
    bool stopped_ = false;
    bool woken_ = false;
};

// The thread that called KitInit.
bool isMainThread();
// For an operation that must run on the main thread: true there; elsewhere false, with a
// warning line naming the operation ("not on the main thread", or "not initialised" before
// KitInit has succeeded).
bool checkMainThread(const char *operation);
void setMainThread(); // KitInit only

// The descriptor that a host's own loop waits on for the main run loop (kit.h's
// KitRunLoopGetDescriptor): readable while the main loop has work. Made on first use, the same
// for the life of the process; -1 when it cannot be made. Main thread.
int mainLoopDescriptor();
// The backend's event descriptor `fd` is no longer to be waited on (its connection broke and
// stays readable): taken out of the host's descriptor, if one was made.
void mainLoopForgetDescriptor(int fd);

// Main-thread hooks run by the main run loop between calls.
void setMainLoopHooks(std::function<void(double maxWaitSeconds)> pumpEvents, std::function<void()> displayPass);

} // namespace kit
