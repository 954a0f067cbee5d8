/* SPDX-License-Identifier: MIT */
/* A GTK3 program with a Kestal view in its window, beside GTK's own widgets (a label above it,
   a button below), driven from GTK's main loop through kit's descriptor. The same program runs
   on X11 and on Wayland, whichever GDK chose:

   - X11: the drawing area's GdkWindow is made native, and kit embeds in it by its window id
     (KitWindowCreateForNative); kit's child window follows its size by itself.
   - Wayland: a GTK3 widget has no surface of its own, only the top-level has one. kit starts on
     GTK's own connection (KitInitWithWaylandDisplay) and embeds in the top-level's wl_surface
     (KitWindowCreateForWaylandSurface); the Kestal view is placed at the drawing area's
     allocation within that surface, and the program tells kit the surface's size whenever GTK
     gives the widgets new ones. GTK's title bar, shadow and widgets stay visible: kit covers
     nothing of the host's surface outside its views. GTK commits its surface when it draws,
     which shows kit's subsurface (gtk_widget_queue_draw after embedding).

       ./gtk3_host              a picture, left half red, right half green, in the view
       ./gtk3_host --no-video   the same window without kit (to compare what GTK draws)
       gtk3_host: ready on wayland; view at 12 64 320x180 in the host's surface; ...

   It ends on the Quit button, the window's close button, or SIGTERM/SIGINT. */
#include <kestal/kestal.h>
#include <kestal/kit.h>

#include <glib-unix.h>
#include <gtk/gtk.h>
#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif
#ifdef GDK_WINDOWING_WAYLAND
#include <gdk/gdkwayland.h>
#endif

#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

enum { VIDEO_WIDTH = 320, VIDEO_HEIGHT = 180 };

/* kit's last error on this thread, for the messages. */
static const char *kitError(void) {
    static char text[512];
    KitGetLastError(text, sizeof text);
    return text;
}

typedef struct {
    GtkWidget *window, *area;
    int wayland;   /* embedded in the top-level's wl_surface, else in the area's X window */
    int withVideo; /* 0 with --no-video */
    KitObjectRef kitWindow;
    KSHANDLE view;
} Host;

/* ---- kit in GTK's main loop: its descriptor as a GSource ---- */

typedef struct {
    GSource source;
    gpointer fd;
} KitSource;

static gboolean kitPrepare(GSource *source, gint *timeout) {
    *timeout = KitRunLoopTimeout(); /* kit's events that GTK's reads brought in make it 0 */
    return *timeout == 0;
}
static gboolean kitCheck(GSource *source) {
    return (g_source_query_unix_fd(source, ((KitSource *)source)->fd) & G_IO_IN) != 0;
}
static gboolean kitDispatch(GSource *source, GSourceFunc callback, gpointer data) {
    KitRunLoopDispatch();
    return G_SOURCE_CONTINUE;
}
static GSourceFuncs kitSourceFuncs = {kitPrepare, kitCheck, kitDispatch, NULL, NULL, NULL};

static GSource *attachKit(void) {
    KitSource *k = (KitSource *)g_source_new(&kitSourceFuncs, sizeof(KitSource));
    k->fd = g_source_add_unix_fd(&k->source, KitRunLoopGetDescriptor(), G_IO_IN);
    g_source_attach(&k->source, NULL);
    return &k->source;
}

/* ---- the picture: left half red, right half green (BT.601, limited range) ---- */

static void pushPicture(KSHANDLE view) {
    static uint8_t y[VIDEO_WIDTH * VIDEO_HEIGHT], u[VIDEO_WIDTH * VIDEO_HEIGHT / 4], v[VIDEO_WIDTH * VIDEO_HEIGHT / 4];
    for (int row = 0; row < VIDEO_HEIGHT; ++row)
        for (int x = 0; x < VIDEO_WIDTH; ++x) y[row * VIDEO_WIDTH + x] = x < VIDEO_WIDTH / 2 ? 81 : 145;
    for (int row = 0; row < VIDEO_HEIGHT / 2; ++row)
        for (int x = 0; x < VIDEO_WIDTH / 2; ++x) {
            const int left = x < VIDEO_WIDTH / 4;
            u[row * VIDEO_WIDTH / 2 + x] = left ? 90 : 54;
            v[row * VIDEO_WIDTH / 2 + x] = left ? 240 : 34;
        }
    YUV_IMAGE p;
    memset(&p, 0, sizeof p);
    p.y = y, p.u = u, p.v = v;
    p.width = VIDEO_WIDTH, p.height = VIDEO_HEIGHT;
    p.y_pitch = VIDEO_WIDTH, p.u_pitch = VIDEO_WIDTH / 2, p.v_pitch = VIDEO_WIDTH / 2;
    KSShowYUV420Image(view, &p);
}

/* ---- embedding ---- */

/* Where the drawing area lies in kit's window, in kit's coordinates (origin lower left). On
   Wayland kit's window is the whole top-level surface; on X11 it is the area's own window. */
static void areaFrame(Host *h, double frame[4], int *hostWidth, int *hostHeight) {
    GtkAllocation a;
    gtk_widget_get_allocation(h->area, &a);
    if (!h->wayland) {
        frame[0] = 0, frame[1] = 0, frame[2] = a.width, frame[3] = a.height;
        *hostWidth = a.width, *hostHeight = a.height;
        return;
    }
    GdkWindow *top = gtk_widget_get_window(h->window);
    int x = 0, y = 0;
    gtk_widget_translate_coordinates(h->area, h->window, 0, 0, &x, &y);
    *hostWidth = gdk_window_get_width(top);
    *hostHeight = gdk_window_get_height(top);
    frame[0] = x, frame[1] = *hostHeight - (y + a.height), frame[2] = a.width, frame[3] = a.height;
}

static int embed(Host *h) {
    double frame[4];
    int hostWidth = 0, hostHeight = 0;
    areaFrame(h, frame, &hostWidth, &hostHeight);
#ifdef GDK_WINDOWING_WAYLAND
    if (h->wayland) {
        GdkDisplay *display = gtk_widget_get_display(h->window);
        struct wl_surface *surface = gdk_wayland_window_get_wl_surface(gtk_widget_get_window(h->window));
        h->kitWindow = KitWindowCreateForWaylandSurface(gdk_wayland_display_get_wl_display(display), surface, hostWidth,
                                                        hostHeight);
    }
#endif
#ifdef GDK_WINDOWING_X11
    if (!h->wayland) {
        GdkWindow *own = gtk_widget_get_window(h->area);
        gdk_window_ensure_native(own);                     /* a real X window, not one GDK draws itself */
        gdk_display_sync(gtk_widget_get_display(h->area)); /* made on the server, for kit's connection to see */
        h->kitWindow = KitWindowCreateForNative(GDK_WINDOW_XID(own));
    }
#endif
    if (!h->kitWindow) {
        fprintf(stderr, "gtk3_host: kit could not embed in the window (%s)\n", kitError());
        return 0;
    }
    if (h->withVideo) {
        FRAME_RECT f = {(int32_t)frame[0], (int32_t)frame[1], (int32_t)frame[2], (int32_t)frame[3]};
        h->view = KSCreateKestal(KitWindowContentView(h->kitWindow), &f);
        if (!h->view) {
            fprintf(stderr, "gtk3_host: no Kestal view (%s)\n", kitError());
            return 0;
        }
        pushPicture(h->view);
    }
    /* GTK commits its surface when it draws; kit's subsurface shows with that commit. */
    gtk_widget_queue_draw(h->window);
    printf("gtk3_host: ready on %s; view at %.0f %.0f %.0fx%.0f in the host's %s (%dx%d)\n",
           h->wayland ? "wayland" : "x11", frame[0], hostHeight - frame[1] - frame[3], frame[2], frame[3],
           h->wayland ? "surface" : "window", hostWidth, hostHeight);
    fflush(stdout);
    return 1;
}

/* GTK gave the widgets new sizes: kit follows (on X11 kit's window follows its host window by
   itself; the view is kept at the area's size). */
static void onAllocate(GtkWidget *widget, GdkRectangle *allocation, gpointer data) {
    Host *h = data;
    if (!h->kitWindow) return;
    double frame[4];
    int hostWidth = 0, hostHeight = 0;
    areaFrame(h, frame, &hostWidth, &hostHeight);
    if (h->wayland) KitWindowSetHostSize(h->kitWindow, hostWidth, hostHeight);
    if (h->view) KitViewSetFrame((KitObjectRef)h->view, frame[0], frame[1], frame[2], frame[3]);
}

/* The first map: the window and its surface exist, and GTK has laid the widgets out. */
static gboolean onMapped(GtkWidget *widget, GdkEvent *event, gpointer data) {
    Host *h = data;
    if (!h->withVideo) {
        printf("gtk3_host: ready without kit\n");
        fflush(stdout);
    } else if (!h->kitWindow && !embed(h)) {
        gtk_main_quit();
    }
    return FALSE;
}

static gboolean onSignal(gpointer data) {
    gtk_main_quit();
    return G_SOURCE_CONTINUE;
}

int main(int argc, char **argv) {
    Host h;
    memset(&h, 0, sizeof h);
    h.withVideo = !(argc > 1 && strcmp(argv[1], "--no-video") == 0);
    gtk_init(&argc, &argv);
    GdkDisplay *display = gdk_display_get_default();
    int started = !h.withVideo;
#ifdef GDK_WINDOWING_WAYLAND
    if (GDK_IS_WAYLAND_DISPLAY(display)) {
        h.wayland = 1; /* kit on GTK's connection, so that it can embed in GTK's surfaces */
        if (h.withVideo) started = KitInitWithWaylandDisplay(gdk_wayland_display_get_wl_display(display));
    }
#endif
#ifdef GDK_WINDOWING_X11
    if (GDK_IS_X11_DISPLAY(display) && h.withVideo) started = KitInit(KIT_BACKEND_X11); /* the same server */
#endif
    if (!started) {
        fprintf(stderr, "gtk3_host: kit could not start on GDK's display (%s)\n", kitError());
        return 1;
    }
    GSource *kit = h.withVideo ? attachKit() : NULL;

    h.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(h.window), "Kestal in GTK3");
    GtkWidget *box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 8);
    gtk_container_set_border_width(GTK_CONTAINER(box), 12);
    gtk_container_add(GTK_CONTAINER(h.window), box);
    gtk_box_pack_start(GTK_BOX(box), gtk_label_new("A Kestal view beside GTK's own widgets"), FALSE, FALSE, 0);
    h.area = gtk_drawing_area_new();
    gtk_widget_set_size_request(h.area, VIDEO_WIDTH, VIDEO_HEIGHT);
    gtk_box_pack_start(GTK_BOX(box), h.area, TRUE, TRUE, 0);
    GtkWidget *quit = gtk_button_new_with_label("Quit");
    gtk_box_pack_start(GTK_BOX(box), quit, FALSE, FALSE, 0);
    gtk_window_set_resizable(GTK_WINDOW(h.window), FALSE);

    g_signal_connect(quit, "clicked", G_CALLBACK(gtk_main_quit), NULL);
    g_signal_connect(h.window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
    g_signal_connect(h.window, "map-event", G_CALLBACK(onMapped), &h);
    g_signal_connect(h.area, "size-allocate", G_CALLBACK(onAllocate), &h);
    g_unix_signal_add(SIGTERM, onSignal, NULL);
    g_unix_signal_add(SIGINT, onSignal, NULL);
    gtk_widget_show_all(h.window);
    gtk_main();

    if (h.view) {
        unsigned char rgba[VIDEO_WIDTH * VIDEO_HEIGHT * 4];
        if (KitViewReadPixels((KitObjectRef)h.view, rgba, VIDEO_WIDTH * 4)) {
            const unsigned char *l = rgba + (VIDEO_HEIGHT / 2 * VIDEO_WIDTH + VIDEO_WIDTH / 4) * 4;
            const unsigned char *r = rgba + (VIDEO_HEIGHT / 2 * VIDEO_WIDTH + 3 * VIDEO_WIDTH / 4) * 4;
            printf("gtk3_host: view left %d %d %d, right %d %d %d\n", l[0], l[1], l[2], r[0], r[1], r[2]);
        }
        KSDestroyKestal(h.view);
    }
    KitRelease(h.kitWindow);
    if (kit) {
        g_source_destroy(kit);
        g_source_unref(kit);
    }
    printf("gtk3_host: done\n");
    return 0;
}
