// The placement rule through the main view: any view size (NaN, infinite, negative, huge
// included), any resize mode, display scale, default ratio, scale factor and fill flag, and
// any picture size. The region must be finite and centred, x = (1 - w) / 2 and
// y = (1 - h) / 2 within rounding, inside the view unless fill screen is on, the whole view
// with full screen, and every placement writes its log trace.
#include "view/DisplayOpenGLView.h"

#include <kestal/kestal.h>
#include <kestal/kit.h>

#include <fuzzer/FuzzedDataProvider.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace {

KSHANDLE g_view = nullptr;
std::vector<std::string> g_lines;

void collect(const char *line, void *) { g_lines.emplace_back(line); }

bool logged(const char *start) {
    for (const std::string &l : g_lines)
        if (l.rfind(start, 0) == 0) return true;
    return false;
}

double anySize(FuzzedDataProvider &in) {
    static const double special[] = {0.0,    -1.0, std::nan(""), INFINITY, -INFINITY, 1e12,
                                     1e-3,   0.5,  1.0,          4096.0,   99999.5};
    if (in.ConsumeIntegralInRange<int>(0, 7) == 0) return special[in.ConsumeIntegralInRange<size_t>(0, std::size(special) - 1)];
    return in.ConsumeFloatingPointInRange<double>(0.0, 1600.0);
}

float anyFactor(FuzzedDataProvider &in) {
    static const float special[] = {0.0f, -0.0f, -1.0f, std::nanf(""), INFINITY, -INFINITY,
                                    std::numeric_limits<float>::max(), std::numeric_limits<float>::min(),
                                    std::numeric_limits<float>::denorm_min(), 1.0f, 16.0f, 9.0f};
    switch (in.ConsumeIntegralInRange<int>(0, 3)) {
    case 0: return special[in.ConsumeIntegralInRange<size_t>(0, std::size(special) - 1)];
    case 1: return in.ConsumeFloatingPoint<float>();
    default: return in.ConsumeFloatingPointInRange<float>(0.0f, 8.0f);
    }
}

[[noreturn]] void fail(const char *what, double W, double H, const kit::Rect &r) {
    std::fprintf(stderr, "fuzz_placement: %s: view %g x %g, region (%.17g, %.17g, %.17g, %.17g)\n", what, W, H, r.x(),
                 r.y(), r.width(), r.height());
    std::abort();
}

bool close(double a, double b, double scale) { return std::fabs(a - b) <= 1e-12 * std::max(1.0, std::fabs(scale)); }

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    if (!KitInit(KIT_BACKEND_HEADLESS)) std::abort();
    KitLogSetHandler(&collect, nullptr);
    g_view = KSCreateKestal(nullptr, nullptr);
    if (!g_view) std::abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    FuzzedDataProvider in(data, size);
    auto *view = dynamic_cast<kestal::DisplayOpenGLView *>(kit::Object::fromHandle(g_view));
    const double W = anySize(in), H = anySize(in);
    KitViewSetFrame(static_cast<KitObjectRef>(g_view), 0, 0, W, H);
    KSSetDisplayResizeMode(g_view, in.ConsumeIntegralInRange<int>(-2, 5));
    if (in.ConsumeBool()) KSSetDisplayScale(g_view, in.ConsumeIntegral<int32_t>(), in.ConsumeIntegral<int32_t>());
    if (in.ConsumeBool()) KSSetDefaultAspectRatio(g_view, anyFactor(in), anyFactor(in));
    KSSetGeometricScaleFactor(g_view, anyFactor(in)); // always marks the placement
    if (in.ConsumeBool()) view->setScaleFactor(anyFactor(in), anyFactor(in));
    view->setFillScreen(in.ConsumeBool());
    int32_t vw = in.ConsumeIntegralInRange<int32_t>(-4, 8000), vh = in.ConsumeIntegralInRange<int32_t>(-4, 8000);
    if (in.ConsumeIntegralInRange<int>(0, 15) == 0) vw = in.ConsumeIntegral<int32_t>();
    if (in.ConsumeIntegralInRange<int>(0, 15) == 0) vh = in.ConsumeIntegral<int32_t>();
    view->setVideoWidth(vw, vh);

    g_lines.clear();
    view->drawLastFrame(); // works the placement out with the context locked, then draws
    const kit::Rect r = view->displayRegion();
    const kit::Size b = view->bounds().size;
    const double bw = b.width, bh = b.height;

    if (!logged("cavasSize : width = ") || !logged("调整前 drawerSize : width = ") ||
        !logged("*******  _imageDisplayRegion : width = "))
        fail("the placement wrote no trace", bw, bh, r);
    if (!std::isfinite(r.x()) || !std::isfinite(r.y()) || !std::isfinite(r.width()) || !std::isfinite(r.height()))
        fail("the region is not finite", bw, bh, r);
    if (r.width() < 0 || r.height() < 0) fail("the region has a negative extent", bw, bh, r);

    const bool area = bw > 0 && bh > 0 && std::isfinite(bw) && std::isfinite(bh);
    if (!area) {
        if (r.x() != 0 || r.y() != 0 || r.width() != 0 || r.height() != 0) fail("a view without area has a region", bw, bh, r);
        return 0;
    }
    if (!close(r.x(), (1 - r.width()) / 2, r.width()) || !close(r.y(), (1 - r.height()) / 2, r.height()))
        fail("the region is not centred", bw, bh, r);
    if (vw > 0 && vh > 0 && view->fullScreen() && (r.x() != 0 || r.y() != 0 || r.width() != 1 || r.height() != 1))
        fail("full screen is not the whole view", bw, bh, r);
    if (!view->fillScreen() && (r.width() > 1 + 1e-12 || r.height() > 1 + 1e-12))
        fail("the picture reaches beyond the view without fill screen", bw, bh, r);

    // The record in whole points keeps the picture's edges in order.
    tagRECT rec{};
    KSGetImageDisplayRegion(g_view, &rec);
    if (rec.left > rec.right || rec.top > rec.bottom) fail("the region record is out of order", bw, bh, r);
    return 0;
}
