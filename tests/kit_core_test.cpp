// SPDX-License-Identifier: MIT
// kit's core: reference counts and destruction order, named locks, run-loop calls with and
// without waiting, the view tree's retention and autoresizing.
#include "support/gl_test_util.h"

#include "kit/NamedLock.h"
#include "kit/RunLoop.h"
#include "kit/String.h"
#include "kit/View.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

using namespace kit;

namespace {

std::vector<std::string> g_destroyed;

class Tracked : public View {
public:
    explicit Tracked(std::string name, Rect f = {}) : View(f), name_(std::move(name)) {}
    ~Tracked() override { g_destroyed.push_back(name_); }

private:
    std::string name_;
};

TEST(KitObjects, ReferenceCountsAndTheLastReleaseDestroys) {
    g_destroyed.clear();
    Tracked *raw = new Tracked("a");
    EXPECT_EQ(raw->retainCount(), 1);
    {
        Ref<Tracked> r = Ref<Tracked>::adopt(raw);
        Ref<View> other = r;
        EXPECT_EQ(raw->retainCount(), 2);
        KitRetain(raw->handle());
        EXPECT_EQ(raw->retainCount(), 3);
        KitRelease(raw->handle());
        EXPECT_TRUE(raw->isKindOf<View>());
        EXPECT_FALSE(raw->isKindOf<String>());
    }
    EXPECT_EQ(g_destroyed, std::vector<std::string>{"a"});
    KitRelease(nullptr); // ignored

    KitObjectRef s = KitStringCreate("héllo");
    auto *str = dynamic_cast<String *>(Object::fromHandle(s));
    ASSERT_TRUE(str);
    EXPECT_EQ(str->utf8(), "héllo");
    KitRelease(s);
    KitObjectRef empty = KitStringCreate(nullptr);
    EXPECT_TRUE(dynamic_cast<String *>(Object::fromHandle(empty))->empty());
    KitRelease(empty);
}

TEST(KitViews, SubviewsAreHeldByTheTreeAndGoWithIt) {
    g_destroyed.clear();
    {
        auto parent = make<Tracked>("parent", Rect(0, 0, 100, 100));
        {
            auto first = make<Tracked>("first");
            auto second = make<Tracked>("second");
            parent->addSubview(first.get());
            parent->addSubview(second.get());
            parent->addSubview(first.get()); // moved to the end, not added twice
        }
        ASSERT_EQ(parent->subviews().size(), 2u);
        EXPECT_TRUE(g_destroyed.empty()); // the parent keeps both alive
        Tracked *second = static_cast<Tracked *>(parent->subviews()[0].get());
        EXPECT_EQ(second->superview(), parent.get());
        second->removeFromSuperview(); // its last reference was the parent's
        EXPECT_EQ(g_destroyed, std::vector<std::string>{"second"});
        EXPECT_EQ(KitViewSubviewCount(parent->handle()), 1);
        EXPECT_EQ(KitViewSubviewAt(parent->handle(), 5), nullptr);
        EXPECT_EQ(KitViewSubviewAt(parent->handle(), -1), nullptr);
    }
    EXPECT_EQ(g_destroyed, (std::vector<std::string>{"second", "parent", "first"}));
}

TEST(KitViews, AutoresizingFollowsTheSuperview) {
    auto parent = make<View>(Rect(0, 0, 200, 100));
    auto sized = make<View>(Rect(10, 10, 180, 80));
    sized->setAutoresizingMask(ViewWidthSizable | ViewHeightSizable);
    auto pinnedRight = make<View>(Rect(150, 0, 50, 20));
    pinnedRight->setAutoresizingMask(ViewMinXMargin);
    auto fixed = make<View>(Rect(0, 0, 20, 20));
    parent->addSubview(sized.get());
    parent->addSubview(pinnedRight.get());
    parent->addSubview(fixed.get());
    parent->setFrame(Rect(0, 0, 300, 150));
    EXPECT_EQ(sized->frame(), Rect(10, 10, 280, 130));
    EXPECT_EQ(pinnedRight->frame(), Rect(250, 0, 50, 20));
    EXPECT_EQ(fixed->frame(), Rect(0, 0, 20, 20));
    // Conversions to and from window coordinates add up the origins.
    Point p = sized->convertPointFromWindow(Point{15, 20});
    EXPECT_EQ(p.x, 5);
    EXPECT_EQ(p.y, 10);
}

TEST(KitLocks, NamedLocksAreSharedByNameAndReentrant) {
    EXPECT_EQ(&NamedLock::get("YUVImage"), &NamedLock::get(std::string("YUVImage").c_str()));
    EXPECT_NE(&NamedLock::get("YUVImage"), &NamedLock::get("OSDMessage"));
    std::atomic<bool> held{false}, otherGotIt{false};
    std::thread other;
    {
        NamedLockGuard a("kit-core-test");
        NamedLockGuard again("kit-core-test"); // same thread: no deadlock
        other = std::thread([&] {
            held = true;
            NamedLockGuard b("kit-core-test");
            otherGotIt = true;
        });
        while (!held) std::this_thread::yield();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_FALSE(otherGotIt); // another thread waits while this one holds it
    }
    other.join();
    EXPECT_TRUE(otherGotIt);
}

TEST(KitRunLoops, CallsWithAndWithoutWaiting) {
    RunLoop *main = RunLoop::main();
    ASSERT_TRUE(main);
    EXPECT_TRUE(isMainThread());
    // Waiting on the main thread from the main thread runs the call at once.
    int ranHere = 0;
    main->performAndWait([&] { ++ranHere; });
    EXPECT_EQ(ranHere, 1);

    // From another thread: queued calls run on the main thread in order; a waiting call
    // returns only after it has run there.
    std::vector<int> order;
    std::thread::id ranOn;
    std::atomic<bool> waitedCallDone{false};
    std::thread host([&] {
        EXPECT_FALSE(isMainThread());
        main->perform([&] { order.push_back(1); });
        main->perform([&] { order.push_back(2); });
        main->performAndWait([&] {
            order.push_back(3);
            ranOn = std::this_thread::get_id();
        });
        waitedCallDone = true;
    });
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!waitedCallDone && std::chrono::steady_clock::now() < until) testutil::pump(0.005);
    host.join();
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(ranOn, std::this_thread::get_id());

    // A thread's own run loop, stopped from outside; whoever posts to it holds a reference.
    std::atomic<RunLoop *> started{nullptr};
    std::atomic<int> ran{0};
    std::thread t([&] {
        started = RunLoop::current();
        started.load()->runFor(30);
    });
    while (!started) std::this_thread::yield();
    Ref<RunLoop> worker(started.load());
    worker->performAndWait([&] { ++ran; });
    worker->perform([w = worker.get()] { w->stop(); });
    t.join();
    EXPECT_EQ(ran, 1);
}

} // namespace
