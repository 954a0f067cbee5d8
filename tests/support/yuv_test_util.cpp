// SPDX-License-Identifier: MIT
#include "yuv_test_util.h"

#include <algorithm>

namespace testutil {

// Builds planar 4:2:0 pictures in memory, lends them out as image structs, and computes the RGB
// that a YUV sample should convert to. The constructor sizes the planes and fills them with the
// pad byte, and the fill methods then overwrite just the visible samples. A pitch of 0 means
// tightly packed: width 5 gives a luma pitch of 5 and a chroma pitch of 3.
TestPicture::TestPicture(int w, int h, int yp, int cp, uint8_t pad)
    : width(w), height(h), yPitch(yp ? yp : w), cPitch(cp ? cp : (w + 1) / 2) {
    y.assign(static_cast<size_t>(yPitch) * h, pad);
    u.assign(static_cast<size_t>(cPitch) * chromaHeight(), pad);
    v.assign(static_cast<size_t>(cPitch) * chromaHeight(), pad);
}

void TestPicture::fill(uint8_t Y, uint8_t U, uint8_t V) {
    fillWith([=](int, int) { return Y; }, [=](int, int) { return U; }, [=](int, int) { return V; });
}

void TestPicture::fillWith(const std::function<uint8_t(int, int)> &luma, const std::function<uint8_t(int, int)> &cb,
                           const std::function<uint8_t(int, int)> &cr) {
    // Stops at width, not yPitch, so pad bytes survive; a nonzero pitch must be at least the
    // plane's width or rows overlap.
    for (int r = 0; r < height; ++r)
        for (int c = 0; c < width; ++c) y[static_cast<size_t>(r) * yPitch + c] = luma(c, r);
    for (int r = 0; r < chromaHeight(); ++r)
        for (int c = 0; c < chromaWidth(); ++c) {
            u[static_cast<size_t>(r) * cPitch + c] = cb(c, r);
            v[static_cast<size_t>(r) * cPitch + c] = cr(c, r);
        }
}

// The struct borrows the vectors' storage, so it must not outlive this picture; const_cast only
// satisfies the non-const pointer fields.
PlayYUVImage TestPicture::play() const {
    PlayYUVImage p{};
    p.y = const_cast<uint8_t *>(y.data());
    p.u = const_cast<uint8_t *>(u.data());
    p.v = const_cast<uint8_t *>(v.data());
    p.width = width;
    p.height = height;
    p.y_pitch = yPitch;
    p.u_pitch = cPitch;
    p.v_pitch = cPitch;
    return p;
}

YUV_IMAGE TestPicture::record() const {
    YUV_IMAGE r{};
    PlayYUVImage p = play();
    r.format = 2;
    r.y = p.y;
    r.u = p.u;
    r.v = p.v;
    r.width = p.width;
    r.height = p.height;
    r.y_pitch = p.y_pitch;
    r.u_pitch = p.u_pitch;
    r.v_pitch = p.v_pitch;
    return r;
}

std::array<double, 3> expectedRGB(int Y, int U, int V, int pictureHeight) {
    // Rows give R, G, B; columns weigh Y, U, V, then add an offset, for samples scaled to 0..1.
    static const double bt601[3][4] = {{1.164383561643836, 0, 1.596026785714286, -0.874202217873451},
                                       {1.164383561643836, -0.391762290094914, -0.812967647237771, 0.531667823499146},
                                       {1.164383561643836, 2.017232142857142, 0, -1.085630789302022}};
    static const double bt709[3][4] = {{1.164383561643836, 0, 1.792741071428571, -0.972945075016308},
                                       {1.164383561643836, -0.21324861427373, -0.532909328559444, 0.301482665475862},
                                       {1.164383561643836, 2.112401785714286, 0, -1.133402217873451}};
    const auto &m = pictureHeight <= 576 ? bt601 : bt709;
    std::array<double, 3> out{};
    for (int i = 0; i < 3; ++i) {
        double v = m[i][0] * Y / 255.0 + m[i][1] * U / 255.0 + m[i][2] * V / 255.0 + m[i][3];
        // Limited-range black (16, 128, 128) gives R = 0.0731 + 0.8011 - 0.8742 = 0, and Y = 235
        // gives 255. Results stay unrounded.
        out[i] = std::clamp(v, 0.0, 1.0) * 255.0;
    }
    return out;
}

} // namespace testutil
