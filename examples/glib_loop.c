/* SPDX-License-Identifier: MIT */
/* A GLib program whose main loop drives kit: kit's descriptor becomes a GSource (the timeout
   of its prepare step is KitRunLoopTimeout, its dispatch is KitRunLoopDispatch), a worker
   thread pushes pictures into a Kestal view, and when it is done the main loop reads the view
   back and quits. The window's events reach the host's handler from inside the GLib loop.

       ./glib_loop          in an X11 window when DISPLAY names a server, headless otherwise
       glib_loop: 50 pictures pushed from a worker thread; centre 0 0 255; ...

   The shortest form, for a host that needs no timeout from kit:
       g_unix_fd_add(KitRunLoopGetDescriptor(), G_IO_IN, dispatch_kit, NULL);
   with dispatch_kit calling KitRunLoopDispatch() and returning G_SOURCE_CONTINUE. */
#include <kestal/kestal.h>
#include <kestal/kit.h>

#include <glib.h>

#include <stdint.h>
#include <stdio.h>
#include <string.h>

enum { WIDTH = 256, HEIGHT = 144, PICTURES = 50 };

/* ---- kit as a GSource ---- */

typedef struct {
    GSource source;
    gpointer fd; /* the tag of kit's descriptor in the source */
    int dispatches;
} KitSource;

static gboolean kitPrepare(GSource *source, gint *timeout) {
    *timeout = KitRunLoopTimeout(); /* also sends what kit has buffered before GLib sleeps */
    return *timeout == 0;
}

static gboolean kitCheck(GSource *source) {
    KitSource *k = (KitSource *)source;
    return (g_source_query_unix_fd(source, k->fd) & G_IO_IN) != 0;
}

static gboolean kitDispatch(GSource *source, GSourceFunc callback, gpointer data) {
    ((KitSource *)source)->dispatches++;
    KitRunLoopDispatch();
    return G_SOURCE_CONTINUE;
}

static GSourceFuncs kitSourceFuncs = {kitPrepare, kitCheck, kitDispatch, NULL, NULL, NULL};

static KitSource *attachKit(GMainContext *context) {
    KitSource *k = (KitSource *)g_source_new(&kitSourceFuncs, sizeof(KitSource));
    k->fd = g_source_add_unix_fd(&k->source, KitRunLoopGetDescriptor(), G_IO_IN);
    g_source_attach(&k->source, context);
    return k;
}

/* ---- the host ---- */

typedef struct {
    GMainLoop *loop;
    KitObjectRef window;
    KSHANDLE view;
    int exposes, pushed;
} Host;

static void onEvent(const KitEvent *e, void *context) {
    Host *h = context;
    if (e->type == KIT_EVENT_EXPOSE) h->exposes++;
    if (e->type == KIT_EVENT_CLOSE_REQUEST) g_main_loop_quit(h->loop);
}

/* The main thread, once the worker is done: reads the view back and ends the loop. */
static gboolean finish(gpointer data) {
    Host *h = data;
    static unsigned char rgba[WIDTH * HEIGHT * 4];
    if (KitViewReadPixels((KitObjectRef)h->view, rgba, WIDTH * 4)) {
        const unsigned char *c = rgba + ((HEIGHT / 2) * WIDTH + WIDTH / 2) * 4;
        printf("glib_loop: %d pictures pushed from a worker thread; centre %d %d %d; ", h->pushed, c[0], c[1], c[2]);
    }
    g_main_loop_quit(h->loop);
    return G_SOURCE_REMOVE;
}

/* A worker thread, as a decoder would be: pushes pictures from dark to blue. */
static gpointer decode(gpointer data) {
    Host *h = data;
    static uint8_t y[WIDTH * HEIGHT], u[WIDTH * HEIGHT / 4], v[WIDTH * HEIGHT / 4];
    for (int n = 1; n <= PICTURES; ++n) {
        memset(y, 16 + 25 * n / PICTURES, sizeof y); /* ends at Y 41, U 240, V 110: blue */
        memset(u, 128 + 112 * n / PICTURES, sizeof u);
        memset(v, 128 - 18 * n / PICTURES, sizeof v);
        YUV_IMAGE p = {0};
        p.y = y, p.u = u, p.v = v;
        p.width = WIDTH, p.height = HEIGHT, p.y_pitch = WIDTH, p.u_pitch = WIDTH / 2, p.v_pitch = WIDTH / 2;
        KSShowYUV420Image(h->view, &p);
        h->pushed = n;
        g_usleep(2000);
    }
    g_idle_add(finish, h); /* back to the main thread */
    return NULL;
}

int main(void) {
    if (!KitInit(KIT_BACKEND_AUTO)) {
        fprintf(stderr, "glib_loop: kit could not start\n");
        return 1;
    }
    Host h = {g_main_loop_new(NULL, FALSE), NULL, NULL, 0, 0};
    h.window = KitWindowCreate(WIDTH, HEIGHT, "Kestal: a GLib main loop");
    FRAME_RECT frame = {0, 0, WIDTH, HEIGHT};
    h.view = KSCreateKestal(KitWindowContentView(h.window), &frame);
    if (!h.view) {
        fprintf(stderr, "glib_loop: no view\n");
        return 1;
    }
    KitWindowSetEventHandler(h.window, onEvent, &h);
    KitSource *kit = attachKit(NULL);

    GThread *worker = g_thread_new("decoder", decode, &h);
    g_main_loop_run(h.loop);
    g_thread_join(worker);
    printf("%d dispatches from the GLib loop, %d exposes (%s)\n", kit->dispatches, h.exposes,
           KitWindowNativeHandle(h.window) ? "in an X11 window" : "headless");

    g_source_destroy(&kit->source);
    g_source_unref(&kit->source);
    KSDestroyKestal(h.view);
    KitRelease(h.window);
    g_main_loop_unref(h.loop);
    return 0;
}
