// SPDX-License-Identifier: MIT
#include "rules/Placement.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <limits>

namespace kestal::rules {

namespace {

// One trace line, printf-style, as the platform log would format it.
void trace(std::vector<std::string> &lines, const char *format, ...) {
    char buf[512];
    va_list ap;
    va_start(ap, format);
    const int n = std::vsnprintf(buf, sizeof buf, format, ap);
    va_end(ap);
    if (n < 0) return;
    // The returned length leaves out the terminating zero, so a line of exactly 512 bytes no
    // longer fits in buf and takes the longer path below.
    if (static_cast<size_t>(n) < sizeof buf) {
        lines.emplace_back(buf, static_cast<size_t>(n));
        return;
    }
    std::string line(static_cast<size_t>(n) + 1, '\0');
    // The first vsnprintf used up the argument list, so it has to be started again before the
    // second pass.
    va_start(ap, format);
    std::vsnprintf(line.data(), line.size(), format, ap);
    va_end(ap);
    line.resize(static_cast<size_t>(n));
    lines.push_back(std::move(line));
}

} // namespace

Placement placePicture(Size canvas, const PlacementSettings &s, const PlacementVariant &variant) {
    Placement out;
    std::vector<std::string> &lines = out.trace;
    const double W = canvas.width, H = canvas.height;
    double dw = s.videoSize.width, dh = s.videoSize.height;

    trace(lines, "cavasSize : width = %f, height = %f", W, H);
    trace(lines, "调整前 drawerSize : width = %f, height = %f", dw, dh);

    if (!isSet(W) || !isSet(H) || !isSet(dw) || !isSet(dh)) {
        dw = dh = 0;
    } else if (s.fullScreen) {
        dw = W;
        dh = H;
    } else {
        bool haveRatio = false;
        double rw = 0, rh = 0;
        if (isSet(s.aspectRatio.width) && isSet(s.aspectRatio.height)) {
            rw = s.aspectRatio.width;
            rh = s.aspectRatio.height;
            haveRatio = true;
            trace(lines, "_aspectRatio : width = %f,  height = %f", rw, rh);
        } else if (variant.defaultRatioStep && isSet(s.defaultAspectRatio.width) &&
                   isSet(s.defaultAspectRatio.height)) {
            rw = s.defaultAspectRatio.width;
            rh = s.defaultAspectRatio.height;
            haveRatio = true;
            trace(lines, "_defaultAspectRatio : width = %f,  height = %f", rw, rh);
        }
        if (haveRatio) {
            const double r = rw / rh;
            // Only the axis that falls short is enlarged, so neither side shrinks here: 720 x 576
            // (1.25) forced to 16:9 keeps its height and becomes 1024 x 576.
            if (dw / dh > r) dh = dw / r;
            else dw = dh * r;
        }
        trace(lines, "调整后 drawerSize : width = %f, height = %f", dw, dh);

        const bool scaleW = isSet(s.scaleFactor.width), scaleH = isSet(s.scaleFactor.height);
        if (scaleW) {
            dw = s.scaleFactor.width * dw;
            trace(lines, "调整缩放倍数后 _scaleFactor : width = %f", dw);
        }
        if (scaleH) {
            dh = s.scaleFactor.height * dh;
            trace(lines, "调整缩放倍数后 _scaleFactor : height = %f", dh);
        }

        if (dw > W || dh > H || (variant.fitWhenUnscaled && (!scaleW || !scaleH)) || variant.fitAlways) {
            // The proportions are taken after scaling, so unequal scale factors carry through the
            // fit. For 1024 x 576 in 800 x 600, p is 1.78 against 1.33: the picture is wider and
            // becomes 800 x 450, or with fillScreen about 1067 x 600, overflowing at the sides.
            const double p = dw / dh;
            const bool wider = p > W / H;
            if (wider == s.fillScreen) {
                dw = H * p;
                dh = H;
            } else {
                dw = W;
                dh = W / p;
                trace(lines, "要绘制的画面是比画布大，调整后 drawerSize : width = %f, height = %f", dw, dh);
            }
        }
        trace(lines, "+++++++++++++++  drawerSize : width = %f, height = %f", dw, dh);
    }

    out.drawer = Size{dw, dh};
    // A drawer larger than the canvas gives a negative origin and a size above 1: 1200 wide on 800
    // gives x -0.25, width 1.5. An unknown picture on a valid canvas gives an empty region at
    // (0.5, 0.5), not all zeros.
    if (isSet(W) && isSet(H)) out.region = Rect{(W - dw) * 0.5 / W, (H - dh) * 0.5 / H, dw / W, dh / H};
    trace(lines, "*******  _imageDisplayRegion : width = %f, height = %f (x: %f, y: %f)", out.region.width,
          out.region.height, out.region.x, out.region.y);
    return out;
}

int32_t truncInt32(double d) {
    if (std::isnan(d)) return 0;
    // The limits are tested before the cast, because converting an out-of-range double to an
    // integer is undefined behaviour.
    if (d >= 2147483647.0) return std::numeric_limits<int32_t>::max();
    if (d <= -2147483648.0) return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(d);
}

Edges regionInPoints(const Rect &r, Size bounds) {
    const double W = bounds.width, H = bounds.height;
    Edges out;
    if (r.width > 0 && r.height > 0) {
        out.left = truncInt32(r.x * W);
        out.top = truncInt32(r.y * H);
        // The far edge is truncated from the whole sum, not from two truncated parts: 37.5 + 12.5
        // gives 50, where 37 + 12 would give 49.
        out.right = truncInt32(r.width * W + r.x * W);
        out.bottom = truncInt32(r.height * H + r.y * H);
    } else {
        out.right = truncInt32(W);
        out.bottom = truncInt32(H);
    }
    return out;
}

Rect osdRegion(Size bitmap, Size view) {
    const double iw = bitmap.width, ih = bitmap.height, vw = view.width, vh = view.height;
    // With y upward, a 200 x 20 bitmap in an 800 x 600 view starts at y = 549 / 600, its top at
    // 569. Nothing is clamped: y turns negative once the view is lower than the bitmap's height
    // plus 31.
    if (vw > 0 && vh > 0 && iw > 0 && ih > 0) return Rect{15 / vw, (vh - ih - 31) / vh, iw / vw, ih / vh};
    return Rect{};
}

} // namespace kestal::rules
