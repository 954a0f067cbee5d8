// SPDX-License-Identifier: MIT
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
#include <cstring>
#include <string>
#include <unistd.h>

namespace {

#if KESTAL_TEST_HAS_X11
constexpr bool kHasX11 = true;
#else
constexpr bool kHasX11 = false;
#endif
#if KESTAL_TEST_HAS_WAYLAND
constexpr bool kHasWayland = true;
#else
constexpr bool kHasWayland = false;
#endif

// The Wayland compositor the environment names: none, or a socket in a runtime directory.
struct WaylandEnv {
    std::string runtimeDir, socket;
};

// The line KitInit logs when KIT_BACKEND_AUTO starts headless although DISPLAY is set.
int g_fallbackLevel = -1;
void watchForFallback(int level, const char *line, void *) {
    if (std::strstr(line, "running headless")) g_fallbackLevel = level;
    std::fprintf(stderr, "%s\n", line);
}

// In the child: KitInit with DISPLAY set to `display` (unset when empty) and the Wayland
// compositor `wayland` named (none when its socket is empty), each of `choices` in turn until
// one starts. Prints which backend runs and whether a window can be made and read,
// then what kit.h names the backend and whether KitInit said it fell back to headless, and
// exits 0 when kit started, 1 when it did not.
[[noreturn]] void initAndReport(const std::string &display, std::initializer_list<int> choices,
                                const WaylandEnv &wayland = {}) {
    if (display.empty()) ::unsetenv("DISPLAY");
    else ::setenv("DISPLAY", display.c_str(), 1);
    // Without a socket no Wayland compositor is named, and AUTO does not try one.
    ::unsetenv("WAYLAND_SOCKET");
    if (wayland.socket.empty()) {
        ::unsetenv("WAYLAND_DISPLAY");
    } else {
        ::setenv("XDG_RUNTIME_DIR", wayland.runtimeDir.c_str(), 1);
        ::setenv("WAYLAND_DISPLAY", wayland.socket.c_str(), 1);
    }
    KitLogSetLevelHandler(&watchForFallback, nullptr);
    bool started = false;
    for (int choice : choices)
        if ((started = KitInit(choice) == 1)) break;
    if (started) {
        const kit::Backend *b = kit::backend();
        std::fprintf(stderr, "backend: %s\n",
                     !b                                       ? "none"
                     : b->kind() == kit::BackendKind::X11     ? "x11"
                     : b->kind() == kit::BackendKind::Wayland ? "wayland"
                                                              : "headless");
        KitObjectRef window = KitWindowCreate(8, 8, "choice");
        unsigned char px[8 * 8 * 4] = {0};
        const bool read = window && KitWindowReadPixels(window, px, 8 * 4) == 1 && px[3] == 255;
        std::fprintf(stderr, "window: %s\n", read ? "read" : "none");
        KitRelease(window);
        std::fprintf(stderr, "named: %d %s\n", KitGetBackend(), KitGetBackendName());
    }
    std::fprintf(stderr, "fallback line: %s\n",
                 g_fallbackLevel == KIT_LOG_WARNING ? "warning"
                 : g_fallbackLevel == KIT_LOG_INFO  ? "info"
                 : g_fallbackLevel < 0              ? "none"
                                                    : "other level");
    std::fflush(stderr);
    ::_exit(started ? 0 : 1);
}

// In the child, before any KitInit: the calls that need the main thread say that kit has not
// started, and the backend query says none runs.
[[noreturn]] void callBeforeInit() {
    std::fprintf(stderr, "backend: %d %s\n", KitGetBackend(), KitGetBackendName());
    KitObjectRef window = KitWindowCreate(8, 8, "too early");
    KitRunLoopRunFor(0);
    std::fprintf(stderr, "window: %s\n", window ? "made" : "none");
    std::fflush(stderr);
    ::_exit(0);
}

const char *kNoX11 = kHasX11 ? "KitInit: no X11 display could be opened" : "KitInit: this build has no X11 backend";

TEST(BackendChoiceDeathTest, WithoutADisplay) {
    EXPECT_EXIT(initAndReport("", {KIT_BACKEND_AUTO}), ::testing::ExitedWithCode(0), "backend: headless\nwindow: read");
    EXPECT_EXIT(initAndReport("", {KIT_BACKEND_HEADLESS}), ::testing::ExitedWithCode(0),
                "backend: headless\nwindow: read");
    EXPECT_EXIT(initAndReport("", {KIT_BACKEND_X11}), ::testing::ExitedWithCode(1), kNoX11);
    // A display that is not there counts as none.
    EXPECT_EXIT(initAndReport(":9876", {KIT_BACKEND_X11}), ::testing::ExitedWithCode(1), kNoX11);
    EXPECT_EXIT(initAndReport(":9876", {KIT_BACKEND_AUTO}), ::testing::ExitedWithCode(0), "backend: headless");
    // ... and the host hears of it, as it may have expected a window.
    EXPECT_EXIT(initAndReport(":9876", {KIT_BACKEND_AUTO}), ::testing::ExitedWithCode(0),
                kHasX11 ? "KitInit: the X display \":9876\" could not be used; running headless(.|\n)*"
                          "named: 1 headless\nfallback line: warning"
                        : "KitInit: this build has no X11 backend; running headless although DISPLAY is "
                          "\":9876\"(.|\n)*named: 1 headless\nfallback line: info");
    // Without a display there is nothing to say.
    EXPECT_EXIT(initAndReport("", {KIT_BACKEND_AUTO}), ::testing::ExitedWithCode(0),
                "named: 1 headless\nfallback line: none");
    EXPECT_EXIT(initAndReport(":9876", {KIT_BACKEND_HEADLESS}), ::testing::ExitedWithCode(0),
                "named: 1 headless\nfallback line: none");
    // A failed start leaves kit free to start on another backend.
    EXPECT_EXIT(initAndReport("", {KIT_BACKEND_X11, KIT_BACKEND_HEADLESS}), ::testing::ExitedWithCode(0),
                "backend: headless");
}

TEST(BackendChoiceDeathTest, ValuesThatNameNoBackendFail) {
    for (int value : {-1, 4, 99})
        EXPECT_EXIT(initAndReport("", {value}), ::testing::ExitedWithCode(1),
                    "KitInit: " + std::to_string(value) + " is not a KIT_BACKEND_\\* value; refused")
            << value;
    EXPECT_EXIT(initAndReport("", {-1, KIT_BACKEND_HEADLESS}), ::testing::ExitedWithCode(0), "backend: headless");
}

TEST(BackendChoiceDeathTest, WithAnXDisplay) {
    proc::XServer server;
    if (!server.start(640, 480)) GTEST_SKIP() << "Xvfb could not be started";
    const std::string d = server.display();
    if (kHasX11) {
        EXPECT_EXIT(initAndReport(d, {KIT_BACKEND_AUTO}), ::testing::ExitedWithCode(0),
                    "backend: x11\nwindow: read\nnamed: 2 x11\nfallback line: none");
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

TEST(BackendChoiceDeathTest, WithACompositor) {
    proc::Weston weston;
    if (!weston.start(640, 480, "")) GTEST_SKIP() << "weston could not be started";
    const WaylandEnv named{weston.runtimeDir(), weston.socket()};
    if (kHasWayland) {
        EXPECT_EXIT(initAndReport("", {KIT_BACKEND_AUTO}, named), ::testing::ExitedWithCode(0),
                    "KitInit: KIT_BACKEND_AUTO chose Wayland\nbackend: wayland\nwindow: read\nnamed: 3 wayland\n"
                    "fallback line: none");
        EXPECT_EXIT(initAndReport("", {KIT_BACKEND_WAYLAND}, named), ::testing::ExitedWithCode(0),
                    "backend: wayland\nwindow: read\nnamed: 3 wayland");
        // A named backend is started whatever the environment names.
        EXPECT_EXIT(initAndReport("", {KIT_BACKEND_HEADLESS}, named), ::testing::ExitedWithCode(0),
                    "backend: headless\nwindow: read\nnamed: 1 headless");
    } else {
        EXPECT_EXIT(initAndReport("", {KIT_BACKEND_AUTO}, named), ::testing::ExitedWithCode(0),
                    "KitInit: KIT_BACKEND_AUTO chose headless\nbackend: headless");
        EXPECT_EXIT(initAndReport("", {KIT_BACKEND_WAYLAND}, named), ::testing::ExitedWithCode(1),
                    "KitInit: this build has no Wayland backend");
    }
    // A compositor named but not there: AUTO goes on to the next backend.
    const WaylandEnv gone{weston.runtimeDir(), "no-such-socket"};
    EXPECT_EXIT(initAndReport("", {KIT_BACKEND_AUTO}, gone), ::testing::ExitedWithCode(0),
                "KitInit: KIT_BACKEND_AUTO chose headless\nbackend: headless");
    EXPECT_EXIT(initAndReport("", {KIT_BACKEND_WAYLAND}, gone), ::testing::ExitedWithCode(1),
                kHasWayland ? "KitInit: no Wayland compositor could be reached"
                            : "KitInit: this build has no Wayland backend");
    // Nor does AUTO try Wayland when nothing names a compositor, though one runs.
    EXPECT_EXIT(initAndReport("", {KIT_BACKEND_AUTO}), ::testing::ExitedWithCode(0),
                "KitInit: KIT_BACKEND_AUTO chose headless\nbackend: headless");
}

TEST(BackendChoiceDeathTest, WaylandComesBeforeX11) {
    if (!kHasWayland || !kHasX11) GTEST_SKIP() << "the build lacks one of the two";
    proc::Weston weston;
    proc::XServer server;
    if (!weston.start(640, 480, "") || !server.start(640, 480)) GTEST_SKIP() << "weston or Xvfb could not be started";
    EXPECT_EXIT(initAndReport(server.display(), {KIT_BACKEND_AUTO}, {weston.runtimeDir(), weston.socket()}),
                ::testing::ExitedWithCode(0), "backend: wayland\nwindow: read\nnamed: 3 wayland");
    EXPECT_EXIT(initAndReport(server.display(), {KIT_BACKEND_AUTO}, {weston.runtimeDir(), "no-such-socket"}),
                ::testing::ExitedWithCode(0), "KitInit: KIT_BACKEND_AUTO chose X11\nbackend: x11");
}

TEST(BackendChoiceDeathTest, CallsBeforeKitInitSaySo) {
    EXPECT_EXIT(callBeforeInit(), ::testing::ExitedWithCode(0),
                "backend: 0 none\n"
                "KitWindowCreate: not initialised \\(KitInit has not succeeded\\); ignored\n"
                "KitRunLoopRunFor: not initialised \\(KitInit has not succeeded\\); ignored\n"
                "window: none");
}

} // namespace

int main(int argc, char **argv) {
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
