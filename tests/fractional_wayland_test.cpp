// SPDX-License-Identifier: MIT
// kit's Wayland backend on a compositor that prefers a fractional scale (wp-fractional-scale,
// offered by the test seat over weston's output of scale 1, with weston's own viewporter): a
// window's OpenGL views render at 1.5 device pixels a point, and their buffers are shown at
// the views' size in points.
#include "process_util.h"
#include "support/gl_test_util.h"
#include "support/wayland_fixture.h"
#include "support/yuv_test_util.h"

#include <kestal/kestal.h>
#include <kestal/kit.h>

#include <cmath>

using namespace proc;
using namespace wltest;

namespace wltest {
Weston &compositor() {
    static Weston w;
    return w;
}
} // namespace wltest

namespace {

constexpr int kScale120 = 180; // 1.5

TEST(FractionalScaleWayland, ViewsRenderAtTheFractionalScaleAndShowAtTheirSize) {
    constexpr int kW = 160, kH = 120; // points; 240 x 180 pixels
    KitObjectRef win = KitWindowCreate(kW, kH, "kestal fractional");
    ASSERT_NE(win, nullptr);
    FRAME_RECT frame{0, 0, kW, kH};
    KSHANDLE kestal = KSCreateKestal(KitWindowContentView(win), &frame);
    ASSERT_NE(kestal, nullptr);
    auto view = static_cast<KitObjectRef>(kestal);
    ASSERT_TRUE(pumpUntil([&] { return KitWindowGetScale(win) == 1.5; })) << KitWindowGetScale(win);
    int size[2] = {0, 0};
    ASSERT_EQ(KitViewGetPixelSize(view, size), 1);
    EXPECT_EQ(size[0], 240);
    EXPECT_EQ(size[1], 180);

    // Left half one colour, right half another, at the drawable's size: the device read has the
    // edge at pixel 120, the read at points at point 80.
    testutil::TestPicture pic(240, 180);
    pic.fillWith([](int x, int) { return static_cast<uint8_t>(x < 120 ? 81 : 145); },
                 [](int x, int) { return static_cast<uint8_t>(x < 60 ? 90 : 54); },
                 [](int x, int) { return static_cast<uint8_t>(x < 60 ? 240 : 34); });
    const auto left = testutil::expectedRGB(81, 90, 240, 180), right = testutil::expectedRGB(145, 54, 34, 180);
    auto nearRgb = [](const unsigned char *p, const std::array<double, 3> &c) {
        return near(p, int(std::lround(c[0])), int(std::lround(c[1])), int(std::lround(c[2])), 4);
    };
    YUV_IMAGE rec = pic.record();
    KSShowYUV420Image(kestal, &rec);
    testutil::Image device;
    ASSERT_TRUE(pumpUntil([&] {
        device = testutil::Image{};
        device.width = 240;
        device.height = 180;
        device.rgba.assign(240 * 180 * 4, 0);
        return KitViewReadDevicePixels(view, device.rgba.data(), 240 * 4) == 1 && nearRgb(device.at(118, 90), left) &&
               nearRgb(device.at(121, 90), right);
    }));
    for (auto [x, y] : {std::pair{0, 0}, std::pair{117, 179}, std::pair{122, 0}, std::pair{239, 179}})
        EXPECT_TRUE(nearRgb(device.at(x, y), x < 120 ? left : right)) << x << "," << y;
    testutil::Image points = testutil::readView(view);
    ASSERT_EQ(points.width, kW);
    EXPECT_TRUE(nearRgb(points.at(78, 60), left));
    EXPECT_TRUE(nearRgb(points.at(81, 60), right));

    // weston shows the 240 x 180 buffer at 160 x 120 points, where the window is: the view's
    // picture at points is what the output has, but for the columns at the edge, which weston's
    // filter and kit's average blend a little differently.
    auto leftPart = [&] {
        testutil::Image img = testutil::readWindow(win, kW, kH), part;
        if (img.empty()) return part;
        part.width = 76;
        part.height = kH;
        for (int y = 0; y < kH; ++y)
            part.rgba.insert(part.rgba.end(), img.rgba.begin() + y * kW * 4, img.rgba.begin() + (y * kW + 76) * 4);
        return part;
    };
    auto at = waitForImage(leftPart);
    ASSERT_TRUE(at) << "the window is not on weston's output at its size in points";
    RgbImage shot = compositor().screenshot();
    const int l[3] = {int(std::lround(left[0])), int(std::lround(left[1])), int(std::lround(left[2]))};
    const int r[3] = {int(std::lround(right[0])), int(std::lround(right[1])), int(std::lround(right[2]))};
    EXPECT_TRUE(shows(shot, at->first, at->second, 78, kH, l[0], l[1], l[2]));
    EXPECT_TRUE(shows(shot, at->first + 82, at->second, 78, kH, r[0], r[1], r[2]));
    EXPECT_FALSE(shows(shot, at->first + kW, at->second, 40, kH, r[0], r[1], r[2])) << "nothing of it beyond its width";

    KSDestroyKestal(kestal);
    KitRelease(win);
}

} // namespace

int main(int argc, char **argv) {
    return wltest::runOnOwnWeston(argc, argv, "fractional_wayland_test", {}, 1,
                                  {"KESTAL_TEST_FRACTIONAL_SCALE=" + std::to_string(kScale120)});
}
