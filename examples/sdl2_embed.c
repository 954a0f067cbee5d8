/* SPDX-License-Identifier: MIT */
/* An SDL2 program with a Kestal view in its window: the window's X11 id comes from
   SDL_GetWindowWMInfo, kit embeds its window in it, and SDL's loop drives kit (waiting on
   kit's descriptor between SDL's events). It prints the view's centre as kit reads its window
   from the server, before and after SDL resizes the window:

       ./sdl2_embed         (DISPLAY must name an X server)
       sdl2_embed: centre 0 255 1 in 320x240
       sdl2_embed: centre 0 255 1 in 400x300
       sdl2_embed: SDL window kept: 400x300 */
#include <kestal/kestal.h>
#include <kestal/kit.h>

#include <SDL.h>
#include <SDL_syswm.h>

#include <poll.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* One turn of the host's loop: SDL's events, then kit's work, waiting at most 10 ms on kit's
   descriptor (SDL has none of its own to wait on with it). */
static int turn(int kitFd) {
    SDL_Event ev;
    while (SDL_PollEvent(&ev))
        if (ev.type == SDL_QUIT) return 0;
    struct pollfd p = {kitFd, POLLIN, 0};
    int timeout = KitRunLoopTimeout();
    poll(&p, 1, timeout < 0 || timeout > 10 ? 10 : timeout);
    KitRunLoopDispatch();
    return 1;
}

/* The centre of kit's window as the server shows it; 0 when it cannot be read. */
static int centre(KitObjectRef window, int w, int h, int rgb[3]) {
    unsigned char *px = malloc((size_t)w * h * 4);
    int ok = px && KitWindowReadPixels(window, px, w * 4);
    if (ok) {
        const unsigned char *c = px + ((size_t)(h / 2) * w + w / 2) * 4;
        rgb[0] = c[0], rgb[1] = c[1], rgb[2] = c[2];
    }
    free(px);
    return ok;
}

static void push(KSHANDLE view) {
    static uint8_t y[80 * 60], u[40 * 30], v[40 * 30];
    memset(y, 145, sizeof y); /* Y 145, U 54, V 34: green */
    memset(u, 54, sizeof u);
    memset(v, 34, sizeof v);
    YUV_IMAGE p = {0};
    p.y = y, p.u = u, p.v = v;
    p.width = 80, p.height = 60, p.y_pitch = 80, p.u_pitch = 40, p.v_pitch = 40;
    KSShowYUV420Image(view, &p);
}

/* Turns the loop until kit's window is w x h and its centre is green, at most 10 s. */
static int showsGreen(int fd, KitObjectRef window, int w, int h, int rgb[3]) {
    double frame[4];
    for (Uint32 until = SDL_GetTicks() + 10000; SDL_GetTicks() < until;) {
        if (!turn(fd)) return 0;
        KitViewGetFrame(KitWindowContentView(window), frame);
        if (frame[2] == w && frame[3] == h && centre(window, w, h, rgb) && rgb[1] > 250 && rgb[0] < 5) return 1;
    }
    return 0;
}

int main(void) {
    SDL_SetHint(SDL_HINT_VIDEODRIVER, "x11");
    if (SDL_Init(SDL_INIT_VIDEO) != 0) {
        fprintf(stderr, "sdl2_embed: %s\n", SDL_GetError());
        return 1;
    }
    SDL_Window *sdl = SDL_CreateWindow("Kestal: embedded in an SDL2 window", SDL_WINDOWPOS_UNDEFINED,
                                       SDL_WINDOWPOS_UNDEFINED, 320, 240, SDL_WINDOW_SHOWN | SDL_WINDOW_RESIZABLE);
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!sdl || !SDL_GetWindowWMInfo(sdl, &info) || info.subsystem != SDL_SYSWM_X11) {
        fprintf(stderr, "sdl2_embed: no SDL window on X11: %s\n", SDL_GetError());
        return 1;
    }

    if (!KitInit(KIT_BACKEND_X11)) {
        fprintf(stderr, "sdl2_embed: kit could not start on X11\n");
        return 1;
    }
    KitObjectRef window = KitWindowCreateForNative((unsigned long)info.info.x11.window);
    if (!window) {
        fprintf(stderr, "sdl2_embed: kit could not embed in SDL's window\n");
        return 1;
    }
    /* The view fills kit's window and grows with it; the picture keeps its proportions. */
    FRAME_RECT frame = {0, 0, 320, 240};
    KSHANDLE view = KSCreateKestal(KitWindowContentView(window), &frame);
    KSSetDisplayResizeMode(view, 1);
    const int fd = KitRunLoopGetDescriptor();

    int rgb[3] = {-1, -1, -1};
    push(view);
    if (!showsGreen(fd, window, 320, 240, rgb)) fprintf(stderr, "sdl2_embed: the picture did not show\n");
    printf("sdl2_embed: centre %d %d %d in 320x240\n", rgb[0], rgb[1], rgb[2]);

    SDL_SetWindowSize(sdl, 400, 300); /* SDL resizes its window; kit's follows */
    push(view);
    if (!showsGreen(fd, window, 400, 300, rgb)) fprintf(stderr, "sdl2_embed: kit did not follow the resize\n");
    printf("sdl2_embed: centre %d %d %d in 400x300\n", rgb[0], rgb[1], rgb[2]);

    KSDestroyKestal(view);
    KitRelease(window); /* SDL's window stays, as it is */
    int w = 0, h = 0;
    SDL_GetWindowSize(sdl, &w, &h);
    printf("sdl2_embed: SDL window kept: %dx%d\n", w, h);
    SDL_DestroyWindow(sdl);
    SDL_Quit();
    return 0;
}
