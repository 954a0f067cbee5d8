// SPDX-License-Identifier: MIT
// The screen through kit.h on the headless backend, which has none: no work area, and no window
// is ever full screen; the calls say so and change nothing.
#include "support/gl_test_util.h"

#include <gtest/gtest.h>

#include <kestal/kit.h>

#include <thread>

namespace {

TEST(HeadlessScreen, ThereIsNoWorkArea) {
    double area[4] = {7, 7, 7, 7};
    EXPECT_EQ(KitScreenGetWorkArea(area), 0);
    for (double v : area) EXPECT_EQ(v, 7) << "left as it was";
    EXPECT_EQ(KitScreenGetWorkArea(nullptr), 0);
}

TEST(HeadlessScreen, NoWindowGoesFullScreen) {
    KitObjectRef win = KitWindowCreate(320, 240, "headless");
    ASSERT_NE(win, nullptr);
    for (int on : {1, 0, 1}) {
        EXPECT_EQ(KitWindowSetFullScreen(win, on), 0);
        EXPECT_EQ(KitWindowIsFullScreen(win), 0);
    }
    testutil::pump(0.05);
    double f[4];
    KitViewGetFrame(KitWindowContentView(win), f);
    EXPECT_EQ(f[2], 320);
    EXPECT_EQ(f[3], 240);
    KitRelease(win);
}

TEST(HeadlessScreen, OffTheMainThreadTheyAreRefusedWithALogLine) {
    testutil::LogCapture log;
    double area[4] = {0, 0, 0, 0};
    int got = -1;
    std::thread([&] { got = KitScreenGetWorkArea(area); }).join();
    EXPECT_EQ(got, 0);
    testutil::pump(0.05);
    EXPECT_TRUE(log.contains("KitScreenGetWorkArea: not on the main thread"));
}

} // namespace
