/* SPDX-License-Identifier: MIT */
/* A plain Xlib program that puts a Kestal view into a window of its own: kit makes its window
   inside the host's (KitWindowCreateForNative), follows the host window's size, and leaves the
   host window as it was when released. The program reads what its window shows through its own
   X connection, as a user would see it, and prints it:

       ./xlib_embed         (DISPLAY must name an X server)
       xlib_embed: view centre 255 0 0, outside 0 0 0
       xlib_embed: after resize to 600x400: view centre 255 0 0, old place 0 0 0
       xlib_embed: host window kept: 600x400, 0 children */
#include <kestal/kestal.h>
#include <kestal/kit.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

enum { VIEW_W = 200, VIEW_H = 100 };

static Display *dpy;
static Window host;

/* One pixel of the host's window, from the server, top-down coordinates. */
static void pixelAt(int x, int y, int rgb[3]) {
    XWindowAttributes a;
    XGetWindowAttributes(dpy, host, &a);
    XImage *img = XGetImage(dpy, host, x, y, 1, 1, AllPlanes, ZPixmap);
    rgb[0] = rgb[1] = rgb[2] = -1;
    if (!img) return;
    unsigned long p = XGetPixel(img, 0, 0);
    unsigned long masks[3] = {a.visual->red_mask, a.visual->green_mask, a.visual->blue_mask};
    for (int c = 0; c < 3; ++c) {
        int shift = 0;
        while (shift < 32 && !((masks[c] >> shift) & 1)) ++shift;
        rgb[c] = (int)((p & masks[c]) >> shift);
    }
    XDestroyImage(img);
}

static int isRed(const int rgb[3]) { return rgb[0] >= 250 && rgb[1] <= 5 && rgb[2] <= 5; }

/* The host's window changed size: kit's window has followed; the host centres its view. */
struct Host {
    KSHANDLE view;
    int width, height;
};
static void onEvent(const KitEvent *e, void *context) {
    struct Host *h = context;
    if (e->type != KIT_EVENT_RESIZE) return;
    h->width = (int)e->width;
    h->height = (int)e->height;
    KitViewSetFrame((KitObjectRef)h->view, (e->width - VIEW_W) / 2, (e->height - VIEW_H) / 2, VIEW_W, VIEW_H);
}

/* Runs kit's loop (and drops the host's own events) until done() holds, at most 10 s. */
static int runUntil(int (*done)(void *), void *arg) {
    time_t until = time(NULL) + 10;
    while (!done(arg)) {
        if (time(NULL) > until) return 0;
        while (XPending(dpy)) {
            XEvent ev;
            XNextEvent(dpy, &ev);
        }
        KitRunLoopRunFor(0.02);
    }
    return 1;
}
static int redAt(void *xy) {
    int rgb[3];
    pixelAt(((int *)xy)[0], ((int *)xy)[1], rgb);
    return isRed(rgb);
}
static int resized(void *h) { return ((struct Host *)h)->width == 600 && ((struct Host *)h)->height == 400; }

static void push(KSHANDLE view) {
    static uint8_t y[64 * 32], u[32 * 16], v[32 * 16];
    memset(y, 81, sizeof y); /* Y 81, U 90, V 240: red */
    memset(u, 90, sizeof u);
    memset(v, 240, sizeof v);
    YUV_IMAGE p = {0};
    p.y = y, p.u = u, p.v = v;
    p.width = 64, p.height = 32, p.y_pitch = 64, p.u_pitch = 32, p.v_pitch = 32;
    KSShowYUV420Image(view, &p);
}

int main(void) {
    /* The host: its own connection and its own window, as any Xlib program has. */
    dpy = XOpenDisplay(NULL);
    if (!dpy) {
        fprintf(stderr, "xlib_embed: no X display\n");
        return 1;
    }
    const int screen = DefaultScreen(dpy);
    host = XCreateSimpleWindow(dpy, RootWindow(dpy, screen), 0, 0, 400, 300, 0, BlackPixel(dpy, screen),
                               WhitePixel(dpy, screen));
    XStoreName(dpy, host, "Kestal: embedded in an Xlib window");
    XSelectInput(dpy, host, ExposureMask | StructureNotifyMask);
    XMapWindow(dpy, host);
    for (XEvent ev;;) { /* until the window is on screen */
        XNextEvent(dpy, &ev);
        if (ev.type == MapNotify) break;
    }

    /* kit connects to the same X server (DISPLAY) and embeds its window in the host's. */
    if (!KitInit(KIT_BACKEND_X11)) {
        fprintf(stderr, "xlib_embed: kit could not start on X11\n");
        return 1;
    }
    KitObjectRef window = KitWindowCreateForNative(host);
    if (!window) {
        fprintf(stderr, "xlib_embed: kit could not embed in the window\n");
        return 1;
    }
    FRAME_RECT frame = {100, 100, VIEW_W, VIEW_H}; /* centred in 400 x 300, lower-left origin */
    KSHANDLE view = KSCreateKestal(KitWindowContentView(window), &frame);
    KSSetDisplayResizeMode(view, 0); /* stretch the picture over the view */
    struct Host h = {view, 400, 300};
    KitWindowSetEventHandler(window, onEvent, &h);
    push(view);

    int centre[2] = {200, 150}, rgb[3], out[3];
    if (!runUntil(redAt, centre)) fprintf(stderr, "xlib_embed: the picture did not show\n");
    pixelAt(200, 150, rgb);
    pixelAt(20, 20, out);
    printf("xlib_embed: view centre %d %d %d, outside %d %d %d\n", rgb[0], rgb[1], rgb[2], out[0], out[1], out[2]);

    /* The host resizes its own window; kit follows, and the handler centres the view again. */
    XResizeWindow(dpy, host, 600, 400);
    XFlush(dpy);
    if (!runUntil(resized, &h)) fprintf(stderr, "xlib_embed: kit did not follow the resize\n");
    push(view);
    int moved[2] = {300, 200};
    runUntil(redAt, moved);
    pixelAt(300, 200, rgb);
    pixelAt(150, 100, out); /* left of the view's new place */
    printf("xlib_embed: after resize to %dx%d: view centre %d %d %d, old place %d %d %d\n", h.width, h.height, rgb[0],
           rgb[1], rgb[2], out[0], out[1], out[2]);

    /* kit lets go: its windows go, the host's window stays as it is. */
    KSDestroyKestal(view);
    KitRelease(window);
    XWindowAttributes a;
    Window root, parent, *kids = NULL;
    unsigned n = 0;
    XGetWindowAttributes(dpy, host, &a);
    XQueryTree(dpy, host, &root, &parent, &kids, &n);
    if (kids) XFree(kids);
    printf("xlib_embed: host window kept: %dx%d, %u children\n", a.width, a.height, n);
    XDestroyWindow(dpy, host);
    XCloseDisplay(dpy);
    return 0;
}
