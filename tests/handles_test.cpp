// SPDX-License-Identifier: MIT
// Handles that are no kit objects, given to the exported functions: an X window id passed as a
// view (the mistake of a host that embeds the wrong way), a pointer to the host's own memory,
// objects already released. Each function refuses them without reading what they point to,
// says so in the log, and gives its documented refusal; real objects still work.
#include "support/gl_test_util.h"
#include "support/yuv_test_util.h"

#include <gtest/gtest.h>

#include <kestal/kestal.h>
#include <kestal/kit.h>

#include "kit/Object.h"
#include "kit/String.h"

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

// What a stray handle looks like: never made by kit.
struct Stray {
    const char *what;
    void *pointer;
};

std::vector<Stray> strays() {
    static long hostMemory[8] = {-1, -1, -1, -1, -1, -1, -1, -1};
    return {
        {"an X window id", reinterpret_cast<void *>(uintptr_t{0x200001})},
        {"the host's own memory", hostMemory},
        {"a pointer into no mapping", reinterpret_cast<void *>(uintptr_t{0xdead0000})},
    };
}

struct Call {
    const char *function;
    std::function<bool(void *bad)> refused; // calls the function with `bad`; true when it refused as documented
};

// Every exported function that takes a kit object, with its documented refusal.
std::vector<Call> calls() {
    auto asRef = [](void *p) { return static_cast<KitObjectRef>(p); };
    // clang-format off
    return {
        {"KitRetain", [=](void *p) { KitRetain(asRef(p)); return true; }},
        {"KitRelease", [=](void *p) { KitRelease(asRef(p)); return true; }},
        {"KitWindowContentView", [=](void *p) { return KitWindowContentView(asRef(p)) == nullptr; }},
        {"KitWindowReadPixels",
         [=](void *p) {
             unsigned char px[16] = {7};
             return KitWindowReadPixels(asRef(p), px, 16) == 0 && px[0] == 7;
         }},
        {"KitViewSetFrame", [=](void *p) { KitViewSetFrame(asRef(p), 1, 2, 3, 4); return true; }},
        {"KitViewGetFrame",
         [=](void *p) {
             double f[4] = {9, 9, 9, 9};
             KitViewGetFrame(asRef(p), f);
             return f[0] == 0 && f[1] == 0 && f[2] == 0 && f[3] == 0;
         }},
        {"KitViewSuperview", [=](void *p) { return KitViewSuperview(asRef(p)) == nullptr; }},
        {"KitViewSubviewCount", [=](void *p) { return KitViewSubviewCount(asRef(p)) == 0; }},
        {"KitViewSubviewAt", [=](void *p) { return KitViewSubviewAt(asRef(p), 0) == nullptr; }},
        {"KitViewRemoveFromSuperview", [=](void *p) { KitViewRemoveFromSuperview(asRef(p)); return true; }},
        {"KitViewRightMouseDown", [=](void *p) { KitViewRightMouseDown(asRef(p), 1, 1); return true; }},
        {"KitViewReadPixels",
         [=](void *p) {
             unsigned char px[16] = {7};
             return KitViewReadPixels(asRef(p), px, 16) == 0 && px[0] == 7;
         }},
        {"KitWindowSetEventHandler",
         [=](void *p) { return KitWindowSetEventHandler(asRef(p), [](const KitEvent *, void *) {}, nullptr) == 0; }},
        {"KitWindowNativeHandle", [=](void *p) { return KitWindowNativeHandle(asRef(p)) == 0; }},
        {"KitViewNativeHandle", [=](void *p) { return KitViewNativeHandle(asRef(p)) == 0; }},
        {"KitWindowSetFullScreen", [=](void *p) { return KitWindowSetFullScreen(asRef(p), 1) == 0; }},
        {"KitWindowIsFullScreen", [=](void *p) { return KitWindowIsFullScreen(asRef(p)) == 0; }},
        {"KitWindowGetWorkArea",
         [=](void *p) {
             double a[4] = {7, 7, 7, 7};
             return KitWindowGetWorkArea(asRef(p), a) == 0 && a[0] == 7;
         }},
        {"KitWindowGetScale", [=](void *p) { return KitWindowGetScale(asRef(p)) == 1; }},
        {"KitViewGetPixelSize",
         [=](void *p) {
             int size[2] = {7, 7};
             return KitViewGetPixelSize(asRef(p), size) == 0 && size[0] == 7;
         }},
        {"KitViewReadDevicePixels",
         [=](void *p) {
             unsigned char px[16] = {7};
             return KitViewReadDevicePixels(asRef(p), px, 16) == 0 && px[0] == 7;
         }},
        {"KSCreateKestal",
         [](void *p) {
             FRAME_RECT frame{0, 0, 16, 16};
             return KSCreateKestal(p, &frame) == nullptr;
         }},
        {"KSDestroyKestal", [](void *p) { KSDestroyKestal(p); return true; }},
        {"KSGetHwnd", [](void *p) { return KSGetHwnd(p) == nullptr; }},
        {"KSUpdate", [](void *p) { KSUpdate(p); return true; }},
        {"KSShowYUV420Image",
         [](void *p) {
             testutil::TestPicture pic(16, 16);
             YUV_IMAGE rec = pic.record();
             KSShowYUV420Image(p, &rec);
             return true;
         }},
        {"KSShowRGB32Image", [](void *p) { KSShowRGB32Image(p, 2, 2, "\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0"); return true; }},
        {"KSShowRGB24Image", [](void *p) { KSShowRGB24Image(p, 2, 2, 6, "\0\0\0\0\0\0\0\0\0\0\0"); return true; }},
        {"KSSetDisplayResizeMode", [](void *p) { KSSetDisplayResizeMode(p, 1); return true; }},
        {"KSSetDisplayScale", [](void *p) { KSSetDisplayScale(p, 4, 3); return true; }},
        {"KSSetDefaultAspectRatio", [](void *p) { KSSetDefaultAspectRatio(p, 4, 3); return true; }},
        {"KSSetGeometricScaleFactor", [](void *p) { KSSetGeometricScaleFactor(p, 0.5f); return true; }},
        {"KSGetImageDisplayRegion",
         [](void *p) {
             tagRECT r{5, 5, 5, 5};
             KSGetImageDisplayRegion(p, &r);
             return r.left == 0 && r.top == 0 && r.right == 0 && r.bottom == 0;
         }},
        {"KSSetOSDMessage", [](void *p) { KSSetOSDMessage(p, nullptr, 1); return true; }},
        {"KSSetGetFrameCallback", [](void *p) { KSSetGetFrameCallback(p, nullptr, nullptr); return true; }},
    };
    // clang-format on
}

TEST(Handles, EveryExportedFunctionRefusesWhatIsNoKitObject) {
    for (const Stray &s : strays()) {
        for (const Call &c : calls()) {
            SCOPED_TRACE(std::string(c.function) + " given " + s.what);
            testutil::LogCapture log;
            EXPECT_TRUE(c.refused(s.pointer));
            EXPECT_TRUE(log.contains(std::string(c.function) + ": ")) << "the refusal names the call";
            EXPECT_TRUE(log.contains("not a live kit")) << "and says why";
        }
    }
}

TEST(Handles, AnXWindowIdAsAParentMakesNoViewAndSaysHowToEmbed) {
    testutil::LogCapture log;
    FRAME_RECT frame{0, 0, 64, 48};
    EXPECT_EQ(KSCreateKestal(reinterpret_cast<void *>(uintptr_t{0x1a00003}), &frame), nullptr);
    EXPECT_TRUE(log.contains("KitWindowCreateForNative"));
    // A real parent still takes the view.
    KitObjectRef window = KitWindowCreate(64, 48, "parent");
    KSHANDLE view = KSCreateKestal(KitWindowContentView(window), &frame);
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(KitViewSuperview(static_cast<KitObjectRef>(view)), KitWindowContentView(window));
    EXPECT_EQ(KitViewSubviewCount(KitWindowContentView(window)), 1);
    KSDestroyKestal(view);
    KitRelease(window);
}

// Released objects are stray too: a second release or destroy is refused instead of freeing
// the memory again, and the OSD's message is checked like the view.
TEST(Handles, ObjectsAlreadyReleasedAreRefused) {
    KitObjectRef text = KitStringCreate("once");
    KitObjectRef window = KitWindowCreate(64, 48, "released");
    FRAME_RECT frame{0, 0, 64, 48};
    KSHANDLE view = KSCreateKestal(KitWindowContentView(window), &frame);
    ASSERT_NE(view, nullptr);
    KitRetain(text);
    KitRelease(text);
    EXPECT_TRUE(kit::Object::isLive(text)) << "one reference left";
    KitRelease(text);
    EXPECT_FALSE(kit::Object::isLive(text));
    {
        testutil::LogCapture log;
        KitRelease(text);
        EXPECT_TRUE(log.contains("KitRelease: "));
        KSSetOSDMessage(view, text, 1); // a released message changes nothing
        EXPECT_TRUE(log.contains("KSSetOSDMessage: "));
    }
    KSDestroyKestal(view); // its parent holds it still
    EXPECT_EQ(KitViewSubviewCount(KitWindowContentView(window)), 1);
    KitViewRemoveFromSuperview(static_cast<KitObjectRef>(view)); // the last reference goes
    {
        testutil::LogCapture log;
        KSDestroyKestal(view);
        KSUpdate(view);
        EXPECT_EQ(KSGetHwnd(view), nullptr);
        EXPECT_TRUE(log.contains("KSDestroyKestal: "));
        EXPECT_TRUE(log.contains("KSUpdate: "));
    }
    KitRelease(window);
    testutil::LogCapture log;
    EXPECT_EQ(KitWindowContentView(window), nullptr);
    EXPECT_TRUE(log.contains("KitWindowContentView: "));
}

// Live objects of the wrong kind are ignored as before, without a log line, and null handles
// are ignored silently.
TEST(Handles, WrongKindsAndNullAreIgnoredQuietly) {
    KitObjectRef text = KitStringCreate("not a view");
    KitObjectRef plain = KitObjectCreate();
    testutil::LogCapture log;
    EXPECT_EQ(KitViewSubviewCount(text), 0);
    EXPECT_EQ(KitWindowContentView(plain), nullptr);
    EXPECT_EQ(KitWindowNativeHandle(text), 0u);
    KSUpdate(plain);
    KitRetain(nullptr);
    KitRelease(nullptr);
    KSDestroyKestal(nullptr);
    EXPECT_EQ(KitWindowSetEventHandler(nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(KSGetHwnd(text), text) << "a live object's handle is itself";
    EXPECT_FALSE(log.contains("not a live kit"));
    KitRelease(text);
    KitRelease(plain);
}

// Headless, nothing has a native window, and there is none to embed in.
TEST(Handles, HeadlessWindowsAndViewsHaveNoNativeHandles) {
    KitObjectRef window = KitWindowCreate(64, 48, "headless");
    FRAME_RECT frame{0, 0, 64, 48};
    KSHANDLE view = KSCreateKestal(KitWindowContentView(window), &frame);
    EXPECT_EQ(KitWindowNativeHandle(window), 0u);
    EXPECT_EQ(KitViewNativeHandle(static_cast<KitObjectRef>(view)), 0u);
    testutil::LogCapture log;
    EXPECT_EQ(KitWindowCreateForNative(0x200001), nullptr);
    EXPECT_TRUE(log.contains("KitWindowCreateForNative: 0x200001 is no native window this backend can embed in"));
    KSDestroyKestal(view);
    KitRelease(window);
}

// Objects made and destroyed on many threads at once while other threads check handles: the
// registry stays right (and ThreadSanitizer sees no race).
TEST(Handles, TheRegistryHoldsUpUnderThreadsThatMakeAndCheckObjects) {
    KitObjectRef keep = KitStringCreate("kept");
    std::atomic<bool> wrong{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 5000; ++i) {
                kit::Ref<kit::String> s = kit::String::create("s");
                if (!kit::Object::isLive(s.get()) || !kit::Object::isLive(keep)) wrong = true;
            }
        });
        threads.emplace_back([&] {
            for (int i = 0; i < 5000; ++i) {
                KitRetain(keep);
                KitRelease(keep);
                if (kit::Object::isLive(reinterpret_cast<void *>(uintptr_t{0x200001}))) wrong = true;
            }
        });
    }
    for (auto &t : threads) t.join();
    EXPECT_FALSE(wrong.load());
    EXPECT_EQ(reinterpret_cast<kit::Object *>(keep)->retainCount(), 1);
    KitRelease(keep);
}

} // namespace
