// SPDX-License-Identifier: MIT
// The soak: the stress test's storm (support/storm.h) over three Kestal views and two
// layer-backed views, for as long as asked, on an X server or a weston of its own (or
// headless). It ends with the storm's checks; a crash, a deadlock (no progress for a minute) or
// a broken lock order fails it. scripts/soak runs it.
//
//   kestal_soak [--backend=x11|wayland|headless] [--seconds=N] [GoogleTest flags]
#include "support/storm.h"

#if defined(KESTAL_SOAK_X11)
#include "support/x11_fixture.h"
#endif
#if defined(KESTAL_SOAK_WAYLAND)
#include "support/wayland_fixture.h"

namespace wltest {
Weston &compositor() {
    static Weston w;
    return w;
}
} // namespace wltest
#endif

#include <kestal/kit.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

TEST(Soak, EightHostThreadsAgainstThreeKestalViewsAndTwoLayerViews) { storm::runStormAndCheck(); }

int usage() {
    std::fprintf(stderr, "usage: kestal_soak [--backend=x11|wayland|headless] [--seconds=N] [GoogleTest flags]\n");
    return 2;
}

} // namespace

int main(int argc, char **argv) {
    std::string backend = "headless";
    double seconds = 600;
    std::vector<char *> rest{argv[0]};
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--backend=", 10) == 0) {
            backend = argv[i] + 10;
        } else if (std::strncmp(argv[i], "--seconds=", 10) == 0) {
            char *end = nullptr;
            seconds = std::strtod(argv[i] + 10, &end);
            if (end == argv[i] + 10 || *end || !(seconds > 0)) return usage();
        } else {
            rest.push_back(argv[i]);
        }
    }
    storm::StormSettings &s = storm::stormSettings();
    s.mainViews = 3;
    s.layerViews = 2;
    s.seconds = seconds;
    s.stallSeconds = 60; // sanitizer builds on a loaded machine are slow, not stuck
    rest.push_back(nullptr);
    int n = int(rest.size()) - 1;
    std::printf("kestal_soak: %s, %.0f s\n", backend.c_str(), seconds);
    std::fflush(stdout);
#if defined(KESTAL_SOAK_X11)
    if (backend == "x11") return x11test::runOnOwnXServer(n, rest.data(), "kestal_soak");
#endif
#if defined(KESTAL_SOAK_WAYLAND)
    if (backend == "wayland") return wltest::runOnOwnWeston(n, rest.data(), "kestal_soak");
#endif
    if (backend != "headless") {
        std::fprintf(stderr, "kestal_soak: this build has no %s backend\n", backend.c_str());
        return usage();
    }
    ::testing::InitGoogleTest(&n, rest.data());
    if (!KitInit(KIT_BACKEND_HEADLESS)) {
        std::fprintf(stderr, "kestal_soak: KitInit failed: no EGL display\n");
        return 1;
    }
    testutil::installGLErrorListener();
    return RUN_ALL_TESTS();
}
