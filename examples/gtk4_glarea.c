/* SPDX-License-Identifier: MIT */
/* A GTK4 program with a Kestal view in a GtkGLArea: GTK4 cannot embed a foreign window, so
   the view is a host-drawn one (KSCreateHostDrawnKestal), rendered in the area's own core
   profile context, into the framebuffer GTK binds for its "render" signal. The view asks for a
   redraw (KSSetRedrawCallback) from the pushing thread or the OSD's worker; the program hands
   that to GTK's main loop with g_idle_add. On X11 and on Wayland alike:

       ./gtk4_glarea [--dump FILE]
       gtk4_glarea: OpenGL 4.5 (Core Profile) Mesa ...
       gtk4_glarea: left 255 0 0, right 0 255 1 in 400x300
       gtk4_glarea: done

   The picture is 320 x 180, left half red, right half green, with an OSD text, letterboxed in
   the 400 x 300 area. --dump writes what the first render after the OSD drew (read back with
   glReadPixels) as a binary PPM file and ends the program. */
#include <kestal/kestal.h>
#include <kestal/kit.h>

#include <GL/gl.h>
#include <GL/glext.h>
#include <gtk/gtk.h>

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

enum { kWidth = 400, kHeight = 300, kVideoWidth = 320, kVideoHeight = 180 };

typedef struct {
    GtkWidget *area;
    GtkWidget *window;
    KSHANDLE view;
    const char *dump;
    gint redraws; /* requests seen by the main loop */
    int status;
} App;

static gboolean redrawOnMainLoop(gpointer data) {
    App *app = data;
    ++app->redraws;
    if (app->area) gtk_gl_area_queue_render(GTK_GL_AREA(app->area));
    return G_SOURCE_REMOVE;
}

/* Any thread: only hand the request to GTK's loop. */
static void askForRedraw(void *user) { g_idle_add(redrawOnMainLoop, user); }

/* Closes the window from the main loop, not from inside a signal of its area. */
static gboolean closeWindow(gpointer data) {
    App *app = data;
    gtk_window_destroy(GTK_WINDOW(app->window));
    return G_SOURCE_REMOVE;
}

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
    KSShowYUV420Image(view, &image);
}

static int writePPM(const char *path, const unsigned char *rgba, int w, int h) {
    FILE *f = fopen(path, "wb");
    if (!f) return 0;
    fprintf(f, "P6\n%d %d\n255\n", w, h);
    for (int r = h - 1; r >= 0; --r)
        for (int c = 0; c < w; ++c) fwrite(rgba + ((size_t)r * w + c) * 4, 1, 3, f);
    return fclose(f) == 0;
}

static void realize(GtkGLArea *area, gpointer data) {
    App *app = data;
    gtk_gl_area_make_current(area);
    if (gtk_gl_area_get_error(area)) {
        fprintf(stderr, "gtk4_glarea: no GL context: %s\n", gtk_gl_area_get_error(area)->message);
        app->status = 1;
        return;
    }
    printf("gtk4_glarea: %s\n", (const char *)glGetString(GL_VERSION));
    app->view = KSCreateHostDrawnKestal(kWidth, kHeight);
    KSSetRedrawCallback(app->view, askForRedraw, app);
    pushPicture(app->view);
    KitObjectRef text = KitStringCreate("host-drawn");
    KSSetOSDMessage(app->view, text, 1);
    KitRelease(text);
}

static void unrealize(GtkGLArea *area, gpointer data) {
    App *app = data;
    /* With the area's context current, so that the view's GL objects go with it. */
    gtk_gl_area_make_current(area);
    KSSetRedrawCallback(app->view, NULL, NULL);
    KSDestroyKestal(app->view);
    app->view = NULL;
}

static gboolean render(GtkGLArea *area, GdkGLContext *context, gpointer data) {
    (void)context;
    App *app = data;
    GLint framebuffer = 0;
    glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &framebuffer);
    const int scale = gtk_widget_get_scale_factor(GTK_WIDGET(area));
    const int w = gtk_widget_get_width(GTK_WIDGET(area)) * scale, h = gtk_widget_get_height(GTK_WIDGET(area)) * scale;
    glClearColor(0.5f, 0.5f, 0.5f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    if (KSRenderHostDrawnKestal(app->view, (uint32_t)framebuffer, w, h) != KS_OK) {
        char why[256];
        KSGetLastError(why, sizeof why);
        fprintf(stderr, "gtk4_glarea: render failed: %s\n", why);
        app->status = 1;
        g_idle_add(closeWindow, app);
        return TRUE;
    }
    if (app->redraws >= 2 && w == kWidth && h == kHeight) {
        unsigned char *rgba = malloc((size_t)w * h * 4);
        if (rgba) {
            glReadPixels(0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
            /* A quarter of the way in from either side: the picture's two halves. */
            const unsigned char *l = rgba + ((size_t)(h / 2) * w + w / 4) * 4, *r = l + (size_t)(w / 2) * 4;
            printf("gtk4_glarea: left %d %d %d, right %d %d %d in %dx%d\n", l[0], l[1], l[2], r[0], r[1], r[2], w, h);
            fflush(stdout);
            if (app->dump) {
                if (!writePPM(app->dump, rgba, w, h)) app->status = 1;
                app->dump = NULL;
                g_idle_add(closeWindow, app);
            }
            free(rgba);
        }
    }
    return TRUE;
}

static void activate(GtkApplication *application, gpointer data) {
    App *app = data;
    app->window = gtk_application_window_new(application);
    gtk_window_set_title(GTK_WINDOW(app->window), "Kestal in a GtkGLArea");
    gtk_window_set_resizable(GTK_WINDOW(app->window), FALSE);
    app->area = gtk_gl_area_new();
    gtk_widget_set_size_request(app->area, kWidth, kHeight);
    g_signal_connect(app->area, "realize", G_CALLBACK(realize), app);
    g_signal_connect(app->area, "unrealize", G_CALLBACK(unrealize), app);
    g_signal_connect(app->area, "render", G_CALLBACK(render), app);
    gtk_window_set_child(GTK_WINDOW(app->window), app->area);
    gtk_window_present(GTK_WINDOW(app->window));
}

int main(int argc, char **argv) {
    App app;
    memset(&app, 0, sizeof app);
    for (int i = 1; i < argc; ++i)
        if (strcmp(argv[i], "--dump") == 0 && i + 1 < argc) app.dump = argv[++i];
    /* kit on its headless backend: the view needs no window of kit's. */
    if (!KitInit(KIT_BACKEND_HEADLESS)) {
        fprintf(stderr, "gtk4_glarea: KitInit failed\n");
        return 1;
    }
    GtkApplication *application = gtk_application_new(NULL, G_APPLICATION_NON_UNIQUE);
    g_signal_connect(application, "activate", G_CALLBACK(activate), &app);
    char *none[] = {argv[0], NULL};
    const int run = g_application_run(G_APPLICATION(application), 1, none);
    g_object_unref(application);
    printf("gtk4_glarea: done\n");
    fflush(stdout);
    return run != 0 ? run : app.status;
}
