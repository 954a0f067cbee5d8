// SPDX-License-Identifier: MIT
// kit's Wayland backend on a HiDPI output (weston, headless, scale 2): a window's OpenGL views
// render at device pixels and give the compositor buffers of scale 2, so that a picture of one
// pixel per device pixel shows as it is on the output; the reads at device pixels and at points.
#include "process_util.h"
#include "support/gl_test_util.h"
#include "support/wayland_fixture.h"
#include "support/yuv_test_util.h"

#include <kestal/kestal.h>
#include <kestal/kit.h>

#include "kit/Window.h"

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

constexpr int kScale = 2;

// A picture whose luma is a checker of single pixels (16 and 235), grey chroma.
testutil::TestPicture checker(int width, int height) {
    testutil::TestPicture pic(width, height);
    pic.fillWith([](int x, int y) { return static_cast<uint8_t>((x + y) % 2 ? 235 : 16); },
                 [](int, int) { return uint8_t(128); }, [](int, int) { return uint8_t(128); });
    return pic;
}

// How many pixels of a device-pixel read are not the checker's (white where x + y is odd).
int notChecker(const testutil::Image &img) {
    int wrong = 0;
    for (int y = 0; y < img.height; ++y)
        for (int x = 0; x < img.width; ++x) {
            const int want = (x + y) % 2 ? 255 : 0;
            if (!near(img.at(x, y), want, want, want, 4)) ++wrong;
        }
    return wrong;
}

testutil::Image readDevicePixels(KitObjectRef view) {
    testutil::Image img;
    int size[2] = {0, 0};
    if (!KitViewGetPixelSize(view, size)) return img;
    img.width = size[0];
    img.height = size[1];
    img.rgba.assign(static_cast<size_t>(size[0]) * size[1] * 4, 0);
    if (!KitViewReadDevicePixels(view, img.rgba.data(), size[0] * 4)) return testutil::Image{};
    return img;
}

TEST(HiDpiWayland, AKestalViewRendersAtDevicePixelsAndShowsSharp) {
    constexpr int kW = 160, kH = 120; // points
    KitObjectRef win = KitWindowCreate(kW, kH, "kestal hidpi");
    ASSERT_NE(win, nullptr);
    FRAME_RECT frame{0, 0, kW, kH};
    KSHANDLE kestal = KSCreateKestal(KitWindowContentView(win), &frame);
    ASSERT_NE(kestal, nullptr);
    auto view = static_cast<KitObjectRef>(kestal);
    ASSERT_TRUE(pumpUntil([&] { return KitWindowGetScale(win) == kScale; })) << KitWindowGetScale(win);

    int size[2] = {0, 0};
    ASSERT_EQ(KitViewGetPixelSize(view, size), 1);
    EXPECT_EQ(size[0], kW * kScale);
    EXPECT_EQ(size[1], kH * kScale);

    // One picture pixel a device pixel: the checker survives only if nothing was scaled.
    testutil::TestPicture pic = checker(kW * kScale, kH * kScale);
    YUV_IMAGE rec = pic.record();
    KSShowYUV420Image(kestal, &rec);
    testutil::Image device;
    ASSERT_TRUE(pumpUntil([&] {
        device = readDevicePixels(view);
        return !device.empty() && notChecker(device) == 0;
    })) << (device.empty() ? -1 : notChecker(device))
        << " of " << kW * kScale * kH * kScale << " pixels are not the checker's";

    // The read at points averages each point's four device pixels: mid grey.
    testutil::Image points = testutil::readView(view);
    ASSERT_EQ(points.width, kW);
    ASSERT_EQ(points.height, kH);
    for (auto [x, y] : {std::pair{0, 0}, std::pair{80, 60}, std::pair{kW - 1, kH - 1}})
        EXPECT_TRUE(near(points.at(x, y), 128, 128, 128, 4)) << x << "," << y << ": " << int(points.at(x, y)[0]);
    // So does the window's, composed from it.
    testutil::Image window = testutil::readWindow(win, kW, kH);
    ASSERT_FALSE(window.empty());
    EXPECT_TRUE(near(window.at(80, 60), 128, 128, 128, 4)) << int(window.at(80, 60)[0]);

    // What weston shows, at the output's pixels, is the checker itself.
    EXPECT_TRUE(waitForImage([&] { return device; })) << "the checker is not on weston's output pixel for pixel";

    KSDestroyKestal(kestal);
    KitRelease(win);
}

// The decorations libdecor's plugin draws on the scale-2 output: a title bar above the content,
// by which the test seat's pointer drags the window. Screenshots are in the output's pixels,
// the pointer in points.
TEST(HiDpiWayland, AWindowHasDecorationsAndItsTitleBarMovesIt) {
    constexpr int kW = 180, kH = 100; // points
    KitObjectRef win = KitWindowCreate(kW, kH, "hidpi decorated");
    ASSERT_NE(win, nullptr);
    auto view = makeColourView(kit::Rect(0, 0, kW, kH));
    ASSERT_TRUE(view);
    view->colour = {0, 1, 0};
    asView(KitWindowContentView(win))->addSubview(view.get());
    ASSERT_TRUE(pumpUntil([&] { return view->draws > 0; }));
    // The content, 2 x its points, green all over.
    testutil::Image green;
    green.width = kW * kScale;
    green.height = kH * kScale;
    for (int i = 0; i < green.width * green.height; ++i) green.rgba.insert(green.rgba.end(), {0, 255, 0, 255});
    auto at = waitForImage([&] { return green; });
    ASSERT_TRUE(at) << "the window's content is not on weston's output at twice its points";
    const int x = at->first, y = at->second; // output pixels
    ASSERT_GE(y, 40);
    RgbImage shot = compositor().screenshot();
    int drawn = 0, all = 0;
    for (int py = y - 32; py < y - 8; ++py)
        for (int px = x + 8; px < x + green.width - 8; ++px, ++all)
            if (!near(shot.at(px, py), 0x10, 0x20, 0x30)) ++drawn;
    EXPECT_GT(drawn, all * 9 / 10) << drawn << " of " << all << " pixels above the content are drawn";

    // Pressed in the title bar a quarter of the way across, left of its buttons (points), dragged
    // by (dx, dy) points, towards where there is room.
    Weston &c = compositor();
    const double px = (x + green.width / 4) / double(kScale), py = (y - 24) / double(kScale);
    const int dx = x / kScale + kW + 80 < kOutputWidth ? 60 : -60, dy = y / kScale + kH + 60 < kOutputHeight ? 40 : -10;
    ASSERT_TRUE(c.moveTo(px, py));
    testutil::pump(0.1);
    ASSERT_TRUE(c.input("button " + std::to_string(BTN_LEFT) + " 1"));
    bool moved = false;
    for (auto until = Clock::now() + std::chrono::seconds(30); !moved && Clock::now() < until;) {
        c.moveTo(px + dx, py + dy);
        KitRunLoopRunFor(0.05);
        RgbImage now = c.screenshot();
        moved = shows(now, x + dx * kScale, y + dy * kScale, green.width, green.height, 0, 255, 0) &&
                !shows(now, x, y, green.width, green.height, 0, 255, 0);
    }
    ASSERT_TRUE(c.input("button " + std::to_string(BTN_LEFT) + " 0"));
    EXPECT_TRUE(moved) << "the window did not follow the pointer from " << x << ", " << y << " (output pixels)";
    EXPECT_EQ(asWindow(win)->width(), kW);
    KitRelease(win);
}

TEST(HiDpiWayland, TheWorkAreaAndTheOutputSizeAreInPoints) {
    KitObjectRef win = KitWindowCreate(100, 80, "kestal hidpi work area");
    ASSERT_NE(win, nullptr);
    double area[4] = {0, 0, 0, 0};
    ASSERT_TRUE(pumpUntil([&] { return KitWindowGetWorkArea(win, area) == 1 && area[2] > 0; }));
    // weston's headless output is kOutputWidth x kOutputHeight points, its mode twice that.
    EXPECT_EQ(area[2], kOutputWidth);
    EXPECT_EQ(area[3], kOutputHeight);
    double screen[4] = {0, 0, 0, 0};
    ASSERT_EQ(KitScreenGetWorkArea(screen), 1);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(area[i], screen[i]) << i;
    EXPECT_EQ(KitWindowGetWorkArea(win, nullptr), 0);
    EXPECT_EQ(KitWindowGetWorkArea(nullptr, area), 0);
    KitRelease(win);
}

} // namespace

int main(int argc, char **argv) { return wltest::runOnOwnWeston(argc, argv, "hidpi_wayland_test", {}, kScale); }
