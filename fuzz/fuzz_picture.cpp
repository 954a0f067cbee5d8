// A picture record of any size, pitches and planes, pushed through the main view: the picture
// buffer takes it (by reference or by copy) and the renderer uploads and draws it on real GL
// (headless). Each plane is allocated to exactly pitch x rows of what the record claims, so
// a read beyond it is a sanitizer error. A picture the view can show must then show its one
// colour over the whole view; one it must refuse leaves the view black.
#include "yuv_test_util.h"

#include "view/DisplayOpenGLView.h"

#include <kestal/kestal.h>
#include <kestal/kit.h>

#include <fuzzer/FuzzedDataProvider.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace {

constexpr int kViewW = 96, kViewH = 72;
KSHANDLE g_view = nullptr;

void quiet(const char *, void *) {}

[[noreturn]] void fail(const char *what, int w, int h, int yp, int up, int vp, const unsigned char *px) {
    std::fprintf(stderr, "fuzz_picture: %s: %d x %d, pitches %d/%d/%d, centre (%d, %d, %d, %d)\n", what, w, h, yp,
                 up, vp, px[0], px[1], px[2], px[3]);
    std::abort();
}

std::unique_ptr<uint8_t[]> plane(long pitch, long rows, uint8_t value, uint8_t pad, long width) {
    const long bytes = pitch > 0 && rows > 0 ? pitch * rows : 0;
    std::unique_ptr<uint8_t[]> p(new uint8_t[size_t(bytes)]);
    std::memset(p.get(), pad, size_t(bytes));
    if (pitch > 0)
        for (long r = 0; r < rows; ++r) std::memset(p.get() + r * pitch, value, size_t(std::max(0L, std::min(width, pitch))));
    return p;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    if (!KitInit(KIT_BACKEND_HEADLESS)) std::abort();
    KitLogSetHandler(&quiet, nullptr);
    FRAME_RECT f{0, 0, kViewW, kViewH};
    g_view = KSCreateKestal(nullptr, &f);
    if (!g_view) std::abort();
    KSSetDisplayResizeMode(g_view, 0); // stretched over the whole view
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    FuzzedDataProvider in(data, size);
    int w = in.ConsumeIntegralInRange<int>(-8, 4200);
    int h = in.ConsumeIntegralInRange<int>(-8, 1100);
    if (w > 0 && h > 0 && long(w) * h > (1L << 21)) h = int((1L << 21) / w);
    const int cw = (w + 1) / 2, ch = (h + 1) / 2;
    const int yPitch = w + in.ConsumeIntegralInRange<int>(-9, 300);
    const int uPitch = cw + in.ConsumeIntegralInRange<int>(-5, 150);
    const int vPitch = in.ConsumeBool() ? uPitch : cw + in.ConsumeIntegralInRange<int>(-5, 150);
    const unsigned missing = in.ConsumeIntegralInRange<unsigned>(0, 31); // 0-2: one plane absent
    const uint8_t Y = in.ConsumeIntegral<uint8_t>(), U = in.ConsumeIntegral<uint8_t>(), V = in.ConsumeIntegral<uint8_t>();

    auto y = plane(yPitch, h, Y, uint8_t(Y ^ 0x80), w);
    auto u = plane(uPitch, ch, U, uint8_t(U ^ 0x80), cw);
    auto v = plane(vPitch, ch, V, uint8_t(V ^ 0x80), cw);
    YUV_IMAGE record{};
    record.y = missing == 0 ? nullptr : y.get();
    record.u = missing == 1 ? nullptr : u.get();
    record.v = missing == 2 ? nullptr : v.get();
    record.width = w;
    record.height = h;
    record.y_pitch = yPitch;
    record.u_pitch = uPitch;
    record.v_pitch = vPitch;

    auto *view = dynamic_cast<kestal::DisplayOpenGLView *>(kit::Object::fromHandle(g_view));
    view->fillBlack(); // no textures: black until a picture is shown
    KSShowYUV420Image(g_view, &record);
    y.reset(); // the host takes its planes back as soon as the push returns
    u.reset();
    v.reset();
    KSUpdate(g_view);
    view->drawLastFrame(); // a redraw uses what the view kept, never the host's planes

    static std::vector<unsigned char> px(size_t(kViewW) * kViewH * 4);
    if (!KitViewReadPixels(static_cast<KitObjectRef>(g_view), px.data(), kViewW * 4)) std::abort();
    const unsigned char *c = &px[(size_t(kViewH / 2) * kViewW + kViewW / 2) * 4];

    const bool showable = w >= 1 && h >= 1 && missing > 2 && yPitch >= w && uPitch >= cw && vPitch >= cw;
    if (showable) {
        const auto want = testutil::expectedRGB(Y, U, V, h);
        for (int i = 0; i < 3; ++i)
            if (std::fabs(c[i] - want[size_t(i)]) > 4) fail("the picture's colour is not shown", w, h, yPitch, uPitch, vPitch, c);
    } else {
        if (c[0] > 1 || c[1] > 1 || c[2] > 1) fail("a refused picture shows", w, h, yPitch, uPitch, vPitch, c);
    }
    return 0;
}
