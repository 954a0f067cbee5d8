// SPDX-License-Identifier: MIT
// Many host threads against views of both kinds for a fixed time (support/storm.h): pictures
// of random sizes and pitches, settings, OSD texts, callbacks, resizes and black fills, with
// views made and destroyed while their text workers deliver, and a host log handler that takes
// a lock of the host held around pushes and calls back into the library. A watchdog fails the
// run when a thread stops making progress (a deadlock) and names the locks each thread holds.
// Afterwards every view that survived must still show a pushed picture, the lock order must
// have held throughout, and every thread the storm started must be gone.
#include "support/storm.h"

#include "kit/RunLoop.h"

#include <kestal/kit.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;
using storm::secondsSince;

// The main run loop keeps its deadline while calls keep coming: a call that queues another
// one each time it runs must not hold KitRunLoopRunFor (the host's main loop would starve).
TEST(Stress, MainRunLoopKeepsItsDeadlineUnderAStreamOfCalls) {
    kit::RunLoop *main = kit::RunLoop::main();
    ASSERT_TRUE(main);
    std::atomic<bool> keepGoing{true};
    std::atomic<long> ran{0};
    std::function<void()> again = [&] {
        ran.fetch_add(1);
        if (keepGoing.load()) main->perform(again);
    };
    // Ends the stream after a while in any case, so that a loop that does not return still
    // lets the test finish and report.
    std::thread limit([&] {
        for (int i = 0; i < 500 && keepGoing.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        keepGoing.store(false);
    });
    main->perform(again);
    const auto start = Clock::now();
    KitRunLoopRunFor(0.02);
    const double took = secondsSince(start);
    keepGoing.store(false);
    limit.join();
    testutil::pump(0.02); // the last queued call
    EXPECT_LT(took, 2.0) << "KitRunLoopRunFor(0.02) ran for " << took << " s";
    EXPECT_GT(ran.load(), 1);
}
TEST(Stress, EightHostThreadsAgainstViewsOfBothKinds) { storm::runStormAndCheck(); }

} // namespace
