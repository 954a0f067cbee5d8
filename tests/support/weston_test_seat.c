/* SPDX-License-Identifier: MIT */
/* A weston module for the Wayland tests: a seat with a keyboard and a pointer that the test
   drives through a FIFO, since weston's headless backend has no input devices and Debian's
   weston ships no test plugin. weston loads it with --modules=PATH; the FIFO's path is in
   KESTAL_TEST_SEAT_FIFO. Each line the test writes is one input event, fed to weston as an
   input device's would be, so that weston's own focus, keymap and event delivery run:

       key CODE 1|0          an evdev key code pressed (1) or released (0)
       move X Y              the pointer to (X, Y) on the output, in pixels
       button CODE 1|0       an evdev button code (BTN_LEFT is 272) pressed or released
       wheel STEPS           the vertical wheel, STEPS clicks (positive: towards the user)
       close X Y             asks the window at (X, Y) on the output to close, as a close
                             button of the compositor's would (xdg_toplevel.close)
       resize X Y W H        asks the window at (X, Y) on the output for a content of
                             W x H, as the shell does while the user drags a window's edge
                             (an xdg_toplevel.configure with that size, plus what the
                             window's geometry has beyond its surface: the decorations it
                             draws itself)
       place X Y NX NY       moves the window at (X, Y) on the output so that its surface's
                             top-left corner (its content's, decorations left out) is at
                             (NX, NY), as the shell's move does; off the output, the
                             compositor no longer shows it (nor sends it frame callbacks
                             while nothing else has the output repainted)
       placetop NX NY        the same for the topmost window, wherever it is

   When it is ready it writes a file of the FIFO's name with ".ready" appended.

   For the tests of what kit does on compositors that have more than weston 10, it also offers,
   when asked in its environment, globals that weston lacks:

       KESTAL_TEST_FRACTIONAL_SCALE=N   wp_fractional_scale_manager_v1: every surface's preferred
                                        scale is N/120 (weston itself has the viewporter that
                                        goes with it).
       KESTAL_TEST_XDG_DECORATION=1     zxdg_decoration_manager_v1, which prefers server-side
                                        decorations and takes the mode a window asks for, each
                                        request logged ("kestal test seat: decoration ..."); it
                                        draws none (weston draws no decorations). */
#include <libweston-desktop/libweston-desktop.h>
#include <libweston/libweston.h>
#include <weston/weston.h>

#include "fractional-scale-v1-server-protocol.h"
#include "xdg-decoration-unstable-v1-server-protocol.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

/* libweston 10 exports these for its backends without declaring them in its installed
   headers. */
void weston_seat_init(struct weston_seat *seat, struct weston_compositor *ec, const char *seat_name);
int weston_seat_init_pointer(struct weston_seat *seat);
int weston_seat_init_keyboard(struct weston_seat *seat, struct xkb_keymap *keymap);
void notify_motion_absolute(struct weston_seat *seat, const struct timespec *time, double x, double y);
void notify_button(struct weston_seat *seat, const struct timespec *time, int32_t button,
                   enum wl_pointer_button_state state);
void notify_axis(struct weston_seat *seat, const struct timespec *time, struct weston_pointer_axis_event *event);
void notify_pointer_frame(struct weston_seat *seat);
void notify_key(struct weston_seat *seat, const struct timespec *time, uint32_t key, enum wl_keyboard_key_state state,
                enum weston_key_state_update update_state);

struct test_seat {
    struct weston_compositor *compositor;
    struct weston_seat seat;
    int fd;
    char line[256];
    size_t used;
};

/* The desktop surface (a top-level window) at (x, y) on the output, or NULL with a log line. */
static struct weston_desktop_surface *window_at(struct test_seat *t, double x, double y) {
    wl_fixed_t sx, sy;
    struct weston_view *view =
        weston_compositor_pick_view(t->compositor, wl_fixed_from_double(x), wl_fixed_from_double(y), &sx, &sy);
    struct weston_surface *main = view ? weston_surface_get_main_surface(view->surface) : NULL;
    if (main && weston_surface_is_desktop_surface(main)) return weston_surface_get_desktop_surface(main);
    weston_log("kestal test seat: no window at %g, %g\n", x, y);
    return NULL;
}

static void run_line(struct test_seat *t, const char *line) {
    struct timespec now;
    weston_compositor_get_time(&now);
    int a = 0, b = 0;
    double x = 0, y = 0;
    if (sscanf(line, "key %d %d", &a, &b) == 2) {
        notify_key(&t->seat, &now, (uint32_t)a, b ? WL_KEYBOARD_KEY_STATE_PRESSED : WL_KEYBOARD_KEY_STATE_RELEASED,
                   STATE_UPDATE_AUTOMATIC);
    } else if (sscanf(line, "move %lf %lf", &x, &y) == 2) {
        notify_motion_absolute(&t->seat, &now, x, y);
        notify_pointer_frame(&t->seat);
    } else if (sscanf(line, "button %d %d", &a, &b) == 2) {
        notify_button(&t->seat, &now, a, b ? WL_POINTER_BUTTON_STATE_PRESSED : WL_POINTER_BUTTON_STATE_RELEASED);
        notify_pointer_frame(&t->seat);
    } else if (sscanf(line, "wheel %d", &a) == 1) {
        struct weston_pointer_axis_event e = {0};
        e.axis = WL_POINTER_AXIS_VERTICAL_SCROLL;
        e.value = 10.0 * a;
        e.has_discrete = true;
        e.discrete = a;
        notify_axis(&t->seat, &now, &e);
        notify_pointer_frame(&t->seat);
    } else if (sscanf(line, "close %lf %lf", &x, &y) == 2) {
        struct weston_desktop_surface *window = window_at(t, x, y);
        if (window) weston_desktop_surface_close(window);
    } else if (sscanf(line, "place %lf %lf %d %d", &x, &y, &a, &b) == 4) {
        struct weston_desktop_surface *window = window_at(t, x, y);
        if (window) {
            struct weston_surface *surface = weston_desktop_surface_get_surface(window);
            struct weston_view *view;
            wl_list_for_each(view, &surface->views, surface_link) {
                weston_view_set_position(view, (float)a, (float)b);
                weston_view_update_transform(view);
            }
            weston_compositor_schedule_repaint(t->compositor);
        }
    } else if (sscanf(line, "placetop %d %d", &a, &b) == 2) {
        struct weston_view *top;
        struct weston_desktop_surface *window = NULL;
        wl_list_for_each(top, &t->compositor->view_list, link) {
            struct weston_surface *main = weston_surface_get_main_surface(top->surface);
            if (main && weston_surface_is_desktop_surface(main)) {
                window = weston_surface_get_desktop_surface(main);
                break;
            }
        }
        if (window) {
            struct weston_surface *surface = weston_desktop_surface_get_surface(window);
            struct weston_view *view;
            wl_list_for_each(view, &surface->views, surface_link) {
                weston_view_set_position(view, (float)a, (float)b);
                weston_view_update_transform(view);
            }
            weston_compositor_schedule_repaint(t->compositor);
        } else {
            weston_log("kestal test seat: no window to place\n");
        }
    } else if (sscanf(line, "resize %lf %lf %d %d", &x, &y, &a, &b) == 4) {
        struct weston_desktop_surface *window = window_at(t, x, y);
        if (window) {
            struct weston_surface *surface = weston_desktop_surface_get_surface(window);
            struct weston_geometry g = weston_desktop_surface_get_geometry(window);
            int extraW = g.width > surface->width ? g.width - surface->width : 0;
            int extraH = g.height > surface->height ? g.height - surface->height : 0;
            weston_desktop_surface_set_size(window, a + extraW, b + extraH);
        }
    } else {
        weston_log("kestal test seat: cannot read \"%s\"\n", line);
    }
}

static int on_fifo(int fd, uint32_t mask, void *data) {
    struct test_seat *t = data;
    char buf[256];
    ssize_t n = read(fd, buf, sizeof buf);
    for (ssize_t i = 0; i < n; ++i) {
        if (buf[i] == '\n' || t->used == sizeof t->line - 1) {
            t->line[t->used] = 0;
            if (t->used) run_line(t, t->line);
            t->used = 0;
        } else {
            t->line[t->used++] = buf[i];
        }
    }
    return 0;
}

/* wp_fractional_scale_manager_v1 of a fixed preferred scale, said at once. */
static uint32_t fractional_scale120;

static void destroy_resource(struct wl_client *client, struct wl_resource *resource) { wl_resource_destroy(resource); }
static const struct wp_fractional_scale_v1_interface fractional_scale_impl = {destroy_resource};

static void get_fractional_scale(struct wl_client *client, struct wl_resource *manager, uint32_t id,
                                 struct wl_resource *surface) {
    struct wl_resource *r = wl_resource_create(client, &wp_fractional_scale_v1_interface, 1, id);
    if (!r) {
        wl_client_post_no_memory(client);
        return;
    }
    wl_resource_set_implementation(r, &fractional_scale_impl, NULL, NULL);
    wp_fractional_scale_v1_send_preferred_scale(r, fractional_scale120);
}
static const struct wp_fractional_scale_manager_v1_interface fractional_manager_impl = {destroy_resource,
                                                                                        get_fractional_scale};

static void bind_fractional_manager(struct wl_client *client, void *data, uint32_t version, uint32_t id) {
    struct wl_resource *r = wl_resource_create(client, &wp_fractional_scale_manager_v1_interface, 1, id);
    if (!r) {
        wl_client_post_no_memory(client);
        return;
    }
    wl_resource_set_implementation(r, &fractional_manager_impl, NULL, NULL);
}

/* zxdg_decoration_manager_v1: server-side preferred, the asked mode taken. */
static void decoration_set_mode(struct wl_client *client, struct wl_resource *resource, uint32_t mode) {
    weston_log("kestal test seat: decoration mode %u asked\n", mode);
    zxdg_toplevel_decoration_v1_send_configure(resource, mode);
}
static void decoration_unset_mode(struct wl_client *client, struct wl_resource *resource) {
    weston_log("kestal test seat: decoration mode unset\n");
    zxdg_toplevel_decoration_v1_send_configure(resource, ZXDG_TOPLEVEL_DECORATION_V1_MODE_SERVER_SIDE);
}
static const struct zxdg_toplevel_decoration_v1_interface decoration_impl = {destroy_resource, decoration_set_mode,
                                                                             decoration_unset_mode};

static void get_toplevel_decoration(struct wl_client *client, struct wl_resource *manager, uint32_t id,
                                    struct wl_resource *toplevel) {
    struct wl_resource *r = wl_resource_create(client, &zxdg_toplevel_decoration_v1_interface, 1, id);
    if (!r) {
        wl_client_post_no_memory(client);
        return;
    }
    wl_resource_set_implementation(r, &decoration_impl, NULL, NULL);
    weston_log("kestal test seat: decoration made\n");
    zxdg_toplevel_decoration_v1_send_configure(r, ZXDG_TOPLEVEL_DECORATION_V1_MODE_SERVER_SIDE);
}
static const struct zxdg_decoration_manager_v1_interface decoration_manager_impl = {destroy_resource,
                                                                                    get_toplevel_decoration};

static void bind_decoration_manager(struct wl_client *client, void *data, uint32_t version, uint32_t id) {
    struct wl_resource *r = wl_resource_create(client, &zxdg_decoration_manager_v1_interface, 1, id);
    if (!r) {
        wl_client_post_no_memory(client);
        return;
    }
    wl_resource_set_implementation(r, &decoration_manager_impl, NULL, NULL);
}

WL_EXPORT int wet_module_init(struct weston_compositor *compositor, int *argc, char *argv[]) {
    const char *path = getenv("KESTAL_TEST_SEAT_FIFO");
    if (!path || !*path) {
        weston_log("kestal test seat: KESTAL_TEST_SEAT_FIFO is not set\n");
        return -1;
    }
    struct test_seat *t = calloc(1, sizeof *t);
    if (!t) return -1;
    t->compositor = compositor;
    /* Read and write: the FIFO never reads as ended when a writer closes it. */
    t->fd = open(path, O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (t->fd < 0) {
        weston_log("kestal test seat: cannot open %s: %s\n", path, strerror(errno));
        free(t);
        return -1;
    }
    weston_seat_init(&t->seat, compositor, "kestal-test");
    if (weston_seat_init_pointer(&t->seat) < 0 || weston_seat_init_keyboard(&t->seat, NULL) < 0) {
        weston_log("kestal test seat: no pointer or keyboard\n");
        return -1;
    }
    const char *fractional = getenv("KESTAL_TEST_FRACTIONAL_SCALE");
    if (fractional && atoi(fractional) > 0) {
        fractional_scale120 = (uint32_t)atoi(fractional);
        wl_global_create(compositor->wl_display, &wp_fractional_scale_manager_v1_interface, 1, NULL,
                         bind_fractional_manager);
        weston_log("kestal test seat: surfaces prefer the scale %u/120\n", fractional_scale120);
    }
    const char *decoration = getenv("KESTAL_TEST_XDG_DECORATION");
    if (decoration && atoi(decoration) > 0) {
        wl_global_create(compositor->wl_display, &zxdg_decoration_manager_v1_interface, 1, NULL,
                         bind_decoration_manager);
        weston_log("kestal test seat: server-side decorations offered\n");
    }
    struct wl_event_loop *loop = wl_display_get_event_loop(compositor->wl_display);
    wl_event_loop_add_fd(loop, t->fd, WL_EVENT_READABLE, on_fifo, t);
    char ready[4096];
    snprintf(ready, sizeof ready, "%s.ready", path);
    FILE *f = fopen(ready, "w");
    if (f) fclose(f);
    weston_log("kestal test seat: ready on %s\n", path);
    return 0;
}
