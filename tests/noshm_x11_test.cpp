// SPDX-License-Identifier: MIT
// kit's X11 backend on a server started without MIT-SHM (Xvfb -extension MIT-SHM): OpenGL views
// present through EGL window surfaces there, and the window still shows the picture.
//
// This program has a main() of its own: kit has to start on that server before any test runs.
#include "support/gl_test_util.h"
#include "support/x11_fixture.h"
#include "support/yuv_test_util.h"

#include <kestal/kestal.h>
#include <kestal/kit.h>

#include "kit/OpenGLView.h"
#include "kit/x11/XImagePixels.h"

#include <X11/extensions/XShm.h>

#include <cmath>
#include <thread>

using namespace x11test;

namespace {

TEST_F(X11Test, AKestalViewOnAServerWithoutSharedMemoryShowsThePicture) {
    ASSERT_FALSE(XShmQueryExtension(x_)) << "the server was to start without MIT-SHM";
    KitObjectRef win = KitWindowCreate(320, 240, "no shared memory");
    FRAME_RECT frame{0, 0, 320, 240};
    KSHANDLE view = KSCreateKestal(KitWindowContentView(win), &frame);
    ASSERT_NE(view, nullptr);
    KitRunLoopRunFor(0.05);
    auto *kv = dynamic_cast<kit::OpenGLView *>(kit::Object::fromHandle(static_cast<KitObjectRef>(view)));
    ASSERT_NE(kv, nullptr);
    {
        kit::ContextLock lk(kv->openGLContext());
        ASSERT_TRUE(lk.ok());
        EXPECT_NE(eglGetCurrentSurface(EGL_DRAW), EGL_NO_SURFACE) << "a window surface";
    }
    testutil::TestPicture pic(320, 240);
    pic.fill(81, 90, 240);
    YUV_IMAGE rec = pic.record();
    std::thread pusher([&] {
        for (int i = 0; i < 5; ++i) KSShowYUV420Image(view, &rec);
    });
    pusher.join();
    const auto want = testutil::expectedRGB(81, 90, 240, 240);
    const int r = int(std::lround(want[0])), g = int(std::lround(want[1])), b = int(std::lround(want[2]));
    EXPECT_TRUE(pumpUntil([&] {
        RgbImage shown = screen(xidOf(win));
        return shown.width == 320 && near(shown.at(0, 0), r, g, b) && near(shown.at(160, 120), r, g, b) &&
               near(shown.at(319, 239), r, g, b);
    }));
    testutil::Image read = testutil::readView(static_cast<KitObjectRef>(view));
    ASSERT_EQ(read.width, 320);
    EXPECT_TRUE(near(read.at(160, 120), r, g, b));
    EXPECT_EQ(kit::imagePutCounts().shared, 0u);
    KSDestroyKestal(view);
    KitRelease(win);
}

} // namespace

int main(int argc, char **argv) { return runOnOwnXServer(argc, argv, "noshm_x11_test", {"-extension", "MIT-SHM"}); }
