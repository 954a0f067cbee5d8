// SPDX-License-Identifier: MIT
// The OSD text renderer at its limits and under failure: texts longer than it takes, bitmaps
// larger than it makes, allocations that fail inside a task, a delegate that throws, huge
// texts under an address-space limit; and kit's run loops, which refuse a queued call that
// throws and go on. Real fonts, real layout, real bitmaps.
#include "support/gl_test_util.h"
#include "kit/RunLoop.h"
#include "osd/VOutTextRender.h"
#include "view/DisplayOpenGLView.h"

#include <kestal/kestal.h>
#include <kestal/kit.h>

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <mutex>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

// Allocation failure on demand: while armed, every operator new of at least `g_failFrom`
// bytes on the thread `g_failOn` throws std::bad_alloc, as it would with the memory gone.
// Unarmed, allocations go to malloc as usual.
namespace {
std::atomic<std::thread::id> g_failOn{};
std::atomic<size_t> g_failFrom{~size_t(0)};
std::atomic<int> g_failures{0};
} // namespace

// Both sides of the pair are malloc and free; the compiler cannot see that they match.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void *operator new(size_t size) {
    if (size >= g_failFrom.load(std::memory_order_relaxed) &&
        g_failOn.load(std::memory_order_relaxed) == std::this_thread::get_id()) {
        g_failures.fetch_add(1, std::memory_order_relaxed);
        throw std::bad_alloc();
    }
    if (void *p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
void operator delete(void *p) noexcept { std::free(p); }
void operator delete(void *p, size_t) noexcept { std::free(p); }

using namespace kestal;
using kit::BitmapImageRep;
using kit::Ref;

namespace {

struct Collector : VOutTextRenderDelegate {
    struct Call {
        Ref<BitmapImageRep> bitmap;
        Ref<kit::String> text;
        std::thread::id thread;
    };
    std::mutex m;
    std::condition_variable cv;
    std::vector<Call> calls;
    std::function<void(size_t index)> after; // run after the call is recorded, inside the delivery

    void renderDidFinish(BitmapImageRep *bitmap, kit::String *text, int64_t taskId) override {
        EXPECT_EQ(taskId, -1);
        size_t index;
        {
            std::lock_guard<std::mutex> g(m);
            calls.push_back(Call{Ref<BitmapImageRep>(bitmap), Ref<kit::String>(text), std::this_thread::get_id()});
            index = calls.size() - 1;
            cv.notify_all();
        }
        if (after) after(index);
    }
    bool waitFor(size_t n, double seconds = 60) {
        std::unique_lock<std::mutex> lk(m);
        return cv.wait_for(lk, std::chrono::duration<double>(seconds), [&] { return calls.size() >= n; });
    }
    size_t count() {
        std::lock_guard<std::mutex> g(m);
        return calls.size();
    }
};

size_t countContaining(const testutil::LogCapture &log, const std::string &text) {
    size_t n = 0;
    for (const std::string &line : log.lines()) n += line.find(text) != std::string::npos;
    return n;
}

// `lines` lines of `perLine` copies of `glyph`, separated by line feeds.
std::string block(const std::string &glyph, size_t perLine, size_t lines) {
    std::string s;
    for (size_t l = 0; l < lines; ++l) {
        if (l) s += '\n';
        for (size_t i = 0; i < perLine; ++i) s += glyph;
    }
    return s;
}

long alphaSum(const BitmapImageRep *b, int y0, int y1) {
    long s = 0;
    for (int y = y0; y < y1; ++y)
        for (int x = 0; x < b->pixelsWide(); ++x) s += b->bitmapData()[size_t(y) * b->bytesPerRow() + x * 4 + 3];
    return s;
}

// A text longer than the limit is refused in render(): one warning, no task, no worker, no
// delivery; the next text is the next delivery.
TEST(TextRenderLimits, TextsLongerThanTheLimitAreRefusedUpFront) {
    for (size_t length : {VOutTextRender::kMaxTextBytes + 1, size_t(3000000)}) {
        SCOPED_TRACE(length);
        testutil::LogCapture log;
        auto r = VOutTextRender::create();
        Collector c;
        r->setDelegate(&c);
        auto huge = kit::String::create(std::string(length, 'x'));
        EXPECT_EQ(r->render(huge.get()), -1);
        EXPECT_FALSE(r->hasWorker());
        ASSERT_EQ(log.lines().size(), 1u);
        EXPECT_EQ(countContaining(log, "refused"), 1u);
        EXPECT_EQ(countContaining(log, std::to_string(length)), 1u);
        EXPECT_EQ(huge->retainCount(), 1); // nothing holds on to it

        auto small = kit::String::create("after");
        r->render(small.get());
        ASSERT_TRUE(c.waitFor(1));
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        ASSERT_EQ(c.count(), 1u);
        EXPECT_EQ(c.calls[0].text.get(), small.get());
        EXPECT_TRUE(c.calls[0].bitmap);
        EXPECT_EQ(log.lines().size(), 1u);
        r->setDelegate(nullptr);
    }
}

// A text of exactly the limit, many lines of it, still becomes its bitmap, without a warning.
TEST(TextRenderLimits, ATextAtTheLimitStillRenders) {
    std::string text = block("x", 99, 656);
    text.resize(VOutTextRender::kMaxTextBytes, 'x');
    ASSERT_EQ(text.size(), VOutTextRender::kMaxTextBytes);
    testutil::LogCapture log;
    auto r = VOutTextRender::create();
    Collector c;
    r->setDelegate(&c);
    r->render(kit::String::create(text).get());
    ASSERT_TRUE(c.waitFor(1));
    r->setDelegate(nullptr);
    auto b = c.calls[0].bitmap;
    ASSERT_TRUE(b);
    EXPECT_GT(b->pixelsHigh(), 656 * 17);
    EXPECT_LE(b->pixelsHigh(), VOutTextRender::kMaxBitmapDimension);
    EXPECT_GT(b->pixelsWide(), 99 * 8);
    // Ink in the first and the last lines.
    EXPECT_GT(alphaSum(b.get(), 0, 20), 0);
    EXPECT_GT(alphaSum(b.get(), b->pixelsHigh() - 20, b->pixelsHigh()), 0);
    EXPECT_TRUE(log.lines().empty());
}

// Bitmaps wider or taller than a texture may be, or of more pixels than the budget: the task
// delivers no bitmap, with one warning; a text just inside the budget is drawn.
TEST(TextRenderLimits, BitmapsBeyondTheLimitsAreNotMade) {
    struct Case {
        const char *what;
        std::string text;
        bool made;
        // clang-format off
    } cases[] = {
        {"too wide", std::string(2000, 'W'), false},
        {"too tall", block("x", 1, 1000), false},
        {"too many pixels", block("W", 500, 130), false},
        {"inside the budget", block("W", 500, 80), true},
    };
    // clang-format on
    auto r = VOutTextRender::create();
    Collector c;
    r->setDelegate(&c);
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case &k = cases[i];
        SCOPED_TRACE(k.what);
        ASSERT_LE(k.text.size(), VOutTextRender::kMaxTextBytes);
        testutil::LogCapture log;
        auto text = kit::String::create(k.text);
        r->render(text.get());
        ASSERT_TRUE(c.waitFor(i + 1));
        EXPECT_EQ(c.calls[i].text.get(), text.get());
        EXPECT_EQ(bool(c.calls[i].bitmap), k.made);
        EXPECT_EQ(log.lines().size(), k.made ? 0u : 1u);
        if (auto b = c.calls[i].bitmap) {
            EXPECT_LE(b->pixelsWide(), VOutTextRender::kMaxBitmapDimension);
            EXPECT_LE(long(b->pixelsWide()) * b->pixelsHigh(), VOutTextRender::kMaxBitmapPixels);
            EXPECT_GT(long(b->pixelsWide()) * b->pixelsHigh(), VOutTextRender::kMaxBitmapPixels / 2);
        }
    }
    r->setDelegate(nullptr);
}

// An allocation that fails while a task lays its text out ends that task: the delegate gets
// no bitmap, one warning says so, and the next task is drawn as usual by the same worker.
TEST(TextRenderFaults, AllocationFailureInATaskDeliversNoBitmap) {
    testutil::LogCapture log;
    auto r = VOutTextRender::create();
    Collector c;
    r->setDelegate(&c);
    auto warm = kit::String::create("warm up");
    r->render(warm.get());
    ASSERT_TRUE(c.waitFor(1));
    const std::thread::id worker = c.calls[0].thread;

    // The layout of 20,000 glyphs needs blocks far above 64 KiB; the text storage does not.
    auto text = kit::String::create(block("x", 99, 200));
    g_failures = 0;
    g_failFrom = 64 * 1024;
    g_failOn = worker;
    r->render(text.get());
    const bool delivered = c.waitFor(2);
    g_failOn = std::thread::id();
    g_failFrom = ~size_t(0);
    ASSERT_TRUE(delivered);
    EXPECT_GT(g_failures.load(), 0);
    EXPECT_EQ(c.calls[1].text.get(), text.get());
    EXPECT_FALSE(c.calls[1].bitmap);
    EXPECT_EQ(countContaining(log, "could not be laid out"), 1u);
    EXPECT_EQ(log.lines().size(), 1u);

    r->render(text.get());
    ASSERT_TRUE(c.waitFor(3));
    EXPECT_EQ(c.calls[2].thread, worker);
    ASSERT_TRUE(c.calls[2].bitmap);
    EXPECT_GT(alphaSum(c.calls[2].bitmap.get(), 0, c.calls[2].bitmap->pixelsHigh()), 0);
    r->setDelegate(nullptr);
}

// Whatever the delegate throws stays on the worker: logged, and the next task is delivered.
TEST(TextRenderFaults, ADelegateThatThrowsDoesNotEndTheWorker) {
    testutil::LogCapture log;
    auto r = VOutTextRender::create();
    Collector c;
    c.after = [](size_t index) {
        if (index == 0) throw std::runtime_error("delegate trouble");
        if (index == 1) throw std::bad_alloc();
        if (index == 2) throw 7;
    };
    r->setDelegate(&c);
    auto text = kit::String::create("thrown at");
    for (int i = 0; i < 4; ++i) r->render(text.get());
    ASSERT_TRUE(c.waitFor(4));
    for (const auto &call : c.calls) {
        EXPECT_EQ(call.thread, c.calls[0].thread);
        EXPECT_TRUE(call.bitmap);
    }
    EXPECT_TRUE(r->hasWorker());
    EXPECT_EQ(log.lines().size(), 3u);
    EXPECT_EQ(countContaining(log, "delegate trouble"), 1u);
    EXPECT_EQ(countContaining(log, "out of memory"), 1u);
    r->setDelegate(nullptr);
}

// A queued call that throws is refused with one line in the log; the calls behind it run,
// and a caller waiting for a call that throws is let go.
TEST(RunLoopGuard, AQueuedCallThatThrowsIsRefusedAndTheLoopGoesOn) {
    testutil::LogCapture log;
    std::atomic<kit::RunLoop *> loop{nullptr};
    std::atomic<bool> quit{false};
    std::thread owner([&] {
        loop = kit::RunLoop::current();
        while (!quit) loop.load()->runFor(0.05);
    });
    while (!loop) std::this_thread::yield();
    std::vector<int> ran;
    std::mutex m;
    auto note = [&](int i) {
        std::lock_guard<std::mutex> g(m);
        ran.push_back(i);
    };
    loop.load()->perform([&] {
        note(1);
        throw std::runtime_error("queued trouble");
    });
    loop.load()->perform([&] {
        note(2);
        throw std::bad_alloc();
    });
    loop.load()->perform([&] {
        note(3);
        throw 3;
    });
    loop.load()->perform([&] { note(4); });
    loop.load()->performAndWait([&] {
        note(5);
        throw std::logic_error("waited trouble");
    });
    loop.load()->performAndWait([&] { note(6); });
    quit = true;
    owner.join();
    EXPECT_EQ(ran, (std::vector<int>{1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(log.lines().size(), 4u);
    EXPECT_EQ(countContaining(log, "queued trouble"), 1u);
    EXPECT_EQ(countContaining(log, "waited trouble"), 1u);
    EXPECT_EQ(countContaining(log, "refused"), 4u);

    // The main run loop too.
    log.clear();
    int after = 0;
    kit::RunLoop::main()->perform([] { throw std::runtime_error("main trouble"); });
    kit::RunLoop::main()->perform([&] { ++after; });
    KitRunLoopRunFor(0.05);
    EXPECT_EQ(after, 1);
    EXPECT_EQ(countContaining(log, "main trouble"), 1u);
}

#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
long vmSizeBytes() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmSize:", 0) == 0) return std::stol(line.substr(7)) * 1024;
    return 0;
}

// Room for a few hundred megabytes of new memory, no more: far less than a 3,000,000-
// character text needs to be laid out.
void limitAddressSpace() {
    rlimit lim{};
    lim.rlim_cur = lim.rlim_max = rlim_t(vmSizeBytes()) + (160u << 20);
    if (setrlimit(RLIMIT_AS, &lim) != 0) std::_Exit(2);
}
#endif

// The 3,000,000-character text of a hostile host, under an address-space limit, through the
// exported function and through the renderer: the process goes on and ends normally.
TEST(TextRenderLimitsDeathTest, HugeTextUnderAnAddressSpaceLimitEndsNormally) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "sanitizers reserve address space beyond any limit";
#else
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    auto body = [] {
        KitObjectRef window = KitWindowCreate(320, 240, "osd");
        FRAME_RECT f{0, 0, 320, 240};
        KSHANDLE h = KSCreateKestal(KitWindowContentView(window), &f);
        if (!h) std::_Exit(3);
        auto *view = dynamic_cast<DisplayOpenGLView *>(kit::Object::fromHandle(h));
        // The worker starts, fonts load and the first bitmap arrives before the limit.
        KitObjectRef first = KitStringCreate("first");
        KSSetOSDMessage(h, first, 0);
        for (int i = 0; i < 2000 && !view->hasOSDImage(); ++i) testutil::pump(0.005);
        if (!view->hasOSDImage()) std::_Exit(4);
        auto r = VOutTextRender::create();
        Collector c;
        r->setDelegate(&c);
        r->render(kit::String::create("first").get());
        if (!c.waitFor(1)) std::_Exit(5);

        KitObjectRef huge = KitStringCreate(std::string(3000000, 'x').c_str());
        auto hugeText = kit::String::create(std::string(3000000, 'M'));
        limitAddressSpace();
        KSSetOSDMessage(h, huge, 0);
        r->render(hugeText.get());
        // Whatever the worker makes of them, it has done it once these later texts arrive.
        KitObjectRef last = KitStringCreate("last");
        KSSetOSDMessage(h, last, 0);
        r->render(kit::String::create("last").get());
        for (int i = 0; i < 4000 && c.count() < 2; ++i) testutil::pump(0.005);
        if (c.count() < 2) std::_Exit(6);
        testutil::pump(0.2);
        r->setDelegate(nullptr);
        KitRelease(huge);
        KitRelease(last);
        KitRelease(first);
        KSDestroyKestal(h);
        KitRelease(window);
        std::_Exit(0);
    };
    EXPECT_EXIT(body(), ::testing::ExitedWithCode(0), "");
#endif
}

} // namespace
