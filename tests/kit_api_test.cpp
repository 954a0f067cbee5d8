// SPDX-License-Identifier: MIT
// The C interfaces' own calls: the version the headers and the library give, the backend
// query, and kit.h's calls when memory runs out at any point inside them (each allocation in
// turn fails): they give their failure result with a warning line, or succeed, and never let
// an exception out.
#include "support/gl_test_util.h"
#include "support/yuv_test_util.h"

#include "kit/View.h"

#include <kestal/kestal.h>
#include <kestal/kit.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <functional>
#include <new>
#include <string>
#include <thread>
#include <vector>

// Allocation failure on demand: while armed on a thread, the allocation numbered g_failAt
// (counting from 1) that this program's own code (the library is linked in) makes on that
// thread throws std::bad_alloc, as it would with the memory gone. Allocations made inside the
// shared libraries underneath (the GL driver's compiler, which is not built to meet one) and
// every other allocation go to malloc.
extern "C" char __executable_start, etext; // this program's code, from the linker

namespace {
std::atomic<std::thread::id> g_armedOn{};
thread_local long t_allocations = 0;
long g_failAt = 0;
std::atomic<int> g_failures{0};

bool fromThisProgram(const void *caller) {
    const char *p = static_cast<const char *>(caller);
    return p >= &__executable_start && p < &etext;
}
} // namespace

// Every form of new and delete is replaced, so that all of them meet in malloc and free
// (the sanitizers' own forms would not match ours).
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
namespace {
void *allocate(size_t size, const void *caller) {
    if (g_armedOn.load(std::memory_order_relaxed) == std::this_thread::get_id() && fromThisProgram(caller) &&
        ++t_allocations == g_failAt) {
        g_failures.fetch_add(1, std::memory_order_relaxed);
        throw std::bad_alloc();
    }
    if (void *p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
void *allocateAligned(size_t size, std::align_val_t a) {
    const size_t align = std::max(size_t(a), sizeof(void *));
    if (void *p = std::aligned_alloc(align, (std::max(size, size_t(1)) + align - 1) / align * align)) return p;
    throw std::bad_alloc();
}
} // namespace
void *operator new(size_t size) { return allocate(size, __builtin_return_address(0)); }
void *operator new[](size_t size) { return allocate(size, __builtin_return_address(0)); }
void *operator new(size_t size, const std::nothrow_t &) noexcept {
    try {
        return allocate(size, __builtin_return_address(0));
    } catch (...) {
        return nullptr;
    }
}
void *operator new[](size_t size, const std::nothrow_t &) noexcept {
    try {
        return allocate(size, __builtin_return_address(0));
    } catch (...) {
        return nullptr;
    }
}
void *operator new(size_t size, std::align_val_t a) { return allocateAligned(size, a); }
void *operator new[](size_t size, std::align_val_t a) { return allocateAligned(size, a); }
void *operator new(size_t size, std::align_val_t a, const std::nothrow_t &) noexcept {
    try {
        return allocateAligned(size, a);
    } catch (...) {
        return nullptr;
    }
}
void *operator new[](size_t size, std::align_val_t a, const std::nothrow_t &t) noexcept {
    return operator new(size, a, t);
}
void operator delete(void *p) noexcept { std::free(p); }
void operator delete[](void *p) noexcept { std::free(p); }
void operator delete(void *p, size_t) noexcept { std::free(p); }
void operator delete[](void *p, size_t) noexcept { std::free(p); }
void operator delete(void *p, const std::nothrow_t &) noexcept { std::free(p); }
void operator delete[](void *p, const std::nothrow_t &) noexcept { std::free(p); }
void operator delete(void *p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void *p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void *p, size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void *p, size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete(void *p, std::align_val_t, const std::nothrow_t &) noexcept { std::free(p); }
void operator delete[](void *p, std::align_val_t, const std::nothrow_t &) noexcept { std::free(p); }

namespace {

// ---- versions ----

TEST(Version, TheLibraryAndTheHeadersGiveTheProjectsVersion) {
    EXPECT_STREQ(KESTAL_VERSION_STRING, KESTAL_TEST_PROJECT_VERSION);
    EXPECT_STREQ(KSGetVersionString(), KESTAL_VERSION_STRING);
    EXPECT_EQ(KSGetVersion(), KESTAL_VERSION);
    EXPECT_EQ(KESTAL_VERSION, KESTAL_VERSION_MAJOR * 1000000 + KESTAL_VERSION_MINOR * 1000 + KESTAL_VERSION_PATCH);
    const std::string parts = std::to_string(KESTAL_VERSION_MAJOR) + "." + std::to_string(KESTAL_VERSION_MINOR) + "." +
                              std::to_string(KESTAL_VERSION_PATCH);
    EXPECT_EQ(parts, KESTAL_VERSION_STRING);
}

TEST(Version, AtLeastComparesWholeVersions) {
    static_assert(KESTAL_VERSION_AT_LEAST(KESTAL_VERSION_MAJOR, KESTAL_VERSION_MINOR, KESTAL_VERSION_PATCH));
    static_assert(KESTAL_VERSION_AT_LEAST(0, 0, 0));
    static_assert(!KESTAL_VERSION_AT_LEAST(KESTAL_VERSION_MAJOR, KESTAL_VERSION_MINOR, KESTAL_VERSION_PATCH + 1));
    static_assert(!KESTAL_VERSION_AT_LEAST(KESTAL_VERSION_MAJOR, KESTAL_VERSION_MINOR + 1, 0));
    static_assert(!KESTAL_VERSION_AT_LEAST(KESTAL_VERSION_MAJOR + 1, 0, 0));
    // A later minor version is later than any patch of an earlier one.
    static_assert(KESTAL_VERSION_ENCODE(1, 2, 0) > KESTAL_VERSION_ENCODE(1, 1, 999));
    static_assert(KESTAL_VERSION_ENCODE(2, 0, 0) > KESTAL_VERSION_ENCODE(1, 999, 999));
    SUCCEED();
}

// ---- the backend ----

TEST(Backend, TheRunningBackendIsNamed) {
    // The shared test main starts kit headless.
    EXPECT_EQ(KitGetBackend(), KIT_BACKEND_HEADLESS);
    EXPECT_STREQ(KitGetBackendName(), "headless");
    // A later KitInit changes nothing, whatever it asks for.
    EXPECT_EQ(KitInit(KIT_BACKEND_X11), 1);
    EXPECT_EQ(KitGetBackend(), KIT_BACKEND_HEADLESS);
    std::thread([] {
        EXPECT_EQ(KitGetBackend(), KIT_BACKEND_HEADLESS);
        EXPECT_STREQ(KitGetBackendName(), "headless");
    }).join();
}

// ---- device pixels ----

// Headless, a window has a pixel a point: the device-pixel calls give what the point calls give.
TEST(DevicePixels, AtAScaleOfOneTheyAreThePointsPixels) {
    KitObjectRef win = KitWindowCreate(96, 64, "scale one");
    ASSERT_NE(win, nullptr);
    EXPECT_EQ(KitWindowGetScale(win), 1);
    double area[4] = {5, 5, 5, 5};
    EXPECT_EQ(KitWindowGetWorkArea(win, area), 0) << "headless: no screen";
    EXPECT_EQ(area[0], 5);
    FRAME_RECT frame{0, 0, 96, 64};
    KSHANDLE kestal = KSCreateKestal(KitWindowContentView(win), &frame);
    ASSERT_NE(kestal, nullptr);
    auto view = static_cast<KitObjectRef>(kestal);
    testutil::TestPicture pic(96, 64);
    pic.fillWith([](int x, int y) { return static_cast<uint8_t>((x * 3 + y * 5) % 220 + 16); },
                 [](int x, int) { return static_cast<uint8_t>(64 + x); },
                 [](int, int y) { return static_cast<uint8_t>(200 - y); });
    YUV_IMAGE rec = pic.record();
    KSShowYUV420Image(kestal, &rec);
    testutil::pump();
    for (KitObjectRef v : {view, KitWindowContentView(win)}) {
        int size[2] = {0, 0};
        ASSERT_EQ(KitViewGetPixelSize(v, size), 1);
        EXPECT_EQ(size[0], 96);
        EXPECT_EQ(size[1], 64);
        std::vector<unsigned char> points(96 * 64 * 4, 1), device(96 * 64 * 4, 2);
        ASSERT_EQ(KitViewReadPixels(v, points.data(), 96 * 4), 1);
        ASSERT_EQ(KitViewReadDevicePixels(v, device.data(), 96 * 4), 1);
        EXPECT_EQ(points, device);
        EXPECT_EQ(KitViewReadDevicePixels(v, device.data(), 95 * 4), 0) << "a stride below the width";
    }
    KSDestroyKestal(kestal);
    KitRelease(win);
}

// ---- running out of memory inside kit.h's calls ----

// Runs `call` with the n-th allocation of this thread failing, for n = 1, 2, ... until a run
// meets no failure; `setup` runs before each run and `check` after it, both with no failure
// armed. `log` holds the lines of the run. Returns the number of runs.
int eachAllocationFailing(const char *what, testutil::LogCapture &log, const std::function<void()> &setup,
                          const std::function<void()> &call, const std::function<void()> &check) {
    for (long n = 1; n < 100000; ++n) {
        setup();
        log.clear();
        const int before = g_failures.load();
        t_allocations = 0;
        g_failAt = n;
        g_armedOn.store(std::this_thread::get_id());
        bool escaped = false;
        try {
            call();
        } catch (...) {
            escaped = true;
        }
        g_armedOn.store(std::thread::id());
        g_failAt = 0;
        EXPECT_FALSE(escaped) << what << ": an exception left the call (allocation " << n << " failing)";
        check();
        if (g_failures.load() == before) return int(n);
    }
    ADD_FAILURE() << what << " did not finish without failing";
    return 0;
}

bool refusedForMemory(const testutil::LogCapture &log, const char *what) {
    return log.contains(std::string(what) + ": out of memory; refused");
}

TEST(KitApiOutOfMemory, CallsWithAResultRefuseOrSucceed) {
    struct Case {
        const char *what;
        KitObjectRef (*make)();
    };
    const Case cases[] = {
        {"KitStringCreate", [] { return KitStringCreate("an OSD text"); }},
        {"KitObjectCreate", [] { return KitObjectCreate(); }},
        {"KitWindowCreate", [] { return KitWindowCreate(64, 48, "out of memory"); }},
    };
    testutil::LogCapture log;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        int refusals = 0;
        KitObjectRef o = nullptr;
        const int runs = eachAllocationFailing(
            c.what, log, [] {}, [&] { o = c.make(); },
            [&] {
                if (!o) {
                    EXPECT_TRUE(refusedForMemory(log, c.what));
                    ++refusals;
                }
                KitRelease(o);
            });
        EXPECT_GT(runs, 1);
        EXPECT_GT(refusals, 0);
    }
}

TEST(KitApiOutOfMemory, ReadsRefuseOrReadTheWholePicture) {
    // A Kestal view with a picture: reading it back copies what it presented.
    KitObjectRef window = KitWindowCreate(64, 48, "reads");
    KitObjectRef content = KitWindowContentView(window);
    FRAME_RECT f{0, 0, 64, 48};
    KSHANDLE view = KSCreateKestal(content, &f);
    testutil::TestPicture pic(32, 24);
    pic.fill(120, 128, 128);
    YUV_IMAGE rec = pic.record();
    KSShowYUV420Image(view, &rec);
    std::vector<unsigned char> px(64 * 48 * 4);
    testutil::LogCapture log;
    struct Case {
        const char *what;
        std::function<int()> read;
    };
    const Case cases[] = {
        {"KitWindowReadPixels", [&] { return KitWindowReadPixels(window, px.data(), 64 * 4); }},
        {"KitViewReadPixels", [&] { return KitViewReadPixels(content, px.data(), 64 * 4); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        int refusals = 0, result = 0;
        eachAllocationFailing(
            c.what, log, [&] { std::fill(px.begin(), px.end(), 7); }, [&] { result = c.read(); },
            [&] {
                if (result == 1) {
                    // The whole picture: grey in the middle, opaque.
                    const unsigned char *mid = &px[(24 * 64 + 32) * 4];
                    EXPECT_NEAR(mid[0], 121, 4);
                    EXPECT_EQ(mid[3], 255);
                } else {
                    EXPECT_TRUE(refusedForMemory(log, c.what));
                    ++refusals;
                }
            });
        EXPECT_GT(refusals, 0);
    }
    KitViewRemoveFromSuperview(static_cast<KitObjectRef>(view));
    KSDestroyKestal(view);
    KitRelease(window);
}

// Calls without a result stop where memory ran out, with the warning line, and leave kit
// usable: the same call without a failure then does what it should.
TEST(KitApiOutOfMemory, CallsWithoutAResultStopWithAWarningAndKitGoesOn) {
    KitObjectRef window = KitWindowCreate(200, 100, "calls");
    KitObjectRef content = KitWindowContentView(window);
    FRAME_RECT f{0, 0, 100, 50};
    KSHANDLE view = KSCreateKestal(content, &f);
    ASSERT_TRUE(view);
    KitObjectRef v = static_cast<KitObjectRef>(view);
    auto backInTheWindow = [&] {
        if (!KitViewSuperview(v))
            dynamic_cast<kit::View *>(kit::Object::fromHandle(content))
                ->addSubview(dynamic_cast<kit::View *>(kit::Object::fromHandle(v)));
    };
    struct Case {
        const char *what;
        std::function<void()> call;
        std::function<void()> afterwards; // what the run without a failure left
    };
    const Case cases[] = {
        {"KitViewSetFrame", [&] { KitViewSetFrame(v, 10, 20, 120, 60); },
         [&] {
             double fr[4];
             KitViewGetFrame(v, fr);
             EXPECT_EQ(fr[2], 120);
             EXPECT_EQ(fr[3], 60);
         }},
        {"KitViewRightMouseDown", [&] { KitViewRightMouseDown(v, 15, 25); }, [] {}},
        {"KitViewRemoveFromSuperview", [&] { KitViewRemoveFromSuperview(v); },
         [&] { EXPECT_EQ(KitViewSuperview(v), nullptr); }},
        {"KitRunLoopRunFor",
         [&] {
             KSUpdate(view);
             KitRunLoopRunFor(0);
         },
         [] {}},
        {"KitRelease",
         [&] {
             KitObjectRef w = KitWindowCreate(32, 32, "released");
             KitRelease(w);
         },
         [] {}},
    };
    testutil::LogCapture log;
    int warned = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        eachAllocationFailing(c.what, log, backInTheWindow, c.call, [&] {
            if (refusedForMemory(log, c.what)) ++warned;
        });
        c.afterwards();
    }
    // Some of them allocate nothing of their own here; those that do were refused.
    EXPECT_GT(warned, 0);
    backInTheWindow();
    KitViewRemoveFromSuperview(v);
    KSDestroyKestal(view);
    KitRelease(window);
    testutil::pump(0.02);
}

} // namespace
