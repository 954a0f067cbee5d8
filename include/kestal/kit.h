/* kit: the host's side of Kestal's platform layer. */
#ifndef KESTAL_KIT_H
#define KESTAL_KIT_H

#ifdef __cplusplus
extern "C" {
#endif

#if defined(KESTAL_BUILDING)
#define KIT_API __attribute__((visibility("default")))
#else
#define KIT_API
#endif

typedef struct KitObject *KitObjectRef;
enum { KIT_BACKEND_AUTO = 0, KIT_BACKEND_HEADLESS = 1, KIT_BACKEND_X11 = 2, KIT_BACKEND_WAYLAND = 3 };

/* 1 on success; the calling thread becomes the main thread; AUTO is Wayland when WAYLAND_DISPLAY
   (or WAYLAND_SOCKET) names a compositor that can be reached, else X11 when a display can be
   opened, else headless, and logs which it chose; a later call changes nothing and returns 1.
   See the Wayland section at the end of this file. */
KIT_API int KitInit(int backend);
KIT_API void KitRetain(KitObjectRef object);
KIT_API void KitRelease(KitObjectRef object); /* null is ignored */
KIT_API KitObjectRef KitStringCreate(const char *utf8); /* caller holds one reference */
KIT_API KitObjectRef KitObjectCreate(void); /* a plain object: no view, no string */

KIT_API KitObjectRef KitWindowCreate(int width, int height, const char *title); /* main thread */
KIT_API KitObjectRef KitWindowContentView(KitObjectRef window);                /* not retained */
KIT_API int KitWindowReadPixels(KitObjectRef window, unsigned char *rgba, int stride); /* 1 on success */

KIT_API void KitViewSetFrame(KitObjectRef view, double x, double y, double width, double height);
KIT_API void KitViewGetFrame(KitObjectRef view, double frame[4]); /* x, y, width, height */
KIT_API KitObjectRef KitViewSuperview(KitObjectRef view);         /* not retained; null if none */
KIT_API int KitViewSubviewCount(KitObjectRef view);
KIT_API KitObjectRef KitViewSubviewAt(KitObjectRef view, int index); /* not retained */
KIT_API void KitViewRemoveFromSuperview(KitObjectRef view);
KIT_API void KitViewRightMouseDown(KitObjectRef view, double windowX, double windowY);
KIT_API int KitViewReadPixels(KitObjectRef view, unsigned char *rgba, int stride); /* 1 on success */

KIT_API void KitRunLoopRunFor(double seconds); /* main thread: queued calls, events, display passes */
KIT_API void KitLogSetHandler(void (*handler)(const char *line, void *context), void *context);

/* ---------------------------------------------------------------------------------------------
   Host integration: events, embedding in a host's window, native handles, the host's main loop.

   Coordinates are in points (one point is one pixel) with the origin at the lower-left corner
   and y growing upwards, as everywhere in kit. Native handles are unsigned long values whose
   meaning depends on the backend: on X11 they are X window ids (XID) on the display kit opened
   (the DISPLAY environment variable at KitInit); the headless backend has none and gives 0.
   Each function below checks a kit object it is given against kit's set of live objects and
   refuses anything else (a null pointer silently; any other pointer with a log line), and none
   lets an exception out.
   ------------------------------------------------------------------------------------------ */

/* Event kinds (KitEvent.type). */
enum {
    KIT_EVENT_KEY_DOWN = 1,      /* a key was pressed (repeat != 0: the key's auto-repeat) */
    KIT_EVENT_KEY_UP = 2,        /* a key was released */
    KIT_EVENT_MOUSE_DOWN = 3,    /* a mouse button was pressed (button) */
    KIT_EVENT_MOUSE_UP = 4,      /* a mouse button was released (button) */
    KIT_EVENT_MOUSE_MOVED = 5,   /* the pointer moved inside the window */
    KIT_EVENT_SCROLL = 6,        /* the wheel turned (scrollX, scrollY) */
    KIT_EVENT_RESIZE = 7,        /* the window system resized the window (width, height) */
    KIT_EVENT_CLOSE_REQUEST = 8, /* the user asked to close the window (the window manager's
                                    close button); kit does nothing else: the host answers */
    KIT_EVENT_EXPOSE = 9,        /* part of the window must be shown again (x, y, width, height);
                                    kit redraws its views itself, this is for the host's own use */
    KIT_EVENT_DESTROYED = 10     /* the window's native window was destroyed from outside (another
                                    client, or the host's window it was embedded in went away);
                                    the kit window stays a valid object until released, with no
                                    native window: its views draw off screen from now on */
};

/* Modifier keys held (KitEvent.modifiers), as they were just before the event. */
enum {
    KIT_MOD_SHIFT = 1 << 0,
    KIT_MOD_CONTROL = 1 << 1,
    KIT_MOD_ALT = 1 << 2,   /* Alt or Meta */
    KIT_MOD_SUPER = 1 << 3, /* the "Windows" or logo key */
    KIT_MOD_CAPS_LOCK = 1 << 4,
    KIT_MOD_NUM_LOCK = 1 << 5
};

/* Mouse buttons (KitEvent.button); KitEvent.buttons holds KIT_BUTTON_MASK(b) for each held. */
enum {
    KIT_BUTTON_LEFT = 1,
    KIT_BUTTON_MIDDLE = 2,
    KIT_BUTTON_RIGHT = 3,
    KIT_BUTTON_BACK = 4,   /* the side buttons of many mice */
    KIT_BUTTON_FORWARD = 5 /* further buttons follow from 6 on */
};
#define KIT_BUTTON_MASK(button) (1u << ((button) - 1))

/* One event of a window, as the host's event handler gets it. The record is kit's and valid
   only during the handler's call; fields that do not apply to the event's kind are 0 (and
   text is empty). Fields may be added at the end in later versions: read it through the
   pointer, never copy it by a size of your own. */
typedef struct KitEvent {
    int type;                /* KIT_EVENT_* */
    KitObjectRef window;     /* the window; not retained, valid during the call */
    KitObjectRef view;       /* mouse events: the deepest kit view under the pointer (the content
                                view when no other is); expose: the view whose area it is (the
                                content view for the window's own area). Not retained; NULL for
                                the other kinds */
    double time;             /* seconds on the window system's clock (X server time); only
                                differences between events mean something; 0 when unknown */
    unsigned int modifiers;  /* KIT_MOD_* bits (keys and mouse events) */
    unsigned int buttons;    /* KIT_BUTTON_MASK bits of the mouse buttons held just before */

    /* Keys. */
    unsigned long keysym;    /* the key's symbol in X's keysym numbering (which xkbcommon
                                shares): 'q' is 0x71, Escape 0xff1b, Left 0xff51, F1 0xffbe */
    unsigned int keycode;    /* the window system's code of the physical key (X: 8 to 255) */
    int repeat;              /* KEY_DOWN: 1 when the key is auto-repeating, else 0 */
    char text[64];           /* KEY_DOWN: what the key types, UTF-8, zero-terminated; empty for
                                keys that type nothing (arrows, function keys). No input method
                                is used: compose sequences arrive as their single keys */

    /* Mouse. */
    int button;              /* MOUSE_DOWN, MOUSE_UP: KIT_BUTTON_* */
    double x, y;             /* mouse events: the pointer in the window's content view (points,
                                lower-left origin); expose: the area's lower-left corner there */
    double viewX, viewY;     /* mouse events: the same point in `view`'s own coordinates */
    double scrollX, scrollY; /* SCROLL: wheel steps; y > 0 away from the user (up), x > 0 to the
                                right; a wheel's click is 1 */

    /* Resize, expose. */
    double width, height;    /* RESIZE: the window's new size; EXPOSE: the area's size (points) */
} KitEvent;

/* The host's event handler: called on the main thread, from inside KitRunLoopRunFor or
   KitRunLoopDispatch, once per event. It may call any function of kit.h and kestal.h, including
   KitRelease of the event's window (no further events of it follow) and
   KitWindowSetEventHandler. `context` is what the host gave with the handler. */
typedef void (*KitEventHandler)(const KitEvent *event, void *context);

/* Sets the event handler of a window, replacing any earlier one; a NULL handler removes it.
   Main thread only.
   window:  a kit window (KitWindowCreate or KitWindowCreateForNative); not retained.
   context: passed to the handler as it is; kit never reads nor frees it.
   Returns 1 on success; 0 (with a log line) when window is not a live kit window, when called
   before KitInit or off the main thread.
   While a handler is set, all the window's events go to it, and kit itself only keeps its views
   drawn and placed and hands right clicks on to the view under the pointer (rightMouseDown,
   after the handler). Without a handler:
   - a close request hides (unmaps) the window, as a window manager's close would; the window
     object lives on until released, and pictures pushed into its views are drawn off screen;
   - the destruction of its native window from outside is only logged;
   - a window made by KitWindowCreate takes right clicks (for the views' context menus) and
     ignores other input; one made by KitWindowCreateForNative takes no input at all, so that
     the pointer and keys go on to the host's window as if kit's were not there. */
KIT_API int KitWindowSetEventHandler(KitObjectRef window, KitEventHandler handler, void *context);

/* Makes a kit window inside a window the host owns (a toolkit's widget, an SDL2 window, a plain
   Xlib window), given by its native handle: on X11 the window id, on the display kit opened.
   kit makes its own child window inside it that always fills it, and the child windows of its
   views inside that one; it follows the host window's size (the content view is resized and
   KIT_EVENT_RESIZE follows), and never destroys, maps, unmaps, reparents, moves or resizes the
   host's window, nor changes what the host's own connection selects on it. Releasing the kit
   window (KitRelease, the last reference) removes kit's child windows and its event selection
   on the host window, and leaves the host window as it was.
   Main thread only. The window starts at the host window's size, with no title.
   Returns a new kit window (the caller holds one reference; its content view as for
   KitWindowCreate), or NULL (with a log line) when the handle is 0 or no window on kit's
   display, an input-only window, one of kit's own windows or a window that has a kit window in
   it already; when the backend has no native windows (headless); before KitInit or off the
   main thread. */
KIT_API KitObjectRef KitWindowCreateForNative(unsigned long nativeWindow);

/* The native window of a kit window: on X11 the id of its top-level X window (KitWindowCreate)
   or of kit's child window inside the host's (KitWindowCreateForNative), as
   SDL_GetWindowWMInfo gives a window's. The host may stack, reparent or read it; it stays
   kit's (do not destroy it). Any thread.
   Returns 0 when window is not a live kit window, when the backend has none (headless) and
   after the native window was destroyed from outside (KIT_EVENT_DESTROYED). */
KIT_API unsigned long KitWindowNativeHandle(KitObjectRef window);

/* The native window of a view: on X11 the child X window that an OpenGL view (a Kestal view
   from KSCreateKestal) or a layer-backed view gets while it is in an on-screen window, at its
   frame. It is kit's and made again when the view changes windows. Any thread.
   Returns 0 when view is not a live kit view, when it has no window of its own (a plain view,
   a view in no window, the headless backend). */
KIT_API unsigned long KitViewNativeHandle(KitObjectRef view);

/* Driving kit from the host's own main loop (GLib, Qt, SDL, libuv, poll()), instead of calling
   KitRunLoopRunFor. The three calls below are for the main thread only; KitRunLoopRunFor works
   exactly as before, and the two ways may be mixed.

   A host waits until the descriptor is readable, for at most the time KitRunLoopTimeout gives,
   then calls KitRunLoopDispatch:

       int fd = KitRunLoopGetDescriptor();
       for (;;) {
           struct pollfd p = {fd, POLLIN, 0};
           poll(&p, 1, KitRunLoopTimeout());
           KitRunLoopDispatch();
       }

   With GLib: g_unix_fd_add(fd, G_IO_IN, callback calling KitRunLoopDispatch, ...); with Qt: a
   QSocketNotifier on fd whose activated signal calls KitRunLoopDispatch; with libuv: a uv_poll_t
   on fd; in each, a timer of KitRunLoopTimeout() milliseconds when that is not -1. */

/* A descriptor that becomes readable when kit has work for the main thread: window-system
   events, calls queued from other threads, views or layers that need a display pass. It stays
   readable until KitRunLoopDispatch (or KitRunLoopRunFor) has done that work, and is not
   readable when there is nothing to do; a wake-up may now and then find the work done already
   (by a KitRunLoopRunFor meanwhile), which costs one dispatch. It is readable once when first
   made, for work that came before it. Level-triggered; poll it for reading only, never read,
   write or close it. The same descriptor is returned on every call, for the life of the
   process (close-on-exec).
   Returns it, or -1 (with a log line) before KitInit, off the main thread, or when the
   descriptor cannot be made (out of descriptors). */
KIT_API int KitRunLoopGetDescriptor(void);

/* Does the work that is due now, without waiting: the calls queued so far (in order), the
   window-system events already received (the event handlers run here), one display pass, and
   sends what kit has buffered to the window system. Work that arrives meanwhile makes the
   descriptor readable again. Returns 1 when it ran; 0 (with a log line) before KitInit or off
   the main thread. */
KIT_API int KitRunLoopDispatch(void);

/* How long, in milliseconds, the host may wait on the descriptor before calling
   KitRunLoopDispatch: 0 when work is due now (including window-system events that kit's
   connection has read already, which the descriptor cannot show), -1 when kit has no deadline
   (wait for the descriptor alone). kit has no timed work today, so the answer is 0 or -1; hosts
   should use it all the same. Call it just before the host's loop waits: it also sends what
   kit has buffered to the window system. Returns -1 (with a log line) before KitInit or off the
   main thread. */
KIT_API int KitRunLoopTimeout(void);

/* ---------------------------------------------------------------------------------------------
   Wayland.

   KitInit(KIT_BACKEND_WAYLAND) connects to the compositor libwayland picks (WAYLAND_SOCKET, else
   WAYLAND_DISPLAY, else "wayland-0" in XDG_RUNTIME_DIR) and fails (0, with a log line) when
   there is none or EGL cannot run on it. A window is then an xdg-shell top-level surface (title
   from KitWindowCreate, app id "kestal"), sized by the compositor's configure events when it
   chooses a size (KIT_EVENT_RESIZE follows); an OpenGL view or a layer-backed view in a window
   is a subsurface of the window's surface at its frame, presented as soon as a picture is
   pushed, from whichever thread pushes. A push never waits for the compositor's frame
   callbacks: while a view's surface has had none for about a tenth of a second (the compositor
   does not show it), its pictures go on to be drawn and read back but are not sent. A close
   request without an event handler unmaps the window, and its views then draw off screen, as
   views in no window do. KitWindowReadPixels and KitViewReadPixels give what kit's views last presented (a
   Wayland client cannot read the screen). Key events carry xkbcommon's keysyms (X's numbering) and text; auto-repeat is made by
   kit at the rate the compositor gives. KIT_EVENT_EXPOSE and KIT_EVENT_DESTROYED never come on
   Wayland.

   Native handles on Wayland are addresses of libwayland proxies on kit's connection
   (KitWaylandDisplay), as unsigned long: KitWindowNativeHandle gives the window's struct
   wl_surface * (its top-level surface, or kit's subsurface inside a host's surface);
   KitViewNativeHandle the view's own struct wl_surface * (its subsurface). They stay kit's: do
   not destroy them, nor commit or attach to them.

   Embedding needs one connection for the host's surfaces and kit's: either the host lets kit
   connect and makes its own surfaces on KitWaylandDisplay(), or the host starts kit on its own
   connection with KitInitWithWaylandDisplay. kit dispatches its objects' events on an event
   queue of its own, so a host that dispatches its connection's default queue never runs kit's
   handlers, and kit never runs the host's.
   ------------------------------------------------------------------------------------------ */

/* Starts kit, as KitInit(KIT_BACKEND_WAYLAND) does, on a connection the host made and owns:
   `wl_display` is a struct wl_display * from wl_display_connect. kit makes its own event queue
   on it and never closes it: the host keeps it connected until the process ends (or at least
   until every kit object is gone). kit reads from the connection's descriptor cooperatively
   (wl_display_prepare_read), so the host may read and dispatch it on any of its threads as
   usual. The calling thread becomes the main thread.
   Returns 1 on success, and when kit runs on this connection already; 0 (with a log line) for
   NULL, when kit runs already on another backend or connection, when EGL cannot run on it, or
   when the build has no Wayland backend. */
KIT_API int KitInitWithWaylandDisplay(void *wl_display);

/* The struct wl_display * kit uses (its own connection, or the host's from
   KitInitWithWaylandDisplay); NULL when kit does not run on Wayland. Any thread. */
KIT_API void *KitWaylandDisplay(void);

/* Makes a kit window inside a Wayland surface the host owns (a toolkit's widget, an SDL2 window
   on Wayland), as KitWindowCreateForNative does on X11. `wl_display` must be the connection kit
   uses (KitWaylandDisplay()) and `wl_surface` a live struct wl_surface * of the host's on it,
   with a role of the host's choosing and `width` x `height` its size (surface coordinates; 1 to
   16384). kit makes its own surface as a subsurface of it at (0, 0) that fills it, and its
   views' subsurfaces inside that one; kit's surface appears with the host surface's next commit
   (the host commits its surface once after this call, as for any subsurface of it). kit never
   attaches to, commits, damages or destroys the host's surface, nor changes its input region.
   Tell kit the host surface's new size with KitWindowSetHostSize. Releasing the kit window
   (KitRelease, the last reference) destroys kit's subsurface; it leaves the host's surface with
   its next commit. Without an event handler the window takes no input (its surfaces have an
   empty input region, so pointer events go to the host's surface); with one, pointer and
   keyboard events on kit's surfaces go to the handler.
   Main thread only. Returns a new kit window (the caller holds one reference; no title), or
   NULL (with a log line) when a pointer is NULL, `wl_display` is not kit's connection, the
   surface is one of kit's own, the size is out of range, kit does not run on Wayland, before
   KitInit or off the main thread. kit cannot check a non-NULL pointer that it did not make:
   anything but a live wl_surface on that connection is undefined behaviour. */
KIT_API KitObjectRef KitWindowCreateForWaylandSurface(void *wl_display, void *wl_surface, int width, int height);

/* Tells kit that the host's surface of a window made by KitWindowCreateForWaylandSurface now
   has this size (surface coordinates, 1 to 16384): kit's surface and the window's content view
   follow at once, and KIT_EVENT_RESIZE goes to the window's handler. Main thread only.
   Returns 1 when done (also when the size is the window's already); 0 (with a log line) when
   window is not a live kit window embedded in a Wayland surface, the size is out of range,
   before KitInit or off the main thread. On X11 an embedded window follows its host's window
   by itself, and this call returns 0. */
KIT_API int KitWindowSetHostSize(KitObjectRef window, int width, int height);

#ifdef __cplusplus
}
#endif

#endif
