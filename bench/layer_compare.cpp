// SPDX-License-Identifier: MIT
// The layer-backed display view against the main OpenGL view, side by side in one run.
//
//   layer_compare [--x11] [--size WxH] [frames-per-sample] [repetitions]
//
// Both show a 1280 x 720 picture in an 800 x 450 view of its own window (--size WxH: a W x H
// picture in a W x H view). Headless kit by default; --x11 puts both windows on the X server
// of $DISPLAY (Xvfb will do), side by side, so the screen must be at least two windows wide
// (xvfb-run -s "-screen 0 3840x1200x24" for 1080p). A frame of the main view is KSShowYUV420Image (upload, draw,
// present on the pushing thread); a frame of the layer view is drawYUVImage plus one turn of
// the main run loop, whose display pass draws the display layer and presents it.
//
// The layer view's tree is the display layer over the view's black background, which kit
// presents without compositing: headless, the layer's drawable is read only when the view or its
// window is read; on X11 the layer draws to a window of its own ("direct"). The other layer rows
// make kit take its general path for the same picture:
//   - headless "composited": the view's composite made in every frame (the layer's drawable read
//     back and the tree composited on the CPU), which is what every frame cost before;
//   - X11 "composited": the tree given a second, empty sublayer, so that it no longer qualifies:
//     read back, composited, and put into the view's window through MIT-SHM ("shm") or through
//     the connection ("put").
// The last pair of rows adds what a user looks at: the window's whole content read back. The
// row "the push alone" is the layer view's drawYUVImage by itself, within the direct path's
// frames: what the host's thread waits for before it may reuse its planes.
// Variants are interleaved and warmed up (program compilation and the changes of path are not
// timed); ratios are paired within each repetition and the median is printed.
#include "compare_util.h"
#include "kit/Layer.h"
#include "kit/RunLoop.h"
#include "kit/Window.h"
#include "layerview/DisplayLayerView.h"
#if KESTAL_HAVE_X11
#include "kit/x11/XImagePixels.h"

#include <X11/Xlib.h>
#endif

#include <kestal/kestal.h>
#include <kestal/kit.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

using namespace kestal;
using compare::median;
using compare::msPerFrame;
using compare::Picture;

namespace {

void quiet(const char *, void *) {}

// Puts the windows side by side on the X server. Left where kit makes them, at the screen's
// corner, the later window would cover the earlier, and the server would clip the covered
// window's pictures away: presenting it would cost less than it does. False when the screen is
// too narrow for them.
bool sideBySide(const std::vector<kit::Window *> &windows) {
#if KESTAL_HAVE_X11
    Display *d = XOpenDisplay(nullptr);
    if (!d) return false;
    int x = 0;
    for (kit::Window *w : windows) {
        XMoveWindow(d, static_cast<::Window>(reinterpret_cast<uintptr_t>(w->nativeHandle())), x, 0);
        x += w->width();
    }
    XSync(d, False);
    const bool fits = x <= DisplayWidth(d, DefaultScreen(d));
    XCloseDisplay(d);
    return fits;
#else
    return windows.empty();
#endif
}

} // namespace

int main(int argc, char **argv) {
    int backend = KIT_BACKEND_HEADLESS;
    int picW = 1280, picH = 720, W = 800, H = 450;
    std::vector<int> counts;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--x11") == 0) {
            backend = KIT_BACKEND_X11;
        } else if (std::strcmp(argv[i], "--size") == 0 && i + 1 < argc) {
            int w = 0, h = 0;
            if (std::sscanf(argv[++i], "%dx%d", &w, &h) != 2 || w < 16 || h < 16 || w > 8192 || h > 8192) {
                std::fprintf(stderr, "--size wants WxH between 16 and 8192\n");
                return 2;
            }
            picW = W = w;
            picH = H = h;
        } else {
            counts.push_back(std::max(1, std::atoi(argv[i])));
        }
    }
    const int frames = counts.size() > 0 ? counts[0] : 30;
    const int reps = counts.size() > 1 ? counts[1] : 7;
    const bool x11 = backend == KIT_BACKEND_X11;
#if !KESTAL_HAVE_X11
    if (x11) {
        std::fprintf(stderr, "this build has no X11 backend\n");
        return 1;
    }
#endif
    KitLogSetHandler(quiet, nullptr); // the placement's trace
    if (!KitInit(backend)) {
        std::fprintf(stderr, "KitInit failed%s\n", x11 ? " (is DISPLAY set?)" : "");
        return 1;
    }
    std::vector<Picture> ring;
    for (int i = 0; i < 4; ++i) ring.emplace_back(picW, picH, i * 11);
    if (!ring.back().frame) {
        std::fprintf(stderr, "could not make the pictures\n");
        return 1;
    }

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
    if (x11 && !sideBySide({dynamic_cast<kit::Window *>(kit::Object::fromHandle(mainWindow)), layerWindow.get()}))
        std::fprintf(stderr,
                     "warning: the screen is narrower than the two windows side by side (%d pixels): the "
                     "one on top clips the other's pictures\n",
                     2 * W);
    std::vector<unsigned char> screen(size_t(W) * H * 4);
    // An empty sublayer beside the display layer: nothing to see, but the tree is no longer
    // one OpenGL layer, so kit composites it.
    auto extra = kit::make<kit::Layer>();

    auto mainFrame = [&](int i) { KSShowYUV420Image(mainView, &ring[size_t(i) % ring.size()].record); };
    int undrawn = 0;
    // The push alone (the layer view's drawYUVImage, on the calling thread), summed over the
    // direct path's timed frames of a repetition: what a host's decode thread waits for.
    double pushMs = 0;
    int pushes = 0;
    bool timePush = false;
    auto layerFrame = [&](int i) {
        PlayYUVImage p = ring[size_t(i) % ring.size()].play();
        const auto t0 = std::chrono::steady_clock::now();
        layerView->drawYUVImage(&p);
        if (timePush) {
            pushMs += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
            ++pushes;
        }
        kit::Ref<kit::OpenGLContext> ctx = layerView->displayLayer()->cglContext();
        const uint64_t before = ctx ? ctx->presentCount() : 0;
        kit::RunLoop::current()->runFor(0.0);
        ctx = layerView->displayLayer()->cglContext();
        if (!ctx || ctx->presentCount() == before) ++undrawn;
    };
    std::vector<unsigned char> composite;
    auto layerComposited = [&](int i) {
        layerFrame(i);
        if (!x11) { // what the display pass did in every frame before
            int w = 0, h = 0;
            layerView->readPresented(composite, w, h);
        }
    };
    auto mainSeen = [&](int i) {
        mainFrame(i);
        KitWindowReadPixels(mainWindow, screen.data(), W * 4);
    };
    auto layerSeen = [&](int i) {
        layerFrame(i);
        KitWindowReadPixels(layerWindow->handle(), screen.data(), W * 4);
    };
    // The layer view's path for the next frames: 0 direct, 1 composited (through shared memory
    // on X11), 2 composited and put through the connection (X11).
    auto usePath = [&](int path) {
        kit::Layer *root = layerView->layer();
        if (path == 0) extra->removeFromSuperlayer();
        else if (!extra->superlayer()) root->addSublayer(extra.get());
#if KESTAL_HAVE_X11
        kit::setSharedMemoryImages(path != 2);
#endif
        for (int i = 0; i < 3; ++i) layerFrame(i); // the change of path is not timed
    };

    // Warm-up: programs compiled, textures made.
    msPerFrame(5, mainSeen);
    usePath(1);
    msPerFrame(3, layerComposited);
    usePath(0);
    msPerFrame(5, layerSeen);

    const int paths = x11 ? 3 : 2;
    std::vector<double> m, ms, ls, rs, pushAlone;
    std::vector<std::vector<double>> l(paths), r(paths);
    for (int k = 0; k < reps; ++k) {
        m.push_back(msPerFrame(frames, mainFrame));
        for (int p = 0; p < paths; ++p) {
            usePath(p);
            timePush = p == 0;
            pushMs = 0;
            pushes = 0;
            l[p].push_back(p == 0 ? msPerFrame(frames, layerFrame) : msPerFrame(frames, layerComposited));
            if (p == 0 && pushes) pushAlone.push_back(pushMs / pushes);
            timePush = false;
            r[p].push_back(l[p].back() / m.back());
        }
        usePath(0);
        ms.push_back(msPerFrame(frames, mainSeen));
        ls.push_back(msPerFrame(frames, layerSeen));
        rs.push_back(ls.back() / ms.back());
    }
    const char *names[3] = {x11 ? "layer view: push + pass, direct" : "layer view: push + pass",
                            x11 ? "layer view: composited, shm" : "layer view: push + pass + composite",
                            "layer view: composited, put"};
    char title[96];
    std::snprintf(title, sizeof title, "%dx%d into %dx%d (%s), per frame", picW, picH, W, H, x11 ? "X11" : "headless");
    std::printf("%-46s %10s %14s\n", title, "ms", "ratio to main");
    std::printf("%-46s %10.3f\n", "main view: push (draw, present)", median(m));
    for (int p = 0; p < paths; ++p) std::printf("%-46s %10.3f %14.2f\n", names[p], median(l[p]), median(r[p]));
    std::printf("%-46s %10.3f\n", "layer view: the push alone", median(pushAlone));
    std::printf("%-46s %10.3f\n", "main view: push + window read-back", median(ms));
    std::printf("%-46s %10.3f %14.2f\n",
                x11 ? "layer view: direct + window read-back" : "layer view: + window read-back", median(ls),
                median(rs));
    if (undrawn) std::printf("warning: %d layer frames were not drawn in their pass\n", undrawn);

    layerView->removeFromSuperview();
    KSDestroyKestal(mainView);
    KitRelease(mainWindow);
    return 0;
}
