// SPDX-License-Identifier: MIT
// A host that drives kit from its own loop (kit.h's KitRunLoopGetDescriptor, KitRunLoopDispatch
// and KitRunLoopTimeout), on the headless backend: poll() on the descriptor sees work from other
// threads (pictures pushed into views of both kinds, queued calls, views that need display), the
// work is done by the dispatch, and with nothing to do the descriptor is not readable, so the
// host sleeps. The calls made before KitInit or off the main thread refuse and say so.
//
// This program has a main() of its own: it calls the host-loop functions before KitInit.
#include "support/gl_test_util.h"
#include "support/yuv_test_util.h"

#include <gtest/gtest.h>

#include <kestal/kestal.h>
#include <kestal/kit.h>

#include "kit/RunLoop.h"
#include "kit/View.h"
#include "layerview/DisplayLayerView.h"

#include <poll.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

// What the calls answered before KitInit, and what they logged.
struct BeforeInit {
    int descriptor = 0, dispatch = 0, timeout = 0;
    KitObjectRef embedded = nullptr;
    std::vector<std::string> log;
} g_beforeInit;

bool readable(int fd, int ms = 0) {
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, ms) > 0;
}

// The host's loop: waits on kit's descriptor for at most what KitRunLoopTimeout says, then lets
// kit dispatch, until `done` holds (at most `seconds`). The wake-ups it had, or -1 on time-out.
int hostLoopUntil(int fd, const std::function<bool()> &done, double seconds = 30) {
    const auto until = Clock::now() +
                       std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    int wakeUps = 0;
    while (!done()) {
        if (Clock::now() > until) return -1;
        const int timeout = KitRunLoopTimeout();
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, timeout < 0 ? 200 : timeout) > 0) ++wakeUps;
        EXPECT_EQ(KitRunLoopDispatch(), 1);
    }
    return wakeUps;
}

// Dispatches what is due until the descriptor says nothing is (a bounded number of times).
void settle(int fd) {
    for (int i = 0; i < 50 && (readable(fd) || KitRunLoopTimeout() == 0); ++i) KitRunLoopDispatch();
}

// A view that counts its display passes.
class CountingView : public kit::View {
public:
    using kit::View::View;
    std::atomic<int> draws{0};
    void drawRect(kit::Rect) override { ++draws; }
};

std::array<int, 3> rgbOf(int Y, int U, int V, int height) {
    auto c = testutil::expectedRGB(Y, U, V, height);
    return {int(std::lround(c[0])), int(std::lround(c[1])), int(std::lround(c[2]))};
}

bool near(const unsigned char *p, const std::array<int, 3> &c, int tol = 3) {
    return std::abs(p[0] - c[0]) <= tol && std::abs(p[1] - c[1]) <= tol && std::abs(p[2] - c[2]) <= tol;
}

TEST(HostLoop, BeforeKitInitTheCallsRefuseAndSaySo) {
    EXPECT_EQ(g_beforeInit.descriptor, -1);
    EXPECT_EQ(g_beforeInit.dispatch, 0);
    EXPECT_EQ(g_beforeInit.timeout, -1);
    EXPECT_EQ(g_beforeInit.embedded, nullptr);
    for (const char *call :
         {"KitRunLoopGetDescriptor", "KitRunLoopDispatch", "KitRunLoopTimeout", "KitWindowCreateForNative"}) {
        bool said = false;
        for (const std::string &l : g_beforeInit.log)
            said = said || l == std::string(call) + ": not initialised (KitInit has not succeeded); ignored";
        EXPECT_TRUE(said) << call;
    }
}

TEST(HostLoop, OffTheMainThreadTheCallsRefuseAndSaySo) {
    const int fd = KitRunLoopGetDescriptor();
    ASSERT_GE(fd, 0);
    testutil::LogCapture log;
    int got[3] = {0, 0, 0};
    std::thread([&] {
        got[0] = KitRunLoopGetDescriptor();
        got[1] = KitRunLoopDispatch();
        got[2] = KitRunLoopTimeout();
    }).join();
    EXPECT_EQ(got[0], -1);
    EXPECT_EQ(got[1], 0);
    EXPECT_EQ(got[2], -1);
    EXPECT_TRUE(log.contains("KitRunLoopDispatch: not on the main thread; ignored"));
    EXPECT_EQ(KitRunLoopGetDescriptor(), fd) << "one descriptor for the life of the process";
}

// Work that came before the host first asked for the descriptor (a new view's first display
// pass) is not lost: the first wait returns at once. Each test runs in a process of its own, so
// the descriptor is new here unless the test is run with others.
TEST(HostLoop, WorkFromBeforeTheDescriptorIsDoneAtTheFirstWait) {
    KitObjectRef window = KitWindowCreate(64, 64, "before");
    auto view = kit::make<CountingView>(kit::Rect(0, 0, 32, 32));
    static_cast<kit::View *>(kit::Object::fromHandle(KitWindowContentView(window)))->addSubview(view.get());
    const int fd = KitRunLoopGetDescriptor();
    ASSERT_GE(fd, 0);
    EXPECT_EQ(view->draws, 0);
    EXPECT_TRUE(readable(fd, 10000));
    KitRunLoopDispatch();
    EXPECT_EQ(view->draws, 1);
    settle(fd);
    EXPECT_FALSE(readable(fd));
    view->removeFromSuperview();
    KitRelease(window);
}

// A poll() host: a host thread pushes pictures into a Kestal view (presented when the push
// returns) and into a layer-backed view (whose push waits for the main thread, here the
// host's dispatch), and queues a call; the host's loop wakes for them, the pictures are
// presented and the call has run; then, with nothing to do, the loop sleeps.
TEST(HostLoop, APollHostSeesPushesFromAnotherThreadPresentedAndQueuedCallsRun) {
    const int fd = KitRunLoopGetDescriptor();
    ASSERT_GE(fd, 0);
    KitObjectRef window = KitWindowCreate(320, 240, "host loop");
    KitObjectRef content = KitWindowContentView(window);
    FRAME_RECT frame{0, 0, 160, 120};
    KSHANDLE kestal = KSCreateKestal(content, &frame);
    auto layered = kit::make<kestal::DisplayLayerView>(kit::Rect(160, 0, 160, 120));
    static_cast<kit::View *>(kit::Object::fromHandle(content))->addSubview(layered.get());
    settle(fd);
    ASSERT_FALSE(readable(fd));

    testutil::TestPicture red(64, 48), blue(64, 48);
    red.fill(81, 90, 240);
    blue.fill(41, 240, 110);
    std::atomic<bool> pushed{false}, called{false};
    std::thread host([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50)); // while the loop sleeps
        YUV_IMAGE rec = red.record();
        KSShowYUV420Image(kestal, &rec);
        PlayYUVImage p = blue.play();
        layered->drawYUVImage(&p); // returns once the main thread has taken it
        kit::RunLoop::main()->perform([&] { called = true; });
        pushed = true;
    });
    const int wakeUps = hostLoopUntil(fd, [&] { return pushed.load() && called.load(); });
    host.join();
    ASSERT_GE(wakeUps, 1) << "the loop woke for the work";
    settle(fd);

    testutil::Image a = testutil::readView(static_cast<KitObjectRef>(kestal));
    testutil::Image b = testutil::readView(layered->handle());
    ASSERT_EQ(a.width, 160);
    ASSERT_EQ(b.width, 160);
    EXPECT_TRUE(near(a.at(80, 60), rgbOf(81, 90, 240, 48)));
    EXPECT_TRUE(near(b.at(80, 60), rgbOf(41, 240, 110, 48)));
    testutil::Image all = testutil::readWindow(window, 320, 240);
    ASSERT_FALSE(all.empty());
    EXPECT_TRUE(near(all.at(80, 180), rgbOf(81, 90, 240, 48)));
    EXPECT_TRUE(near(all.at(240, 180), rgbOf(41, 240, 110, 48)));

    // Nothing to do: not readable, no deadline, and nothing makes it readable meanwhile.
    EXPECT_FALSE(readable(fd));
    EXPECT_EQ(KitRunLoopTimeout(), -1);
    EXPECT_FALSE(readable(fd, 300));
    layered->removeFromSuperview();
    KSDestroyKestal(kestal);
    KitRelease(window);
    settle(fd);
}

// Each kind of work makes the descriptor readable, and one dispatch does it and leaves the
// descriptor unreadable again.
TEST(HostLoop, TheDescriptorIsReadableExactlyWhileWorkIsDue) {
    const int fd = KitRunLoopGetDescriptor();
    KitObjectRef window = KitWindowCreate(64, 64, "work");
    auto view = kit::make<CountingView>(kit::Rect(0, 0, 32, 32));
    static_cast<kit::View *>(kit::Object::fromHandle(KitWindowContentView(window)))->addSubview(view.get());
    settle(fd);
    std::atomic<int> ran{0};
    struct Work {
        const char *what;
        std::function<void()> fromAnotherThread;
        std::function<bool()> done;
    } works[] = {
        {"a queued call", [&] { kit::RunLoop::main()->perform([&] { ++ran; }); }, [&] { return ran == 1; }},
        {"a view that needs display", [&] { view->setNeedsDisplay(true); }, [&] { return view->draws == 2; }},
        {"two queued calls",
         [&] {
             kit::RunLoop::main()->perform([&] { ++ran; });
             kit::RunLoop::main()->perform([&] { ++ran; });
         },
         [&] { return ran == 3; }},
    };
    const int drawsBefore = view->draws;
    ASSERT_EQ(drawsBefore, 1) << "the view's first display pass";
    for (const Work &w : works) {
        SCOPED_TRACE(w.what);
        ASSERT_FALSE(readable(fd));
        EXPECT_EQ(KitRunLoopTimeout(), -1);
        std::thread(w.fromAnotherThread).join();
        EXPECT_TRUE(readable(fd, 10000));
        EXPECT_FALSE(w.done()) << "not done before the dispatch";
        EXPECT_EQ(KitRunLoopDispatch(), 1);
        EXPECT_TRUE(w.done());
        EXPECT_FALSE(readable(fd)) << "done: not readable any more";
    }
    // A call queued by a call runs in the next dispatch, which the descriptor asks for.
    kit::RunLoop::main()->perform([&] { kit::RunLoop::main()->perform([&] { ++ran; }); });
    KitRunLoopDispatch();
    EXPECT_EQ(ran, 3);
    EXPECT_TRUE(readable(fd));
    EXPECT_EQ(KitRunLoopTimeout(), 0);
    KitRunLoopDispatch();
    EXPECT_EQ(ran, 4);
    EXPECT_FALSE(readable(fd));
    view->removeFromSuperview();
    KitRelease(window);
    settle(fd);
}

// KitRunLoopRunFor works as it did beside a host's loop, and what it has done leaves the
// descriptor unreadable.
TEST(HostLoop, RunForAndTheHostsLoopMix) {
    const int fd = KitRunLoopGetDescriptor();
    settle(fd);
    bool ran = false;
    std::thread([&] { kit::RunLoop::main()->perform([&] { ran = true; }); }).join();
    EXPECT_TRUE(readable(fd));
    KitRunLoopRunFor(0.05);
    EXPECT_TRUE(ran);
    EXPECT_FALSE(readable(fd));
    // A stop from a queued call ends the dispatch's calls; the rest wait for the next one.
    int order = 0, first = 0, second = 0;
    kit::RunLoop::main()->perform([&] {
        first = ++order;
        kit::RunLoop::main()->stop();
    });
    kit::RunLoop::main()->perform([&] { second = ++order; });
    KitRunLoopDispatch();
    EXPECT_EQ(first, 1);
    EXPECT_EQ(second, 0);
    EXPECT_TRUE(readable(fd));
    KitRunLoopDispatch();
    EXPECT_EQ(second, 2);
    EXPECT_FALSE(readable(fd));
}

} // namespace

int main(int argc, char **argv) {
    ::testing::InitGoogleTest(&argc, argv);
    KitLogSetHandler([](const char *line, void *) { g_beforeInit.log.emplace_back(line); }, nullptr);
    g_beforeInit.descriptor = KitRunLoopGetDescriptor();
    g_beforeInit.dispatch = KitRunLoopDispatch();
    g_beforeInit.timeout = KitRunLoopTimeout();
    g_beforeInit.embedded = KitWindowCreateForNative(0x200001);
    KitLogSetHandler(nullptr, nullptr);
    if (!KitInit(KIT_BACKEND_HEADLESS)) {
        std::fprintf(stderr, "hostloop_test: KitInit failed: no EGL display\n");
        return 1;
    }
    testutil::installGLErrorListener();
    return RUN_ALL_TESTS();
}
