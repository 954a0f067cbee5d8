/* SPDX-License-Identifier: MIT */
/**
 * @file kit.h
 * @brief kit, the host's side of Kestal's platform layer: start-up, objects, windows, views,
 * the main run loop and the log.
 *
 * kit is the small platform layer under the Kestal views (kestal.h). A host starts it once with
 * KitInit(), which makes the calling thread the *main thread*, makes windows and reads back
 * what they show, arranges views, runs the main run loop, and receives the library's log
 * lines.
 *
 * Conventions of every function here:
 * - Objects (#KitObjectRef) are reference counted. A function whose name says "Create" returns
 *   an object holding one reference for the caller, to be given up with KitRelease(); a
 *   function documented as "not retained" returns a reference that stays valid only while its
 *   owner holds the object.
 * - Coordinates are points, one pixel per point, with the origin at the lower-left corner and y
 *   going up, in the coordinate system of the view's parent (the superview) unless said
 *   otherwise. Every pixel read-back is RGBA, 8 bits a sample, top row first.
 * - Functions documented as "main thread" run only on the thread that called KitInit(). Called
 *   on another thread, or before KitInit() has succeeded, they write one warning line to the
 *   log (naming the function and saying "not on the main thread" or "not initialised") and do
 *   nothing, returning 0 or null. The others may be called on any thread.
 * - A null or foreign object (one that is not of the kind a function expects) is ignored, with
 *   a warning line naming the function (KitRetain() and KitRelease() take null silently); the
 *   function then returns 0 or null.
 * - No function lets an exception out. One that runs out of memory is refused: it writes a
 *   warning line ("...: out of memory; refused") and returns its failure result (0 or null);
 *   a function without a result stops there, keeping what it had done.
 * - Every function that fails or refuses (a null, released or foreign object, the wrong thread,
 *   a value out of range, a failure underneath) says why in the thread's last error, a code and
 *   a text (KitGetLastError(), @ref kit_errors); a function that succeeds leaves it alone. A
 *   function that returns null for a failure also writes the reason to the log as a warning.
 * - Every function returns with the calling thread's current contexts as it found them: the
 *   host's own EGL or GLX context and its surfaces or drawables, and the bound EGL API (see
 *   @ref kit_hoststate).
 *
 * @par OpenGL across threads
 * Each view (and each layer of a layer-backed view) has an OpenGL context of its own, used by
 * one thread at a time under its lock, so that host threads pushing into different views
 * draw side by side. Mesa's llvmpipe before release 25.0 cannot take that: while one of its
 * contexts maps a texture it reads the pending work of all the others, without their lock,
 * as their own threads free it, and the process crashes. On such a driver kit serialises its
 * GL work: every draw, upload, read-back and present of every kit context (and the making and
 * destroying of contexts and window surfaces) runs under one process-wide lock, taken before a
 * context's own lock and held only around that work. Pushes into different views then take
 * turns instead of overlapping, and a present that waits for the display (a swap paced by an X
 * server) holds the others back while it waits. kit decides when it makes its first context,
 * from that context's GL_RENDERER ("llvmpipe ...") and GL_VERSION ("... Mesa 22.3.6"); other
 * drivers, and llvmpipe of Mesa 25.0 or later, are left alone. The environment variable
 * KESTAL_GL_LOCK, read at that moment, overrides the choice: "1" turns the lock on, "0" off
 * (for measuring it, or for a Mesa whose fix kit does not recognise); other values are
 * ignored.
 * @par
 * Its limit: the lock covers kit's contexts only. A host's own llvmpipe contexts in the same
 * process (its own GL rendering on other threads) are outside it, and Mesa can still crash
 * while one of them works at the same time as a kit context.
 */
#ifndef KESTAL_KIT_H
#define KESTAL_KIT_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/** @cond KIT_INTERNAL */
#if defined(KESTAL_BUILDING)
#define KIT_API __attribute__((visibility("default")))
#else
#define KIT_API
#endif
/** @endcond */

/* ------------------------------------------------------------------------------------------ */
/**
 * @defgroup kit_start kit: start-up and objects
 * @brief Starting kit, which backend runs, and reference-counted objects.
 * @{
 */

/**
 * @brief A kit object: a window, a view, a string or a plain object, reference counted.
 *
 * A view handle of kestal.h (#KSHANDLE) is a kit view and may be passed wherever a view is
 * taken here, after a cast.
 */
typedef struct KitObject *KitObjectRef;

/** @brief The backends KitInit() can start, and what KitGetBackend() reports. */
enum {
    KIT_BACKEND_AUTO = 0,     /**< Wayland when the environment names a compositor that can be
                                   reached, else X11 when an X display can be opened, else
                                   headless. As a result of KitGetBackend(): no backend runs
                                   yet. */
    KIT_BACKEND_HEADLESS = 1, /**< No screen: windows and views are off-screen framebuffers,
                                   read back with KitWindowReadPixels() and
                                   KitViewReadPixels(). */
    KIT_BACKEND_X11 = 2,      /**< Windows on an X server (the display named by the DISPLAY
                                   environment variable), drawn with EGL. */
    KIT_BACKEND_WAYLAND = 3   /**< Windows on a Wayland compositor (xdg-shell top-level
                                   surfaces), drawn with EGL; see @ref kit_wayland. */
};

/**
 * @brief Starts kit on a backend; the calling thread becomes the main thread.
 *
 * #KIT_BACKEND_AUTO starts Wayland when WAYLAND_DISPLAY or WAYLAND_SOCKET names a compositor
 * that can be reached and EGL runs on it, else X11 when an X display can be opened and EGL runs
 * on it, else the headless backend, and names its choice in an info line ("KitInit:
 * KIT_BACKEND_AUTO chose Wayland", "... X11", "... headless"). When it falls back to headless
 * although DISPLAY is set, it also says so in a warning line ("KitInit: the X display ... could
 * not be used; running headless"). A backend asked for by name that cannot start fails with an
 * error line (for example "KitInit: no X11 display could be opened", "KitInit: no Wayland
 * compositor could be reached", or "KitInit: this build has no X11 backend" in a build without
 * it), and kit stays unstarted: a later call may try again, with another backend too.
 *
 * Once kit has started, a later call changes nothing (the first caller stays the main thread,
 * the backend stays) and returns 1. Call it before any other function of kit.h or kestal.h
 * that needs the main thread.
 *
 * @param backend #KIT_BACKEND_AUTO, #KIT_BACKEND_HEADLESS, #KIT_BACKEND_X11 or
 *        #KIT_BACKEND_WAYLAND; any other value fails with a warning line.
 * @return 1 when kit runs (started now or before), 0 when it could not start.
 * @par Thread
 * Any thread, once; that thread is then the main thread for the life of the process.
 */
KIT_API int KitInit(int backend);

/**
 * @brief The backend that runs.
 * @return #KIT_BACKEND_HEADLESS, #KIT_BACKEND_X11 or #KIT_BACKEND_WAYLAND once KitInit() has
 *         succeeded; #KIT_BACKEND_AUTO (0) before.
 * @par Thread
 * Any thread.
 */
KIT_API int KitGetBackend(void);

/**
 * @brief The name of the backend that runs: "headless", "x11" or "wayland", or "none" before
 * KitInit() has succeeded.
 * @return A constant string, never null, never to be freed.
 * @par Thread
 * Any thread.
 */
KIT_API const char *KitGetBackendName(void);

/**
 * @brief Takes one more reference to an object.
 * @param object Any kit object (or a #KSHANDLE cast to #KitObjectRef); null is ignored.
 * @par Thread
 * Any thread.
 */
KIT_API void KitRetain(KitObjectRef object);

/**
 * @brief Gives up one reference to an object; the last one destroys it, on the calling thread.
 *
 * A window that is destroyed leaves the screen and lets its view tree go: views the host still
 * holds live on, in no window. A view in a parent cannot be destroyed this way, as its parent
 * holds a reference of its own (see KitViewRemoveFromSuperview()).
 *
 * @param object Any kit object; null is ignored. The caller must hold the reference it gives
 *        up.
 * @par Thread
 * Any thread; the last reference of a window on the main thread.
 */
KIT_API void KitRelease(KitObjectRef object);

/**
 * @brief Makes a string object, for example an OSD text for KSSetOSDMessage().
 * @param utf8 Zero-terminated UTF-8 text, copied as it is (no check of its encoding); null
 *        makes an empty string.
 * @return A new string holding one reference for the caller; null when out of memory.
 * @par Thread
 * Any thread.
 */
KIT_API KitObjectRef KitStringCreate(const char *utf8);

/**
 * @brief Makes a plain object: neither a view nor a string.
 * @return A new object holding one reference for the caller; null when out of memory.
 * @par Thread
 * Any thread.
 */
KIT_API KitObjectRef KitObjectCreate(void);

/** @} */

/* ------------------------------------------------------------------------------------------ */
/**
 * @defgroup kit_errors kit: the last error
 * @brief Why the last failing call of this thread failed: a code and a text.
 *
 * Each thread has one last-error slot, shared by kit.h and kestal.h (KSGetLastError() reads the
 * same slot, with the same numbers as KS_ERROR_*). Every function of either header that fails
 * or refuses sets it, also those that return nothing; a function that succeeds leaves it as it
 * was, as errno is left. To learn whether one call failed, clear the slot
 * (KitClearLastError()) before it and read it after. Failures on other threads (a view's text
 * worker, another host thread) set their own thread's slot, not this one's.
 * @since 0.2.0
 * @{
 */

/** @brief The codes of KitGetLastError(): 0, or negative by reason (kestal.h's KS_ERROR_* are the same numbers). */
enum {
    KIT_ERROR_NONE = 0,              /**< No failure since the thread started or last cleared the slot. */
    KIT_ERROR_INVALID_ARGUMENT = -1, /**< A null pointer, a zero, negative, NaN or out-of-range value. */
    KIT_ERROR_BAD_HANDLE = -2,       /**< A null handle, or no live object of the kind the function takes. */
    KIT_ERROR_UNSUPPORTED = -3,      /**< A value or a kind of object the library does not take. */
    KIT_ERROR_TOO_LARGE = -4,        /**< Beyond the GL texture limit or one of the library's own limits. */
    KIT_ERROR_NO_MEMORY = -5,        /**< Memory ran out. */
    KIT_ERROR_WRONG_THREAD = -6,     /**< A main-thread function off the main thread, or before KitInit(). */
    KIT_ERROR_IO = -7,               /**< A file could not be written, or its folder is missing. */
    KIT_ERROR_GL = -8,               /**< The system underneath refused: OpenGL, EGL, the window system. */
    KIT_ERROR_NOTHING_TO_SHOW = -9   /**< Nothing to work on yet, such as a view with no picture. */
};

/**
 * @brief Reads this thread's last error: its code and the text that says why.
 * @param message Receives the text, zero-terminated UTF-8 (cut at a character boundary to fit
 *        @p size bytes; empty when there is no error); null writes nothing.
 * @param size The bytes @p message holds; 0 writes nothing. 512 holds any text.
 * @return #KIT_ERROR_NONE or a KIT_ERROR_* code. The slot is not cleared.
 * @par Thread
 * Any thread, before KitInit() too; each thread reads its own slot.
 * @since 0.2.0
 */
KIT_API int KitGetLastError(char *message, size_t size);

/**
 * @brief Clears this thread's last error: KitGetLastError() then returns #KIT_ERROR_NONE.
 * @par Thread
 * Any thread, before KitInit() too.
 * @since 0.2.0
 */
KIT_API void KitClearLastError(void);

/** @} */

/* ------------------------------------------------------------------------------------------ */
/**
 * @defgroup kit_windows kit: windows
 * @brief Top-level windows and what they show.
 * @{
 */

/**
 * @brief Makes a top-level window with an empty content view that fills it.
 *
 * On X11 the window is mapped on the screen, on Wayland it is a top-level surface of the
 * compositor (@ref kit_wayland); headless it exists off screen. The content view follows the
 * window's size. The window system's decorations (title bar, borders) lie outside that size:
 * on X11 the window manager's; on Wayland the compositor's where it offers them
 * (xdg-decoration), else on kit's own connection libdecor's, drawn by its plugin (which also
 * moves and resizes the window; without the plugin installed there are none), and none on a
 * host's connection (KitInitWithWaylandDisplay()).
 *
 * @param width Width in points, 1 to 16384.
 * @param height Height in points, 1 to 16384.
 * @param title UTF-8 title (the X window's name), copied; null for none.
 * @return A new window holding one reference for the caller; null when a size is out of
 *         range, and before KitInit() or off the main thread (with a warning line). A window
 *         that the X server refuses is still made, off screen, with an error line.
 * @par Thread
 * Main thread.
 */
KIT_API KitObjectRef KitWindowCreate(int width, int height, const char *title);

/**
 * @brief A window's content view, the root of its view tree.
 * @param window A window made by KitWindowCreate().
 * @return The content view, not retained (valid while the window lives); null for a null
 *         object or one that is not a window.
 * @par Thread
 * Any thread.
 */
KIT_API KitObjectRef KitWindowContentView(KitObjectRef window);

/**
 * @brief Reads a window's whole content as a screenshot of it would show it.
 *
 * On X11 the window is read from the screen where it can be; otherwise (headless, or parts
 * the server cannot give) the picture is composed from what each view last presented, on
 * opaque black. A window embedded in a host's Wayland surface
 * (KitWindowCreateForWaylandSurface()) covers nothing of that surface outside its views, and
 * kit cannot read what the host shows there: it reads as transparent black (0, 0, 0, 0), the
 * views as what they last presented.
 *
 * @param window A window made by KitWindowCreate().
 * @param rgba Filled with height rows of width pixels (the window's size), RGBA, 8 bits a
 *        sample, top row first; owned by the caller.
 * @param stride Bytes from one row of @p rgba to the next, at least 4 × the window's width.
 * @return 1 on success; 0 for a null or foreign object, a null buffer or a stride too small
 *         (nothing written).
 * @par Thread
 * Main thread, as it reads the window's view tree, which the main thread changes (not
 * checked).
 */
KIT_API int KitWindowReadPixels(KitObjectRef window, unsigned char *rgba, int stride);

/**
 * @brief The scale the desktop asks of a window's content: device pixels per point.
 *
 * - Wayland: the compositor's preferred scale for the window's surface where it has
 *   wp-fractional-scale and the viewporter (fractions included: 1.5 on an output at 150 %);
 *   otherwise the largest scale (wl_output's) of the outputs the window's surface is on, and
 *   before it is on one the largest of all outputs'. kit's OpenGL views in the window render at
 *   it (their drawables have this many device pixels per point, fractions of a pixel cut,
 *   KitViewGetPixelSize()) and give the compositor buffers of that scale (a whole-number buffer
 *   scale, or buffers shown at the view's size through a viewport), so that a view on a HiDPI
 *   output is sharp. It changes as the window moves between outputs; the views follow by
 *   themselves.
 * - X11: windows are in device pixels already, and views render at one pixel per point at any
 *   scale. The value is the desktop's scale for a host to size its window and its own drawing
 *   by: the X resource Xft.dpi (the resource manager string of the root window) divided by 96,
 *   read when the window is made; 1 when it is not set.
 * - headless: 1.
 *
 * Layer-backed views are drawn at one pixel per point everywhere (the compositor scales them).
 *
 * @param window A kit window; not retained.
 * @return The scale, 1 or more; 1 when @p window is not a live kit window (with the last error
 *         set), and off the main thread (with a warning line).
 * @par Thread
 * Main thread.
 * @since 0.3.0
 */
KIT_API double KitWindowGetScale(KitObjectRef window);

/** @} */

/* ------------------------------------------------------------------------------------------ */
/**
 * @defgroup kit_views kit: views
 * @brief Arranging views in a window's view tree, and reading back what they show.
 *
 * Each view is in at most one parent (its superview). A parent holds one reference to each of
 * its subviews; later subviews lie over earlier ones.
 * @{
 */

/**
 * @brief Moves and sizes a view in its superview.
 *
 * The view's subviews follow as their resizing rules say (a Kestal view follows its parent's
 * width and height); a Kestal view works out its picture's placement again at its next draw.
 * Nothing is checked: zero, negative, fractional and non-finite values are kept as given (a
 * view without area shows nothing).
 *
 * @param view The view (a kit view or a #KSHANDLE).
 * @param x Left edge in the superview's coordinates, points.
 * @param y Lower edge in the superview's coordinates, points (y up).
 * @param width Width in points.
 * @param height Height in points.
 * @par Thread
 * Main thread.
 */
KIT_API void KitViewSetFrame(KitObjectRef view, double x, double y, double width, double height);

/**
 * @brief A view's frame: where it lies in its superview.
 * @param view The view; for a null or foreign object @p frame is set to zeros.
 * @param frame Receives x, y, width and height in points, in the superview's coordinates
 *        (as KitViewSetFrame() takes them); null is ignored.
 * @par Thread
 * Any thread.
 */
KIT_API void KitViewGetFrame(KitObjectRef view, double frame[4]);

/**
 * @brief A view's superview.
 * @param view The view.
 * @return The parent view, not retained; null when the view is in no parent.
 * @par Thread
 * Main thread.
 */
KIT_API KitObjectRef KitViewSuperview(KitObjectRef view);

/**
 * @brief The number of a view's subviews.
 * @param view The view.
 * @return 0 or more; 0 for a null or foreign object.
 * @par Thread
 * Main thread.
 */
KIT_API int KitViewSubviewCount(KitObjectRef view);

/**
 * @brief One of a view's subviews, in order from the bottom (0) to the top.
 * @param view The view.
 * @param index 0 to KitViewSubviewCount() − 1.
 * @return The subview, not retained; null for an index out of range.
 * @par Thread
 * Main thread.
 */
KIT_API KitObjectRef KitViewSubviewAt(KitObjectRef view, int index);

/**
 * @brief Takes a view out of its superview, and so off the screen.
 *
 * The parent gives up its reference: a view whose host has already called KSDestroyKestal()
 * (or KitRelease()) is destroyed now. This is how a Kestal view leaves the screen;
 * KSDestroyKestal() alone does not take it out.
 *
 * @param view The view; one in no parent is left as it is.
 * @par Thread
 * Main thread.
 */
KIT_API void KitViewRemoveFromSuperview(KitObjectRef view);

/**
 * @brief Hands a view a right mouse-button press, as a click of the user would.
 *
 * A Kestal view that has a context menu (set through the library's C++ interface) pops it up
 * at that point; otherwise nothing happens.
 *
 * @param view The view.
 * @param windowX The press in the window's coordinates: points from its left edge.
 * @param windowY Points from the window's lower edge (y up).
 * @par Thread
 * Main thread.
 */
KIT_API void KitViewRightMouseDown(KitObjectRef view, double windowX, double windowY);

/**
 * @brief Reads the picture a view last presented, at its bounds' size.
 *
 * For a Kestal view this is its last presented frame (the picture with the OSD over it), read
 * from the view's own drawable whatever covers it on the screen; for a plain view, what its
 * layers or subviews show. The size is the view's width and height in points, fractions cut,
 * up to 32768 a side.
 *
 * @param view The view.
 * @param rgba Filled with height rows of width pixels, RGBA, 8 bits a sample, top row first;
 *        owned by the caller.
 * @param stride Bytes from one row of @p rgba to the next, at least 4 × the width.
 * @return 1 on success; 0 for a null or foreign object, a null buffer, a view narrower or
 *         lower than 1 point or of a non-finite size, a stride too small, or off the main
 *         thread (nothing written then).
 * @par Thread
 * Main thread.
 */
KIT_API int KitViewReadPixels(KitObjectRef view, unsigned char *rgba, int stride);

/**
 * @brief The size in device pixels of what a view presents: what KitViewReadDevicePixels()
 * gives.
 *
 * For an OpenGL view (a Kestal view among them) this is its drawable's size: its bounds' size
 * times its window's backing scale (KitWindowGetScale() on Wayland; 1 on X11 and headless, and
 * outside a window), fractions cut, up to 32768 a side. For any other view it is its bounds'
 * size, as KitViewReadPixels() reads it.
 *
 * @param view The view.
 * @param size Receives the width and the height in pixels.
 * @return 1 with @p size filled; 0, with @p size left as it was, for a null or foreign object,
 *         a null @p size, a view without pixels (below 1 x 1), or off the main thread.
 * @par Thread
 * Main thread.
 * @since 0.3.0
 */
KIT_API int KitViewGetPixelSize(KitObjectRef view, int size[2]);

/**
 * @brief Reads the picture a view last presented at its device pixels: KitViewGetPixelSize()'s
 * size.
 *
 * Where a view's drawable has more pixels than points (a window on a Wayland output of scale 2)
 * this is the picture as the compositor got it, pixel for pixel; KitViewReadPixels() gives the
 * same averaged down to the bounds' size. At a backing scale of 1 both give the same.
 *
 * @param view The view.
 * @param rgba Filled with height rows of width pixels (KitViewGetPixelSize()), RGBA, 8 bits a
 *        sample, top row first; owned by the caller.
 * @param stride Bytes from one row of @p rgba to the next, at least 4 × the width.
 * @return 1 on success; 0 for the cases of KitViewReadPixels(), and when the view's drawable
 *         changed size since the caller asked for it (nothing written then).
 * @par Thread
 * Main thread.
 * @since 0.3.0
 */
KIT_API int KitViewReadDevicePixels(KitObjectRef view, unsigned char *rgba, int stride);

/** @} */

/* ------------------------------------------------------------------------------------------ */
/**
 * @defgroup kit_runloop kit: the main run loop
 * @brief Running the main thread's queued calls, window events and redraws.
 * @{
 */

/**
 * @brief Runs the main run loop for a while: calls queued for the main thread, window-system
 * events (X11), and a display pass that redraws every view marked as needing display (after
 * KSUpdate(), a resize or an expose).
 *
 * A host calls it regularly (every few milliseconds while it plays) from its main thread.
 * Log lines of the work it does are delivered as each piece of that work ends, before it
 * returns.
 *
 * @param seconds How long to run, in seconds, 0 to 86400; 0, negative and non-finite values
 *        run one pass (the calls queued so far, the events pending, one display pass) and
 *        return.
 * @par Thread
 * Main thread. It may be called again from inside a log handler or an event callback that
 * runs on the main thread (a nested run).
 */
KIT_API void KitRunLoopRunFor(double seconds);

/** @} */

/* ------------------------------------------------------------------------------------------ */
/**
 * @defgroup kit_log kit: the log
 * @brief Where the library's log lines go: stderr by default, or a handler of the host.
 *
 * Each line has a level. The placement trace of a Kestal view (written each time the
 * placement of its picture is worked out) is at #KIT_LOG_DEBUG; the library's quoted warnings
 * ("#Warning: ...") and refused calls and inputs at #KIT_LOG_WARNING; failures of the system
 * underneath (EGL, X, a broken lock order) at #KIT_LOG_ERROR; other notices at
 * #KIT_LOG_INFO. A line is one UTF-8 string without a line break; some are in Chinese.
 *
 * Without a handler each line goes to stderr, followed by a line break, when its level is at
 * least the stderr level: #KIT_LOG_INFO by default, so that the placement trace stays out of
 * stderr, unless the environment variable `KESTAL_LOG` (debug, info, warning, error or none,
 * read at the process's first line) or KitLogSetStderrLevel() says otherwise. An unknown
 * `KESTAL_LOG` value is said so on stderr and counts as info.
 *
 * With a handler (KitLogSetHandler() or KitLogSetLevelHandler()) every line, of every level,
 * goes to the handler instead, and none to stderr. The handler:
 * - runs on the thread that logged the line: a host thread inside its own call into the
 *   library (a picture push, a setting, an OSD text), the main thread (KitInit(), kit.h calls,
 *   and the calls, events and redraws of KitRunLoopRunFor()), or a view's text worker thread;
 * - is never called while that thread holds a lock of the library or of kit, nor in the middle
 *   of kit's own work: a line logged there waits on its thread and is delivered, in order, as
 *   soon as the thread has let go, and before the call that logged it returns (for the work of
 *   the run loop, before KitRunLoopRunFor() returns). Lines of one thread come in the order
 *   they were logged; lines of different threads in no set order;
 * - may call any function of kestal.h and kit.h, KitLogSetHandler() included (to replace or
 *   remove itself). Lines that its own calls log are passed to it after it returns; a line
 *   logged while it handles one of those goes to stderr instead, so that a handler cannot make
 *   the log loop;
 * - may take locks of the host, with two cautions. It can run on a thread that holds such a
 *   lock already (a thread that pushes a picture while holding the host's lock gets the push's
 *   lines there), so such a lock must be re-entrant, or not taken again on that thread. And it
 *   must not wait for a lock whose holder is waiting for the thread the handler runs on: a
 *   thread that holds the lock while it pushes a picture into a layer-backed view (which waits
 *   for the main thread), or while it gives up a view's last reference (which waits for the
 *   view's text worker);
 * - must return, and must not throw (a C++ exception it throws is caught and dropped).
 * @{
 */

/** @brief The levels of log lines, lowest first. */
enum {
    KIT_LOG_DEBUG = 0,   /**< Traces: the placement trace of a view. */
    KIT_LOG_INFO = 1,    /**< Notices. */
    KIT_LOG_WARNING = 2, /**< The library's warnings; refused calls and inputs. */
    KIT_LOG_ERROR = 3,   /**< Failures of the system underneath (EGL, X, the lock order). */
    KIT_LOG_NONE = 4     /**< Above every level: as the stderr level, nothing reaches stderr. */
};

/**
 * @brief A log handler: receives one line.
 * @param line The line, zero-terminated UTF-8 without a line break; valid only during the call.
 * @param context The pointer given with the handler.
 */
typedef void (*KitLogHandler)(const char *line, void *context);

/**
 * @brief A log handler that also receives the line's level.
 * @param level #KIT_LOG_DEBUG, #KIT_LOG_INFO, #KIT_LOG_WARNING or #KIT_LOG_ERROR.
 * @param line The line, zero-terminated UTF-8 without a line break; valid only during the call.
 * @param context The pointer given with the handler.
 */
typedef void (*KitLogLevelHandler)(int level, const char *line, void *context);

/**
 * @brief Sends every log line to a handler of the host, or back to stderr.
 *
 * The handler replaces any handler set before, of either form. When this returns, no call of
 * the replaced handler is under way on another thread and none will start: its context may be
 * freed. Called from inside the handler itself, it does not wait for that call, which goes on
 * until it returns. Because it waits, do not call it while holding a lock that the handler
 * takes.
 *
 * @param handler The handler (see the rules above); null sends the lines to stderr again.
 * @param context Passed to each call of the handler; not owned, never looked into.
 * @par Thread
 * Any thread, inside the handler too.
 */
KIT_API void KitLogSetHandler(KitLogHandler handler, void *context);

/**
 * @brief As KitLogSetHandler(), for a handler that also receives each line's level.
 * @param handler The handler; null sends the lines to stderr again.
 * @param context Passed to each call of the handler; not owned, never looked into.
 * @par Thread
 * Any thread, inside the handler too.
 */
KIT_API void KitLogSetLevelHandler(KitLogLevelHandler handler, void *context);

/**
 * @brief Sets the lowest level that reaches stderr when no handler is set.
 *
 * Without a call it is #KIT_LOG_INFO (the placement trace stays out), or the level that the
 * environment variable `KESTAL_LOG` names (debug, info, warning, error, none); a call made
 * later wins over the variable. #KIT_LOG_DEBUG lets every line through; #KIT_LOG_NONE leaves
 * out everything. A handler, when set, receives every line whatever this level.
 *
 * @param level #KIT_LOG_DEBUG to #KIT_LOG_NONE; any other value changes nothing and writes a
 *        warning line.
 * @return The level it replaced, or -1 when @p level was refused (the last error is then
 *         #KIT_ERROR_INVALID_ARGUMENT).
 * @since 0.1.0; the default level is #KIT_LOG_INFO and `KESTAL_LOG` is read since 0.2.0.
 * @par Thread
 * Any thread.
 */
KIT_API int KitLogSetStderrLevel(int level);

/** @} */

/* ------------------------------------------------------------------------------------------ */
/**
 * @defgroup kit_events kit: events
 * @brief A window's keys, mouse, resizes, exposures, close requests and destruction, delivered
 * to a handler of the host.
 *
 * Coordinates are in points (one point is one pixel) with the origin at the lower-left corner
 * and y growing upwards, as everywhere in kit. Each function of this group and of the next two
 * checks a kit object it is given against kit's set of live objects and refuses anything else (a
 * null pointer silently; any other pointer with a warning line), and none lets an exception out.
 * @{
 */

/* clang-format off */
/** @brief Event kinds (KitEvent::type). */
enum {
    KIT_EVENT_KEY_DOWN = 1,      /**< A key was pressed (KitEvent::repeat != 0: the key's auto-repeat). */
    KIT_EVENT_KEY_UP = 2,        /**< A key was released. */
    KIT_EVENT_MOUSE_DOWN = 3,    /**< A mouse button was pressed (KitEvent::button). */
    KIT_EVENT_MOUSE_UP = 4,      /**< A mouse button was released (KitEvent::button). */
    KIT_EVENT_MOUSE_MOVED = 5,   /**< The pointer moved inside the window. */
    KIT_EVENT_SCROLL = 6,        /**< The wheel turned (KitEvent::scrollX, KitEvent::scrollY). */
    KIT_EVENT_RESIZE = 7,        /**< The window system resized the window (width, height). Sizes
                                      that come faster than the main loop takes them in come as
                                      one, with the last size. */
    KIT_EVENT_CLOSE_REQUEST = 8, /**< The user asked to close the window (the window manager's close
                                      button); kit does nothing else: the host answers. */
    KIT_EVENT_EXPOSE = 9,        /**< Part of the window must be shown again (x, y, width, height);
                                      kit redraws its views itself, this is for the host's own use.
                                      Exposes of one window that come together come as one, over
                                      the rectangle that holds them all. */
    KIT_EVENT_DESTROYED = 10,    /**< The window's native window was destroyed from outside (another
                                      client, or the host's window it was embedded in went away); the
                                      kit window stays a valid object until released, with no native
                                      window: its views draw off screen from now on. */
    KIT_EVENT_CONNECTION_LOST = 11 /**< X11: the connection to the X server broke (the server died or
                                      was shut down). Every kit window gets it once, on the main thread,
                                      in the event pass after kit noticed; the process goes on. The kit
                                      window stays a valid object until released, with no native window
                                      (KitWindowNativeHandle() is 0), and its views draw off screen from
                                      now on: pushes, OSD texts and reads (KitViewReadPixels(),
                                      KitWindowReadPixels(), composed from what the views present) go on
                                      working. From then on KitWindowCreate() and
                                      KitWindowCreateForNative() return null, KitScreenGetWorkArea() and
                                      KitWindowSetFullScreen() 0, and the main loop's descriptor
                                      (KitRunLoopGetDescriptor()) no longer includes the dead connection.
                                      Kit does not connect again. See @ref kit_hoststate. */
};
/* clang-format on */

/** @brief Modifier keys held (KitEvent::modifiers), as they were just before the event. */
enum {
    KIT_MOD_SHIFT = 1 << 0,     /**< Shift. */
    KIT_MOD_CONTROL = 1 << 1,   /**< Control. */
    KIT_MOD_ALT = 1 << 2,       /**< Alt or Meta. */
    KIT_MOD_SUPER = 1 << 3,     /**< The "Windows" or logo key. */
    KIT_MOD_CAPS_LOCK = 1 << 4, /**< Caps Lock is on. */
    KIT_MOD_NUM_LOCK = 1 << 5   /**< Num Lock is on. */
};

/** @brief Mouse buttons (KitEvent::button); KitEvent::buttons holds KIT_BUTTON_MASK(b) for each held. */
enum {
    KIT_BUTTON_LEFT = 1,   /**< The left (primary) button. */
    KIT_BUTTON_MIDDLE = 2, /**< The middle button (a pressed wheel). */
    KIT_BUTTON_RIGHT = 3,  /**< The right button. */
    KIT_BUTTON_BACK = 4,   /**< The "back" side button of many mice. */
    KIT_BUTTON_FORWARD = 5 /**< The "forward" side button; further buttons follow from 6 on. */
};

/** @brief The bit of KitEvent::buttons that stands for a held @p button (a KIT_BUTTON_* value). */
/* clang-format off */
#define KIT_BUTTON_MASK(button) (1u << ((button) - 1))
/* clang-format on */

/**
 * @brief One event of a window, as the host's event handler gets it.
 *
 * The record is kit's and valid only during the handler's call; fields that do not apply to the
 * event's kind are 0 (and text is empty). Fields may be added at the end in later versions:
 * read it through the pointer, never copy it by a size of your own.
 */
/* clang-format off */
typedef struct KitEvent {
    int type;            /**< A KIT_EVENT_* value. */
    KitObjectRef window; /**< The window; not retained, valid during the call. */
    KitObjectRef view;   /**< Mouse events: the deepest kit view under the pointer (the content view
                              when no other is); expose: the view whose area it is (the content view
                              for the window's own area). Not retained; null for the other kinds. */
    double time;         /**< Seconds on the window system's clock (X server time); only differences
                              between events mean something; 0 when unknown. */
    unsigned int modifiers; /**< KIT_MOD_* bits (keys and mouse events). */
    unsigned int buttons;   /**< KIT_BUTTON_MASK() bits of the mouse buttons held just before. */

    unsigned long keysym; /**< Keys: the key's symbol in X's keysym numbering (which xkbcommon
                               shares): 'q' is 0x71, Escape 0xff1b, Left 0xff51, F1 0xffbe. */
    unsigned int keycode; /**< Keys: the window system's code of the physical key (X: 8 to 255). */
    int repeat;           /**< #KIT_EVENT_KEY_DOWN: 1 when the key is auto-repeating, else 0. */
    char text[64];        /**< #KIT_EVENT_KEY_DOWN: what the key types, UTF-8, zero-terminated; empty
                               for keys that type nothing (arrows, function keys). No input method is
                               used: compose sequences arrive as their single keys. */

    int button;      /**< #KIT_EVENT_MOUSE_DOWN, #KIT_EVENT_MOUSE_UP: a KIT_BUTTON_* value. */
    double x;        /**< Mouse events: the pointer's x in the window's content view (points);
                          expose: the area's left edge there. */
    double y;        /**< Mouse events: the pointer's y in the window's content view (points, from
                          its lower edge); expose: the area's lower edge there. */
    double viewX;    /**< Mouse events: x of the same point in KitEvent::view's own coordinates. */
    double viewY;    /**< Mouse events: y of the same point in KitEvent::view's own coordinates. */
    double scrollX;  /**< #KIT_EVENT_SCROLL: wheel steps to the right (> 0) or left; a click is 1. */
    double scrollY;  /**< #KIT_EVENT_SCROLL: wheel steps away from the user (up, > 0) or towards. */

    double width;  /**< #KIT_EVENT_RESIZE: the window's new width; #KIT_EVENT_EXPOSE: the area's (points). */
    double height; /**< #KIT_EVENT_RESIZE: the window's new height; #KIT_EVENT_EXPOSE: the area's (points). */
} KitEvent;
/* clang-format on */

/**
 * @brief The host's event handler: called once per event.
 *
 * It runs on the main thread, from inside KitRunLoopRunFor() or KitRunLoopDispatch(). It may
 * call any function of kit.h and kestal.h, including KitRelease() of the event's window (no
 * further events of it follow) and KitWindowSetEventHandler().
 *
 * @param event The event; kit's, valid during the call.
 * @param context What the host gave with the handler.
 */
typedef void (*KitEventHandler)(const KitEvent *event, void *context);

/**
 * @brief Sets the event handler of a window, replacing any earlier one; a null handler removes it.
 *
 * While a handler is set, all the window's events go to it, and kit itself only keeps its views
 * drawn and placed and hands right clicks on to the view under the pointer (its context menu,
 * after the handler). Without a handler:
 * - a close request hides (unmaps) the window, as a window manager's close would; the window
 *   object lives on until released, and pictures pushed into its views are drawn off screen;
 * - the destruction of its native window from outside is only logged;
 * - a window made by KitWindowCreate() takes right clicks (for the views' context menus) and
 *   ignores other input; one made by KitWindowCreateForNative() takes no input at all, so that
 *   the pointer and keys go on to the host's window as if kit's were not there.
 *
 * @param window A kit window (KitWindowCreate() or KitWindowCreateForNative()); not retained.
 * @param handler The handler, or null.
 * @param context Passed to the handler as it is; kit never reads nor frees it.
 * @return 1 on success; 0 (with a warning line) when @p window is not a live kit window, before
 *         KitInit() or off the main thread.
 * @par Thread
 * Main thread.
 */
KIT_API int KitWindowSetEventHandler(KitObjectRef window, KitEventHandler handler, void *context);

/** @} */

/* ------------------------------------------------------------------------------------------ */
/**
 * @defgroup kit_embedding kit: embedding and native handles
 * @brief kit windows inside a window the host owns, and the native windows of kit's windows and
 * views.
 *
 * Native handles are unsigned long values whose meaning depends on the backend: on X11 they are
 * X window ids (XID) on the display kit opened (the DISPLAY environment variable at KitInit());
 * on Wayland addresses of struct wl_surface (see @ref kit_wayland, which also embeds in a host's
 * surface); the headless backend has none and gives 0.
 * @{
 */

/**
 * @brief Makes a kit window inside a window the host owns (a toolkit's widget, an SDL2 window,
 * a plain Xlib window), given by its native handle.
 *
 * kit makes its own child window inside it that always fills it, and the child windows of its
 * views inside that one; it follows the host window's size (the content view is resized and
 * #KIT_EVENT_RESIZE follows), and never destroys, maps, unmaps, reparents, moves or resizes the
 * host's window, nor changes what the host's own connection selects on it. Releasing the kit
 * window (KitRelease(), the last reference) removes kit's child windows and its event selection
 * on the host window, and leaves the host window as it was. The window starts at the host
 * window's size, with no title.
 *
 * @param nativeWindow On X11 the host window's id, on the display kit opened.
 * @return A new kit window (the caller holds one reference; its content view as for
 *         KitWindowCreate()), or null (with a warning line) when the handle is 0 or no window
 *         on kit's display, an input-only window, one of kit's own windows or a window that has
 *         a kit window in it already; when the backend has no native windows (headless); before
 *         KitInit() or off the main thread.
 * @par Thread
 * Main thread.
 */
KIT_API KitObjectRef KitWindowCreateForNative(unsigned long nativeWindow);

/**
 * @brief The native window of a kit window.
 *
 * On X11 the id of its top-level X window (KitWindowCreate()) or of kit's child window inside
 * the host's (KitWindowCreateForNative()), as SDL_GetWindowWMInfo gives a window's. The host may
 * stack, reparent or read it; it stays kit's (do not destroy it).
 *
 * @param window A kit window; not retained.
 * @return The handle; 0 when @p window is not a live kit window, when the backend has none
 *         (headless) and after the native window was destroyed from outside
 *         (#KIT_EVENT_DESTROYED).
 * @par Thread
 * Any thread.
 */
KIT_API unsigned long KitWindowNativeHandle(KitObjectRef window);

/**
 * @brief The native window of a view.
 *
 * On X11 the child X window that an OpenGL view (a Kestal view from KSCreateKestal()) or a
 * layer-backed view gets while it is in an on-screen window, at its frame. It is kit's and made
 * again when the view changes windows.
 *
 * @param view A kit view; not retained.
 * @return The handle; 0 when @p view is not a live kit view, or when it has no window of its
 *         own (a plain view, a view in no window, the headless backend).
 * @par Thread
 * Any thread.
 */
KIT_API unsigned long KitViewNativeHandle(KitObjectRef view);

/** @} */

/* ------------------------------------------------------------------------------------------ */
/**
 * @defgroup kit_hostloop kit: the host's own main loop
 * @brief Driving kit from the host's own main loop (GLib, Qt, SDL, libuv, poll()) instead of
 * calling KitRunLoopRunFor().
 *
 * The three calls are for the main thread only; KitRunLoopRunFor() works exactly as before,
 * and the two ways may be mixed. A host waits until the descriptor is readable, for at most
 * the time KitRunLoopTimeout() gives, then calls KitRunLoopDispatch():
 *
 * @code
 * int fd = KitRunLoopGetDescriptor();
 * for (;;) {
 *     struct pollfd p = {fd, POLLIN, 0};
 *     poll(&p, 1, KitRunLoopTimeout());
 *     KitRunLoopDispatch();
 * }
 * @endcode
 *
 * With GLib: g_unix_fd_add(fd, G_IO_IN, a callback calling KitRunLoopDispatch(), ...); with Qt:
 * a QSocketNotifier on fd whose activated signal calls KitRunLoopDispatch(); with libuv: a
 * uv_poll_t on fd; in each, a timer of KitRunLoopTimeout() milliseconds when that is not -1.
 * @{
 */

/**
 * @brief A descriptor that becomes readable when kit has work for the main thread.
 *
 * The work: window-system events, calls queued from other threads, views or layers that need a
 * display pass. It stays readable until KitRunLoopDispatch() (or KitRunLoopRunFor()) has done
 * that work, and is not readable when there is nothing to do; a wake-up may now and then find
 * the work done already (by a KitRunLoopRunFor() meanwhile), which costs one dispatch. It is
 * readable once when first made, for work that came before it. Level-triggered; poll it for
 * reading only, never read, write or close it. The same descriptor is returned on every call,
 * for the life of the process (close-on-exec).
 *
 * @return The descriptor, or -1 (with a warning line) before KitInit(), off the main thread,
 *         or when the descriptor cannot be made (out of descriptors).
 * @par Thread
 * Main thread.
 */
KIT_API int KitRunLoopGetDescriptor(void);

/**
 * @brief Does the work that is due now, without waiting.
 *
 * The calls queued so far (in order), the window-system events already received (the event
 * handlers run here), one display pass; then it sends what kit has buffered to the window
 * system. Work that arrives meanwhile makes the descriptor readable again.
 *
 * @return 1 when it ran; 0 (with a warning line) before KitInit() or off the main thread.
 * @par Thread
 * Main thread.
 */
KIT_API int KitRunLoopDispatch(void);

/**
 * @brief How long, in milliseconds, the host may wait on the descriptor before calling
 * KitRunLoopDispatch().
 *
 * kit has no timed work today, so the answer is 0 or -1; hosts should use it all the same. Call
 * it just before the host's loop waits: it also sends what kit has buffered to the window
 * system.
 *
 * @return 0 when work is due now (including window-system events that kit's connection has
 *         read already, which the descriptor cannot show); -1 when kit has no deadline (wait for
 *         the descriptor alone), and (with a warning line) before KitInit() or off the main
 *         thread.
 * @par Thread
 * Main thread.
 */
KIT_API int KitRunLoopTimeout(void);

/** @} */

/* ------------------------------------------------------------------------------------------ */
/**
 * @defgroup kit_wayland kit: Wayland
 * @brief kit on a Wayland compositor: what differs from X11, starting on the host's
 * connection, and embedding in the host's surfaces.
 *
 * KitInit() with #KIT_BACKEND_WAYLAND connects to the compositor libwayland picks
 * (WAYLAND_SOCKET, else WAYLAND_DISPLAY, else "wayland-0" in XDG_RUNTIME_DIR) and fails (0, with
 * an error line) when there is none, when it lacks what kit needs (wl_compositor,
 * wl_subcompositor, xdg_wm_base, wl_shm) or when EGL cannot run on it.
 *
 * - A window is an xdg-shell top-level surface (title from KitWindowCreate(), app id "kestal").
 *   The compositor may choose its size in a configure event; the window then takes that size and
 *   #KIT_EVENT_RESIZE follows.
 * - An OpenGL view (a Kestal view) or a layer-backed view in a window is a subsurface of the
 *   window's surface at the view's frame, presented as soon as a picture is pushed, from
 *   whichever thread pushes. A push never waits for the compositor's frame callbacks: while a
 *   view's surface has had none for about a tenth of a second (the compositor does not show it),
 *   its pictures go on being drawn and read back but are not sent.
 * - A close request without an event handler unmaps the window; its views then draw off screen,
 *   as views in no window do.
 * - KitWindowReadPixels() and KitViewReadPixels() give what kit's views last presented, composed
 *   on black (a Wayland client cannot read the screen); on transparent black for a window
 *   embedded in a host's surface, where the host's surface shows outside the views.
 * - Key events carry xkbcommon's keysyms (X's numbering) and text, and Linux's key code plus 8
 *   as KitEvent::keycode (X's numbering too); auto-repeat is made by kit at the rate and delay
 *   the compositor gives. KitEvent::time is the compositor's clock (milliseconds, as seconds).
 *   #KIT_EVENT_EXPOSE and #KIT_EVENT_DESTROYED never come on Wayland.
 * - Native handles (KitWindowNativeHandle(), KitViewNativeHandle()) are addresses of struct
 *   wl_surface on kit's connection (KitWaylandDisplay()), as unsigned long: a window's top-level
 *   surface, or kit's subsurface inside a host's surface; a view's own subsurface. They stay
 *   kit's: do not destroy them, nor attach buffers to them or commit them.
 * - KitWindowCreateForNative() refuses every handle on Wayland (with a warning line):
 *   a host's surface is embedded in with KitWindowCreateForWaylandSurface().
 *
 * Embedding needs one connection for the host's surfaces and kit's: either the host lets kit
 * connect and makes its own surfaces on KitWaylandDisplay(), or it starts kit on its own
 * connection with KitInitWithWaylandDisplay(). kit dispatches its objects' events on an event
 * queue of its own, so a host that dispatches the connection's default queue never runs kit's
 * listeners, and kit never runs the host's. Events that the host's reads bring in for kit wait
 * on kit's queue, where the descriptor cannot show them: a host's own loop asks
 * KitRunLoopTimeout() before it waits, as always. Input devices are the connection's: the host's
 * own wl_pointer and wl_keyboard also hear of kit's surfaces (enter events name surfaces the
 * host did not make, which it ignores, as toolkits do).
 * @{
 */

/**
 * @brief Starts kit, as KitInit() with #KIT_BACKEND_WAYLAND does, on a connection the host made
 * and owns; the calling thread becomes the main thread.
 *
 * kit makes its own event queue on the connection and never closes it: the host keeps it
 * connected until the process ends (at least until every kit object is gone). kit reads the
 * connection's descriptor cooperatively (wl_display_prepare_read_queue()), so the host may go
 * on reading and dispatching it on any of its threads as usual.
 *
 * @param wl_display A struct wl_display * from wl_display_connect(); kit cannot check a
 *        non-null pointer it did not make: anything but a live connection is undefined
 *        behaviour.
 * @return 1 when kit runs on this connection (started now or before); 0 (with an error line)
 *         for null, when kit runs already on another backend or connection, when the
 *         compositor lacks what kit needs or EGL cannot run on it, or in a build without the
 *         Wayland backend.
 * @par Thread
 * Any thread, once; that thread is then the main thread for the life of the process.
 */
KIT_API int KitInitWithWaylandDisplay(void *wl_display);

/**
 * @brief The Wayland connection kit uses.
 * @return The struct wl_display * (kit's own, or the host's from KitInitWithWaylandDisplay()),
 *         owned by whoever made it; null when kit does not run on Wayland (with an info
 *         line; the last error is #KIT_ERROR_UNSUPPORTED).
 * @par Thread
 * Any thread.
 */
KIT_API void *KitWaylandDisplay(void);

/**
 * @brief Makes a kit window inside a Wayland surface the host owns (a toolkit's widget, an
 * SDL2 window on Wayland), as KitWindowCreateForNative() does on X11.
 *
 * kit makes its own surface as a desynchronised subsurface of the host's at (0, 0), and its
 * views' subsurfaces (desynchronised too) inside that one, each at its view's frame in the
 * window's content view (origin at the lower-left corner of the host's surface, y up, in surface
 * coordinates). kit's own surface covers nothing of the host's: it holds a single fully
 * transparent pixel (Wayland shows a subsurface's subsurfaces only while it has a buffer) and
 * an empty input region, so that everything of the host's surface outside the views (a
 * toolkit's title bar, shadow and widgets) shows and takes the pointer as without kit. Hosts
 * need no subsurface of their own to put kit's in.
 *
 * What the host does:
 * - commits its surface once after this call: kit's subsurface, like any new subsurface,
 *   appears with its parent's next commit (a toolkit commits when it next draws: with GTK,
 *   gtk_widget_queue_draw() on the top-level). Views added, moved or resized later need no
 *   commit of the host's;
 * - places the views where it wants the pictures: a toolkit's widgets have no surfaces of their
 *   own on Wayland (GTK3's drawing area draws into the top-level's surface), so a view goes at
 *   the widget's place within the top-level's surface, as examples/gtk3_host.c does;
 * - tells kit its surface's new sizes with KitWindowSetHostSize();
 * - keeps its surface and the connection alive while the kit window lives, or destroys its
 *   surface first: kit's surfaces then show nowhere, its views go on drawing, and the kit
 *   window is released as usual.
 *
 * kit never attaches to, commits, damages or destroys the host's surface, nor changes its
 * input or opaque region. Releasing the kit window (KitRelease(), the last reference) destroys
 * kit's subsurfaces; the host's surface lives on, as it was. Without an event handler the
 * window takes no input (the views' surfaces have an empty input region too, so pointer events
 * go to the host's surface under them); with one, pointer events on its views, and keyboard
 * events while the host's surface has the keyboard focus (a top-level surface of the host's),
 * go to the handler. At a scale factor above 1, kit's views are drawn at one pixel per surface
 * coordinate and the compositor scales them.
 *
 * @param wl_display The connection kit uses (KitWaylandDisplay()).
 * @param wl_surface A live struct wl_surface * of the host's on that connection, with a role of
 *        the host's choosing. kit cannot check a non-null pointer it did not make: anything but
 *        a live surface on that connection is undefined behaviour.
 * @param width The host surface's width in surface coordinates, 1 to 16384.
 * @param height Its height, 1 to 16384.
 * @return A new kit window (the caller holds one reference; no title; its content view as for
 *         KitWindowCreate()), or null (with a warning line) when a pointer is null,
 *         @p wl_display is not kit's connection, the surface is one of kit's own or has a kit
 *         window in it already, a size is out of range, kit does not run on Wayland, before
 *         KitInit() or off the main thread.
 * @par Thread
 * Main thread.
 */
KIT_API KitObjectRef KitWindowCreateForWaylandSurface(void *wl_display, void *wl_surface, int width, int height);

/**
 * @brief Tells kit that the host's surface of a window made by
 * KitWindowCreateForWaylandSurface() now has this size.
 *
 * kit's surface and the window's content view follow at once, and #KIT_EVENT_RESIZE goes to
 * the window's handler. An OpenGL view (a Kestal view) into which another thread is drawing at
 * that moment takes its new drawable size in the main loop's next display pass instead, and is
 * drawn at it there: a host may call this as often as its surface changes (a thousand times a
 * second) without waiting for the threads that push. On X11 an embedded window follows its host's window by itself, and this
 * call refuses.
 *
 * @param window A kit window made by KitWindowCreateForWaylandSurface(); not retained.
 * @param width The new width in surface coordinates, 1 to 16384.
 * @param height The new height, 1 to 16384.
 * @return 1 when done (also when the size is the window's already); 0 (with a warning line)
 *         when @p window is not a live kit window embedded in a Wayland surface, a size is out of
 *         range, before KitInit() or off the main thread.
 * @par Thread
 * Main thread.
 */
KIT_API int KitWindowSetHostSize(KitObjectRef window, int width, int height);

/** @} */

/* ------------------------------------------------------------------------------------------ */
/**
 * @defgroup kit_screen kit: the screen and full screen
 * @brief Where a host may put its windows, and a window over the whole screen.
 *
 * Coordinates are in points with the origin at the lower-left corner of the screen and y going
 * up. The screen is the one windows of KitWindowCreate() appear on. What each backend does:
 * - X11: the screen is the default screen of the display kit opened. The work area is the
 *   window manager's _NET_WORKAREA for the current desktop (_NET_CURRENT_DESKTOP; the first
 *   desktop's when the list has none for it), which leaves out panels and docks, or the whole
 *   screen when no window manager sets one (or sets one that does not lie on the screen). Full
 *   screen is asked of a window manager that does it (EWMH: it names itself in
 *   _NET_SUPPORTING_WM_CHECK and lists _NET_WM_STATE_FULLSCREEN in _NET_SUPPORTED) with a
 *   _NET_WM_STATE request; without one, kit itself moves the window over the whole screen and
 *   raises it, and puts it back where it was, at the size it had, when full screen ends. In both
 *   cases the window's _NET_WM_STATE says whether it is full screen.
 * - Wayland: a client cannot see where windows go on the compositor's outputs, nor what panels
 *   take of them. The screen is the first output the compositor names whose mode is known: the
 *   work area is its current mode's size in points (its pixels divided by its scale, width and
 *   height swapped when it is turned by 90 or 270 degrees) at the origin 0, 0; with no output
 *   known there is no work area. Full screen is asked of the shell (xdg_toplevel's
 *   set_fullscreen and unset_fullscreen, on the output it chooses); the window is full screen
 *   once the shell's configure says so (its fullscreen state), at the size that configure gives
 *   (the output's, when it gives none). When full screen ends and the shell leaves the size to
 *   the client, the window takes back the size it had before.
 * - headless: there is no screen: no work area, and no window is ever full screen (the calls
 *   return 0 and change nothing, without a log line).
 * - A backend that cannot tell or do one of these answers as the headless one does.
 * @{
 */

/**
 * @brief The screen's work area: the part of it where windows go, panels and docks left out.
 *
 * A host that sizes its window to what it shows keeps it inside this.
 *
 * @param area Receives x, y, width and height, in points (lower-left origin of the screen).
 * @return 1 with @p area filled; 0, with @p area left as it was, when the backend has no screen
 *         (headless), when @p area is null, and (with a warning line) before KitInit() or off
 *         the main thread.
 * @par Thread
 * Main thread.
 */
KIT_API int KitScreenGetWorkArea(double area[4]);

/**
 * @brief The work area of the output a window is on: where a host keeps a window it sizes to
 * what it shows, on a desktop of several monitors.
 *
 * - X11: the RandR monitor (RandR 1.5's monitors, else the CRTCs of the outputs in use) that
 *   contains the window's centre (the nearest one when none does), cut to the window manager's
 *   _NET_WORKAREA as KitScreenGetWorkArea() reads it; without RandR, the screen's work area.
 * - Wayland: the output the window's surface entered first (the screen's work area before it
 *   entered one): its whole size in points at 0, 0, as for the screen.
 * - headless: none.
 *
 * @param window A window made by KitWindowCreate() or embedded; not retained.
 * @param area Receives x, y, width and height, in points, in the coordinates of
 *        KitScreenGetWorkArea() (lower-left origin of the screen).
 * @return 1 with @p area filled; 0, with @p area left as it was, when @p window is not a live
 *         kit window, @p area is null, the backend knows no work area, and (with a warning line)
 *         off the main thread.
 * @par Thread
 * Main thread.
 * @since 0.3.0
 */
KIT_API int KitWindowGetWorkArea(KitObjectRef window, double area[4]);

/**
 * @brief Shows a window over the whole screen, without the window manager's frame
 * (@p fullScreen not 0), or as it was before (0).
 *
 * The window system acts on it later: when the size changes, the content view follows it and
 * the window's event handler gets a #KIT_EVENT_RESIZE, as for a resize by the user. Asking for
 * the state a window is in already changes nothing. A window manager may still refuse:
 * KitWindowIsFullScreen() tells what came of it.
 *
 * @param window A window made by KitWindowCreate(); not retained. One made by
 *        KitWindowCreateForNative() or KitWindowCreateForWaylandSurface() is refused (with a
 *        warning line): full screen is the host's window's to take, and kit never moves or
 *        resizes it.
 * @param fullScreen Not 0 for full screen, 0 for the window as it was.
 * @return 1 when the request was made; 0 when @p window is not a live kit window, is embedded,
 *         has no native window (the headless backend, or one destroyed from outside), and (with
 *         a warning line) before KitInit() or off the main thread.
 * @par Thread
 * Main thread.
 */
KIT_API int KitWindowSetFullScreen(KitObjectRef window, int fullScreen);

/**
 * @brief Whether a window is over the whole screen now, as the window system has it (X11: its
 * _NET_WM_STATE; Wayland: the last configure of the shell that kit took).
 *
 * Right after KitWindowSetFullScreen() this may still be the old state, until the window
 * manager has acted (a #KIT_EVENT_RESIZE comes with the change of size).
 *
 * @param window A kit window; not retained.
 * @return 1 when it is; 0 when it is not, when @p window is not a live kit window or has no
 *         native window (headless), and (with a warning line) before KitInit() or off the main
 *         thread.
 * @par Thread
 * Main thread.
 */
KIT_API int KitWindowIsFullScreen(KitObjectRef window);

/**
 * @brief Holds off the screen saver and the screen's blanking while a window shows something
 * watched (a video playing), or lets them come again.
 *
 * X11: the MIT-SCREEN-SAVER extension's suspension (XScreenSaverSuspend), for the display as a
 * whole while any kit window asks for it. Wayland: an idle inhibitor
 * (idle-inhibit-unstable-v1) on the window's surface, which the compositor honours while the
 * surface is visible. A window's request ends with the window.
 *
 * @param window A kit window; not retained.
 * @param inhibit Not 0 to hold them off, 0 to let them come.
 * @return 1 when done; 0 when the window system offers no way to (an X server without the
 *         extension, a compositor without the protocol, the headless backend), when @p window
 *         is not a live kit window or is embedded, and (with a warning line) before KitInit() or
 *         off the main thread.
 * @par Thread
 * Main thread.
 */
KIT_API int KitWindowSetIdleInhibited(KitObjectRef window, int inhibit);

/**
 * @brief Hides the pointer while it is over a window, or shows it again.
 *
 * X11: an empty cursor on the window (its child windows take it too); Wayland: no cursor image
 * while the pointer is over the window's surfaces, at once when it is there and at each later
 * entry. Pointer events still come as before.
 *
 * @param window A kit window; not retained.
 * @param hidden Not 0 to hide the pointer, 0 to show it.
 * @return 1 when done; 0 when @p window is not a live kit window, is embedded or has no native
 *         window (headless), and (with a warning line) before KitInit() or off the main thread.
 * @par Thread
 * Main thread.
 */
KIT_API int KitWindowSetPointerHidden(KitObjectRef window, int hidden);


/** @} */

/* ------------------------------------------------------------------------------------------ */
/**
 * @defgroup kit_hoststate The host's thread and process state
 * @brief What kit leaves of the host's own state: current contexts, X error handlers, and the
 * X server's death.
 *
 * **Current contexts.** kit draws with EGL contexts of its own, made current on the calling
 * thread for the call (a push, a display pass of KitRunLoopRunFor() or KitRunLoopDispatch(),
 * a view made, resized, moved or taken out of its window, an OSD text) and released after.
 * Every function of kit.h and kestal.h returns with the thread's current EGL context, display,
 * draw and read surfaces and bound EGL API as they were when it was called; a
 * host's EGL context current before is current again after (none current before: none after).
 * A host's GLX context current on the calling thread is released for the call (glvnd lets a
 * thread have the contexts of one window-system API current at a time, and EGL refuses to make
 * any current meanwhile) and made current again, with its drawables, before the call returns;
 * releasing it flushes it, as glXMakeCurrent() does. kit looks for GLX only among the libraries
 * the process has loaded; it never loads or links it. Inside a host's callback that kit calls
 * (an event handler, the frame callback, the log handler while a call runs) the host's
 * context is not necessarily current.
 *
 * **X errors.** On X11, KitInit() installs kit's X error handler (XSetErrorHandler()) and keeps
 * the host's own handler if one was in force: an error on a connection that is not kit's (the
 * host's own Display) goes to that handler unchanged, and kit does not log it. When the host
 * had set none, errors on every connection are written to kit's log as a warning line and the
 * process goes on (Xlib's default handler would end it). Errors on kit's own connections are
 * kit's, written to the log or dropped. A handler the host installs after KitInit() replaces
 * kit's for every connection, kit's too.
 *
 * **The X server's death.** Xlib ends a process whose X connection breaks. kit's connections
 * do not: while the host has set no I/O error handler of its own before KitInit()
 * (XSetIOErrorHandler()), kit's takes Xlib's default one's place for kit's connections only
 * (the host's own still end the process, with Xlib's usual line), and kit's connections have
 * an exit handler of their own (XSetIOErrorExitHandler()) that lets the process live. A host's
 * own I/O error handler is left in force and runs first; when it returns, the process lives
 * on as well. Then #KIT_EVENT_CONNECTION_LOST reaches every window's event handler, a warning
 * line names the display, and the views draw off screen from then on; see that event for what
 * later calls do. Wayland: a compositor's death ends no process either (pushes go on, with one
 * error line), and no event is sent.
 * @{
 */
/** @} */

#ifdef __cplusplus
}
#endif

#endif
