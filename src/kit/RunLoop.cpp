#include "RunLoop.h"

#include <atomic>

namespace kit {
namespace {
std::atomic<bool> g_haveMain{false};
std::thread::id g_mainThread;
Ref<RunLoop> g_mainLoop;
std::function<void(double)> g_pumpEvents;
std::function<void()> g_displayPass;

struct ThreadLoop {
    Ref<RunLoop> loop;
};
thread_local ThreadLoop t_loop;
} // namespace

bool isMainThread() {
    return g_haveMain.load(std::memory_order_acquire) && std::this_thread::get_id() == g_mainThread;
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

RunLoop *RunLoop::main() {
    return g_haveMain.load(std::memory_order_acquire) ? g_mainLoop.get() : nullptr;
}

RunLoop::~RunLoop() = default;

void RunLoop::perform(std::function<void()> fn) {
    {
        std::lock_guard<std::mutex> g(m_);
        queue_.push_back(Item{std::move(fn)});
    }
    cv_.notify_all();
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
        fn();
        {
            std::lock_guard<std::mutex> g(done->m);
            done->done = true;
        }
        done->cv.notify_all();
    });
    std::unique_lock<std::mutex> lk(done->m);
    done->cv.wait(lk, [&] { return done->done; });
}

void RunLoop::stop() {
    {
        std::lock_guard<std::mutex> g(m_);
        stopped_ = true;
    }
    cv_.notify_all();
}

void RunLoop::wake() {
    {
        std::lock_guard<std::mutex> g(m_);
        woken_ = true;
    }
    cv_.notify_all();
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
    item.fn();
    item.fn = nullptr; // captured objects go before the lock is taken again
    lk.lock();
    return true;
}

void RunLoop::runUntil(Clock::time_point deadline) {
    const bool isMain = this == main() && isCurrent();
    std::unique_lock<std::mutex> lk(m_);
    stopped_ = false;
    for (;;) {
        // Calls first, in queue order.
        while (!stopped_ && runOne(lk)) {
        }
        if (stopped_) break;
        if (isMain) {
            lk.unlock();
            if (g_pumpEvents) g_pumpEvents(0.0);
            if (g_displayPass) g_displayPass();
            lk.lock();
            if (!queue_.empty()) continue;
        }
        auto now = Clock::now();
        if (now >= deadline || stopped_) break;
        // On the main thread wait in short slices so that backend events are seen.
        auto until = deadline;
        if (isMain) until = std::min(deadline, now + std::chrono::milliseconds(5));
        cv_.wait_until(lk, until, [&] { return !queue_.empty() || stopped_ || woken_; });
        woken_ = false;
    }
    stopped_ = false;
}

} // namespace kit
