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
 * - A null or foreign object (one that is not of the kind a function expects) is ignored; the
 *   function then returns 0 or null.
 * - No function lets an exception out. One that runs out of memory is refused: it writes a
 *   warning line ("...: out of memory; refused") and returns its failure result (0 or null);
 *   a function without a result stops there, keeping what it had done.
 */
#ifndef KESTAL_KIT_H
#define KESTAL_KIT_H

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
 * @defgroup kit_start Start-up and objects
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
    KIT_BACKEND_AUTO = 0,     /**< X11 when an X display can be opened, else headless. As a
                                   result of KitGetBackend(): no backend runs yet. */
    KIT_BACKEND_HEADLESS = 1, /**< No screen: windows and views are off-screen framebuffers,
                                   read back with KitWindowReadPixels() and
                                   KitViewReadPixels(). */
    KIT_BACKEND_X11 = 2       /**< Windows on an X server (the display named by the DISPLAY
                                   environment variable), drawn with EGL. */
};

/**
 * @brief Starts kit on a backend; the calling thread becomes the main thread.
 *
 * #KIT_BACKEND_AUTO starts X11 when an X display can be opened and EGL runs on it, else the
 * headless backend; when it falls back to headless although DISPLAY is set, it says so in a
 * warning line ("KitInit: the X display ... could not be used; running headless"). A backend
 * asked for by name that cannot start fails with an error line (for example "KitInit: no X11
 * display could be opened", or "KitInit: this build has no X11 backend" in a build without
 * it), and kit stays unstarted: a later call may try again, with another backend too.
 *
 * Once kit has started, a later call changes nothing (the first caller stays the main thread,
 * the backend stays) and returns 1. Call it before any other function of kit.h or kestal.h
 * that needs the main thread.
 *
 * @param backend #KIT_BACKEND_AUTO, #KIT_BACKEND_HEADLESS or #KIT_BACKEND_X11; any other
 *        value fails with a warning line.
 * @return 1 when kit runs (started now or before), 0 when it could not start.
 * @par Thread
 * Any thread, once; that thread is then the main thread for the life of the process.
 */
KIT_API int KitInit(int backend);

/**
 * @brief The backend that runs.
 * @return #KIT_BACKEND_HEADLESS or #KIT_BACKEND_X11 once KitInit() has succeeded;
 *         #KIT_BACKEND_AUTO (0) before.
 * @par Thread
 * Any thread.
 */
KIT_API int KitGetBackend(void);

/**
 * @brief The name of the backend that runs: "headless" or "x11", or "none" before KitInit()
 * has succeeded.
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
 * @defgroup kit_windows Windows
 * @brief Top-level windows and what they show.
 * @{
 */

/**
 * @brief Makes a top-level window with an empty content view that fills it.
 *
 * On X11 the window is mapped on the screen; headless it exists off screen. The content view
 * follows the window's size.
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
 * opaque black.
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

/** @} */

/* ------------------------------------------------------------------------------------------ */
/**
 * @defgroup kit_views Views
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

/** @} */

/* ------------------------------------------------------------------------------------------ */
/**
 * @defgroup kit_runloop Main run loop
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
 * @defgroup kit_log Log
 * @brief Where the library's log lines go: stderr by default, or a handler of the host.
 *
 * Each line has a level. The placement trace of a Kestal view (written each time the
 * placement of its picture is worked out) is at #KIT_LOG_DEBUG; the library's quoted warnings
 * ("#Warning: ...") and refused calls and inputs at #KIT_LOG_WARNING; failures of the system
 * underneath (EGL, X, a broken lock order) at #KIT_LOG_ERROR; other notices at
 * #KIT_LOG_INFO. A line is one UTF-8 string without a line break; some are in Chinese.
 *
 * Without a handler each line goes to stderr, followed by a line break, when its level is at
 * least the stderr level (KitLogSetStderrLevel(); #KIT_LOG_DEBUG, everything, unless changed).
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
 * Without a call it is #KIT_LOG_DEBUG: every line reaches stderr, as before levels existed.
 * #KIT_LOG_INFO leaves out the placement trace; #KIT_LOG_NONE leaves out everything. A handler,
 * when set, receives every line whatever this level.
 *
 * @param level #KIT_LOG_DEBUG to #KIT_LOG_NONE; any other value changes nothing and writes a
 *        warning line.
 * @return The level it replaced, or -1 when @p level was refused.
 * @par Thread
 * Any thread.
 */
KIT_API int KitLogSetStderrLevel(int level);

/** @} */

#ifdef __cplusplus
}
#endif

#endif
