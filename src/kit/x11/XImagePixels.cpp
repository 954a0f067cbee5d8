// SPDX-License-Identifier: MIT
#include "kit/x11/XImagePixels.h"
#include "kit/Extents.h"

#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>

#include <sys/ipc.h>
#include <sys/shm.h>

#include <atomic>
#include <mutex>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace kit {
namespace {

// One colour channel of a TrueColor visual: where its bits lie in a pixel.
struct Channel {
    unsigned long mask = 0;
    int shift = 0, bits = 0;
    explicit Channel(unsigned long m) : mask(m) {
        if (!m) return;
        while (!((m >> shift) & 1)) ++shift;
        while (shift + bits < 64 && ((m >> (shift + bits)) & 1)) ++bits;
    }
    unsigned long top() const { return bits >= 64 ? ~0ul : (1ul << bits) - 1; }
    unsigned char value(unsigned long pixel) const {
        if (!bits) return 0;
        unsigned long v = (pixel & mask) >> shift;
        if (bits == 8) return static_cast<unsigned char>(v);
        return static_cast<unsigned char>((v * 255 + top() / 2) / top());
    }
    unsigned long pixel(unsigned char v) const {
        if (!bits) return 0;
        unsigned long level = bits == 8  ? v
                              : bits > 8 ? static_cast<unsigned long>(v) << (bits - 8)
                                         : (v * top() + 127) / 255;
        return (level << shift) & mask;
    }
};

// The layout where a pixel is the bytes B, G, R, X in memory: no conversion but a swap.
bool isBgrx(const XImage *img, const Channel &r, const Channel &g, const Channel &b) {
    return img->bits_per_pixel == 32 && img->byte_order == LSBFirst && r.shift == 16 && r.bits == 8 && g.shift == 8 &&
           g.bits == 8 && b.shift == 0 && b.bits == 8;
}

// n pixels from bytes (R, G, B, any) to bytes (B, G, R, 255), or back the same way: the swap
// is its own inverse. Done a word at a time so that it vectorises.
void swapRedBlueOpaque(unsigned char *dst, const unsigned char *src, int n) {
    for (int i = 0; i < n; ++i) {
        uint32_t px;
        std::memcpy(&px, src + static_cast<size_t>(i) * 4, 4);
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
        px = 0xff000000u | ((px & 0xffu) << 16) | (px & 0xff00u) | ((px >> 16) & 0xffu);
#else
        px = 0x000000ffu | ((px & 0xff000000u) >> 16) | (px & 0x00ff0000u) | ((px & 0x0000ff00u) << 16);
#endif
        std::memcpy(dst + static_cast<size_t>(i) * 4, &px, 4);
    }
}

} // namespace

void copyImage(XImage *img, const Visual *visual, unsigned char *rgba, int stride, int dx, int dy, int dw, int dh) {
    Channel r(visual->red_mask), g(visual->green_mask), b(visual->blue_mask);
    const bool fast = isBgrx(img, r, g, b);
    // The columns of the image that land inside the target.
    const int x0 = std::max(0, -dx), x1 = std::min(img->width, dw - dx);
    if (x0 >= x1) return;
    for (int y = 0; y < img->height; ++y) {
        int ty = dy + y;
        if (ty < 0 || ty >= dh) continue;
        unsigned char *d = rgba + static_cast<size_t>(ty) * stride;
        const unsigned char *s = reinterpret_cast<const unsigned char *>(img->data) +
                                 static_cast<size_t>(y) * img->bytes_per_line;
        if (fast) {
            swapRedBlueOpaque(d + static_cast<size_t>(dx + x0) * 4, s + static_cast<size_t>(x0) * 4, x1 - x0);
            continue;
        }
        for (int x = x0; x < x1; ++x) {
            unsigned char *p = d + static_cast<size_t>(dx + x) * 4;
            unsigned long px = XGetPixel(img, x, y);
            p[0] = r.value(px);
            p[1] = g.value(px);
            p[2] = b.value(px);
            p[3] = 255;
        }
    }
}

void fillImage(XImage *img, const Visual *visual, const unsigned char *rgba, int stride) {
    Channel r(visual->red_mask), g(visual->green_mask), b(visual->blue_mask);
    const unsigned long depthBits = img->depth >= 64 ? ~0ul : (1ul << img->depth) - 1;
    const unsigned long rest = depthBits & ~(r.mask | g.mask | b.mask);
    const bool fast = isBgrx(img, r, g, b);
    for (int y = 0; y < img->height; ++y) {
        const unsigned char *s = rgba + static_cast<size_t>(y) * stride;
        unsigned char *d = reinterpret_cast<unsigned char *>(img->data) + static_cast<size_t>(y) * img->bytes_per_line;
        if (fast) {
            swapRedBlueOpaque(d, s, img->width);
            continue;
        }
        for (int x = 0; x < img->width; ++x, s += 4)
            XPutPixel(img, x, y, r.pixel(s[0]) | g.pixel(s[1]) | b.pixel(s[2]) | rest);
    }
}

// Shared-memory images.

namespace {

std::atomic<bool> g_sharedAllowed{true};
std::atomic<uint64_t> g_sharedPuts{0}, g_plainPuts{0};

// The server of a connection refused a segment once (it runs elsewhere, or cannot reach kit's
// memory): it is not asked again.
std::mutex g_refusedMutex;
std::vector<Display *> g_refused;

bool refused(Display *dpy) {
    std::lock_guard<std::mutex> g(g_refusedMutex);
    return std::find(g_refused.begin(), g_refused.end(), dpy) != g_refused.end();
}

// X errors of a segment attach are reported asynchronously, through the process's error
// handler: while an attach is checked, a handler of its own notes errors of that request on that
// connection and passes every other error on to the handler it replaced.
std::mutex g_trapMutex;
XErrorHandler g_previousHandler = nullptr;
Display *g_trapDisplay = nullptr;
int g_trapOpcode = -1;
bool g_trapFailed = false;

int trapAttachError(Display *dpy, XErrorEvent *e) {
    if (dpy == g_trapDisplay && e->request_code == g_trapOpcode) {
        g_trapFailed = true;
        return 0;
    }
    return g_previousHandler ? g_previousHandler(dpy, e) : 0;
}

// Attaches the segment and waits for the server's answer; false when it refused.
bool attachChecked(Display *dpy, XShmSegmentInfo *info) {
    int opcode = 0, event = 0, error = 0;
    if (!XQueryExtension(dpy, "MIT-SHM", &opcode, &event, &error)) return false;
    std::lock_guard<std::mutex> g(g_trapMutex);
    XSync(dpy, False); // errors of earlier requests go to the usual handler
    g_trapDisplay = dpy;
    g_trapOpcode = opcode;
    g_trapFailed = false;
    g_previousHandler = XSetErrorHandler(trapAttachError);
    const Status sent = XShmAttach(dpy, info);
    XSync(dpy, False);
    XSetErrorHandler(g_previousHandler);
    g_previousHandler = nullptr;
    g_trapDisplay = nullptr;
    return sent && !g_trapFailed;
}

} // namespace

struct ScreenImage::Segment {
    XShmSegmentInfo info{};
};

std::unique_ptr<ScreenImage> ScreenImage::create(Display *dpy, Visual *visual, int depth, int width, int height) {
    if (!dpy || !visual || width < 1 || height < 1 || width > kMaxCoordinate || height > kMaxCoordinate) return nullptr;
    std::unique_ptr<ScreenImage> s(new ScreenImage);
    s->dpy_ = dpy;
    const auto w = static_cast<unsigned>(width), h = static_cast<unsigned>(height);
    if (g_sharedAllowed.load() && !refused(dpy) && XShmQueryExtension(dpy)) {
        auto seg = std::make_unique<Segment>();
        XImage *img = XShmCreateImage(dpy, visual, static_cast<unsigned>(depth), ZPixmap, nullptr, &seg->info, w, h);
        if (img) {
            const size_t bytes = static_cast<size_t>(img->bytes_per_line) * h;
            seg->info.shmid = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
            void *at = seg->info.shmid >= 0 ? shmat(seg->info.shmid, nullptr, 0) : reinterpret_cast<void *>(-1);
            if (at != reinterpret_cast<void *>(-1)) {
                seg->info.shmaddr = img->data = static_cast<char *>(at);
                seg->info.readOnly = False;
                const bool attached = attachChecked(dpy, &seg->info);
                // Gone once both sides let go of it, whatever happens to either.
                shmctl(seg->info.shmid, IPC_RMID, nullptr);
                if (attached) {
                    s->image_ = img;
                    s->segment_ = std::move(seg);
                    return s;
                }
                std::lock_guard<std::mutex> g(g_refusedMutex);
                g_refused.push_back(dpy);
                shmdt(at);
            } else if (seg->info.shmid >= 0) {
                shmctl(seg->info.shmid, IPC_RMID, nullptr);
            }
            img->data = nullptr;
            XDestroyImage(img);
        }
    }
    XImage *img = XCreateImage(dpy, visual, static_cast<unsigned>(depth), ZPixmap, 0, nullptr, w, h, 32, 0);
    if (!img) return nullptr;
    s->own_.reset(new (std::nothrow) char[static_cast<size_t>(img->bytes_per_line) * h]);
    if (!s->own_) {
        XDestroyImage(img);
        return nullptr;
    }
    img->data = s->own_.get();
    s->image_ = img;
    return s;
}

ScreenImage::~ScreenImage() {
    if (segment_) {
        if (!x11ConnectionLost()) {
            XShmDetach(dpy_, &segment_->info);
            XSync(dpy_, False);
        }
        shmdt(segment_->info.shmaddr);
    }
    image_->data = nullptr; // the pixels are the segment's or own_'s
    XDestroyImage(image_);
}

void ScreenImage::beginFill() {
    if (!reading_) return;
    reading_ = false;
    if (x11ConnectionLost() || XLastKnownRequestProcessed(dpy_) >= serial_) return;
    if (notify_) {
        // The completion event, if it came, says so once it is read from the socket.
        XEventsQueued(dpy_, QueuedAfterReading);
        if (XLastKnownRequestProcessed(dpy_) >= serial_) return;
    }
    XSync(dpy_, False); // every request before it, the put among them, is done
}

void dropCompletions(Display *dpy) {
    if (x11ConnectionLost()) return;
    const int type = XShmGetEventBase(dpy) + ShmCompletion;
    XEvent ev;
    if (!XEventsQueued(dpy, QueuedAfterReading)) return;
    while (XCheckTypedEvent(dpy, type, &ev)) {
    }
}

void ScreenImage::put(::Drawable d, GC gc, int x, int y, int w, int h) {
    x = std::clamp(x, 0, image_->width);
    y = std::clamp(y, 0, image_->height);
    w = std::clamp(w, 0, image_->width - x);
    h = std::clamp(h, 0, image_->height - y);
    if (w == 0 || h == 0 || x11ConnectionLost()) return;
    if (segment_ && g_sharedAllowed.load(std::memory_order_relaxed)) {
        // The server copies while kit goes on with its next frame.
        serial_ = XNextRequest(dpy_);
        XShmPutImage(dpy_, d, gc, image_, x, y, x, y, static_cast<unsigned>(w), static_cast<unsigned>(h),
                     notify_ ? True : False);
        XFlush(dpy_);
        reading_ = true;
        g_sharedPuts.fetch_add(1);
    } else {
        XPutImage(dpy_, d, gc, image_, x, y, x, y, static_cast<unsigned>(w), static_cast<unsigned>(h));
        XFlush(dpy_);
        g_plainPuts.fetch_add(1);
    }
}

void setSharedMemoryImages(bool allowed) { g_sharedAllowed.store(allowed); }

bool sharedMemoryImagesAllowed() { return g_sharedAllowed.load(); }

ImagePutCounts imagePutCounts() {
    ImagePutCounts c;
    c.shared = g_sharedPuts.load();
    c.plain = g_plainPuts.load();
    return c;
}

} // namespace kit
