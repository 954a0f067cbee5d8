/* SPDX-License-Identifier: MIT */
// Pixels between kit's RGBA8 images (top row first) and X images of TrueColor visuals, in
// whatever layout the image has: 16, 24 or 32 bits a pixel, either byte order.
#pragma once

#include <X11/Xlib.h>

namespace kit {

// The X server's connection broke (kit's connections take no more requests): calls that wait
// for the server (XSync, reading events) would wait for good, and are not made.
bool x11ConnectionLost();

// Copies an X image into RGBA8 at (dx, dy) of a destination of dw x dh pixels; what falls
// outside is left out. Alpha is 255.
void copyImage(XImage *img, const Visual *visual, unsigned char *rgba, int stride, int dx, int dy, int dw, int dh);

// Fills the whole of an X image (its data already allocated) from RGBA8 of at least the
// image's size. Alpha is dropped: bits of the pixel that no colour mask claims are set, so a
// visual with an alpha channel shows the picture opaque.
void fillImage(XImage *img, const Visual *visual, const unsigned char *rgba, int stride);

} // namespace kit

#include <cstdint>
#include <memory>

namespace kit {

// An X image of a window's size that kit fills and puts into the window: in memory shared
// with the server (MIT-SHM, XShmPutImage) when the server has the extension and can attach
// kit's segment (a server on another machine cannot), otherwise in kit's own memory and put
// through the connection (XPutImage). Used by one thread at a time: the main thread for a
// layer-backed view's composites (on the events connection), the drawing thread under the view's
// context lock for an OpenGL view's presents (on EGL's connection).
class ScreenImage {
public:
    // Null when no image of that size can be made.
    static std::unique_ptr<ScreenImage> create(Display *dpy, Visual *visual, int depth, int width, int height);
    ~ScreenImage();
    ScreenImage(const ScreenImage &) = delete;
    ScreenImage &operator=(const ScreenImage &) = delete;

    // The image to fill. Fill it only after beginFill.
    XImage *image() const { return image_; }
    int width() const { return image_->width; }
    int height() const { return image_->height; }
    // Whether the image lies in shared memory.
    bool shared() const { return segment_ != nullptr; }
    // Waits, if the last put was through shared memory, until the server has read it, so that
    // the image may be filled again. No wait when the connection has already heard of a later
    // request (a reply, an event, the put's completion event).
    void beginFill();
    // Puts through shared memory ask the server for a completion event (MIT-SHM's
    // ShmCompletion), so that the next beginFill finds the put done without a round trip. The
    // events queue up on the connection: whoever reads it must drain them (dropCompletions).
    void setNotifyCompletion(bool on) { notify_ = on; }
    // Puts the part (x, y, w, h) of the image at the same place of the drawable. Through shared
    // memory the server reads the pixels after this returns (beginFill waits for it); through the
    // connection they are copied before it returns.
    void put(::Drawable d, GC gc, int x, int y, int w, int h);

private:
    ScreenImage() = default;
    Display *dpy_ = nullptr;
    XImage *image_ = nullptr;
    struct Segment;
    std::unique_ptr<Segment> segment_;
    std::unique_ptr<char[]> own_;
    bool reading_ = false; // a shared-memory put the server may still be reading
    bool notify_ = false;
    unsigned long serial_ = 0; // the request number of the last shared-memory put
};

// Takes the MIT-SHM completion events that have reached the connection off its queue (reading
// what the socket holds, without waiting), for a connection whose events nobody else reads.
void dropCompletions(Display *dpy);

// Whether kit may use shared memory for the images it puts (on by default; off makes every
// put go through the connection, to compare the two). Any thread; the next put follows it.
void setSharedMemoryImages(bool allowed);
bool sharedMemoryImagesAllowed();

// How many puts went each way since the process started.
struct ImagePutCounts {
    uint64_t shared = 0, plain = 0;
};
ImagePutCounts imagePutCounts();

} // namespace kit
