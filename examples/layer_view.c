/* SPDX-License-Identifier: MIT */
/* A layer-backed Kestal view, in C: a window with one such view, a 16:9 picture pushed into
   it (placed with black bars in the 4:3 window), the run loop run until the view has drawn
   it, and the pixels read back: the picture's centre and a bar. It also shows what a call
   that does not apply to this kind of view says (KSGetLastError).

   A layer-backed view has no drawable of its own: its picture is drawn into a layer that kit
   composites into the window, in the main run loop's display pass. Push pictures from any
   thread; run the loop on the main thread.

   It runs in an X11 window when DISPLAY names a server, headless otherwise:
       ./layer_view    prints "layer_view: centre R G B", "layer_view: bar R G B", ... */
#include <kestal/kestal.h>
#include <kestal/kit.h>

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

enum { WIDTH = 320, HEIGHT = 240, PW = 160, PH = 90 };

static const unsigned char *pixel(const unsigned char *rgba, int x, int yFromTop) {
    return rgba + ((size_t)yFromTop * WIDTH + x) * 4;
}

int main(void) {
    if (!KitInit(KIT_BACKEND_AUTO)) {
        fprintf(stderr, "layer_view: kit could not start (no EGL display)\n");
        return 1;
    }
    KitObjectRef window = KitWindowCreate(WIDTH, HEIGHT, "Kestal: layer-backed view");
    if (!window) {
        fprintf(stderr, "layer_view: no window\n");
        return 1;
    }
    FRAME_RECT frame = {0, 0, WIDTH, HEIGHT};
    KSHANDLE view = KSCreateLayerKestal(KitWindowContentView(window), &frame);
    if (!view) {
        char why[512];
        KSGetLastError(why, sizeof why);
        fprintf(stderr, "layer_view: no view: %s\n", why);
        KitRelease(window);
        return 1;
    }
    /* The settings of a KSCreateKestal view apply as they do there. */
    KSSetDisplayResizeMode(view, KS_RESIZE_MODE_KEEP_ASPECT);
    KSSetColorDescription(view, KS_COLOR_MATRIX_BT601, KS_COLOR_RANGE_LIMITED);

    /* A flat red NV12 picture (Y 81, U 90, V 240 in BT.601 limited range), as a hardware
       decoder might hand it over: the Y plane, then interleaved U, V. */
    uint8_t *y = malloc((size_t)PW * PH), *uv = malloc((size_t)PW * (PH / 2));
    if (!y || !uv) return 1;
    memset(y, 81, (size_t)PW * PH);
    for (size_t i = 0; i < (size_t)PW * (PH / 2); i += 2) {
        uv[i] = 90;
        uv[i + 1] = 240;
    }
    KS_PICTURE picture = {0};
    picture.format = KS_PIXEL_FORMAT_NV12;
    picture.width = PW;
    picture.height = PH;
    picture.planes[0] = y;
    picture.planes[1] = uv;
    picture.pitches[0] = PW;
    picture.pitches[1] = PW;
    /* The view copies the planes before the call returns: they are ours again at once. */
    int32_t shown = KSShowPicture(view, &picture);
    free(y);
    free(uv);
    if (shown != KS_OK) {
        char why[512];
        KSGetLastError(why, sizeof why);
        fprintf(stderr, "layer_view: the picture was refused: %s\n", why);
        return 1;
    }

    /* The picture is drawn by the main run loop: run it until the centre shows it (a few
       passes at most; five seconds before giving up). */
    unsigned char *rgba = malloc((size_t)WIDTH * HEIGHT * 4);
    if (!rgba) return 1;
    const unsigned char *centre = pixel(rgba, WIDTH / 2, HEIGHT / 2);
    for (int i = 0; i < 500; ++i) {
        KitRunLoopRunFor(0.01);
        if (KitViewReadPixels((KitObjectRef)view, rgba, WIDTH * 4) && centre[0] > 128) break;
    }
    /* 16:9 in 320 x 240: 320 x 180, black bars of 30 rows above and below. */
    const unsigned char *bar = pixel(rgba, WIDTH / 2, 10);
    tagRECT region;
    KSGetImageDisplayRegion(view, &region);
    printf("layer_view: centre %d %d %d (%s)\n", centre[0], centre[1], centre[2],
           KitWindowNativeHandle(window) ? "in an X11 window" : "headless");
    printf("layer_view: bar %d %d %d\n", bar[0], bar[1], bar[2]);
    printf("layer_view: picture at %d..%d x %d..%d\n", region.left, region.right, region.top, region.bottom);

    /* The OSD is one of the calls a layer-backed view does not take: the last error says so. */
    KitObjectRef text = KitStringCreate("00:01:02");
    KSClearLastError();
    KSSetOSDMessage(view, text, 1);
    char why[512];
    const int32_t code = KSGetLastError(why, sizeof why);
    printf("layer_view: OSD %s (%s)\n", code == KS_ERROR_UNSUPPORTED ? "not taken" : "taken", why);
    KitRelease(text);

    KSDestroyKestal(view); /* the host's reference; the content view still holds the view */
    KitRelease(window);    /* the window, its content view and the view go */
    free(rgba);
    return 0;
}
