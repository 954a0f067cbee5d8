// The push of a PQ and an HLG picture (the colour stage's GLSL program) against the push of the
// same picture as SDR (the YUV program), side by side in one run.
//
//   hdr_compare [frames-per-sample] [repetitions]
//
// Each variant pushes 1920 x 1080 4:2:0 pictures from a ring of eight into its own 1280 x 720
// view with KSShowYUV420Image and makes the frame complete with a one-pixel read-back of the
// presented buffer. Variants are interleaved and warmed up (program compilation is not timed);
// ratios are paired within each repetition and the median printed. Target: HDR / SDR <= 1.5.
#include "view/DisplayOpenGLView.h"

#include <kestal/kestal.h>
#include <kestal/kit.h>

#include <epoxy/gl.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

struct Picture {
    int w, h;
    std::vector<uint8_t> y, u, v;
    Picture(int w_, int h_, int seed) : w(w_), h(h_) {
        y.resize(size_t(w) * h);
        u.resize(size_t((w + 1) / 2) * ((h + 1) / 2));
        v.resize(u.size());
        for (size_t i = 0; i < y.size(); ++i) y[i] = uint8_t(16 + (i * 7 + seed) % 220);
        for (size_t i = 0; i < u.size(); ++i) {
            u[i] = uint8_t(16 + (i * 3 + seed) % 224);
            v[i] = uint8_t(16 + (i * 5 + seed) % 224);
        }
    }
    YUV_IMAGE record() const {
        YUV_IMAGE r{};
        r.y = const_cast<uint8_t *>(y.data());
        r.u = const_cast<uint8_t *>(u.data());
        r.v = const_cast<uint8_t *>(v.data());
        r.width = w;
        r.height = h;
        r.y_pitch = w;
        r.u_pitch = r.v_pitch = (w + 1) / 2;
        return r;
    }
};

struct Push {
    KSHANDLE h;
    explicit Push(int32_t transfer) {
        FRAME_RECT f{0, 0, 1280, 720};
        h = KSCreateKestal(nullptr, &f);
        KSSetColorDescription(h, KS_COLOR_MATRIX_BT2020, KS_COLOR_RANGE_LIMITED);
        if (transfer != KS_COLOR_TRANSFER_SDR) {
            KSSetColorPrimaries(h, KS_COLOR_PRIMARIES_BT2020);
            KSSetColorTransfer(h, transfer);
            KSSetHDRMetadata(h, 1000, 0.005, 800);
        }
    }
    ~Push() { KSDestroyKestal(h); }
    void frame(const Picture &p) {
        YUV_IMAGE r = p.record();
        KSShowYUV420Image(h, &r);
        auto *v = dynamic_cast<kestal::DisplayOpenGLView *>(kit::Object::fromHandle(h));
        kit::ContextLock lk(v->openGLContext());
        glBindFramebuffer(GL_READ_FRAMEBUFFER, v->openGLContext()->frontFramebuffer());
        unsigned char px[4];
        glReadPixels(0, 0, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, px);
    }
};

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

} // namespace

int main(int argc, char **argv) {
    const int frames = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;
    const int reps = argc > 2 ? std::max(1, std::atoi(argv[2])) : 9;
    if (!KitInit(KIT_BACKEND_HEADLESS)) return 1;
    KitLogSetHandler([](const char *, void *) {}, nullptr);
    std::vector<Picture> ring;
    for (int i = 0; i < 8; ++i) ring.emplace_back(1920, 1080, i);
    Push sdr(KS_COLOR_TRANSFER_SDR), pq(KS_COLOR_TRANSFER_PQ), hlg(KS_COLOR_TRANSFER_HLG);
    Push *sides[3] = {&sdr, &pq, &hlg};
    auto sample = [&](Push &s) {
        const auto t0 = std::chrono::steady_clock::now();
        for (int i = 0; i < frames; ++i) s.frame(ring[size_t(i) % ring.size()]);
        return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count() / frames;
    };
    for (Push *s : sides) sample(*s); // warm-up: programs compiled, textures made
    std::vector<double> ms[3], pqRatio, hlgRatio;
    for (int r = 0; r < reps; ++r) {
        double t[3];
        for (int i = 0; i < 3; ++i) t[i] = sample(*sides[(i + r) % 3]), ms[(i + r) % 3].push_back(t[i]);
        const double s = ms[0].back(), p = ms[1].back(), h = ms[2].back();
        pqRatio.push_back(p / s);
        hlgRatio.push_back(h / s);
    }
    std::printf("1080p 4:2:0 into 1280 x 720, %d frames x %d repetitions (median ms per push)\n", frames, reps);
    std::printf("SDR (YUV program)        %.2f ms\n", median(ms[0]));
    std::printf("PQ  (colour stage)       %.2f ms  PQ / SDR  %.3f (p0 %.3f, max %.3f)\n", median(ms[1]), median(pqRatio),
                *std::min_element(pqRatio.begin(), pqRatio.end()), *std::max_element(pqRatio.begin(), pqRatio.end()));
    std::printf("HLG (colour stage)       %.2f ms  HLG / SDR %.3f (p0 %.3f, max %.3f)\n", median(ms[2]), median(hlgRatio),
                *std::min_element(hlgRatio.begin(), hlgRatio.end()), *std::max_element(hlgRatio.begin(), hlgRatio.end()));
    std::printf("target HDR / SDR <= 1.5: %s\n", median(pqRatio) <= 1.5 && median(hlgRatio) <= 1.5 ? "met" : "not met");
    return 0;
}
