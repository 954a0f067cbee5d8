// SPDX-License-Identifier: MIT
// Allocation failures inside the exported functions of kestal.h: none may let an exception out
// of the library (a C host cannot catch it, and it would end the process). This program
// replaces the global allocation functions with ones that fail on request: each exported call
// is made again and again with its first, second, third ... allocation on the calling thread
// failing (std::bad_alloc, as an exhausted heap gives it), until the call needs no more. Each
// failing call must return as documented for failure, having said so in a log line, leave no
// lock held, and leave the view working.
//
// Only the library's own allocations are made to fail (those whose first caller outside the
// C++ runtime lies in this program, which links the library in): the GL driver's compiler is
// C++ too, but does not survive an exception thrown through it, and ends the process itself
// when memory runs out.
#include "support/temp_path.h"
#include "support/gl_test_util.h"
#include "support/yuv_test_util.h"

#include "kit/OpenGL.h"
#include "view/DisplayOpenGLView.h"

#include <kestal/kestal.h>
#include <kestal/kit.h>

#include <gtest/gtest.h>

#include <atomic>
#include <dlfcn.h>
#include <execinfo.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <new>
#include <string>
#include <unistd.h>

namespace {

// The allocation on this thread that fails: -1 none, else the number of allocations to let
// through first.
thread_local long t_failAfter = -1;
thread_local bool t_failed = false;
thread_local bool t_inside = false;
// Where the last failed allocation was made, for the report.
thread_local void *t_failedFrames[16];
thread_local int t_failedAt = 0;

int programMarker() { return 0; }

// Whether the allocation being made is the library's own: `caller`, the code that called the
// allocation function, lies in this program, or in the C++ runtime called from this program.
bool fromThisProgram(void *caller) {
    static void *const program = [] {
        Dl_info info{};
        dladdr(reinterpret_cast<void *>(&programMarker), &info);
        return info.dli_fbase;
    }();
    auto objectOf = [](void *address) -> const Dl_info {
        Dl_info info{};
        dladdr(address, &info);
        return info;
    };
    const Dl_info first = objectOf(caller);
    if (first.dli_fbase == program) return true;
    if (!first.dli_fname || !std::strstr(first.dli_fname, "libstdc++")) return false;
    // Called from the C++ runtime (a std::string's storage, say): who called that?
    void *frames[16];
    const int n = backtrace(frames, 16);
    int i = 0;
    while (i < n && objectOf(frames[i]).dli_fbase != first.dli_fbase) ++i;
    for (; i < n; ++i) {
        const Dl_info info = objectOf(frames[i]);
        if (info.dli_fbase == program) return true;
        if (!info.dli_fname || !std::strstr(info.dli_fname, "libstdc++")) return false;
    }
    return false;
}

void *allocate(std::size_t n, std::size_t align, void *caller) {
    if (t_failAfter >= 0 && !t_inside) {
        t_inside = true;
        const bool ours = fromThisProgram(caller);
        t_inside = false;
        if (ours && t_failAfter-- == 0) {
            t_failAfter = -1;
            t_failed = true;
            t_inside = true;
            t_failedAt = backtrace(t_failedFrames, 16);
            t_inside = false;
            throw std::bad_alloc();
        }
    }
    if (n == 0) n = 1;
    void *p = align > alignof(std::max_align_t) ? std::aligned_alloc(align, (n + align - 1) / align * align)
                                                : std::malloc(n);
    if (!p) throw std::bad_alloc();
    return p;
}

} // namespace

// Each passes on its caller: the return address of the allocation function itself.
#define CALLER_OF_NEW __builtin_return_address(0)
void *operator new(std::size_t n) { return allocate(n, 0, CALLER_OF_NEW); }
void *operator new[](std::size_t n) { return allocate(n, 0, CALLER_OF_NEW); }
void *operator new(std::size_t n, std::align_val_t a) { return allocate(n, std::size_t(a), CALLER_OF_NEW); }
void *operator new[](std::size_t n, std::align_val_t a) { return allocate(n, std::size_t(a), CALLER_OF_NEW); }
void *operator new(std::size_t n, const std::nothrow_t &) noexcept {
    try {
        return allocate(n, 0, CALLER_OF_NEW);
    } catch (...) {
        return nullptr;
    }
}
void *operator new[](std::size_t n, const std::nothrow_t &) noexcept {
    try {
        return allocate(n, 0, CALLER_OF_NEW);
    } catch (...) {
        return nullptr;
    }
}
void operator delete(void *p) noexcept { std::free(p); }
void operator delete[](void *p) noexcept { std::free(p); }
void operator delete(void *p, std::size_t) noexcept { std::free(p); }
void operator delete[](void *p, std::size_t) noexcept { std::free(p); }
void operator delete(void *p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void *p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void *p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void *p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete(void *p, const std::nothrow_t &) noexcept { std::free(p); }
void operator delete[](void *p, const std::nothrow_t &) noexcept { std::free(p); }

namespace {

// Log lines kept without allocating (the sink runs while allocations fail).
struct Lines {
    static constexpr int kMax = 64;
    char text[kMax][200];
    std::atomic<int> count{0};
    static void sink(const char *line, void *ctx) {
        auto *self = static_cast<Lines *>(ctx);
        const int i = self->count.fetch_add(1);
        if (i < kMax) std::snprintf(self->text[i], sizeof self->text[i], "%s", line);
    }
    bool any(const char *needle) const {
        for (int i = 0; i < std::min(count.load(), kMax); ++i)
            if (std::strstr(text[i], needle)) return true;
        return false;
    }
};

struct Sweep {
    int calls = 0, failed = 0;
};

// Makes the call with its n-th allocation failing, n = 0, 1, 2 ... until it needs no more.
// after() runs after each failing call, with the library's log lines of that call.
Sweep sweep(const std::function<void()> &call, const std::function<void(const Lines &)> &after) {
    Sweep s;
    {
        void *warm[2];
        backtrace(warm, 2); // its first call loads the unwinder
    }
    for (long n = 0; n < 100000; ++n) {
        static Lines lines; // not on the stack: 12 KiB
        lines.count = 0;
        KitLogSetHandler(&Lines::sink, &lines);
        t_failed = false;
        t_failAfter = n;
        call();
        t_failAfter = -1;
        KitLogSetHandler(nullptr, nullptr);
        ++s.calls;
        if (!t_failed) break; // it needed fewer than n allocations: done
        ++s.failed;
        after(lines);
        if (::testing::Test::HasFatalFailure()) break;
    }
    return s;
}

kestal::DisplayOpenGLView *viewOf(KSHANDLE h) {
    return dynamic_cast<kestal::DisplayOpenGLView *>(kit::Object::fromHandle(h));
}

// Where the last failed allocation was made.
std::string failedAt() {
    std::string where;
    char **names = backtrace_symbols(t_failedFrames, t_failedAt);
    for (int i = 2; names && i < t_failedAt; ++i) where += std::string("\n    ") + names[i];
    std::free(names);
    return where;
}

// After a failing call: it said so (or, where the library has another way, did its work all
// the same: done), holds no lock, and the view still shows a new picture.
void expectSaidAndWorking(const Lines &lines, KSHANDLE view, const char *function,
                          const std::function<bool()> &done = nullptr) {
    if (lines.count.load() == 0 && done) {
        EXPECT_TRUE(done()) << function << ": an allocation failed, nothing was said and the work is not done";
    } else {
        EXPECT_GT(lines.count.load(), 0) << function << ": an allocation failed and nothing was said; it failed at"
                                         << failedAt();
    }
    if (lines.count.load() > 0 && !lines.any("memory") && !lines.any("refused") && !lines.any("failed"))
        ADD_FAILURE() << function << ": said only \"" << lines.text[0] << "\"";
    if (!view) return;
    kestal::DisplayOpenGLView *v = viewOf(view);
    ASSERT_TRUE(v);
    ASSERT_FALSE(v->openGLContext()->isLockedByCurrentThread()) << function << " left the context locked";
    testutil::TestPicture pic(32, 16);
    pic.fill(235, 128, 128);
    const YUV_IMAGE r = pic.record();
    KitLogSetHandler([](const char *, void *) {}, nullptr); // the placement trace
    KSShowYUV420Image(view, &r);
    KitLogSetHandler(nullptr, nullptr);
    const testutil::Image img = testutil::readView(static_cast<KitObjectRef>(view));
    ASSERT_FALSE(img.empty());
    EXPECT_GE(img.at(img.width / 2, img.height / 2)[1], 250) << function << ": the view no longer shows pictures";
}

struct Host {
    KitObjectRef window = KitWindowCreate(320, 180, "allocation");
    KSHANDLE view = nullptr;
    Host() {
        FRAME_RECT f{0, 0, 320, 180};
        view = KSCreateKestal(KitWindowContentView(window), &f);
    }
    ~Host() {
        KitViewRemoveFromSuperview(static_cast<KitObjectRef>(view));
        KSDestroyKestal(view);
        KitRelease(window);
    }
};

TEST(AllocationFailure, KSCreateKestalYieldsNullOrAView) {
    KitObjectRef window = KitWindowCreate(320, 180, "allocation");
    KitObjectRef content = KitWindowContentView(window);
    FRAME_RECT f{0, 0, 160, 90};
    KSHANDLE made = nullptr;
    const Sweep s = sweep([&] { made = KSCreateKestal(content, &f); },
                          [&](const Lines &lines) {
                              EXPECT_TRUE(lines.any("KSCreateKestal: out of memory; refused") || made)
                                  << "null without a word";
                              if (made) {
                                  KitViewRemoveFromSuperview(static_cast<KitObjectRef>(made));
                                  KSDestroyKestal(made);
                                  made = nullptr;
                              }
                          });
    EXPECT_GT(s.failed, 3);
    ASSERT_TRUE(made); // the last call needed no more than it was given
    EXPECT_EQ(KitViewSuperview(static_cast<KitObjectRef>(made)), content);
    KitViewRemoveFromSuperview(static_cast<KitObjectRef>(made));
    KSDestroyKestal(made);
    KitRelease(window);
}

TEST(AllocationFailure, PicturesOfNewSizesCopiedOrNot) {
    Host host;
    int size = 0;
    for (auto [w, h] : {std::pair{1918, 1080}, std::pair{640, 360}, std::pair{853, 480}}) {
        SCOPED_TRACE(w);
        testutil::TestPicture pic(w, h);
        pic.fill(120, 100, 160);
        const YUV_IMAGE r = pic.record();
        const Sweep s = sweep(
            [&] {
                // Another size each time, so that the placement is worked out (and traced) anew.
                KSSetDisplayResizeMode(host.view, ++size % 2 ? 2 : 3);
                KSShowYUV420Image(host.view, &r);
            },
            [&](const Lines &lines) { expectSaidAndWorking(lines, host.view, "KSShowYUV420Image"); });
        EXPECT_GT(s.failed, 0);
    }
}

TEST(AllocationFailure, SettingsOSDCallbackRegionAndDescription) {
    Host host;
    KitObjectRef text = KitStringCreate("an OSD text");
    tagRECT region{};
    YUV_IMAGE *(*pull)(void *) = [](void *) -> YUV_IMAGE * { return nullptr; };
    kestal::DisplayOpenGLView *view = viewOf(host.view);
    // Without memory for a worker thread the text renderer lays the text out on the calling
    // thread: the OSD comes all the same.
    auto osdShown = [&] {
        for (int i = 0; i < 200 && !view->hasOSDImage(); ++i) testutil::pump(0.01);
        return view->hasOSDImage();
    };
    const struct {
        const char *function;
        std::function<void()> call;
        std::function<bool()> done;
    } calls[] = {
        {"KSSetOSDMessage", [&] { KSSetOSDMessage(host.view, text, 1); }, osdShown},
        {"KSSetOSDMessage", [&] { KSSetOSDMessage(host.view, nullptr, 1); }, nullptr},
        {"KSSetGetFrameCallback", [&] { KSSetGetFrameCallback(host.view, pull, nullptr); }, nullptr},
        {"KSUpdate", [&] { KSUpdate(host.view); }, nullptr},
        {"KSSetDisplayResizeMode", [&] { KSSetDisplayResizeMode(host.view, 2); }, nullptr},
        {"KSSetDisplayScale", [&] { KSSetDisplayScale(host.view, 16, 9); }, nullptr},
        {"KSSetDefaultAspectRatio", [&] { KSSetDefaultAspectRatio(host.view, 4, 3); }, nullptr},
        {"KSSetGeometricScaleFactor", [&] { KSSetGeometricScaleFactor(host.view, 0.5f); }, nullptr},
        {"KSGetImageDisplayRegion", [&] { KSGetImageDisplayRegion(host.view, &region); }, nullptr},
        {"KSSetColorDescription", [&] { KSSetColorDescription(host.view, KS_COLOR_MATRIX_BT709, KS_COLOR_RANGE_FULL); },
         nullptr},
    };
    for (const auto &c : calls) {
        SCOPED_TRACE(c.function);
        sweep(c.call, [&](const Lines &lines) { expectSaidAndWorking(lines, host.view, c.function, c.done); });
        testutil::pump(0.02);
    }
    KitRelease(text);
}

TEST(AllocationFailure, CaptureReturnsZeroAndSaysSo) {
    MEDIA_FRAME *frame = CreateYV12Frame(64, 48, 0, 1);
    ASSERT_TRUE(frame);
    std::vector<char> tmpl = testutil::tempTemplate("kestal-alloc");
    char *dir = mkdtemp(tmpl.data());
    ASSERT_TRUE(dir);
    const std::string file = std::string(dir) + "/capture.bmp";
    const std::wstring path(file.begin(), file.end());
    int32_t saved = -1;
    const Sweep s = sweep([&] { saved = CaptureMediaFrameToFile(frame, 64, 48, path.c_str()); },
                          [&](const Lines &lines) {
                              EXPECT_EQ(saved, 0);
                              EXPECT_TRUE(lines.any("CaptureMediaFrameToFile: out of memory; not saved"));
                          });
    EXPECT_GT(s.failed, 0);
    EXPECT_EQ(saved, 1);
    ReleaseYV12Frame(frame);
    std::remove(file.c_str());
    ::rmdir(dir);
}

} // namespace
