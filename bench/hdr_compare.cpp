// SPDX-License-Identifier: MIT
// The push of a PQ and an HLG picture (the colour stage's program) against the push of the same
// picture as SDR (the YUV program), side by side in one run: 8-bit I420 through
// KSShowYUV420Image, and 10-bit I010 (what HDR10 decoders give) through KSShowPicture.
//
//   hdr_compare [frames-per-sample] [repetitions]
//
// Each variant pushes 1920 x 1080 4:2:0 pictures from a ring of eight into its own 1280 x 720
// view and makes the frame complete with a one-pixel read-back of the presented buffer.
// Variants are interleaved, their order turning each repetition, and warmed up (program
// compilation is not timed); ratios are paired within each repetition and the median printed.
// Target: HDR / SDR <= 1.5.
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

// The same pictures in 10 bits (each sample times 4), low-aligned 16-bit words.
struct DeepPicture {
    int w, h;
    std::vector<uint16_t> y, u, v;
    explicit DeepPicture(const Picture &p) : w(p.w), h(p.h) {
        for (uint8_t s : p.y) y.push_back(uint16_t(s * 4));
        for (uint8_t s : p.u) u.push_back(uint16_t(s * 4));
        for (uint8_t s : p.v) v.push_back(uint16_t(s * 4));
    }
    KS_PICTURE record() const {
        KS_PICTURE r{};
        r.format = KS_PIXEL_FORMAT_I010;
        r.width = w;
        r.height = h;
        r.planes[0] = y.data();
        r.planes[1] = u.data();
        r.planes[2] = v.data();
        r.pitches[0] = w * 2;
        r.pitches[1] = r.pitches[2] = (w + 1) / 2 * 2;
        return r;
    }
};

struct Push {
    KSHANDLE h;
    const std::vector<DeepPicture> *deep = nullptr; // set: pushes these instead, by index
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
    void frame(const Picture &p, size_t index) {
        if (deep) {
            KS_PICTURE r = (*deep)[index].record();
            KSShowPicture(h, &r);
        } else {
            YUV_IMAGE r = p.record();
            KSShowYUV420Image(h, &r);
        }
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
    std::vector<DeepPicture> deepRing;
    for (const Picture &p : ring) deepRing.emplace_back(p);
    Push sdr(KS_COLOR_TRANSFER_SDR), pq(KS_COLOR_TRANSFER_PQ), hlg(KS_COLOR_TRANSFER_HLG);
    Push sdr10(KS_COLOR_TRANSFER_SDR), pq10(KS_COLOR_TRANSFER_PQ), hlg10(KS_COLOR_TRANSFER_HLG);
    sdr10.deep = pq10.deep = hlg10.deep = &deepRing;
    Push *sides[6] = {&sdr, &pq, &hlg, &sdr10, &pq10, &hlg10};
    const char *names[6] = {"I420 SDR (YUV program)", "I420 PQ", "I420 HLG", "I010 SDR", "I010 PQ", "I010 HLG"};
    auto sample = [&](Push &s) {
        const auto t0 = std::chrono::steady_clock::now();
        for (int i = 0; i < frames; ++i) s.frame(ring[size_t(i) % ring.size()], size_t(i) % ring.size());
        return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count() / frames;
    };
    for (Push *s : sides) sample(*s); // warm-up: programs compiled, textures made
    std::vector<double> ms[6], ratio[6];
    for (int r = 0; r < reps; ++r) {
        double t[6];
        for (int i = 0; i < 6; ++i) {
            const int k = (i + r) % 6; // the order turns each repetition
            t[k] = sample(*sides[k]);
            ms[k].push_back(t[k]);
        }
        for (int k = 0; k < 6; ++k) ratio[k].push_back(t[k] / t[k < 3 ? 0 : 3]);
    }
    std::printf("1080p 4:2:0 into 1280 x 720, %d frames x %d repetitions (median ms per push; ratio to the SDR\n"
                "push of the same format, median and range over the repetitions)\n",
                frames, reps);
    bool met = true;
    for (int k = 0; k < 6; ++k) {
        std::printf("%-24s %6.2f ms", names[k], median(ms[k]));
        if (k != 0 && k != 3) {
            const double m = median(ratio[k]);
            met = met && m <= 1.5;
            std::printf("   x %.3f (%.3f .. %.3f)", m, *std::min_element(ratio[k].begin(), ratio[k].end()),
                        *std::max_element(ratio[k].begin(), ratio[k].end()));
        }
        std::printf("\n");
    }
    std::printf("target HDR / SDR <= 1.5: %s\n", met ? "met" : "not met");
    return 0;
}
