/* SPDX-License-Identifier: MIT */
/* An SDL2 program that draws with OpenGL itself and has Kestal draw the video into its own
   context: a host-drawn view (KSCreateHostDrawnKestal), rendered into the window's default
   framebuffer on every redraw the view asks for (KSSetRedrawCallback, through an SDL event)
   and on every expose. The picture is 320 x 180, left half red, right half green, with an OSD
   text; the window is 400 x 300, so the picture is letterboxed.

       ./sdl2_gl [--core] [--dump FILE]
       sdl2_gl: OpenGL 4.5 (Core Profile) Mesa ..., core profile
       sdl2_gl: left 255 0 0, right 0 255 1 in 400x300
       sdl2_gl: done

   --core asks SDL for a 3.2 core-profile context (the default is a compatibility one).
   --dump writes what the first render after the OSD drew (400 x 300, read back with
   glReadPixels) as a binary PPM file and ends the program; without it the program runs until
   the window is closed. */
#include <kestal/kestal.h>
#include <kestal/kit.h>

#include <SDL.h>
#include <SDL_opengl.h>

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

enum { kWidth = 400, kHeight = 300, kVideoWidth = 320, kVideoHeight = 180 };

static Uint32 redrawEvent;

/* Called by the view on the thread that pushed (or the OSD's worker): only ask SDL's loop,
   which may be pushed to from any thread. */
static void askForRedraw(void *user) {
    (void)user;
    SDL_Event ev;
    memset(&ev, 0, sizeof ev);
    ev.type = redrawEvent;
    SDL_PushEvent(&ev);
}

/* The picture: planar 4:2:0, left half red (Y 81, U 90, V 240), right half green (Y 145, U 54,
   V 34), BT.601 limited range. */
static void pushPicture(KSHANDLE view) {
    static uint8_t y[kVideoWidth * kVideoHeight], u[kVideoWidth / 2 * kVideoHeight / 2],
        v[kVideoWidth / 2 * kVideoHeight / 2];
    for (int r = 0; r < kVideoHeight; ++r)
        for (int c = 0; c < kVideoWidth; ++c) y[r * kVideoWidth + c] = c < kVideoWidth / 2 ? 81 : 145;
    for (int r = 0; r < kVideoHeight / 2; ++r)
        for (int c = 0; c < kVideoWidth / 2; ++c) {
            u[r * kVideoWidth / 2 + c] = c < kVideoWidth / 4 ? 90 : 54;
            v[r * kVideoWidth / 2 + c] = c < kVideoWidth / 4 ? 240 : 34;
        }
    YUV_IMAGE image;
    memset(&image, 0, sizeof image);
    image.width = kVideoWidth;
    image.height = kVideoHeight;
    image.y = y, image.u = u, image.v = v;
    image.y_pitch = kVideoWidth;
    image.u_pitch = image.v_pitch = kVideoWidth / 2;
    KSShowYUV420Image(view, &image); /* copied before it returns */
}

static int writePPM(const char *path, const unsigned char *rgba, int w, int h) {
    FILE *f = fopen(path, "wb");
    if (!f) return 0;
    fprintf(f, "P6\n%d %d\n255\n", w, h);
    /* GL's rows go upward: the file's first row is the last one read. */
    for (int r = h - 1; r >= 0; --r)
        for (int c = 0; c < w; ++c) fwrite(rgba + ((size_t)r * w + c) * 4, 1, 3, f);
    return fclose(f) == 0;
}

int main(int argc, char **argv) {
    int core = 0;
    const char *dump = NULL;
    for (int i = 1; i < argc; ++i) {
        if (strcmp(argv[i], "--core") == 0) core = 1;
        else if (strcmp(argv[i], "--dump") == 0 && i + 1 < argc) dump = argv[++i];
    }
    if (SDL_Init(SDL_INIT_VIDEO) != 0) {
        fprintf(stderr, "sdl2_gl: SDL_Init: %s\n", SDL_GetError());
        return 1;
    }
    if (core) {
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 2);
    }
    SDL_Window *window = SDL_CreateWindow("Kestal in SDL2's GL context", SDL_WINDOWPOS_UNDEFINED,
                                          SDL_WINDOWPOS_UNDEFINED, kWidth, kHeight, SDL_WINDOW_OPENGL);
    SDL_GLContext gl = window ? SDL_GL_CreateContext(window) : NULL;
    if (!gl) {
        fprintf(stderr, "sdl2_gl: no GL window: %s\n", SDL_GetError());
        return 1;
    }
    GLint profile = 0;
    glGetIntegerv(GL_CONTEXT_PROFILE_MASK, &profile);
    printf("sdl2_gl: %s, %s profile\n", (const char *)glGetString(GL_VERSION),
           (profile & GL_CONTEXT_CORE_PROFILE_BIT) ? "core" : "compatibility");

    /* kit on its headless backend: the view needs no window of kit's. */
    if (!KitInit(KIT_BACKEND_HEADLESS)) {
        fprintf(stderr, "sdl2_gl: KitInit failed\n");
        return 1;
    }
    redrawEvent = SDL_RegisterEvents(1);
    KSHANDLE view = KSCreateHostDrawnKestal(kWidth, kHeight);
    if (!view) {
        char why[256];
        KSGetLastError(why, sizeof why);
        fprintf(stderr, "sdl2_gl: no view: %s\n", why);
        return 1;
    }
    KSSetRedrawCallback(view, askForRedraw, NULL);
    int redraws = 0;
    pushPicture(view);
    KitObjectRef text = KitStringCreate("host-drawn");
    KSSetOSDMessage(view, text, 1); /* asks for a redraw once its bitmap is ready */
    KitRelease(text);

    int status = 0, running = 1;
    while (running) {
        SDL_Event ev;
        if (!SDL_WaitEventTimeout(&ev, 100)) continue;
        int draw = 0;
        if (ev.type == SDL_QUIT) running = 0;
        else if (ev.type == redrawEvent) draw = 1, ++redraws;
        else if (ev.type == SDL_WINDOWEVENT && ev.window.event == SDL_WINDOWEVENT_EXPOSED) draw = 1;
        if (!draw) continue;
        int w = 0, h = 0;
        SDL_GL_GetDrawableSize(window, &w, &h);
        /* The host's own drawing around the video would go here, before or after. */
        glClearColor(0.5f, 0.5f, 0.5f, 1.0f);
        glClear(GL_COLOR_BUFFER_BIT);
        const int32_t drawn = KSRenderHostDrawnKestal(view, 0, w, h);
        if (drawn != KS_OK) {
            char why[256];
            KSGetLastError(why, sizeof why);
            fprintf(stderr, "sdl2_gl: render failed (%d): %s\n", (int)drawn, why);
            status = 1;
            break;
        }
        /* Two redraw requests: the picture's and the OSD's. */
        if (redraws >= 2 && w == kWidth && h == kHeight) {
            unsigned char *rgba = malloc((size_t)w * h * 4);
            if (rgba) {
                glReadPixels(0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
                /* A quarter of the way in from either side: the picture's two halves. */
                const unsigned char *l = rgba + ((size_t)(h / 2) * w + w / 4) * 4, *r = l + (size_t)(w / 2) * 4;
                printf("sdl2_gl: left %d %d %d, right %d %d %d in %dx%d\n", l[0], l[1], l[2], r[0], r[1], r[2], w, h);
                if (dump) {
                    if (!writePPM(dump, rgba, w, h)) status = 1;
                    running = 0;
                }
                free(rgba);
            }
        }
        SDL_GL_SwapWindow(window);
    }
    /* With the context current: the view's GL objects are deleted with it. */
    KSDestroyKestal(view);
    SDL_GL_DeleteContext(gl);
    SDL_DestroyWindow(window);
    SDL_Quit();
    printf("sdl2_gl: done\n");
    fflush(stdout);
    return status;
}
