/* SPDX-License-Identifier: MIT */
// Host threads pushing pictures into a Kestal view while the main thread takes the view out of
// its window and puts it back: the body of the X11 and the Wayland test. A view that leaves
// its window loses its window surface; a push that comes meanwhile must draw off screen, never
// into a context bound to no surface, where GL refuses every clear and draw.
#pragma once

#include "support/gl_test_util.h"
#include "support/yuv_test_util.h"

#include <kestal/kestal.h>
#include <kestal/kit.h>

#include "kit/OpenGL.h"
#include "kit/OpenGLView.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <thread>
#include <vector>

namespace testutil {

// The GL errors pending in a context, read with it locked. The library's checks (debug builds)
// read them first, and the test's listener fails the test for each; release builds make no
// check, so the errors stay pending until this reads them.
inline int pendingGLErrors(kit::OpenGLContext *context) {
    kit::ContextLock lk(context);
    int n = 0;
    if (lk.ok())
        while (glGetError() != GL_NO_ERROR && n < 64) ++n;
    return n;
}

inline bool nearRGB(const unsigned char *p, const std::array<double, 3> &rgb, double tol = 3) {
    return std::abs(p[0] - rgb[0]) <= tol && std::abs(p[1] - rgb[1]) <= tol && std::abs(p[2] - rgb[2]) <= tol;
}

// Four host threads push into a width x height Kestal view that fills `window` while the main
// thread takes it out and puts it back `rounds` times, each time once a few more pictures have
// been pushed. No GL error; out of its window the view shows what it is given (off screen), and
// back in it the window shows it.
inline void pushWhileTheViewLeavesItsWindow(KitObjectRef window, int width, int height, int rounds = 12) {
    FRAME_RECT frame{0, 0, width, height};
    KSHANDLE ks = KSCreateKestal(KitWindowContentView(window), &frame);
    ASSERT_NE(ks, nullptr);
    auto *view = dynamic_cast<kit::OpenGLView *>(kit::Object::fromHandle(static_cast<KitObjectRef>(ks)));
    ASSERT_NE(view, nullptr);
    kit::View *parent = view->superview();
    ASSERT_NE(parent, nullptr);

    TestPicture a(width, height), b(width, height);
    a.fill(81, 90, 240);
    b.fill(170, 60, 110);
    const YUV_IMAGE ra = a.record(), rb = b.record();
    std::atomic<bool> stop{false};
    std::atomic<int> pushes{0}, errors{0};
    std::vector<std::thread> hosts;
    for (int t = 0; t < 4; ++t)
        hosts.emplace_back([&, t] {
            while (!stop) {
                KSShowYUV420Image(ks, t % 2 ? &rb : &ra);
                ++pushes;
                errors += pendingGLErrors(view->openGLContext());
                // A decoder's pace, far above a display's: the main thread gets the view's lock
                // now and then.
                std::this_thread::sleep_for(std::chrono::microseconds(300));
            }
        });
    // Until `more` pictures have been pushed since the call, or 60 s.
    auto afterPushes = [&](int more) {
        const int until = pushes + more;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (pushes < until && std::chrono::steady_clock::now() < deadline) KitRunLoopRunFor(0.002);
        return pushes >= until;
    };
    int left = 0;
    for (int round = 0; round < rounds; ++round) {
        if (!afterPushes(6)) break;
        KitViewRemoveFromSuperview(static_cast<KitObjectRef>(ks));
        if (!afterPushes(6)) break;
        parent->addSubview(view);
        ++left;
    }
    stop = true;
    for (std::thread &h : hosts) h.join();
    EXPECT_EQ(left, rounds) << "the pushes stopped (" << pushes << " pushed)";
    EXPECT_EQ(errors.load(), 0) << "GL errors left in the view's context by " << pushes << " pushes";

    KitViewRemoveFromSuperview(static_cast<KitObjectRef>(ks));
    std::thread([&] { KSShowYUV420Image(ks, &rb); }).join();
    Image off = readView(static_cast<KitObjectRef>(ks));
    ASSERT_EQ(off.width, width);
    EXPECT_TRUE(nearRGB(off.at(width / 2, height / 2), expectedRGB(170, 60, 110, height))) << "off screen";
    parent->addSubview(view);
    std::thread([&] { KSShowYUV420Image(ks, &ra); }).join();
    const auto want = expectedRGB(81, 90, 240, height);
    bool shown = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!shown && std::chrono::steady_clock::now() < deadline) {
        KitRunLoopRunFor(0.02);
        Image img = readWindow(window, width, height);
        shown = !img.empty() && nearRGB(img.at(width / 2, height / 2), want);
    }
    EXPECT_TRUE(shown) << "back in its window";
    EXPECT_EQ(pendingGLErrors(view->openGLContext()), 0);
    KitViewRemoveFromSuperview(static_cast<KitObjectRef>(ks));
    KSDestroyKestal(ks);
}

} // namespace testutil
