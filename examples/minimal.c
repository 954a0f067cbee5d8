/* SPDX-License-Identifier: MIT */
/* The smallest Kestal host, in C: a window with a Kestal view, one decoded picture pushed into
   it, the run loop run for a moment, and the picture's centre pixel read back and printed.

   It runs in an X11 window when DISPLAY names a server, headless otherwise:
       ./minimal            prints "minimal: centre pixel R G B (backend)" */
#include <kestal/kestal.h>
#include <kestal/kit.h>

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

enum { WIDTH = 320, HEIGHT = 240 };

int main(void) {
    /* The thread that calls KitInit is kit's main thread: windows and views live on it. */
    if (!KitInit(KIT_BACKEND_AUTO)) {
        fprintf(stderr, "minimal: kit could not start (no EGL display)\n");
        return 1;
    }
    KitObjectRef window = KitWindowCreate(WIDTH, HEIGHT, "Kestal: minimal host");
    if (!window) {
        fprintf(stderr, "minimal: no window\n");
        return 1;
    }
    /* A Kestal view filling the window's content view; it grows with the window. */
    FRAME_RECT frame = {0, 0, WIDTH, HEIGHT};
    KSHANDLE view = KSCreateKestal(KitWindowContentView(window), &frame);
    if (!view) {
        fprintf(stderr, "minimal: no view\n");
        KitRelease(window);
        return 1;
    }
    KSSetDisplayResizeMode(view, 1); /* keep the picture's proportions */

    /* A decoder would hand us its planes; here a flat 4:2:0 picture: Y 81, U 90, V 240 is
       pure red in BT.601 limited range. */
    const int cw = (WIDTH + 1) / 2, ch = (HEIGHT + 1) / 2;
    uint8_t *y = malloc((size_t)WIDTH * HEIGHT), *u = malloc((size_t)cw * ch), *v = malloc((size_t)cw * ch);
    if (!y || !u || !v) return 1;
    memset(y, 81, (size_t)WIDTH * HEIGHT);
    memset(u, 90, (size_t)cw * ch);
    memset(v, 240, (size_t)cw * ch);
    YUV_IMAGE picture = {0};
    picture.y = y;
    picture.u = u;
    picture.v = v;
    picture.width = WIDTH;
    picture.height = HEIGHT;
    picture.y_pitch = WIDTH;
    picture.u_pitch = cw;
    picture.v_pitch = cw;
    /* Any thread may push; the picture is drawn and presented when the call returns. */
    KSShowYUV420Image(view, &picture);

    /* The main thread runs kit's run loop: window events, queued calls, redraws. */
    KitRunLoopRunFor(0.1);

    /* What the view presents, RGBA, top row first. */
    unsigned char *rgba = malloc((size_t)WIDTH * HEIGHT * 4);
    if (!rgba || !KitViewReadPixels((KitObjectRef)view, rgba, WIDTH * 4)) {
        fprintf(stderr, "minimal: the view could not be read\n");
        return 1;
    }
    const unsigned char *p = rgba + ((size_t)(HEIGHT / 2) * WIDTH + WIDTH / 2) * 4;
    printf("minimal: centre pixel %d %d %d (%s)\n", p[0], p[1], p[2],
           KitWindowNativeHandle(window) ? "in an X11 window" : "headless");

    KSDestroyKestal(view); /* the host's reference; the content view still holds the view */
    KitRelease(window);    /* the window, its content view and the Kestal view go */
    free(rgba);
    free(y);
    free(u);
    free(v);
    return 0;
}
