// SPDX-License-Identifier: MIT
// kestal.hpp as a C++ host uses it, with no cast and no C release of its own: windows, both
// kinds of video view and strings owned by its classes, a picture shown and read back, copies
// and moves that keep exactly one view alive until the last owner goes, and the last error.
#include <kestal/kestal.hpp>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

constexpr int kW = 160, kH = 120;

// A flat red picture: Y 81, U 90, V 240 is (255, 0, 0) in BT.601 limited range.
struct RedPicture {
    std::vector<uint8_t> y = std::vector<uint8_t>(kW * kH, 81), u = std::vector<uint8_t>(kW * kH / 4, 90),
                         v = std::vector<uint8_t>(kW * kH / 4, 240);
    YUV_IMAGE record() {
        YUV_IMAGE r{};
        r.y = y.data();
        r.u = u.data();
        r.v = v.data();
        r.width = kW;
        r.height = kH;
        r.y_pitch = kW;
        r.u_pitch = r.v_pitch = kW / 2;
        return r;
    }
};

// The centre pixel of a view once the main run loop has drawn a red picture there (the
// layer-backed view draws in a display pass), within ten seconds.
bool showsRed(const kestal::View &view) {
    std::vector<unsigned char> rgba(kW * kH * 4);
    for (int i = 0; i < 1000; ++i) {
        if (view.readPixels(rgba.data(), kW * 4)) {
            const unsigned char *p = &rgba[((kH / 2) * kW + kW / 2) * 4];
            if (p[0] >= 252 && p[1] <= 3 && p[2] <= 3) return true;
        }
        kestal::runFor(0.01);
    }
    return false;
}

} // namespace

TEST(Hpp, BothKindsOfViewShowAPictureThroughTypedCalls) {
    RedPicture red;
    const YUV_IMAGE picture = red.record();
    for (bool layerBacked : {false, true}) {
        SCOPED_TRACE(layerBacked ? "layer-backed" : "main view");
        kestal::Window window = kestal::Window::create(kW, kH, "kestal.hpp");
        ASSERT_TRUE(window);
        const FRAME_RECT frame{0, 0, kW, kH};
        kestal::VideoView view = layerBacked ? kestal::VideoView::createLayerBacked(window.contentView(), frame)
                                             : kestal::VideoView::create(window.contentView(), frame);
        ASSERT_TRUE(view);
        view.setResizeMode(KS_RESIZE_MODE_KEEP_ASPECT);
        view.setColorDescription(KS_COLOR_MATRIX_BT601, KS_COLOR_RANGE_LIMITED);
        view.showYUV420Image(picture);
        EXPECT_TRUE(showsRed(view));
        const tagRECT r = view.displayRegion();
        EXPECT_EQ(r.right - r.left, kW);
        EXPECT_EQ(r.bottom - r.top, kH);

        // The OSD: taken by the main view, refused by the layer-backed one.
        kestal::clearLastError();
        view.setOSDMessage("00:00:01");
        EXPECT_EQ(kestal::lastError().code, layerBacked ? KS_ERROR_UNSUPPORTED : KS_OK) << kestal::lastError().message;
        view.removeFromSuperview();
    }
}

TEST(Hpp, CopiesAndMovesShareOneViewThatGoesWithItsLastOwner) {
    kestal::Window window = kestal::Window::create(kW, kH, "kestal.hpp");
    ASSERT_TRUE(window);
    const kestal::View content = window.contentView();
    KSHANDLE handle = nullptr;
    {
        kestal::VideoView view = kestal::VideoView::createLayerBacked(content, FRAME_RECT{0, 0, kW, kH});
        ASSERT_TRUE(view);
        handle = view.handle();
        EXPECT_EQ(content.subviewCount(), 1);
        view.removeFromSuperview(); // the parent's reference goes: the owners' remain
        kestal::VideoView copy = view;
        kestal::VideoView moved = std::move(view);
        EXPECT_FALSE(view);
        EXPECT_EQ(moved.handle(), handle);
        copy = kestal::VideoView();
        // Still alive: an update is taken.
        kestal::clearLastError();
        moved.update();
        EXPECT_EQ(kestal::lastError().code, KS_OK) << kestal::lastError().message;
    }
    // Every owner has gone, and the view with them: its handle names no object any more.
    kestal::clearLastError();
    KSUpdate(handle);
    EXPECT_EQ(kestal::lastError().code, KS_ERROR_BAD_HANDLE);
    EXPECT_EQ(content.subviewCount(), 0);
}
