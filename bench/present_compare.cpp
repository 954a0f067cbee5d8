// SPDX-License-Identifier: MIT
// What presenting on X11 adds to the main view's push, side by side in one run.
//
//   present_compare [--size WxH] [frames-per-sample] [repetitions]
//
// Needs an X server ($DISPLAY; Xvfb will do) three windows wide, for the windows side by side
// (xvfb-run -s "-screen 0 5760x1200x24" for 1080p): a window under another has its pictures
// clipped away by the server, which makes presenting cost less than it does. Each view shows a
// W x H picture (1920 x 1080 by default) at its own size. Variants, interleaved after warm-up:
//   offscreen     a view in no window: its drawable is a framebuffer object, as headless
//   window, shm   a view in a window on this server with MIT-SHM: kit draws into the view's
//                 framebuffer object and puts each present from a shared segment
//   window, EGL   a view in a window that entered it with kit's shared memory switched off
//                 (kit::setSharedMemoryImages(false)): an EGL window surface, presented by
//                 Mesa's swap (swap interval 1, as the library sets it), as on a server without
//                 MIT-SHM and as every window was before kit put frames itself
// Each is timed as the push alone (KSShowYUV420Image) and as the push plus a one-pixel read of
// what it presented (the frame complete). Beside them, what a swap sends, measured without GL:
// a W x H image put with XPutImage and with XShmPutImage (MIT-SHM), each followed by XSync.
// Ratios to the offscreen view are paired within each repetition; the median is printed.
#include "compare_util.h"
#include "kit/OpenGLView.h"
#include "kit/Window.h"
#include "kit/x11/XImagePixels.h"

#include <kestal/kestal.h>
#include <kestal/kit.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <vector>

using namespace kestal;
using compare::glView;
using compare::median;
using compare::msPerFrame;
using compare::Picture;
using compare::readOnePixel;

namespace {

void quiet(const char *, void *) {}

// An image put into a window the plain way or through shared memory, as a swap puts its frame.
struct Puts {
    Display *dpy = nullptr;
    ::Window win = 0;
    GC gc = nullptr;
    XImage *plain = nullptr, *shared = nullptr;
    std::vector<char> bytes;
    XShmSegmentInfo seg{};
    bool make(int W, int H) {
        dpy = XOpenDisplay(nullptr);
        if (!dpy) return false;
        const int s = DefaultScreen(dpy);
        win = XCreateSimpleWindow(dpy, RootWindow(dpy, s), 0, 0, unsigned(W), unsigned(H), 0, 0, 0);
        XMapWindow(dpy, win);
        gc = XCreateGC(dpy, win, 0, nullptr);
        plain = XCreateImage(dpy, DefaultVisual(dpy, s), unsigned(DefaultDepth(dpy, s)), ZPixmap, 0, nullptr,
                             unsigned(W), unsigned(H), 32, 0);
        bytes.assign(size_t(plain->bytes_per_line) * H, 7);
        plain->data = bytes.data();
        if (XShmQueryExtension(dpy)) {
            shared = XShmCreateImage(dpy, DefaultVisual(dpy, s), unsigned(DefaultDepth(dpy, s)), ZPixmap, nullptr, &seg,
                                     unsigned(W), unsigned(H));
            seg.shmid = shmget(IPC_PRIVATE, size_t(shared->bytes_per_line) * H, IPC_CREAT | 0600);
            seg.shmaddr = shared->data = static_cast<char *>(shmat(seg.shmid, nullptr, 0));
            seg.readOnly = False;
            XShmAttach(dpy, &seg);
            XSync(dpy, False);
            shmctl(seg.shmid, IPC_RMID, nullptr);
            std::memset(shared->data, 7, bytes.size());
        }
        XSync(dpy, False);
        return true;
    }
    void putPlain() {
        XPutImage(dpy, win, gc, plain, 0, 0, 0, 0, unsigned(plain->width), unsigned(plain->height));
        XSync(dpy, False);
    }
    void putShared() {
        XShmPutImage(dpy, win, gc, shared, 0, 0, 0, 0, unsigned(shared->width), unsigned(shared->height), False);
        XSync(dpy, False);
    }
};

} // namespace

int main(int argc, char **argv) {
    int W = 1920, H = 1080;
    std::vector<int> counts;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--size") == 0 && i + 1 < argc) {
            if (std::sscanf(argv[++i], "%dx%d", &W, &H) != 2 || W < 16 || H < 16 || W > 8192 || H > 8192) {
                std::fprintf(stderr, "--size wants WxH between 16 and 8192\n");
                return 2;
            }
        } else {
            counts.push_back(std::max(1, std::atoi(argv[i])));
        }
    }
    const int frames = counts.size() > 0 ? counts[0] : 20;
    const int reps = counts.size() > 1 ? counts[1] : 9;
    KitLogSetHandler(quiet, nullptr); // the placement's trace
    if (!KitInit(KIT_BACKEND_X11)) {
        std::fprintf(stderr, "KitInit(X11) failed: is DISPLAY set?\n");
        return 1;
    }
    std::vector<Picture> ring;
    for (int i = 0; i < 4; ++i) ring.emplace_back(W, H, i * 11);
    FRAME_RECT frame{0, 0, W, H};
    KSHANDLE offscreen = KSCreateKestal(nullptr, &frame);
    KitObjectRef win1 = KitWindowCreate(W, H, "window, shm"), win0 = KitWindowCreate(W, H, "window, EGL");
    KSHANDLE windowed = KSCreateKestal(KitWindowContentView(win1), &frame);
    kit::setSharedMemoryImages(false); // the next view takes an EGL window surface
    KSHANDLE interval0 = KSCreateKestal(KitWindowContentView(win0), &frame);
    kit::setSharedMemoryImages(true);
    Puts puts;
    if (!ring.back().frame || !offscreen || !windowed || !interval0 || !puts.make(W, H)) {
        std::fprintf(stderr, "could not make the views\n");
        return 1;
    }
    {
        // Side by side: the two views' windows, then the one the puts go to.
        int x = 0;
        for (KitObjectRef w : {win1, win0}) {
            auto *kw = dynamic_cast<kit::Window *>(kit::Object::fromHandle(w));
            XMoveWindow(puts.dpy, static_cast<::Window>(reinterpret_cast<uintptr_t>(kw->nativeHandle())), x, 0);
            x += W;
        }
        XMoveWindow(puts.dpy, puts.win, x, 0);
        XSync(puts.dpy, False);
        if (x + W > DisplayWidth(puts.dpy, DefaultScreen(puts.dpy)))
            std::fprintf(stderr, "warning: the screen is narrower than three windows side by side (%d pixels)\n",
                         x + W);
    }
    KitRunLoopRunFor(0.1);

    KSHANDLE views[3] = {offscreen, windowed, interval0};
    auto push = [&](KSHANDLE v) {
        return [&, v](int i) { KSShowYUV420Image(v, &ring[size_t(i) % ring.size()].record); };
    };
    auto pushRead = [&](KSHANDLE v) {
        return [&, v](int i) {
            KSShowYUV420Image(v, &ring[size_t(i) % ring.size()].record);
            readOnePixel(v);
        };
    };
    for (KSHANDLE v : views) msPerFrame(5, pushRead(v)); // programs compiled, textures made

    std::vector<double> t[2][3], r[2][3], plain, shared;
    for (int k = 0; k < reps; ++k) {
        for (int mode = 0; mode < 2; ++mode)
            for (int v = 0; v < 3; ++v) {
                const std::function<void(int)> f = mode ? std::function<void(int)>(pushRead(views[v])) : push(views[v]);
                t[mode][v].push_back(msPerFrame(frames, f));
                r[mode][v].push_back(t[mode][v].back() / t[mode][0].back());
            }
        plain.push_back(msPerFrame(frames, [&](int) { puts.putPlain(); }));
        if (puts.shared) shared.push_back(msPerFrame(frames, [&](int) { puts.putShared(); }));
    }
    const char *names[3] = {"offscreen (framebuffer object)", "window, MIT-SHM (kit's put)",
                            "window, EGL surface (Mesa's swap)"};
    std::printf("%dx%d picture in a view of its size (X11), per frame       ms   ratio to offscreen\n", W, H);
    for (int mode = 0; mode < 2; ++mode) {
        std::printf("%s\n", mode ? "push + one-pixel read (frame complete):" : "push:");
        for (int v = 0; v < 3; ++v)
            std::printf("  %-50s %8.3f %8.2f\n", names[v], median(t[mode][v]), median(r[mode][v]));
    }
    std::printf("what a swap sends, without GL:\n");
    std::printf("  %-50s %8.3f\n", "XPutImage + XSync", median(plain));
    if (!shared.empty()) std::printf("  %-50s %8.3f\n", "XShmPutImage + XSync (MIT-SHM)", median(shared));

    KSDestroyKestal(offscreen);
    KSDestroyKestal(windowed);
    KSDestroyKestal(interval0);
    KitRelease(win1);
    KitRelease(win0);
    return 0;
}
