// Which backend KitInit starts for each of kit.h's choices, with and without an X display, in a
// build with and without the X11 backend. kit starts once per process, so every case runs
// KitInit in a child process of its own; this program has a main() of its own that leaves kit
// alone.
#include "process_util.h"

#include "kit/Backend.h"

#include <kestal/kit.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

namespace {

#if KESTAL_TEST_HAS_X11
constexpr bool kHasX11 = true;
#else
constexpr bool kHasX11 = false;
#endif

// In the child: KitInit with DISPLAY set to `display` (unset when empty), each of `choices` in
// turn until one starts. Prints which backend runs and whether a window can be made and read,
// and exits 0 when kit started, 1 when it did not.
[[noreturn]] void initAndReport(const std::string &display, std::initializer_list<int> choices) {
    if (display.empty()) ::unsetenv("DISPLAY");
    else ::setenv("DISPLAY", display.c_str(), 1);
    // No Wayland compositor is named: AUTO does not try one.
    ::unsetenv("WAYLAND_DISPLAY");
    ::unsetenv("WAYLAND_SOCKET");
    bool started = false;
    for (int choice : choices)
        if ((started = KitInit(choice) == 1)) break;
    if (started) {
        const kit::Backend *b = kit::backend();
        std::fprintf(stderr, "backend: %s\n",
                     !b                                         ? "none"
                     : b->kind() == kit::BackendKind::X11     ? "x11"
                     : b->kind() == kit::BackendKind::Wayland ? "wayland"
                                                              : "headless");
        KitObjectRef window = KitWindowCreate(8, 8, "choice");
        unsigned char px[8 * 8 * 4] = {0};
        const bool read = window && KitWindowReadPixels(window, px, 8 * 4) == 1 && px[3] == 255;
        std::fprintf(stderr, "window: %s\n", read ? "read" : "none");
        KitRelease(window);
    }
    std::fflush(stderr);
    ::_exit(started ? 0 : 1);
}

const char *kNoX11 = kHasX11 ? "KitInit: no X11 display could be opened" : "KitInit: this build has no X11 backend";

TEST(BackendChoiceDeathTest, WithoutADisplay) {
    EXPECT_EXIT(initAndReport("", {KIT_BACKEND_AUTO}), ::testing::ExitedWithCode(0),
                "backend: headless\nwindow: read");
    EXPECT_EXIT(initAndReport("", {KIT_BACKEND_HEADLESS}), ::testing::ExitedWithCode(0),
                "backend: headless\nwindow: read");
    EXPECT_EXIT(initAndReport("", {KIT_BACKEND_X11}), ::testing::ExitedWithCode(1), kNoX11);
    // A display that is not there counts as none.
    EXPECT_EXIT(initAndReport(":9876", {KIT_BACKEND_X11}), ::testing::ExitedWithCode(1), kNoX11);
    EXPECT_EXIT(initAndReport(":9876", {KIT_BACKEND_AUTO}), ::testing::ExitedWithCode(0), "backend: headless");
    // A failed start leaves kit free to start on another backend.
    EXPECT_EXIT(initAndReport("", {KIT_BACKEND_X11, KIT_BACKEND_HEADLESS}), ::testing::ExitedWithCode(0),
                "backend: headless");
}

TEST(BackendChoiceDeathTest, ValuesThatNameNoBackendFail) {
    for (int value : {-1, 4, 99})
        EXPECT_EXIT(initAndReport("", {value}), ::testing::ExitedWithCode(1), "") << value;
    EXPECT_EXIT(initAndReport("", {-1, KIT_BACKEND_HEADLESS}), ::testing::ExitedWithCode(0), "backend: headless");
}

TEST(BackendChoiceDeathTest, WithAnXDisplay) {
    proc::XServer server;
    if (!server.start(640, 480)) GTEST_SKIP() << "Xvfb could not be started";
    const std::string d = server.display();
    if (kHasX11) {
        EXPECT_EXIT(initAndReport(d, {KIT_BACKEND_AUTO}), ::testing::ExitedWithCode(0), "backend: x11\nwindow: read");
        EXPECT_EXIT(initAndReport(d, {KIT_BACKEND_X11}), ::testing::ExitedWithCode(0), "backend: x11\nwindow: read");
    } else {
        // The display is there, but this build cannot use it.
        EXPECT_EXIT(initAndReport(d, {KIT_BACKEND_AUTO}), ::testing::ExitedWithCode(0),
                    "backend: headless\nwindow: read");
        EXPECT_EXIT(initAndReport(d, {KIT_BACKEND_X11}), ::testing::ExitedWithCode(1), kNoX11);
    }
    EXPECT_EXIT(initAndReport(d, {KIT_BACKEND_HEADLESS}), ::testing::ExitedWithCode(0),
                "backend: headless\nwindow: read");
}

} // namespace

int main(int argc, char **argv) {
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
