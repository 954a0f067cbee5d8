// SPDX-License-Identifier: MIT
// kit's log: a host's handler that calls back into the library, one that takes a lock of the
// host shared with a thread that pushes pictures, handler changes during deliveries, lines
// logged under locks, levels, and the stderr sink. Real views, real pushes, real threads.
//
// A deadlock here would hang the test for ever; a watchdog ends the process instead, naming
// the case and the locks each thread holds.
#include "support/temp_path.h"
#include "support/gl_test_util.h"
#include "support/yuv_test_util.h"

#include "LibraryLocks.h"
#include "kit/Log.h"
#include "kit/Menu.h"
#include "kit/NamedLock.h"
#include "view/DisplayOpenGLView.h"

#include <kestal/kestal.h>
#include <kestal/kit.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

using Clock = std::chrono::steady_clock;
using testutil::TestPicture;

namespace {

constexpr double kDeadlockSeconds = 60;

// Ends the process when the scope it guards has not finished in time: a deadlock must show as
// a failure with the locks named, not as a test that never ends.
class Watchdog {
public:
    explicit Watchdog(std::string what) : what_(std::move(what)), thread_([this] { run(); }) {}
    ~Watchdog() {
        {
            std::lock_guard<std::mutex> g(m_);
            done_ = true;
        }
        cv_.notify_all();
        thread_.join();
    }

private:
    void run() {
        std::unique_lock<std::mutex> lk(m_);
        const auto limit = std::chrono::duration<double>(kDeadlockSeconds);
        if (cv_.wait_for(lk, limit, [&] { return done_; })) return;
        std::fprintf(stderr, "watchdog: \"%s\" did not finish in %.0f s: deadlock\nlocks held:\n%s", what_.c_str(),
                     kDeadlockSeconds, kit::lockorder::heldLocksReport().c_str());
        std::fflush(stderr);
        std::abort();
    }

    std::string what_;
    std::mutex m_;
    std::condition_variable cv_;
    bool done_ = false;
    std::thread thread_;
};

// The lock-order checker on for the test's length: it tracks the locks each thread holds, which
// the handlers below look at.
struct LockTracking {
    bool was = kit::lockorder::enabled();
    LockTracking() { kit::lockorder::setEnabled(true); }
    ~LockTracking() { kit::lockorder::setEnabled(was); }
};

// Whether the calling thread holds a lock of kit or of the library (named locks, context
// locks, the log's own), as the checker sees it.
bool thisThreadHoldsALock() {
    std::ostringstream me;
    me << "thread " << std::this_thread::get_id() << " holds";
    return kit::lockorder::heldLocksReport().find(me.str()) != std::string::npos;
}

struct Line {
    int level;
    std::string text;
    std::thread::id thread;
};

// What a handler saw. Its mutex is held only to record, never while the handler calls out.
struct Record {
    std::mutex m;
    std::vector<Line> lines;
    std::atomic<int> deliveredUnderALock{0};

    void add(int level, const char *text) {
        if (thisThreadHoldsALock()) deliveredUnderALock.fetch_add(1);
        std::lock_guard<std::mutex> g(m);
        lines.push_back(Line{level, text, std::this_thread::get_id()});
    }
    size_t count() {
        std::lock_guard<std::mutex> g(m);
        return lines.size();
    }
    size_t countContaining(const std::string &s) {
        std::lock_guard<std::mutex> g(m);
        size_t n = 0;
        for (const Line &l : lines)
            if (l.text.find(s) != std::string::npos) ++n;
        return n;
    }
    // Index of the first line containing s, or -1.
    long indexOf(const std::string &s) {
        std::lock_guard<std::mutex> g(m);
        for (size_t i = 0; i < lines.size(); ++i)
            if (lines[i].text.find(s) != std::string::npos) return long(i);
        return -1;
    }
    std::vector<Line> snapshot() {
        std::lock_guard<std::mutex> g(m);
        return lines;
    }
};

// Sets a handler for the scope and sends the lines back to stderr after it.
struct HandlerScope {
    HandlerScope(KitLogLevelHandler h, void *ctx) { KitLogSetLevelHandler(h, ctx); }
    HandlerScope(KitLogHandler h, void *ctx) { KitLogSetHandler(h, ctx); }
    ~HandlerScope() { KitLogSetHandler(nullptr, nullptr); }
};

// stderr (file descriptor 2) into a file for the scope.
class StderrCapture {
public:
    StderrCapture() {
        std::fflush(stderr);
        std::vector<char> name = testutil::tempTemplate("kestal-log-test");
        fd_ = ::mkstemp(name.data());
        path_ = name.data();
        saved_ = ::dup(2);
        ::dup2(fd_, 2);
    }
    ~StderrCapture() {
        restore();
        ::unlink(path_.c_str());
    }
    std::string text() {
        restore();
        std::ifstream in(path_);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }

private:
    void restore() {
        if (saved_ < 0) return;
        std::fflush(stderr);
        ::dup2(saved_, 2);
        ::close(saved_);
        ::close(fd_);
        saved_ = -1;
    }
    int fd_ = -1, saved_ = -1;
    std::string path_;
};

// A window with one Kestal view and a picture for it.
struct Scene {
    KitObjectRef window = KitWindowCreate(320, 180, "log");
    KSHANDLE view = nullptr;
    TestPicture picture{64, 36};
    YUV_IMAGE record{};
    std::atomic<int> flips{0};

    Scene() {
        FRAME_RECT f{0, 0, 320, 180};
        view = KSCreateKestal(KitWindowContentView(window), &f);
        picture.fill(120, 100, 160);
        record = picture.record();
    }
    ~Scene() {
        KitViewRemoveFromSuperview(static_cast<KitObjectRef>(view));
        KSDestroyKestal(view);
        KitRelease(window);
        testutil::pump(0.02);
    }
    // A push that the view has to place anew, so that it writes the placement trace while it
    // holds its context lock.
    void pushReplaced() {
        KSSetGeometricScaleFactor(view, flips.fetch_add(1) % 2 ? 1.0f : 2.0f);
        KSShowYUV420Image(view, &record);
    }
};

constexpr const char *kTraceEnd = "*******  _imageDisplayRegion";

// ---- a handler that calls back into the library ----

struct CallBack {
    const char *name;
    bool mainThreadOnly;
    std::function<void(Scene &)> action;
    const char *lineItLogs; // a line the action's own calls log, or null
};

struct CallingHandler {
    Record record;
    Scene *scene = nullptr;
    const CallBack *callBack = nullptr;
    const char *trigger = nullptr;
    std::atomic<bool> acted{false};
    std::atomic<int> actions{0};

    static void handler(int level, const char *line, void *ctx) {
        auto *self = static_cast<CallingHandler *>(ctx);
        self->record.add(level, line);
        if (std::strstr(line, self->trigger) && !self->acted.exchange(true)) {
            self->callBack->action(*self->scene);
            self->actions.fetch_add(1);
        }
    }
};

// What the handler does on the trigger line: each of these logs, or changes the handler, or
// needs a lock that the thread that logged the line may hold.
const CallBack kCallBacks[] = {
    {"removes itself", false, [](Scene &) { KitLogSetHandler(nullptr, nullptr); }, nullptr},
    {"shows an RGB picture", false, [](Scene &s) { KSShowRGB32Image(s.view, 4, 4, nullptr); },
     "#Warning: 不能绘制RGB32数据"},
    {"pushes a picture that is placed anew", false, [](Scene &s) { s.pushReplaced(); }, kTraceEnd},
    {"sets an OSD text with a redraw", false,
     [](Scene &s) {
         KitObjectRef text = KitStringCreate("log");
         KSSetOSDMessage(s.view, text, 1);
         KitRelease(text);
     },
     nullptr},
    {"sets too long an OSD text", false,
     [](Scene &s) {
         KitObjectRef text = KitStringCreate(std::string(70000, 'x').c_str());
         KSSetOSDMessage(s.view, text, 1);
         KitRelease(text);
     },
     "longer than the"},
    {"changes the view's frame", true,
     [](Scene &s) { KitViewSetFrame(static_cast<KitObjectRef>(s.view), 0, 0, 300, 170); }, nullptr},
    {"makes and destroys a view", true, [](Scene &) { KSDestroyKestal(KSCreateKestal(nullptr, nullptr)); }, nullptr},
    {"runs the main run loop", true, [](Scene &) { KitRunLoopRunFor(0.01); }, nullptr},
};

// The trigger line comes from a call that holds no lock (the RGB warning, on the main thread),
// or from a push that holds the view's context lock while it writes the placement trace (on a
// host thread).
TEST(LogHandler, CallsBackIntoTheLibraryWithoutDeadlock) {
    LockTracking tracking;
    for (const CallBack &cb : kCallBacks) {
        for (bool fromPush : {false, true}) {
            if (fromPush && cb.mainThreadOnly) continue;
            SCOPED_TRACE(std::string(cb.name) + (fromPush ? ", on a push's placement trace" : ", on a warning"));
            Watchdog dog(std::string("a handler that ") + cb.name);
            Scene scene;
            scene.pushReplaced();
            CallingHandler h;
            h.scene = &scene;
            h.callBack = &cb;
            h.trigger = fromPush ? kTraceEnd : "不能绘制RGB24数据";
            size_t seenWhenTheCallReturned = 0;
            {
                HandlerScope scope(&CallingHandler::handler, &h);
                if (fromPush) {
                    std::thread pusher([&] {
                        scene.pushReplaced();
                        seenWhenTheCallReturned = h.record.count();
                    });
                    pusher.join();
                } else {
                    KSShowRGB24Image(scene.view, 4, 4, 12, nullptr);
                    seenWhenTheCallReturned = h.record.count();
                }
            }
            EXPECT_EQ(h.actions.load(), 1);
            EXPECT_EQ(h.record.deliveredUnderALock.load(), 0);
            if (cb.lineItLogs) {
                // The action's own line came to the handler after the trigger line, and before
                // the call that logged the trigger returned.
                const long trigger = h.record.indexOf(h.trigger);
                const long own = h.record.indexOf(cb.lineItLogs);
                ASSERT_GE(trigger, 0);
                if (!fromPush || std::strcmp(cb.lineItLogs, kTraceEnd) != 0) {
                    EXPECT_GT(own, trigger);
                } else {
                    // The trigger is itself the end of a trace: the action's trace is the second.
                    EXPECT_EQ(h.record.countContaining(kTraceEnd), 2u);
                }
                EXPECT_GE(own, 0);
                EXPECT_LT(size_t(own), seenWhenTheCallReturned);
            }
            testutil::pump(0.05); // an OSD text on its way
        }
    }
}

// The line comes from the view's text worker, in the middle of its delivery of an OSD bitmap
// (the redraw works the placement out again), and the handler gives up the host's reference,
// the view's last: the view goes on the worker once the delivery is over, never under it.
TEST(LogHandler, MayDestroyTheViewWhoseTextWorkerLoggedTheLine) {
    Watchdog dog("a handler that destroys a view from its text worker's line");
    struct Destroyer {
        std::atomic<KSHANDLE> view{nullptr};
        std::thread::id main = std::this_thread::get_id();
        std::atomic<bool> destroyed{false};
        static void handler(const char *line, void *ctx) {
            auto *self = static_cast<Destroyer *>(ctx);
            if (!std::strstr(line, kTraceEnd) || std::this_thread::get_id() == self->main) return;
            if (KSHANDLE v = self->view.exchange(nullptr)) {
                KSDestroyKestal(v);
                self->destroyed.store(true);
            }
        }
    } d;
    TestPicture picture(64, 36);
    picture.fill(120, 100, 160);
    const YUV_IMAGE record = picture.record();
    // Laid out for a while on the worker, in lines that keep the bitmap inside its limits (a
    // text beyond them is refused and redraws nothing).
    std::string longText;
    for (int line = 0; line < 50; ++line) longText += std::string(60, 'w') + "\n";
    HandlerScope scope(&Destroyer::handler, &d);
    for (int attempt = 0; attempt < 20 && !d.destroyed.load(); ++attempt) {
        KSHANDLE view = KSCreateKestal(nullptr, nullptr); // no parent: the host's is the only reference
        ASSERT_TRUE(view);
        KSShowYUV420Image(view, &record);
        KitObjectRef text = KitStringCreate(longText.c_str());
        KSSetOSDMessage(view, text, 1);
        KitRelease(text);
        // Out of date again before the worker's bitmap arrives: its redraw places the picture.
        KSSetGeometricScaleFactor(view, attempt % 2 ? 1.0f : 2.0f);
        d.view.store(view);
        const auto until = Clock::now() + std::chrono::seconds(5);
        while (!d.destroyed.load() && Clock::now() < until) testutil::pump(0.01);
        if (KSHANDLE left = d.view.exchange(nullptr)) KSDestroyKestal(left); // the worker was too quick
    }
    EXPECT_TRUE(d.destroyed.load());
    testutil::pump(0.05);
}

// ---- a handler that takes a lock of the host shared with a pushing thread ----

struct HostLockHandler {
    std::recursive_mutex hostLock; // re-entrant: the pushing thread's own lines come under it
    Record record;
    static void handler(int level, const char *line, void *ctx) {
        auto *self = static_cast<HostLockHandler *>(ctx);
        std::lock_guard<std::recursive_mutex> g(self->hostLock);
        self->record.add(level, line);
    }
};

// One host thread pushes while holding the host's lock; another pushes into the same view
// without it, so its placement trace is logged while it holds the view's context lock, and the
// handler then wants the host's lock. Delivered there, the first thread (holding the host's
// lock, waiting for the context lock) and the second (holding the context lock, waiting in the
// handler for the host's lock) would wait for each other.
TEST(LogHandler, TakesAHostLockSharedWithAPushingThread) {
    LockTracking tracking;
    Watchdog dog("a handler that takes a host lock shared with a pushing thread");
    constexpr int kPushes = 150;
    Scene scene;
    HostLockHandler h;
    std::atomic<int> done{0}, underHostLock{0}, withoutIt{0};
    std::thread::id lockedThread, freeThread;
    {
        HandlerScope scope(&HostLockHandler::handler, &h);
        std::thread locked([&] {
            lockedThread = std::this_thread::get_id();
            for (int i = 0; i < kPushes; ++i) {
                std::lock_guard<std::recursive_mutex> g(h.hostLock);
                scene.pushReplaced();
                underHostLock.fetch_add(1);
            }
            done.fetch_add(1);
        });
        std::thread unlocked([&] {
            freeThread = std::this_thread::get_id();
            for (int i = 0; i < kPushes; ++i) {
                KSSetDisplayResizeMode(scene.view, i % 2 ? KS_RESIZE_MODE_KEEP_ASPECT : KS_RESIZE_MODE_16_9);
                KSShowYUV420Image(scene.view, &scene.record);
                withoutIt.fetch_add(1);
            }
            done.fetch_add(1);
        });
        // The main thread redraws meanwhile, and its lines take the host's lock as well.
        while (done.load() < 2) {
            KSUpdate(scene.view);
            KitRunLoopRunFor(0.005);
        }
        locked.join();
        unlocked.join();
    }
    EXPECT_EQ(underHostLock.load(), kPushes);
    EXPECT_EQ(withoutIt.load(), kPushes);
    EXPECT_EQ(h.record.deliveredUnderALock.load(), 0);
    size_t fromLocked = 0, fromFree = 0, traces = 0;
    for (const Line &l : h.record.snapshot()) {
        if (l.text.find(kTraceEnd) == std::string::npos) continue;
        ++traces;
        if (l.thread == lockedThread) ++fromLocked;
        if (l.thread == freeThread) ++fromFree;
    }
    EXPECT_GT(fromLocked, 0u);
    EXPECT_GT(fromFree, 0u);
    EXPECT_GE(traces, fromLocked + fromFree);
    // The view still shows what was pushed.
    testutil::Image img = testutil::readView(static_cast<KitObjectRef>(scene.view));
    ASSERT_FALSE(img.empty());
    const auto want = testutil::expectedRGB(120, 100, 160, 36);
    const unsigned char *p = img.at(160, 90);
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(p[c], want[size_t(c)], 3.0) << c;
}

// ---- handler changes during deliveries ----

struct Counted {
    std::atomic<int> inside{0};
    std::atomic<bool> retired{false};
    std::atomic<int> callsAfterRetired{0};
    std::atomic<long> calls{0};
    std::atomic<bool> replaceFromInside{false};
    std::vector<std::unique_ptr<Counted>> *all = nullptr;
    std::mutex *allMutex = nullptr;
    std::atomic<int> insideWhenSelfReplaced{-1};

    static void handler(const char *, void *ctx) {
        auto *self = static_cast<Counted *>(ctx);
        self->inside.fetch_add(1);
        if (self->retired.load()) self->callsAfterRetired.fetch_add(1);
        self->calls.fetch_add(1);
        if (self->replaceFromInside.exchange(false)) {
            // From inside a delivery: the change must not wait for this very call.
            Counted *next = self->spawn();
            KitLogSetHandler(&Counted::handler, next);
            self->insideWhenSelfReplaced.store(self->inside.load());
            self->retired.store(true);
        }
        std::this_thread::sleep_for(std::chrono::microseconds(200));
        self->inside.fetch_sub(1);
    }
    Counted *spawn() {
        std::lock_guard<std::mutex> g(*allMutex);
        all->push_back(std::make_unique<Counted>());
        all->back()->all = all;
        all->back()->allMutex = allMutex;
        return all->back().get();
    }
};

TEST(LogHandler, AReplacedHandlerIsNotCalledOnceTheChangeHasReturned) {
    Watchdog dog("handler changes during deliveries");
    std::vector<std::unique_ptr<Counted>> all;
    std::mutex allMutex;
    Counted first;
    first.all = &all;
    first.allMutex = &allMutex;
    Counted *current = first.spawn();
    KitLogSetHandler(&Counted::handler, current);
    std::atomic<bool> stop{false};
    std::vector<std::thread> loggers;
    for (int t = 0; t < 4; ++t)
        loggers.emplace_back([&] {
            while (!stop.load()) kit::log(kit::LogLevel::Info, "tick");
        });
    for (int round = 0; round < 30; ++round) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        if (round % 5 == 4) {
            // The handler replaces itself from inside a delivery on a logger thread.
            current->replaceFromInside.store(true);
            const auto until = Clock::now() + std::chrono::seconds(20);
            while (!current->retired.load() && Clock::now() < until) std::this_thread::yield();
            ASSERT_TRUE(current->retired.load());
            // When its change returned, only the call that made it was still under way.
            EXPECT_EQ(current->insideWhenSelfReplaced.load(), 1);
            std::lock_guard<std::mutex> g(allMutex);
            current = all.back().get();
            continue;
        }
        Counted *next = first.spawn();
        KitLogSetHandler(&Counted::handler, next);
        EXPECT_EQ(current->inside.load(), 0) << "a call of the replaced handler was still under way";
        current->retired.store(true);
        current = next;
    }
    stop.store(true);
    for (auto &t : loggers) t.join();
    KitLogSetHandler(nullptr, nullptr);
    long calls = 0;
    for (auto &c : all) {
        calls += c->calls.load();
        if (c.get() != current) {
            EXPECT_EQ(c->callsAfterRetired.load(), 0);
        }
    }
    EXPECT_GT(calls, 30);
}

// ---- when lines are delivered ----

struct Plain {
    Record record;
    static void handler(const char *line, void *ctx) { static_cast<Plain *>(ctx)->record.add(-1, line); }
};

TEST(LogHandler, LinesLoggedUnderALockWaitUntilItGoesInTheirOrder) {
    Plain h;
    HandlerScope scope(&Plain::handler, &h);
    kit::log("one");
    EXPECT_EQ(h.record.count(), 1u);
    {
        kit::NamedLockGuard outer("LogTest_Outer");
        kit::log("two");
        {
            kit::NamedLockGuard inner("LogTest_Inner");
            kit::log("three");
        }
        EXPECT_EQ(h.record.count(), 1u) << "delivered while a lock was held";
        {
            kit::LogHold hold; // kit's own work
            kit::log("four");
        }
        EXPECT_EQ(h.record.count(), 1u);
    }
    kit::log("five");
    std::vector<std::string> texts;
    for (const Line &l : h.record.snapshot()) texts.push_back(l.text);
    EXPECT_EQ(texts, (std::vector<std::string>{"one", "two", "three", "four", "five"}));
}

// A push's placement trace is written under the view's context lock, yet it has reached the
// handler, on the pushing thread, when the push returns.
TEST(LogHandler, APushsTraceHasReachedTheHandlerWhenThePushReturns) {
    LockTracking tracking;
    Scene scene;
    Record record;
    HandlerScope scope([](int level, const char *line, void *ctx) { static_cast<Record *>(ctx)->add(level, line); },
                       &record);
    std::thread pusher([&] {
        scene.pushReplaced();
        EXPECT_EQ(record.countContaining(kTraceEnd), 1u);
        for (const Line &l : record.snapshot()) EXPECT_EQ(l.thread, std::this_thread::get_id()) << l.text;
    });
    pusher.join();
    EXPECT_EQ(record.deliveredUnderALock.load(), 0);
}

// A handler that logs on every line it gets: the line its call logs comes to it after it
// returns; the line logged while it handles that one goes to stderr. The log never loops.
TEST(LogHandler, LinesItsOwnCallsLogComeAfterItReturnsAndCannotLoop) {
    struct Echo {
        Record record;
        std::atomic<int> depth{0}, deepest{0};
        static void handler(const char *line, void *ctx) {
            auto *self = static_cast<Echo *>(ctx);
            const int d = self->depth.fetch_add(1) + 1;
            if (d > self->deepest.load()) self->deepest.store(d);
            self->record.add(-1, line);
            kit::log("echo of: %s", line);
            self->depth.fetch_sub(1);
        }
    } echo;
    // The echo's echo is a debug line: stderr shows it only at the debug level.
    KitLogSetStderrLevel(KIT_LOG_DEBUG);
    struct Restore {
        ~Restore() { KitLogSetStderrLevel(KIT_LOG_INFO); }
    } restore;
    StderrCapture err;
    {
        HandlerScope scope(&Echo::handler, &echo);
        kit::log("start");
    }
    std::vector<std::string> texts;
    for (const Line &l : echo.record.snapshot()) texts.push_back(l.text);
    EXPECT_EQ(texts, (std::vector<std::string>{"start", "echo of: start"}));
    EXPECT_EQ(echo.deepest.load(), 1) << "the handler was called from inside itself";
    EXPECT_NE(err.text().find("echo of: echo of: start\n"), std::string::npos);
}

TEST(LogHandler, AHandlerThatThrowsDoesNotStopTheLog) {
    struct Thrower {
        Record record;
        static void handler(const char *line, void *ctx) {
            static_cast<Thrower *>(ctx)->record.add(-1, line);
            if (std::strcmp(line, "boom") == 0) throw std::runtime_error("from the handler");
        }
    } h;
    HandlerScope scope(&Thrower::handler, &h);
    kit::log("boom");
    kit::log("after");
    EXPECT_EQ(h.record.count(), 2u);
}

// ---- levels ----

TEST(LogLevels, TheLevelHandlerGetsEachLinesLevelAndThePlainOneEveryLine) {
    Record leveled, plain;
    {
        HandlerScope scope([](int level, const char *line, void *ctx) { static_cast<Record *>(ctx)->add(level, line); },
                           &leveled);
        kit::log(kit::LogLevel::Debug, "d");
        kit::log(kit::LogLevel::Info, "i");
        kit::log(kit::LogLevel::Warning, "w");
        kit::log(kit::LogLevel::Error, "e");
        kit::log("plain form");
    }
    std::vector<std::pair<int, std::string>> got;
    for (const Line &l : leveled.snapshot()) got.emplace_back(l.level, l.text);
    EXPECT_EQ(got, (std::vector<std::pair<int, std::string>>{{KIT_LOG_DEBUG, "d"},
                                                             {KIT_LOG_INFO, "i"},
                                                             {KIT_LOG_WARNING, "w"},
                                                             {KIT_LOG_ERROR, "e"},
                                                             {KIT_LOG_DEBUG, "plain form"}}));
    {
        HandlerScope scope([](const char *line, void *ctx) { static_cast<Record *>(ctx)->add(-1, line); }, &plain);
        kit::log(kit::LogLevel::Debug, "d");
        kit::log(kit::LogLevel::Error, "e");
    }
    EXPECT_EQ(plain.count(), 2u);
}

TEST(LogLevels, TheStderrLevelFiltersOnlyTheDefaultSink) {
    struct Restore {
        ~Restore() { KitLogSetStderrLevel(KIT_LOG_INFO); }
    } restore;
    KitLogSetStderrLevel(KIT_LOG_DEBUG);
    auto logEach = [](const char *tag) {
        kit::log(kit::LogLevel::Debug, "%s debug", tag);
        kit::log(kit::LogLevel::Info, "%s info", tag);
        kit::log(kit::LogLevel::Warning, "%s warning", tag);
        kit::log(kit::LogLevel::Error, "%s error", tag);
    };
    StderrCapture err;
    logEach("default"); // debug: everything
    EXPECT_EQ(KitLogSetStderrLevel(KIT_LOG_WARNING), KIT_LOG_DEBUG);
    logEach("warning");
    EXPECT_EQ(KitLogSetStderrLevel(7), -1);
    EXPECT_EQ(KitLogSetStderrLevel(-1), -1);
    logEach("still");
    EXPECT_EQ(KitLogSetStderrLevel(KIT_LOG_NONE), KIT_LOG_WARNING);
    logEach("none");
    Record record;
    {
        HandlerScope scope([](int level, const char *line, void *ctx) { static_cast<Record *>(ctx)->add(level, line); },
                           &record);
        logEach("handled");
    }
    const std::string text = err.text();
    for (const char *want : {"default debug\n", "default info\n", "default warning\n", "default error\n",
                             "warning warning\n", "warning error\n", "still warning\n", "still error\n",
                             "KitLogSetStderrLevel: 7 is not a KIT_LOG_* level; ignored\n"})
        EXPECT_NE(text.find(want), std::string::npos) << want;
    for (const char *unwanted : {"warning debug", "warning info", "still debug", "still info", "none ", "handled"})
        EXPECT_EQ(text.find(unwanted), std::string::npos) << unwanted;
    EXPECT_EQ(record.count(), 4u) << "the handler gets every level whatever the stderr level";
}

// By default stderr shows info and above: no placement trace, the warnings. The trace reaches
// stderr when the host asks for the debug level.
TEST(LogLevels, ByDefaultStderrShowsNoPlacementTrace) {
    struct Restore {
        ~Restore() { KitLogSetStderrLevel(KIT_LOG_INFO); }
    } restore;
    kit::rereadStderrLevel(); // as a process that never set the level (KESTAL_LOG is not set here)
    Scene scene;
    std::string before, after;
    {
        StderrCapture err;
        scene.pushReplaced();
        KSShowRGB32Image(scene.view, 1, 1, nullptr);
        after = err.text();
    }
    EXPECT_EQ(KitLogSetStderrLevel(KIT_LOG_DEBUG), KIT_LOG_INFO);
    {
        StderrCapture err;
        scene.pushReplaced();
        before = err.text();
    }
    EXPECT_NE(before.find(kTraceEnd), std::string::npos);
    EXPECT_EQ(after.find("cavasSize"), std::string::npos);
    EXPECT_EQ(after.find(kTraceEnd), std::string::npos);
    EXPECT_NE(after.find("#Warning: 不能绘制RGB32数据\n"), std::string::npos);
}

// KESTAL_LOG sets the stderr level a process starts with; an unknown value counts as info and
// says so; the host's KitLogSetStderrLevel wins over it; a handler still gets every line.
TEST(LogLevels, KestalLogSetsTheStartingStderrLevel) {
    struct Restore {
        ~Restore() {
            unsetenv("KESTAL_LOG");
            kit::rereadStderrLevel();
            KitLogSetStderrLevel(KIT_LOG_INFO);
        }
    } restore;
    const struct Case {
        const char *value; // null: unset
        const char *shown; // the levels that reach stderr, by first letter
    } cases[] = {
        {nullptr, "iwe"}, {"debug", "diwe"}, {"info", "iwe"}, {"WARNING", "we"},
        {"error", "e"},   {"none", ""},      {"loud", "iwe"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.value ? c.value : "(unset)");
        if (c.value) setenv("KESTAL_LOG", c.value, 1);
        else unsetenv("KESTAL_LOG");
        kit::rereadStderrLevel();
        StderrCapture err;
        Record record;
        {
            HandlerScope scope(
                [](int level, const char *line, void *ctx) { static_cast<Record *>(ctx)->add(level, line); }, &record);
            kit::log(kit::LogLevel::Debug, "handled");
        }
        kit::log(kit::LogLevel::Debug, "env d");
        kit::log(kit::LogLevel::Info, "env i");
        kit::log(kit::LogLevel::Warning, "env w");
        kit::log(kit::LogLevel::Error, "env e");
        const std::string text = err.text();
        for (char l : std::string("diwe"))
            EXPECT_EQ(text.find(std::string("env ") + l + "\n") != std::string::npos,
                      std::strchr(c.shown, l) != nullptr)
                << l;
        EXPECT_EQ(record.count(), 1u);
        EXPECT_EQ(text.find("KESTAL_LOG=loud is none of") != std::string::npos,
                  c.value && !std::strcmp(c.value, "loud"));
    }
    setenv("KESTAL_LOG", "none", 1);
    kit::rereadStderrLevel();
    EXPECT_EQ(KitLogSetStderrLevel(KIT_LOG_WARNING), KIT_LOG_NONE);
    StderrCapture err;
    kit::log(kit::LogLevel::Warning, "host wins");
    EXPECT_NE(err.text().find("host wins\n"), std::string::npos);
}

// The levels of the library's own lines.
TEST(LogLevels, TheLibrarysLinesCarryTheirLevels) {
    Scene scene;
    Record record;
    HandlerScope scope([](int level, const char *line, void *ctx) { static_cast<Record *>(ctx)->add(level, line); },
                       &record);
    scene.pushReplaced();
    KSShowRGB32Image(scene.view, 1, 1, nullptr);
    KSShowRGB24Image(scene.view, 1, 1, 3, nullptr);
    std::thread([] { KitRelease(KitWindowCreate(8, 8, "off the main thread")); }).join();
    {
        KitObjectRef text = KitStringCreate(std::string(70000, 'x').c_str());
        KSSetOSDMessage(scene.view, text, 0);
        KitRelease(text);
    }
    KitLogSetStderrLevel(42);
    {
        LockTracking tracking;
        kit::NamedLockGuard a(kestal::kOSDMessageLock);
        kit::NamedLockGuard b(kestal::kDisplayCallbackLock); // against the order
    }
    auto *v = dynamic_cast<kestal::DisplayOpenGLView *>(kit::Object::fromHandle(scene.view));
    v->setMenu(kit::make<kit::Menu>("Video").get());
    KitViewRightMouseDown(static_cast<KitObjectRef>(scene.view), 10, 10);

    const struct {
        const char *text;
        int level;
    } kWant[] = {
        {"cavasSize : width = ", KIT_LOG_DEBUG}, // the placement trace, first and last line
        {kTraceEnd, KIT_LOG_DEBUG},
        {"#Warning: 不能绘制RGB32数据", KIT_LOG_WARNING},
        {"#Warning: 不能绘制RGB24数据", KIT_LOG_WARNING},
        {"KitWindowCreate: not on the main thread; ignored", KIT_LOG_WARNING},
        {"-byte limit; refused", KIT_LOG_WARNING},
        {"KitLogSetStderrLevel: 42 is not a KIT_LOG_* level; ignored", KIT_LOG_WARNING},
        {"lock order: taking \"Display_Callback\" while holding \"OSDMessage\"", KIT_LOG_ERROR},
        {"kit: menu \"Video\" popped up", KIT_LOG_INFO},
    };
    const std::vector<Line> lines = record.snapshot();
    for (const auto &w : kWant) {
        bool found = false;
        for (const Line &l : lines)
            if (l.text.find(w.text) != std::string::npos) {
                found = true;
                EXPECT_EQ(l.level, w.level) << w.text;
            }
        EXPECT_TRUE(found) << w.text;
    }
}

// ---- the log's lock in the lock-order checker ----

TEST(LogLock, IsRankedBelowEveryOtherLockAndChecked) {
    EXPECT_EQ(kit::lockorder::rankOf(kit::kLogLockName), kit::kLogLockRank);
    EXPECT_LT(kit::kLogLockRank, kit::lockorder::rankOf("Display_Callback"));
    EXPECT_LT(kit::kLogLockRank, kit::lockorder::rankOf(kit::lockorder::kContextLockName));
    LockTracking tracking;
    Record record;
    HandlerScope scope([](int level, const char *line, void *ctx) { static_cast<Record *>(ctx)->add(level, line); },
                       &record);
    const int before = kit::lockorder::violations();
    kit::log("no lock held");
    EXPECT_EQ(kit::lockorder::violations(), before);
    {
        // Changing the handler takes the log's lock: under a library lock, that is out of order.
        kit::NamedLockGuard g(kestal::kYUVImageLock);
        KitLogSetLevelHandler(
            [](int level, const char *line, void *ctx) { static_cast<Record *>(ctx)->add(level, line); }, &record);
    }
    EXPECT_EQ(kit::lockorder::violations(), before + 1);
    EXPECT_EQ(record.countContaining("lock order: taking \"kit log\" while holding \"YUVImage\""), 1u);
}

} // namespace
