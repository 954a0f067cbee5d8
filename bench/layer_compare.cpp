// The layer-backed display view against the main OpenGL view, side by side in one run.
//
//   layer_compare [frames-per-sample] [repetitions]
//
// Both show a 1280 x 720 picture in an 800 x 450 view of its own window. A frame of the main
// view is KSShowYUV420Image (upload, draw, present on the pushing thread); a frame of the
// layer view is drawYUVImage plus one turn of the main run loop, whose display pass draws the
// display layer, presents it and reads it back for the compositor. The second pair of rows adds
// what a user looks at: the window's whole content read back. Variants are interleaved and
// warmed up (program compilation is not timed); ratios are paired within each repetition and
// the median is printed.
#include "kit/RunLoop.h"
#include "kit/Window.h"
#include "layerview/DisplayLayerView.h"

#include <kestal/kestal.h>
#include <kestal/kit.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <vector>

using namespace kestal;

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
    PlayYUVImage play() {
        PlayYUVImage p{};
        p.y = y.data();
        p.u = u.data();
        p.v = v.data();
        p.width = w;
        p.height = h;
        p.y_pitch = w;
        p.u_pitch = p.v_pitch = (w + 1) / 2;
        return p;
    }
    YUV_IMAGE record() {
        PlayYUVImage p = play();
        YUV_IMAGE r{};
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
};

double msPerFrame(int frames, const std::function<void(int)> &frame) {
    auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < frames; ++i) frame(i);
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count() / frames;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

} // namespace

int main(int argc, char **argv) {
    const int frames = argc > 1 ? std::max(1, std::atoi(argv[1])) : 30;
    const int reps = argc > 2 ? std::max(1, std::atoi(argv[2])) : 7;
    if (!KitInit(KIT_BACKEND_HEADLESS)) {
        std::fprintf(stderr, "KitInit failed\n");
        return 1;
    }
    const int W = 800, H = 450;
    std::vector<Picture> ring;
    for (int i = 0; i < 4; ++i) ring.emplace_back(1280, 720, i * 11);

    KitObjectRef mainWindow = KitWindowCreate(W, H, "main view");
    FRAME_RECT frame{0, 0, W, H};
    KSHANDLE mainView = KSCreateKestal(KitWindowContentView(mainWindow), &frame);
    auto layerWindow = kit::Window::create(W, H, "layer view");
    auto layerView = kit::make<DisplayLayerView>(kit::Rect(0, 0, W, H));
    layerWindow->contentView()->addSubview(layerView.get());
    if (!mainWindow || !mainView || !layerWindow) {
        std::fprintf(stderr, "could not make the views\n");
        return 1;
    }
    std::vector<unsigned char> screen(size_t(W) * H * 4);

    auto mainFrame = [&](int i) {
        YUV_IMAGE r = ring[size_t(i) % ring.size()].record();
        KSShowYUV420Image(mainView, &r);
    };
    int undrawn = 0;
    auto layerFrame = [&](int i) {
        PlayYUVImage p = ring[size_t(i) % ring.size()].play();
        layerView->drawYUVImage(&p);
        auto before = layerView->displayLayer()->contents();
        kit::RunLoop::current()->runFor(0.0);
        if (layerView->displayLayer()->contents() == before) ++undrawn;
    };
    auto mainSeen = [&](int i) {
        mainFrame(i);
        KitWindowReadPixels(mainWindow, screen.data(), W * 4);
    };
    auto layerSeen = [&](int i) {
        layerFrame(i);
        KitWindowReadPixels(layerWindow->handle(), screen.data(), W * 4);
    };

    // Warm-up: programs compiled, textures made.
    msPerFrame(5, mainSeen);
    msPerFrame(5, layerSeen);

    std::vector<double> m, l, ms, ls, r, rs;
    for (int k = 0; k < reps; ++k) {
        m.push_back(msPerFrame(frames, mainFrame));
        l.push_back(msPerFrame(frames, layerFrame));
        ms.push_back(msPerFrame(frames, mainSeen));
        ls.push_back(msPerFrame(frames, layerSeen));
        r.push_back(l.back() / m.back());
        rs.push_back(ls.back() / ms.back());
    }
    std::printf("%-44s %10s\n", "1280x720 into 800x450, per frame", "ms");
    std::printf("%-44s %10.3f\n", "main view: push (draw, present)", median(m));
    std::printf("%-44s %10.3f\n", "layer view: push + display pass", median(l));
    std::printf("%-44s %10.3f\n", "main view: push + window read-back", median(ms));
    std::printf("%-44s %10.3f\n", "layer view: push + pass + window read-back", median(ls));
    std::printf("ratio layer / main, presented:     %.2f\n", median(r));
    std::printf("ratio layer / main, read back too: %.2f\n", median(rs));
    if (undrawn) std::printf("warning: %d layer frames were not drawn in their pass\n", undrawn);

    layerView->removeFromSuperview();
    KSDestroyKestal(mainView);
    KitRelease(mainWindow);
    return 0;
}
