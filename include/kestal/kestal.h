/* SPDX-License-Identifier: MIT */
/**
 * @file kestal.h
 * @brief Kestal: views that show planar YUV 4:2:0 video pictures with OpenGL, their records,
 * and the media frames and frame capture of the same family.
 *
 * A host makes a view with KSCreateKestal() in one of its kit windows (kit.h), pushes each
 * decoded picture with KSShowYUV420Image() from any thread, chooses how the picture sits in
 * the view (KSSetDisplayResizeMode(), KSSetDefaultAspectRatio(), KSSetGeometricScaleFactor()),
 * may set an on-screen-display text (KSSetOSDMessage()), and gives the view up with
 * KSDestroyKestal().
 *
 * Conventions of every function here:
 * - The view handle (#KSHANDLE) is the view itself, a kit view: it may be passed to the view
 *   functions of kit.h (cast to #KitObjectRef).
 * - A view is made by KSCreateKestal(), or by KSCreateLayerKestal() for a layer-backed view,
 *   whose handle most view functions take too (that function lists them).
 * - Functions that take a handle do nothing for a null handle or for an object that is not a
 *   Kestal view (KSGetImageDisplayRegion() then writes zeros); they return nothing. Out-of-range
 *   ratios, sizes and factors are stored as "unset" (see each function), never refused.
 *   The calls that return an int32_t result (KS_OK or a KS_ERROR_* code, since 0.2.0) refuse
 *   such handles and values with a code instead, and a refused call changes nothing.
 * - Every function that fails or refuses (a null or foreign handle, the wrong thread, a picture
 *   it cannot take, a value that is none of its constants, a capture that cannot be saved)
 *   sets the thread's last error, a KS_ERROR_* code and a text saying why (KSGetLastError(),
 *   @ref kestal_errors); a function that succeeds leaves it as it was.
 * - Sizes of views are points, one pixel per point, origin at the lower-left corner, y up;
 *   sizes of pictures are pixels.
 * - Unless a function says "main thread", it may be called on any thread. The main thread is
 *   the one that called KitInit().
 * - Settings never redraw: they take effect with the next picture pushed or the next redraw
 *   (KSUpdate(), or one the window system asks for).
 * - What the library writes to its log (warnings, the placement trace) goes to kit's log:
 *   stderr, or the host's handler (KitLogSetHandler()).
 * - Every function returns with the calling thread's current EGL (or GLX) context, surfaces
 *   and bound EGL API as it found them (kit.h, "The host's thread and process state").
 */
#ifndef KESTAL_KESTAL_H
#define KESTAL_KESTAL_H

#include <stddef.h>
#include <stdint.h>
#include <wchar.h>

#include <kestal/kestal_version.h>

#ifdef __cplusplus
extern "C" {
#endif

/** @cond KESTAL_INTERNAL */
#if defined(KESTAL_BUILDING)
#define KESTAL_API __attribute__((visibility("default")))
#else
#define KESTAL_API
#endif
/** @endcond */

/* ------------------------------------------------------------------------------------------ */
/**
 * @defgroup kestal_version Kestal: version
 * @brief Which Kestal the headers describe (the KESTAL_VERSION macros) and which one runs.
 * @{
 */

/**
 * @brief The version of the library that runs, as KESTAL_VERSION_ENCODE() makes it; compare
 * with #KESTAL_VERSION, the version of the headers the host was built with.
 * @return major × 1000000 + minor × 1000 + patch.
 * @par Thread
 * Any thread, before KitInit() too.
 */
KESTAL_API int KSGetVersion(void);

/**
 * @brief The version of the library that runs, as text ("major.minor.patch").
 * @return A constant string, never null, never to be freed.
 * @par Thread
 * Any thread, before KitInit() too.
 */
KESTAL_API const char *KSGetVersionString(void);

/** @} */

/* ------------------------------------------------------------------------------------------ */
/**
 * @defgroup kestal_errors Kestal: result codes and the last error
 * @brief The result codes, and why this thread's last failing call failed.
 *
 * Each thread has one last-error slot, shared with kit.h (KitGetLastError() reads the same
 * slot; its KIT_ERROR_* are these numbers). Every function of kestal.h and kit.h that fails or
 * refuses sets it, also those that return nothing: KSShowYUV420Image() with a picture it
 * refuses, a setter given a null or foreign handle, CaptureMediaFrameToFile() with a missing
 * folder. A function that succeeds leaves the slot as it was (as errno is left), so to learn
 * whether one call failed, clear the slot (KSClearLastError()) before it and read it after.
 * A failure on another thread (a view's text worker laying out an OSD text, another host
 * thread) sets that thread's slot. The refusal warnings of the log are rate-limited; the last
 * error is set by every refusal.
 * @since 0.2.0
 * @{
 */

/** @brief Result codes: 0 for success, negative by reason (KSGetLastError()). */
enum {
    KS_OK = 0,                      /**< Success; also: no failure since the slot was cleared. */
    KS_ERROR_INVALID_ARGUMENT = -1, /**< Null, zero, negative, NaN or out-of-range values. */
    KS_ERROR_BAD_HANDLE = -2,       /**< Not a live Kestal view (or not the right kind of object). */
    KS_ERROR_UNSUPPORTED = -3,      /**< A format or value the library does not take. */
    KS_ERROR_TOO_LARGE = -4,        /**< Beyond the GL texture limit or the library's own limits. */
    KS_ERROR_NO_MEMORY = -5,        /**< Memory ran out. */
    KS_ERROR_WRONG_THREAD = -6,     /**< A main-thread call from another thread, or before KitInit(). */
    KS_ERROR_IO = -7,               /**< A file could not be written, or its folder is missing. */
    KS_ERROR_GL = -8,               /**< GL, EGL or the window system refused (no context, program failed). */
    KS_ERROR_NOTHING_TO_SHOW = -9   /**< Nothing to work on, such as a capture of a view with no picture yet. */
};

/**
 * @brief Reads this thread's last error: the KS_ERROR_* code of the last call of this thread
 * that failed or refused, and the text that says why.
 * @param message Receives the text, zero-terminated UTF-8 (cut at a character boundary to fit
 *        @p size bytes; empty when there is no error); null writes nothing.
 * @param size The bytes @p message holds; 0 writes nothing. 512 holds any text.
 * @return #KS_OK when no call of this thread has failed since it started or last cleared the
 *         slot, else a KS_ERROR_* code. Reading does not clear the slot.
 * @par Thread
 * Any thread, before KitInit() too; each thread reads its own slot.
 * @since 0.2.0
 */
KESTAL_API int32_t KSGetLastError(char *message, size_t size);

/**
 * @brief Clears this thread's last error: KSGetLastError() then returns #KS_OK until a call of
 * this thread fails.
 * @par Thread
 * Any thread, before KitInit() too.
 * @since 0.2.0
 */
KESTAL_API void KSClearLastError(void);

/** @} */

/* ------------------------------------------------------------------------------------------ */
/**
 * @defgroup kestal_records Kestal: records
 * @brief The records that cross the library's boundary: fixed memory layouts (little-endian,
 * 64-bit pointers) shared with the host.
 * @{
 */

/**
 * @brief A view handle: the Kestal view itself, a kit view. Also the type of a parent view and
 * of an OSD message, which are kit objects passed as untyped pointers.
 */
typedef void *KSHANDLE;

/**
 * @brief A planar YUV 4:2:0 picture as the library passes it around (56 bytes): the view
 * classes of the C++ interface take it. kestal.h hosts use #YUV_IMAGE.
 */
typedef struct PlayYUVImage {
    uint8_t *y;        /**< First byte of the Y (luma) plane: height rows, top row first. */
    uint8_t *u;        /**< First byte of the U (Cb) plane: (height + 1) / 2 rows of (width + 1) / 2 samples. */
    uint8_t *v;        /**< First byte of the V (Cr) plane, as the U plane. */
    uint8_t *a;        /**< An alpha plane of the Y plane's size, or null; carried along, never drawn. */
    int32_t width;     /**< Width in pixels; a picture needs at least 1 × 1. */
    int32_t height;    /**< Height in pixels. */
    int32_t y_pitch;   /**< Bytes from one Y row to the next, at least width. */
    int32_t u_pitch;   /**< Bytes from one U row to the next, at least (width + 1) / 2. */
    int32_t v_pitch;   /**< Bytes from one V row to the next, at least (width + 1) / 2. */
    int32_t reserved_; /**< Alignment; not used. */
} PlayYUVImage;

/**
 * @brief The host's YUV picture record (64 bytes), which KSShowYUV420Image() takes: the
 * fields of #PlayYUVImage eight bytes further on.
 *
 * The library reads the plane pointers, the size and the pitches, and nothing else. The
 * planes stay the host's: the library reads them during the call that takes the record and
 * keeps no pointer to them afterwards.
 */
typedef struct YUV_IMAGE {
    int32_t format;   /**< Picture format code; CreateYV12Frame() writes 2. Not read. */
    int32_t pad0_;    /**< Alignment. */
    uint8_t *y;       /**< First byte of the Y (luma) plane: height rows, top row first. */
    uint8_t *u;       /**< First byte of the U (Cb) plane: (height + 1) / 2 rows of (width + 1) / 2 samples. */
    uint8_t *v;       /**< First byte of the V (Cr) plane, as the U plane. */
    uint8_t *a;       /**< An alpha plane of the Y plane's size, or null; never drawn. */
    int32_t width;    /**< Width in pixels; odd sizes are allowed. */
    int32_t height;   /**< Height in pixels. */
    int32_t y_pitch;  /**< Bytes from one Y row to the next; below width (0 included): packed rows;
                           negative: rows going upward in memory (see KSShowYUV420Image()). */
    int32_t u_pitch;  /**< Bytes from one U row to the next, as y_pitch for (width + 1) / 2 samples. */
    int32_t v_pitch;  /**< Bytes from one V row to the next, as y_pitch for (width + 1) / 2 samples. */
    int32_t reserved; /**< Not read. */
} YUV_IMAGE;

/** @brief The 40-byte bitmap information header of the BMP format, in its published order. */
typedef struct tagBITMAPINFOHEADER {
    uint32_t biSize;         /**< Size of this header in bytes (40). */
    int32_t biWidth;         /**< Width in pixels. */
    int32_t biHeight;        /**< Height in pixels; positive: the bottom row is stored first. */
    uint16_t biPlanes;       /**< Number of planes (1). */
    uint16_t biBitCount;     /**< Bits per pixel. */
    uint32_t biCompression;  /**< Compression (0: none). */
    uint32_t biSizeImage;    /**< Size of the pixel data in bytes. */
    int32_t biXPelsPerMeter; /**< Horizontal resolution, pixels per metre. */
    int32_t biYPelsPerMeter; /**< Vertical resolution, pixels per metre. */
    uint32_t biClrUsed;      /**< Colours in the colour table. */
    uint32_t biClrImportant; /**< Colours that matter. */
} tagBITMAPINFOHEADER;

/** @brief The video image inside a media frame (80 bytes): a YUV picture when its kind is 1. */
typedef struct VideoImage {
    int32_t kind;  /**< 1: @c image.yuv holds a YUV picture record; the library handles no other kind. */
    int32_t pad0_; /**< Alignment. */
    /** @brief The image, by kind. */
    union {
        YUV_IMAGE yuv; /**< Kind 1: a YUV picture record. */
        /** @brief A bitmap (another kind; not read by the library). */
        struct {
            tagBITMAPINFOHEADER header; /**< The bitmap's header. */
            uint8_t *bits;              /**< Its pixels. */
        } bitmap;
        /** @brief A third kind (not read by the library). */
        struct {
            void *data;     /**< The host's. */
            int32_t value0; /**< The host's. */
            int32_t value1; /**< The host's. */
        } other;
    } image;
    int32_t reserved; /**< Not read. */
    int32_t pad1_;    /**< Alignment. */
} VideoImage;

/** @brief An audio frame inside a media frame; the library reads none of it. */
typedef struct AudioFrame {
    int32_t value0; /**< The host's. */
    int32_t value1; /**< The host's. */
    int32_t value2; /**< The host's. */
    int32_t pad0_;  /**< Alignment. */
    void *data;     /**< The host's. */
    int32_t value3; /**< The host's. */
    int32_t value4; /**< The host's. */
} AudioFrame;

/** @brief A subpicture inside a media frame; the library reads none of it. */
typedef struct SubPicFrame {
    int32_t kind;       /**< The host's. */
    int32_t pad0_;      /**< Alignment. */
    void *plane[4];     /**< The host's. */
    int32_t values[11]; /**< The host's. */
    int32_t pad1_;      /**< Alignment. */
    int64_t value64;    /**< The host's. */
    int32_t value;      /**< The host's. */
    int32_t pad2_;      /**< Alignment. */
} SubPicFrame;

/**
 * @brief The host's media frame (136 bytes): a video image, an audio frame or a subpicture,
 * between a header and a trailer that the library does not read.
 */
typedef struct MEDIA_FRAME {
    int32_t type;    /**< CreateYV12Frame() writes 2; not read. */
    int32_t subtype; /**< CreateYV12Frame() writes 1; not read. */
    /** @brief The frame's content, by the host's type. */
    union {
        VideoImage video;   /**< A video image (the only content the library reads). */
        AudioFrame audio;   /**< An audio frame. */
        SubPicFrame subpic; /**< A subpicture. */
    } content;
    int64_t time0; /**< CreateYV12Frame() writes −1; not read. */
    int64_t time1; /**< CreateYV12Frame() writes −1; not read. */
    int32_t flags; /**< CreateYV12Frame() writes 0; not read. */
    int32_t pad0_; /**< Alignment. */
} MEDIA_FRAME;

/** @brief The frame of a new view, in points in its parent's coordinates (origin lower left, y up). */
typedef struct FRAME_RECT {
    int32_t x;      /**< Left edge, from the parent's left edge. */
    int32_t y;      /**< Lower edge, from the parent's lower edge. */
    int32_t width;  /**< Width; not checked (zero or negative makes a view that shows nothing). */
    int32_t height; /**< Height; not checked. */
} FRAME_RECT;

/**
 * @brief Where a view draws its picture, in whole points of the view (KSGetImageDisplayRegion()).
 *
 * Measured from the view's lower-left corner with y up, so @c top ≤ @c bottom: @c top is the
 * picture's lower edge. As the picture is always centred, @c top is also the distance from the
 * view's top edge down to the picture's top edge. Values are truncated toward zero; an edge
 * beyond the view (a picture that reaches past it) is negative or larger than the view.
 */
typedef struct tagRECT {
    int32_t left;   /**< Picture's left edge, from the view's left edge. */
    int32_t top;    /**< Picture's lower edge, from the view's lower edge. */
    int32_t right;  /**< Picture's right edge, from the view's left edge. */
    int32_t bottom; /**< Picture's upper edge, from the view's lower edge. */
} tagRECT;

/**
 * @brief A frame-pull callback: would return the next picture for @p userObj, or null.
 *
 * A view keeps a registered callback but never calls it (KSSetGetFrameCallback()).
 * @param userObj The pointer registered with the callback.
 */
typedef YUV_IMAGE *(*GetFrameCallback)(void *userObj);

/** @} */

/* ------------------------------------------------------------------------------------------ */
/**
 * @defgroup kestal_views Kestal: views
 * @brief Making a view, embedding it, and giving it up.
 * @{
 */

/**
 * @brief Makes a Kestal view and puts it into a parent view.
 *
 * The view is made at (0, 0) with 160 × 90 points, then given @p frame, then added as the
 * parent's last (topmost) subview. It follows its parent's width and height from then on. It
 * shows black until the first picture.
 *
 * @param parent A kit view (a window's content view, KitWindowContentView(), or another
 *        view), or null. Any other object is ignored: the view is still made, in no parent.
 * @param frame The view's frame in the parent's coordinates, read once; null keeps 160 × 90 at
 *        (0, 0).
 * @return The handle, holding one reference for the host; a parent holds one more of its own.
 *         Null when the view cannot be made (no suitable OpenGL pixel format), before KitInit()
 *         or off the main thread (with a warning line).
 * @par Thread
 * Main thread.
 */
KESTAL_API KSHANDLE KSCreateKestal(void *parent, const FRAME_RECT *frame);

/**
 * @brief Gives up the host's reference to a view.
 *
 * It does not take the view out of its parent: a view in a parent stays alive and keeps
 * showing its last picture until it is removed (KitViewRemoveFromSuperview()) or its window
 * goes. The view is destroyed when its last reference goes, on the thread that drops it; that
 * waits for the view's OSD text worker to finish the text it is rendering. After this call the
 * host must not use the handle again.
 *
 * @param view The handle from KSCreateKestal(), KSCreateLayerKestal() or
 *        KSCreateHostDrawnKestal() (since 0.3.0: with the context of its renders current, its
 *        GL objects are deleted; otherwise they are left to that context).
 * @par Thread
 * Any thread.
 */
KESTAL_API void KSDestroyKestal(KSHANDLE view);

/**
 * @brief The view to embed: the handle itself, which is a kit view.
 * @param view A handle, or null.
 * @return @p view unchanged (null for null).
 * @par Thread
 * Any thread.
 */
KESTAL_API KSHANDLE KSGetHwnd(KSHANDLE view);

/**
 * @brief Marks the whole view as needing display; the main run loop then redraws the last
 * picture (with the current placement and OSD) in its next display pass (KitRunLoopRunFor()).
 * @param view The handle.
 * @par Thread
 * Any thread.
 */
KESTAL_API void KSUpdate(KSHANDLE view);

/**
 * @brief Makes a layer-backed Kestal view and puts it into a parent view.
 *
 * A layer-backed view shows its pictures through a layer tree instead of a drawable of its
 * own: a display layer (an OpenGL layer drawing the planes with the same programs and colours
 * as a KSCreateKestal() view) sized and centred in the view's black backing layer, composited
 * into the view by the main run loop. A push copies the picture before it returns, and the
 * picture is drawn in the main run loop's next display pass (KitRunLoopRunFor()), not on the
 * pushing thread.
 *
 * The view is made at (0, 0) with 160 × 90 points, then given @p frame, then added as the
 * parent's last (topmost) subview; it follows its parent's width and height from then on and
 * shows black until the first picture, as a KSCreateKestal() view does.
 *
 * Its handle is taken by these functions, which act as they do on a KSCreateKestal() view:
 * KSDestroyKestal(), KSGetHwnd(), KSUpdate(), KSShowYUV420Image(), KSShowPicture(),
 * KSSetDisplayResizeMode(), KSSetDefaultAspectRatio(), KSSetDisplayScale(),
 * KSSetGeometricScaleFactor(), KSGetImageDisplayRegion(), KSSetColorDescription(),
 * KSSetChromaLocation(), KSSetColorPrimaries(), KSSetColorTransfer(), KSSetHDRMetadata(),
 * and KSShowRGB32Image() and KSShowRGB24Image() (which draw nothing
 * and write their warning line). With the same settings, the picture is placed exactly where
 * a KSCreateKestal() view of the same size places it, and KSGetImageDisplayRegion() reports
 * that place. What differs:
 * - No OSD, no frame-pull callback, no view capture: KSSetOSDMessage(), KSSetOSDStyle(),
 *   KSSetGetFrameCallback() and KSCaptureViewToFile() do nothing with such a handle and set
 *   the last error to #KS_ERROR_UNSUPPORTED (KSSetOSDStyle() and KSCaptureViewToFile() return
 *   it). So does every
 *   other function of kestal.h that takes a view and is not named above.
 * - A push whose placement is out of date (the first picture, a new size, a setting, a resize)
 *   waits for the main thread to work it out, as KSUpdate() always does: from another thread,
 *   such a call returns once the main thread runs its loop (KitRunLoopRunFor()). On the main
 *   thread it never waits.
 * - The texture limit is known once the view has drawn: until then a picture beyond it is
 *   taken, and refused when drawn (the view then shows black; the warning line says so).
 *
 * @param parent A kit view (a window's content view, KitWindowContentView(), or another
 *        view), or null. Any other kit object is ignored: the view is still made, in no parent.
 *        A pointer that is no live kit object (a window system's window id) makes no view
 *        (#KS_ERROR_BAD_HANDLE).
 * @param frame The view's frame in the parent's coordinates, read once; null keeps 160 × 90 at
 *        (0, 0).
 * @return The handle, holding one reference for the host; a parent holds one more of its own.
 *         Null before KitInit() or off the main thread (#KS_ERROR_WRONG_THREAD), for a
 *         parent that is no kit object, or when memory runs out, with the last error saying
 *         why.
 * @par Thread
 * Main thread.
 * @since 0.2.0
 */
KESTAL_API KSHANDLE KSCreateLayerKestal(void *parent, const FRAME_RECT *frame);

/** @} */

/* ------------------------------------------------------------------------------------------ */
/**
 * @defgroup kestal_hostdrawn Kestal: host-drawn views
 * @brief A view drawn by the host, into its own framebuffer, in its own OpenGL context.
 *
 * For toolkits that cannot embed a foreign window (GTK4's GtkGLArea, Qt Quick,
 * QOpenGLWidget, an SDL2 or GLFW program that draws with GL itself). A host-drawn view has no
 * drawable and no window: it keeps the latest picture, its placement settings, colour
 * description and OSD as a KSCreateKestal() view does, and draws them when the host calls
 * KSRenderHostDrawnKestal() with its context current. KSSetRedrawCallback() tells the host
 * when a new picture or OSD waits to be drawn.
 *
 * Its handle is taken by these functions, which act as they do on a KSCreateKestal() view:
 * KSDestroyKestal(), KSGetHwnd(), KSShowYUV420Image(), KSShowPicture(),
 * KSSetDisplayResizeMode(), KSSetDefaultAspectRatio(), KSSetDisplayScale(),
 * KSSetGeometricScaleFactor(), KSGetImageDisplayRegion(), KSSetOSDMessage(),
 * KSSetOSDStyle(), KSSetColorDescription(), KSSetChromaLocation(), KSSetColorPrimaries(),
 * KSSetColorTransfer(), KSSetHDRMetadata(), and KSShowRGB32Image() and KSShowRGB24Image()
 * (which draw nothing and write their warning line). What differs:
 * - A push copies the picture before it returns and calls the redraw callback; nothing is
 *   drawn until the host renders. KSUpdate() calls the redraw callback.
 * - The size of the last render (before the first: the size the view was made with) is the
 *   view's size for the placement and for KSGetImageDisplayRegion().
 * - KSSetOSDMessage()'s @p needsDisplay calls the redraw callback once the text's bitmap is
 *   ready (from the OSD's worker thread); without it the OSD shows from the next render.
 * - No frame-pull callback and no view capture: KSSetGetFrameCallback() and
 *   KSCaptureViewToFile() do nothing with such a handle and set the last error to
 *   #KS_ERROR_UNSUPPORTED (KSCaptureViewToFile() returns it). So does every other function
 *   of kestal.h that takes a view and is not named above.
 * - The handle is a kit object but not a kit view: kit.h's view functions ignore it.
 * - The texture limit is known once the view has rendered: until then a picture beyond it
 *   is taken, and refused by the render (#KS_ERROR_TOO_LARGE; the area is drawn black).
 *
 * GL objects. The textures, programs, vertex array and buffer a view draws with are made in
 * the context current at its first render and used by every render in that context. A render
 * in another context makes new ones there and leaves the old ones to their context, which
 * frees them when the host destroys it; so does KSDestroyKestal() called without that
 * context current. KSDestroyKestal() called with it current (GtkGLArea's "unrealize"
 * handler) deletes them.
 *
 * @since 0.3.0
 * @{
 */

/**
 * @brief The host's function that KSSetRedrawCallback() calls when a new picture or OSD
 * waits to be drawn.
 *
 * Called on the thread that pushed the picture (or called KSUpdate()), or on the OSD's worker
 * thread for an OSD text, never with the host's GL context made current for it. It should
 * only ask the host's own loop for a redraw (g_idle_add(), SDL_PushEvent()), and must not
 * wait for a thread that is calling KSSetRedrawCallback() or KSDestroyKestal() on the view.
 * A render from inside it may find no context current (a host's GLX context is let go for the
 * push that called it, kit.h, "The host's thread and process state"): #KS_ERROR_GL.
 * @param user The pointer given to KSSetRedrawCallback().
 * @since 0.3.0
 */
typedef void (*KS_REDRAW_CALLBACK)(void *user);

/**
 * @brief Makes a host-drawn view: one without a drawable of its own, drawn into the host's
 * framebuffer by KSRenderHostDrawnKestal().
 *
 * It shows black until the first picture. The OSD's text worker starts with its first text.
 *
 * @param width The view's width in pixels until its first render, 1 to 16384.
 * @param height Its height in pixels, 1 to 16384.
 * @return The handle, holding one reference for the host (KSDestroyKestal() gives it up).
 *         Null, with the last error set, before KitInit() (#KS_ERROR_WRONG_THREAD), for a
 *         size below 1 (#KS_ERROR_INVALID_ARGUMENT) or above 16384 (#KS_ERROR_TOO_LARGE), or
 *         when memory runs out.
 * @par Thread
 * Any thread, once KitInit() has succeeded. No GL context is needed.
 * @since 0.3.0
 */
KESTAL_API KSHANDLE KSCreateHostDrawnKestal(int32_t width, int32_t height);

/**
 * @brief Draws a host-drawn view's latest picture, placed, with its OSD, into a framebuffer of
 * the host's current OpenGL context.
 *
 * The whole @p width × @p height area from the framebuffer's lower-left corner is drawn:
 * black, the picture over the region its placement gives in that size, the OSD blended over
 * both. The same picture and settings give the same pixels as a KSCreateKestal() view of that
 * size. The picture's planes are uploaded in this context when a new one has come since the
 * last render. The call does not swap buffers or flush: the host presents as it always does.
 *
 * Contexts: desktop OpenGL 3.0 and later, compatibility or core profile, and OpenGL ES 3.0
 * and later, current through EGL or GLX. Pictures of 16-bit samples need 16-bit textures
 * (OpenGL ES: GL_EXT_texture_norm16).
 *
 * GL state. Every piece of state the call changes is as it found it when it returns: the
 * program in use, the vertex array and array buffer bindings, the pixel-unpack buffer and
 * unpack parameters (alignment, row length, skipped rows and pixels, byte swapping), the
 * active texture unit and the 2D textures and samplers of units 0 to 5, the draw framebuffer
 * binding, the viewport, the scissor test and box, blending (enable, functions, equations),
 * the clear colour, the colour mask, the polygon mode, and the depth, stencil, cull-face,
 * rasterizer-discard, sample-coverage, sRGB-framebuffer, logic-op, clip-distance and (in a
 * compatibility context) alpha-test enables, which it turns off while it draws. It never reads or clears the host's GL error flag.
 *
 * @param view The handle from KSCreateHostDrawnKestal().
 * @param framebuffer The framebuffer object to draw into, or 0 for the context's default
 *        framebuffer (GtkGLArea: the one bound when its "render" signal comes, read with
 *        GL_DRAW_FRAMEBUFFER_BINDING).
 * @param width The area's width in pixels, 1 to 16384 and within the context's viewport
 *        limit; it is the view's width from now on.
 * @param height The area's height in pixels, likewise.
 * @return #KS_OK when drawn; #KS_ERROR_BAD_HANDLE for a handle that is not a host-drawn
 *         view's; #KS_ERROR_INVALID_ARGUMENT for a size below 1 or a @p framebuffer that is
 *         no framebuffer object of the context; #KS_ERROR_TOO_LARGE for a size beyond the
 *         limits, or a picture beyond the context's texture limit (the area is drawn black,
 *         with the OSD); #KS_ERROR_GL when no context is current on the thread, the
 *         framebuffer is not complete, or the context refuses a program;
 *         #KS_ERROR_UNSUPPORTED for a context of an older version, or a picture of 16-bit
 *         samples in one without 16-bit textures. Nothing is drawn for a refused size,
 *         handle, framebuffer or context. Every failure sets the last error.
 * @par Thread
 * The host's thread with its context current. Renders of one view are serialised; pushes on
 * other threads may run at the same time.
 * @since 0.3.0
 */
KESTAL_API int32_t KSRenderHostDrawnKestal(KSHANDLE view, uint32_t framebuffer, int32_t width, int32_t height);

/**
 * @brief Sets the function a host-drawn view calls when a new picture or OSD waits to be
 * drawn (see #KS_REDRAW_CALLBACK for where it runs).
 *
 * Once this returns, the callback it replaces is not running on any thread and is not called
 * again.
 *
 * @param view The handle from KSCreateHostDrawnKestal().
 * @param callback The function, or null for none.
 * @param user Passed to it as it is; not owned.
 * @return #KS_OK; #KS_ERROR_BAD_HANDLE for a handle that is not a host-drawn view's.
 * @par Thread
 * Any thread, but not from inside the callback on another view's behalf while that view's
 * callback waits for this one.
 * @since 0.3.0
 */
KESTAL_API int32_t KSSetRedrawCallback(KSHANDLE view, KS_REDRAW_CALLBACK callback, void *user);

/** @} */

/* ------------------------------------------------------------------------------------------ */
/**
 * @defgroup kestal_pictures Kestal: pictures
 * @brief Pushing pictures into a view.
 * @{
 */

/**
 * @brief Draws a planar YUV 4:2:0 picture in the view and presents it, before returning.
 *
 * The planes are uploaded into OpenGL textures and converted to RGB on the GPU: by default
 * BT.601 for pictures of 576 lines or fewer, BT.709 above, from limited-range (video) samples
 * (KSSetColorDescription() says otherwise). The picture is placed as the view's settings say
 * (KSSetDisplayResizeMode()), on black, with the OSD over it. The view keeps the picture in its
 * textures for later redraws, so the host may reuse or free its planes as soon as this
 * returns. Pictures of any size of at least 1 × 1 up to the GPU's texture limit (16384 on
 * llvmpipe) are taken, odd sizes included, with chroma registered with luma at every size.
 *
 * Pitches: a pitch at least the row's width is the step from one row to the next (rows padded
 * by a decoder are read as they lie); a pitch below it, 0 included, means packed rows (the row
 * width); a negative pitch means rows that go upward in memory from the plane pointer, as
 * FFmpeg's flipped frames have them. A width that is not a multiple of 8 or a negative pitch
 * costs a copy; other pictures are uploaded as they lie.
 *
 * A record the view cannot take (a null plane, a size beyond the texture limit, no memory for
 * the copy) changes nothing: the last picture, its placement and its size stay, and a warning
 * line names the reason, at most once a second per view and reason (a new kind of fault is
 * named at once); every refusal sets the thread's last error (#KS_ERROR_INVALID_ARGUMENT for a
 * null plane or a null @p image, #KS_ERROR_TOO_LARGE beyond the texture limit,
 * #KS_ERROR_NO_MEMORY, #KS_ERROR_BAD_HANDLE, #KS_ERROR_GL for a view with no context). One
 * smaller than 1 × 1 draws no picture (black, with the OSD). Pushes to one view from several threads are drawn one at a
 * time; every view of the process draws its pictures one at a time too. Each push that finds the placement out of date (a new picture
 * size, a setting, a resize) writes the placement trace to the log (level debug).
 *
 * @param view The handle.
 * @param image The picture record, read during the call only; null is ignored.
 * @par Thread
 * Any thread. On a screen the call waits for the buffer swap (tied to the display's refresh).
 * A layer-backed view (KSCreateLayerKestal()) copies the picture before returning and draws
 * it in the main run loop's next display pass instead.
 */
KESTAL_API void KSShowYUV420Image(KSHANDLE view, const YUV_IMAGE *image);

/**
 * @brief Does not draw: packed RGB pictures are not supported. Each call with a Kestal view
 * only writes the warning line "#Warning: 不能绘制RGB32数据" to the log and sets the last error
 * to #KS_ERROR_UNSUPPORTED; the view keeps showing what it showed.
 * @param view A handle; with null or any object that is not a Kestal view nothing is logged
 *        (the last error is #KS_ERROR_BAD_HANDLE).
 * @param width Not used.
 * @param height Not used.
 * @param data Not used.
 * @par Thread
 * Any thread.
 */
KESTAL_API void KSShowRGB32Image(KSHANDLE view, int32_t width, int32_t height, const void *data);

/**
 * @brief Does not draw: packed RGB pictures are not supported. Each call with a Kestal view
 * only writes the warning line "#Warning: 不能绘制RGB24数据" to the log and sets the last error
 * to #KS_ERROR_UNSUPPORTED; the view keeps showing what it showed.
 * @param view A handle; with null or any object that is not a Kestal view nothing is logged
 *        (the last error is #KS_ERROR_BAD_HANDLE).
 * @param width Not used.
 * @param height Not used.
 * @param pitch Not used.
 * @param data Not used.
 * @par Thread
 * Any thread.
 */
KESTAL_API void KSShowRGB24Image(KSHANDLE view, int32_t width, int32_t height, int32_t pitch, const void *data);

/** @} */

/* ------------------------------------------------------------------------------------------ */
/**
 * @defgroup kestal_placement Kestal: placement
 * @brief How the picture sits in the view.
 *
 * The picture is always centred. Its size is worked out from the picture's size in pixels and
 * the view's settings, in this order:
 * 1. Stretch (#KS_RESIZE_MODE_STRETCH): the picture covers the whole view, whatever its
 *    proportions; nothing else applies.
 * 2. Aspect ratio: a forced ratio (modes #KS_RESIZE_MODE_16_9, #KS_RESIZE_MODE_4_3), else the
 *    default aspect ratio (KSSetDefaultAspectRatio(), KSSetDisplayScale()), else none. With a
 *    ratio the picture grows along one axis until it has that ratio; it never shrinks here.
 * 3. Scale factor (KSSetGeometricScaleFactor()): with one, the picture is shown at factor ×
 *    its size in points (so #KS_SCALE_ACTUAL_SIZE is one point per pixel), when that fits in
 *    the view. Without one (#KS_SCALE_FIT, the default), or when the scaled picture is larger
 *    than the view, it is fitted: made as large as fits inside the view in its proportions, a
 *    small picture grown as a large one is shrunk.
 *
 * A setting only marks the placement as out of date: it is worked out at the view's next draw.
 * Ratios, sizes and factors that are not greater than 0, or not finite, count as unset.
 * @{
 */

/** @brief The modes of KSSetDisplayResizeMode(). */
enum {
    KS_RESIZE_MODE_STRETCH = 0,     /**< Stretch the picture over the whole view, ignoring its
                                         proportions. The forced ratio is kept but not used. */
    KS_RESIZE_MODE_KEEP_ASPECT = 1, /**< Keep the picture's proportions, or the default aspect
                                         ratio when one is set; clears the forced ratio. */
    KS_RESIZE_MODE_16_9 = 2,        /**< Show the picture at 16:9. */
    KS_RESIZE_MODE_4_3 = 3          /**< Show the picture at 4:3. */
};

/** @brief Scale factors of KSSetGeometricScaleFactor() with a meaning of their own. */
#define KS_SCALE_FIT 0.0f
/** @brief One point per picture pixel (when the picture fits in the view). */
#define KS_SCALE_ACTUAL_SIZE 1.0f

/**
 * @brief Chooses how the picture fills the view.
 *
 * A view starts in #KS_RESIZE_MODE_KEEP_ASPECT (no forced ratio, not stretched).
 * @param view The handle.
 * @param mode #KS_RESIZE_MODE_STRETCH, #KS_RESIZE_MODE_KEEP_ASPECT, #KS_RESIZE_MODE_16_9 or
 *        #KS_RESIZE_MODE_4_3; any other value, negative ones included, changes nothing (the
 *        last error is then #KS_ERROR_INVALID_ARGUMENT).
 * @par Thread
 * Any thread.
 */
KESTAL_API void KSSetDisplayResizeMode(KSHANDLE view, int32_t mode);

/**
 * @brief Sets the default aspect ratio to @p width : @p height, in whole numbers; despite its
 * name it scales nothing.
 *
 * The default ratio applies when no ratio is forced (#KS_RESIZE_MODE_KEEP_ASPECT). It is
 * KSSetDefaultAspectRatio() with integers.
 * @param view The handle.
 * @param width The ratio's width, for example 16; 0 (in either) clears the default ratio, as
 *        does a negative value.
 * @param height The ratio's height, for example 9.
 * @par Thread
 * Any thread.
 */
KESTAL_API void KSSetDisplayScale(KSHANDLE view, int32_t width, int32_t height);

/**
 * @brief Sets the default aspect ratio, used when no ratio is forced
 * (#KS_RESIZE_MODE_KEEP_ASPECT), for example 16 : 9 for anamorphic pictures.
 * @param view The handle.
 * @param widthRatio The ratio's width; not greater than 0, or not finite, clears the default
 *        ratio (both components must be set for a ratio to apply).
 * @param heightRatio The ratio's height.
 * @par Thread
 * Any thread.
 */
KESTAL_API void KSSetDefaultAspectRatio(KSHANDLE view, float widthRatio, float heightRatio);

/**
 * @brief Sets the geometric scale factor, one factor for both axes: the picture is shown at
 * @p factor times its size (after the aspect ratio), in points, when that fits in the view,
 * and fitted into the view otherwise.
 * @param view The handle.
 * @param factor Greater than 0 to scale (#KS_SCALE_ACTUAL_SIZE is 1:1); #KS_SCALE_FIT (0),
 *        negative or not finite clears the factor, so that the picture is fitted to the view
 *        (the default).
 * @par Thread
 * Any thread.
 */
KESTAL_API void KSSetGeometricScaleFactor(KSHANDLE view, float factor);

/**
 * @brief Reads where the picture is drawn, in whole points of the view (see #tagRECT).
 *
 * This is the placement worked out at the view's last draw, applied to the view's current
 * size; it is not worked out again here. Before any picture, or while nothing is drawn, it is
 * the whole view: (0, 0, width, height).
 * @param view The handle; for a null or foreign one the record is set to zeros.
 * @param region The record to fill; null is ignored.
 * @par Thread
 * Any thread.
 */
KESTAL_API void KSGetImageDisplayRegion(KSHANDLE view, tagRECT *region);

/** @} */

/* ------------------------------------------------------------------------------------------ */
/**
 * @defgroup kestal_osd Kestal: on-screen display
 * @brief A text shown over every picture.
 * @{
 */

/**
 * @brief Sets or removes the view's on-screen-display (OSD) text.
 *
 * The text is laid out and rasterised on the view's text worker thread (started at its first
 * text), as white 17-point type, and then blended unscaled over every
 * picture the view draws, 15 points from its left edge and 31 points below its top edge. Until
 * the new bitmap is ready the view shows the previous one. Lines break only at line breaks.
 *
 * @param view The handle; a layer-backed view's (KSCreateLayerKestal()) has no OSD: nothing
 *        changes and the last error is #KS_ERROR_UNSUPPORTED (since 0.2.0).
 * @param message A kit string (KitStringCreate()), retained while the library needs it: the
 *        host may release it at once. Null, an empty string or an object that is not a string
 *        removes the OSD. A text longer than 64 KiB of UTF-8 is refused with a warning line and
 *        changes nothing (the last error is #KS_ERROR_TOO_LARGE). A shorter text that lays out
 *        larger than an OSD bitmap may be (16384 pixels a side, or too many pixels in all) is
 *        refused too, on the text worker, with a warning line: the OSD shown before stays.
 * @param needsDisplay Only bit 0 counts. Set: the last picture is redrawn as soon as the new
 *        bitmap is ready (on the worker thread), or at once when removing. Clear: the new OSD
 *        shows with the next picture pushed or the next redraw.
 * @par Thread
 * Any thread.
 */
KESTAL_API void KSSetOSDMessage(KSHANDLE view, void *message, int needsDisplay);

/**
 * @brief How a view's OSD text is drawn (KSSetOSDStyle()).
 *
 * Colours are red, green, blue and alpha, 0..255 each, not premultiplied. Lengths are in
 * points; the OSD is drawn unscaled, one point to a pixel of the view's drawable.
 * @since 0.2.0
 */
typedef struct KS_OSD_STYLE {
    /** sizeof(KS_OSD_STYLE) as the host was built: lets later versions add fields at the end. */
    uint32_t structSize;
    /** The text's size in points, 1..256 (the default OSD is 17). */
    float pointSize;
    /** The text's fill colour. */
    uint8_t textColor[4];
    /** The outline's colour. */
    uint8_t outlineColor[4];
    /** How far the outline reaches beyond the glyphs' edges, in points, 0..32; 0 for no
     *  outline. The outline is drawn under the fill, so the fill keeps its colour. */
    float outlineWidth;
    /** A box behind the text, blended with its alpha; alpha 0 for no box. */
    uint8_t boxColor[4];
    /** The box's margin around the text (outline included), in points, 0..256. */
    float boxPadding;
} KS_OSD_STYLE;

/**
 * @brief Sets how the view's OSD text is drawn, or goes back to the default.
 *
 * Without a style (a new view, or after a null style) the OSD is what KSSetOSDMessage()
 * describes: white 17-point type with a thin white outline, byte for byte as it has always
 * been drawn. With one, the text is drawn at the style's size in its text colour over an
 * outline of its outline colour, and the OSD bitmap (still placed with its upper-left corner
 * 15 points from the view's left edge and 31 points below its top edge) grows by the outline
 * width, rounded up to a whole point, and the box padding on every side; with a box, the
 * whole bitmap is the box. The OSD text the view has, if any, is laid out again in the new
 * style on the text worker and shown as its KSSetOSDMessage() call asked (bit 0 of its
 * needsDisplay: at once, or with the next picture or redraw); until then the previous bitmap
 * shows. Later texts are drawn in the style until it changes.
 *
 * @param view The view's handle.
 * @param style The style, read during the call only; null for the default.
 * @return #KS_OK; #KS_ERROR_BAD_HANDLE for a handle that is not a Kestal view;
 *         #KS_ERROR_UNSUPPORTED for a layer-backed view's handle (KSCreateLayerKestal()),
 *         which has no OSD; #KS_ERROR_INVALID_ARGUMENT for a structSize other than
 *         sizeof(KS_OSD_STYLE) of this version, or a size, outline width or padding that is
 *         NaN or out of its range. A refused style changes nothing and sets the last error
 *         (KSGetLastError()) to the code, with a text that names the field.
 * @par Thread
 * Any thread.
 * @since 0.2.0
 */
KESTAL_API int32_t KSSetOSDStyle(KSHANDLE view, const KS_OSD_STYLE *style);

/** @} */

/* ------------------------------------------------------------------------------------------ */
/**
 * @defgroup kestal_callback Kestal: frame-pull callback and colour
 * @brief A callback a view keeps but never calls.
 * @{
 */

/**
 * @brief Registers a frame-pull callback with the view, which keeps it but never calls it:
 * pictures are shown only when pushed (KSShowYUV420Image()).
 *
 * A null callback blanks the view at once: the picture, its textures and the OSD bitmap are
 * dropped and the view is painted black; the next picture pushed shows as usual. A non-null
 * callback changes nothing on screen. Each call replaces the callback registered before.
 * @param view The handle; with null nothing happens. A layer-backed view's
 *        (KSCreateLayerKestal()) takes no callback: nothing changes and the last error is
 *        #KS_ERROR_UNSUPPORTED (since 0.2.0).
 * @param callback The callback, or null.
 * @param userObj Kept with the callback; not owned, never used.
 * @par Thread
 * Any thread.
 */
KESTAL_API void KSSetGetFrameCallback(KSHANDLE view, GetFrameCallback callback, void *userObj);

/** @brief Colour matrices of KSSetColorDescription(). */
enum {
    KS_COLOR_MATRIX_AUTO =
        0, /**< By the picture's height: BT.601 up to 576 lines, BT.709 above (the default); BT.2020 for PQ and HLG pictures and those in BT.2020 primaries (KSSetColorTransfer(), KSSetColorPrimaries()). */
    KS_COLOR_MATRIX_BT601 = 1, /**< ITU-R BT.601: Kr 0.299, Kb 0.114. */
    KS_COLOR_MATRIX_BT709 = 2, /**< ITU-R BT.709: Kr 0.2126, Kb 0.0722. */
    KS_COLOR_MATRIX_BT2020 = 3 /**< ITU-R BT.2020, non-constant luminance: Kr 0.2627, Kb 0.0593. */
};

/** @brief Sample ranges of KSSetColorDescription(). */
enum {
    KS_COLOR_RANGE_LIMITED = 0, /**< Y 16..235 and Cb, Cr 16..240 for black..white and -0.5..0.5 (the default). */
    KS_COLOR_RANGE_FULL = 1     /**< Y 0..255, Cb and Cr (C - 128) / 255: JPEG's YCbCr (FFmpeg's yuvj formats). */
};

/**
 * @brief Says which colour matrix and which sample range the view's pictures are in.
 *
 * A view starts with #KS_COLOR_MATRIX_AUTO and #KS_COLOR_RANGE_LIMITED, which give exactly the
 * colours of a view that was never told. The description stays until changed, whatever the
 * pictures' sizes; the GPU conversion's coefficients follow it (no conversion on the CPU).
 * Frame capture (CaptureMediaFrameToFile()) is not affected; the view capture
 * (KSCaptureViewToFile()) is, as the view is. The chroma location (KSSetChromaLocation()), the
 * primaries, the transfer and the HDR metadata (KSSetColorPrimaries(), KSSetColorTransfer(),
 * KSSetHDRMetadata()) are set apart and stay as they are.
 *
 * @param view The view's handle; a null or foreign handle is ignored.
 * @param matrix A KS_COLOR_MATRIX_* value.
 * @param range A KS_COLOR_RANGE_* value.
 * @par Thread
 * Any thread. It takes effect from the next picture pushed or the next redraw (KSUpdate());
 * nothing is redrawn by this call. A matrix or range that is not one of the values above makes
 * the call change nothing (the last error is then #KS_ERROR_INVALID_ARGUMENT).
 */
KESTAL_API void KSSetColorDescription(KSHANDLE view, int32_t matrix, int32_t range);

/**
 * @brief Pixel formats of KSShowPicture(): the planes a #KS_PICTURE holds, in their order.
 *
 * Planar formats have three planes (Y, then the two chroma planes in the order the name says);
 * semi-planar ones (NV12, NV21, P010, P016) two: Y, then one plane of interleaved chroma pairs.
 * Chroma planes are ceil(width / h) × ceil(height / v) samples for a subsampling of h × v
 * (4:2:0: 2 × 2, 4:2:2: 2 × 1, 4:1:1: 4 × 1, 4:4:4: 1 × 1). The deep formats hold each sample in
 * a 16-bit little-endian word: I010, I210, I410 and I012 low-aligned (values 0 to 2^bits − 1,
 * upper bits zero), P010 and P016 high-aligned (the significant bits at the top, the low
 * bits zero).
 * @since 0.2.0
 */
enum {
    KS_PIXEL_FORMAT_I420 = 1,  /**< 8-bit 4:2:0, planes Y, U, V (what KSShowYUV420Image() takes). */
    KS_PIXEL_FORMAT_YV12 = 2,  /**< 8-bit 4:2:0, planes Y, V, U. */
    KS_PIXEL_FORMAT_NV12 = 3,  /**< 8-bit 4:2:0, planes Y and interleaved U, V. */
    KS_PIXEL_FORMAT_NV21 = 4,  /**< 8-bit 4:2:0, planes Y and interleaved V, U. */
    KS_PIXEL_FORMAT_I422 = 5,  /**< 8-bit 4:2:2, planes Y, U, V. */
    KS_PIXEL_FORMAT_I444 = 6,  /**< 8-bit 4:4:4, planes Y, U, V. */
    KS_PIXEL_FORMAT_I411 = 7,  /**< 8-bit 4:1:1 (DV), planes Y, U, V. */
    KS_PIXEL_FORMAT_I010 = 8,  /**< 10-bit 4:2:0 in 16-bit words, low-aligned, planes Y, U, V. */
    KS_PIXEL_FORMAT_I210 = 9,  /**< 10-bit 4:2:2 in 16-bit words, low-aligned, planes Y, U, V. */
    KS_PIXEL_FORMAT_I410 = 10, /**< 10-bit 4:4:4 in 16-bit words, low-aligned, planes Y, U, V. */
    KS_PIXEL_FORMAT_P010 = 11, /**< 10-bit 4:2:0 in 16-bit words, high-aligned, planes Y and interleaved U, V. */
    KS_PIXEL_FORMAT_P016 = 12, /**< 16-bit 4:2:0, planes Y and interleaved U, V. */
    KS_PIXEL_FORMAT_I012 = 13  /**< 12-bit 4:2:0 in 16-bit words, low-aligned, planes Y, U, V. */
};

/**
 * @brief A picture of any format of KSShowPicture(): read during the call only.
 *
 * Pitches are in bytes and follow KSShowYUV420Image()'s conventions: at least the row's
 * length, the step from one row to the next; below it (0 included), packed rows; negative,
 * rows that go upward in memory from the plane's pointer. A deep format's pitch must be a
 * whole number of 16-bit samples.
 * @since 0.2.0
 */
typedef struct KS_PICTURE {
    int32_t format;        /**< A KS_PIXEL_FORMAT_* value. */
    int32_t width;         /**< In pixels (luma samples), at least 1. */
    int32_t height;        /**< In pixels (luma rows), at least 1. */
    const void *planes[3]; /**< The planes in the format's order; the third unused (null) for semi-planar formats. */
    int32_t pitches[3];    /**< Bytes from one row of each plane to the next (see above). */
    int32_t
        bits; /**< Significant bits of a deep format's samples, 9 to 16; 0 for the format's own (10, 12 or 16). 0 or 8 for the 8-bit formats. */
} KS_PICTURE;

/**
 * @brief Draws a picture of any KS_PIXEL_FORMAT_* in the view and presents it, before
 * returning: KSShowYUV420Image() for every format.
 *
 * Each plane is uploaded as it lies into a texture of its own sample size (8 or 16 bits per
 * sample, chroma pairs as two-channel textures) and converted to RGB on the GPU with the
 * view's colour description (KSSetColorDescription(), KSSetChromaLocation()); deep samples
 * are normalised by their significant bits, so that a 10-bit limited-range picture's 64..940
 * are black..white as 16..235 are at 8 bits. Placement, the OSD, redraws and what the view
 * keeps are as for KSShowYUV420Image(); an I420 or YV12 picture is drawn exactly as that call
 * draws it. For the other formats only a negative pitch costs a copy (of that plane), and a
 * semi-planar chroma pitch that is not a whole number of pairs (an odd one for NV12).
 *
 * A picture the view refuses changes nothing (the last picture, its placement and its size
 * stay) and, like KSShowYUV420Image()'s refusals, writes a warning line naming the reason, at
 * most once a second per view.
 *
 * @param view The handle.
 * @param picture The picture, read during the call only.
 * @return #KS_OK when drawn; #KS_ERROR_BAD_HANDLE for a handle that is not a Kestal view;
 *         #KS_ERROR_INVALID_ARGUMENT for a null picture or plane, a size below 1 × 1, bits out
 *         of the format's range or a deep format's odd pitch; #KS_ERROR_UNSUPPORTED for an
 *         unknown format; #KS_ERROR_TOO_LARGE beyond the texture limit; #KS_ERROR_NO_MEMORY
 *         when a copy cannot be made; #KS_ERROR_GL when the view has no context.
 * @par Thread
 * Any thread, as KSShowYUV420Image().
 * @since 0.2.0
 */
KESTAL_API int32_t KSShowPicture(KSHANDLE view, const KS_PICTURE *picture);

/** @brief Chroma sample locations of KSSetChromaLocation(), numbered as ITU-T H.273 numbers
 *  them (its chroma_sample_loc_type).
 *  @since 0.2.0 */
enum {
    KS_CHROMA_LOCATION_UNSPECIFIED =
        -1, /**< Centred between its luma samples both ways: what views have always drawn (the default). */
    KS_CHROMA_LOCATION_LEFT =
        0, /**< With the left luma column, centred vertically (MPEG-2, H.264 and HEVC's default). */
    KS_CHROMA_LOCATION_CENTER = 1,     /**< Centred both ways (MPEG-1, JPEG). */
    KS_CHROMA_LOCATION_TOPLEFT = 2,    /**< With the top-left luma sample (BT.2020's, DV's 4:2:0). */
    KS_CHROMA_LOCATION_TOP = 3,        /**< With the top luma row, centred horizontally. */
    KS_CHROMA_LOCATION_BOTTOMLEFT = 4, /**< With the bottom luma row and the left column. */
    KS_CHROMA_LOCATION_BOTTOM = 5      /**< With the bottom luma row, centred horizontally. */
};

/**
 * @brief Says where the chroma samples of the view's pictures lie against their luma samples.
 *
 * The chroma textures are sampled at the place the location gives, for every subsampled
 * format (the vertical part only where chroma is subsampled vertically, 4:2:0). A view starts
 * with #KS_CHROMA_LOCATION_UNSPECIFIED, which draws exactly what views have always drawn
 * (#KS_CHROMA_LOCATION_CENTER gives the same pixels). KSSetColorDescription() leaves it as
 * it is.
 *
 * @param view The view's handle.
 * @param location A KS_CHROMA_LOCATION_* value.
 * @return #KS_OK; #KS_ERROR_BAD_HANDLE for a handle that is not a Kestal view;
 *         #KS_ERROR_INVALID_ARGUMENT for a location not above (nothing changes).
 * @par Thread
 * Any thread. It takes effect from the next picture pushed or the next redraw (KSUpdate());
 * nothing is redrawn by this call.
 * @since 0.2.0
 */
KESTAL_API int32_t KSSetChromaLocation(KSHANDLE view, int32_t location);

/** @brief File types of KSCaptureViewToFile().
 *  @since 0.2.0 */
enum {
    KS_CAPTURE_BY_NAME = 0, /**< PNG, or BMP when the file name ends in ".bmp" (any case). */
    KS_CAPTURE_PNG = 1,     /**< An 8-bit RGB PNG file. */
    KS_CAPTURE_BMP = 2      /**< A 24-bit BMP file. */
};

/**
 * @brief Saves the picture the view shows as a file, at the picture's own size.
 *
 * The view's latest picture is drawn once more, through the same textures and conversion as
 * on screen (its format, colour description and chroma location), at scale 1 into an
 * offscreen image of the picture's size, without the OSD or the view's placement; what is
 * saved equals what the view shows of it at scale 1. The file appears whole or not at all,
 * as CaptureMediaFrameToFile()'s: an existing file is replaced only by a complete one and
 * keeps its permission bits; once #KS_OK is returned the file and its name are on the disk.
 *
 * @param view The view's handle.
 * @param path The file's path, UTF-8; its folder must exist and be writable.
 * @param flags A KS_CAPTURE_* value.
 * @return #KS_OK when saved; #KS_ERROR_BAD_HANDLE for a handle that is not a Kestal view;
 *         #KS_ERROR_UNSUPPORTED for a layer-backed view's (KSCreateLayerKestal());
 *         #KS_ERROR_INVALID_ARGUMENT for a null or empty path or unknown flags;
 *         #KS_ERROR_NOTHING_TO_SHOW when the view shows no picture; #KS_ERROR_GL when the
 *         offscreen image cannot be made or drawn; #KS_ERROR_NO_MEMORY; #KS_ERROR_IO when the
 *         file cannot be written (the old one stays). Each failure writes a warning line.
 * @par Thread
 * Any thread; it takes the view's context for the drawing, as a push does.
 * @since 0.2.0
 */
KESTAL_API int32_t KSCaptureViewToFile(KSHANDLE view, const char *path, int32_t flags);

/** @brief Colour primaries of KSSetColorPrimaries().
 *  @since 0.2.0 */
enum {
    KS_COLOR_PRIMARIES_AUTO =
        0, /**< Not said: SDR pictures are shown as they are (the default); PQ and HLG pictures are taken as BT.2020. */
    KS_COLOR_PRIMARIES_BT709 = 1,     /**< ITU-R BT.709 (and sRGB): the output's own, no conversion. */
    KS_COLOR_PRIMARIES_BT601_525 = 2, /**< SMPTE 170M (BT.601, 525 lines). */
    KS_COLOR_PRIMARIES_BT601_625 = 3, /**< ITU-R BT.470 System B/G (BT.601, 625 lines). */
    KS_COLOR_PRIMARIES_BT2020 = 4     /**< ITU-R BT.2020 and BT.2100. */
};

/** @brief Transfer characteristics of KSSetColorTransfer().
 *  @since 0.2.0 */
enum {
    KS_COLOR_TRANSFER_SDR =
        0, /**< Standard dynamic range (BT.709, BT.601, sRGB-like): shown as the samples say (the default). */
    KS_COLOR_TRANSFER_PQ = 1, /**< SMPTE ST 2084 perceptual quantizer (HDR10): tone-mapped to the SDR output. */
    KS_COLOR_TRANSFER_HLG = 2 /**< ARIB STD-B67 / BT.2100 hybrid log-gamma: tone-mapped to the SDR output. */
};

/**
 * @brief Says which colour primaries the view's pictures are in.
 *
 * The output of a view is BT.709. Pictures in other primaries are converted into it on the GPU
 * in linear light (SDR pictures taken there and back with BT.1886's gamma 2.4), and colours
 * outside BT.709 are brought inside it towards the grey of their own luminance, which keeps
 * their dominant wavelength (see KSSetColorTransfer() for the whole colour stage). With
 * #KS_COLOR_MATRIX_AUTO, a picture in BT.2020 primaries is converted with BT.2020's matrix.
 * A view starts with #KS_COLOR_PRIMARIES_AUTO: with the SDR transfer nothing is converted and
 * the view shows exactly what it showed before this call existed; #KS_COLOR_PRIMARIES_BT709
 * gives the same pixels.
 *
 * @param view The view's handle (KSCreateKestal() or KSCreateLayerKestal()).
 * @param primaries A KS_COLOR_PRIMARIES_* value.
 * @return #KS_OK; #KS_ERROR_BAD_HANDLE for a null or foreign handle; #KS_ERROR_INVALID_ARGUMENT
 *         for a value not listed above. A refused call changes nothing.
 * @par Thread
 * Any thread. It takes effect from the next picture pushed or the next redraw (KSUpdate());
 * nothing is redrawn by this call.
 * @since 0.2.0
 */
KESTAL_API int32_t KSSetColorPrimaries(KSHANDLE view, int32_t primaries);

/**
 * @brief Says which transfer characteristic the view's pictures are in: SDR, or a high dynamic
 * range one that the view tone-maps to its SDR output.
 *
 * With #KS_COLOR_TRANSFER_PQ or #KS_COLOR_TRANSFER_HLG each pixel is, on the GPU: converted to
 * R'G'B' with the view's matrix (with #KS_COLOR_MATRIX_AUTO: BT.2020's, whatever the height);
 * taken to linear light (PQ's EOTF; HLG's inverse OETF and the BT.2100 OOTF of a 1000-nit
 * display, gamma 1.2); tone-mapped from the source peak to SDR white, 203 nits, with ITU-R
 * BT.2390's EETF applied to the largest of the three channels so that hue and saturation stay
 * (the source peak: for PQ the smaller of the mastering peak and MaxCLL given to
 * KSSetHDRMetadata(), 1000 nits when neither is; for HLG 1000 nits); converted to BT.709 from
 * the view's primaries and gamut-mapped as KSSetColorPrimaries() says; and encoded for the
 * display with the inverse of BT.1886 (gamma 2.4, black 0). A PQ picture whose peak is at or
 * below 203 nits is not tone-mapped. Light below about 88 nits of a 1000-nit picture passes
 * unchanged. The view starts with #KS_COLOR_TRANSFER_SDR, which shows the samples as before.
 * The stage needs GLSL 1.20 and float textures; a GL without them shows such pictures as SDR
 * ones (a refused program is named in an error line).
 *
 * @param view The view's handle (KSCreateKestal() or KSCreateLayerKestal()).
 * @param transfer A KS_COLOR_TRANSFER_* value.
 * @return #KS_OK; #KS_ERROR_BAD_HANDLE for a null or foreign handle; #KS_ERROR_INVALID_ARGUMENT
 *         for a value not listed above. A refused call changes nothing.
 * @par Thread
 * Any thread. It takes effect from the next picture pushed or the next redraw (KSUpdate());
 * nothing is redrawn by this call.
 * @since 0.2.0
 */
KESTAL_API int32_t KSSetColorTransfer(KSHANDLE view, int32_t transfer);

/**
 * @brief Gives the view the mastering metadata of a high dynamic range stream (HDR10's SMPTE
 * ST 2086 mastering display and its content light level), which sets the peak the PQ tone
 * curve starts from (KSSetColorTransfer()).
 *
 * Each value is in nits (cd/m²); 0 means "not given". The view starts with all three 0 (a
 * 1000-nit peak is assumed). The mastering minimum is kept but does not change the curve
 * (black stays black). HLG pictures do not use the metadata.
 *
 * @param view The view's handle (KSCreateKestal() or KSCreateLayerKestal()).
 * @param masteringPeakNits The mastering display's peak luminance, 0 or up to 10000.
 * @param masteringMinNits The mastering display's minimum luminance, 0 or below the peak.
 * @param maxCLLNits The content's maximum light level (MaxCLL), 0 or up to 10000.
 * @return #KS_OK; #KS_ERROR_BAD_HANDLE for a null or foreign handle; #KS_ERROR_INVALID_ARGUMENT
 *         for a negative, NaN or infinite value, a peak or MaxCLL above 10000, or a minimum at
 *         or above the given peak. A refused call changes nothing.
 * @par Thread
 * Any thread. It takes effect from the next picture pushed or the next redraw (KSUpdate());
 * nothing is redrawn by this call.
 * @since 0.2.0
 */
KESTAL_API int32_t KSSetHDRMetadata(KSHANDLE view, double masteringPeakNits, double masteringMinNits,
                                    double maxCLLNits);

/** @} */

/* ------------------------------------------------------------------------------------------ */
/**
 * @defgroup kestal_frames Kestal: media frames and capture
 * @brief YV12 media frames, and saving a frame's picture as a BMP file. None of these needs
 * KitInit() or a view.
 * @{
 */

/**
 * @brief Saves the top-left @p width × @p height pixels of a media frame's picture as a
 * 24-bit BMP file.
 *
 * The picture is converted to RGB on the CPU in the colours the views show: the matrix of the
 * frame's own height (BT.601 for 576 lines or fewer, BT.709 above, also for a crop), limited
 * range, chroma interpolated between its sample centres. The file appears whole or not at
 * all: an existing file there is replaced only by a complete one and keeps its permission bits
 * (and its owner, where the process may keep it); a new file gets 0666 less the umask. Once 1
 * is returned the file and its name are on the disk (fsync of the file and of its folder). A
 * process killed during the call leaves the old file or the new one and no partial file (at
 * worst a finished one under a hidden name beside it, which the next capture to that path
 * takes away).
 *
 * The picture's pitches follow KSShowYUV420Image()'s conventions: a pitch below the row's
 * width (0 included) means packed rows, a negative one rows upward in memory from the plane
 * pointer (since 0.2; before, such pitches gave 0).
 *
 * @param frame A frame whose video image is a YUV picture (kind 1), for example one from
 *        CreateYV12Frame(); read only.
 * @param width Width to save in pixels, 1 to the picture's width.
 * @param height Height to save in pixels, 1 to the picture's height.
 * @param path The file's path: a zero-terminated string of wchar_t (4-byte, UTF-32)
 *        characters; its folder must exist and be writable.
 * @return 1 when the file was saved; 0 for a null frame or path, a size outside the picture,
 *         a bitmap over 2 GiB, a frame without a YUV picture or with a null plane, a path that
 *         cannot be written, or memory running out on the way; an existing file is left as it
 *         was. Every 0 comes with a warning line saying why (since 0.2.0), and the last error says
 *         which (KSGetLastError(): for example #KS_ERROR_IO "the folder ... does not exist",
 *         #KS_ERROR_INVALID_ARGUMENT "a crop of W x H is outside the picture of W x H").
 * @par Thread
 * Any thread; calls may run at once.
 */
KESTAL_API int32_t CaptureMediaFrameToFile(const MEDIA_FRAME *frame, int32_t width, int32_t height,
                                           const wchar_t *path);

/**
 * @brief Makes a media frame holding a YV12 picture in one block of memory.
 *
 * The planes lie in YV12 order: Y, then V, then U, then the alpha plane when asked for, with
 * 512 bytes to spare after them; pitches are @p width for Y (and alpha) and (width + 1) / 2 for
 * U and V. The frame's fields are set as the records say (kind 1, format 2, type 2, subtype 1,
 * times −1, flags 0).
 *
 * @param width Width in pixels, at least 1.
 * @param height Height in pixels, at least 1.
 * @param withAlpha Non-zero: add an alpha plane of the Y plane's size.
 * @param fill Non-zero: fill the planes with black in limited range (Y 16, U and V 128) and the
 *        alpha plane with 255; zero leaves them as allocated (undefined).
 * @return A new frame owned by the caller, to be freed with ReleaseYV12Frame(); null when a
 *         size is below 1, the planes would take more than 2^31 − 1 bytes, or memory runs out.
 * @par Thread
 * Any thread.
 */
KESTAL_API MEDIA_FRAME *CreateYV12Frame(int32_t width, int32_t height, int32_t withAlpha, int32_t fill);

/**
 * @brief Frees a frame made by CreateYV12Frame() and its planes.
 * @param frame The frame, or null (ignored). It must come from CreateYV12Frame(): its planes
 *        are one block that starts at its Y plane.
 * @par Thread
 * Any thread.
 */
KESTAL_API void ReleaseYV12Frame(MEDIA_FRAME *frame);

/**
 * @brief The YUV picture record inside a media frame.
 * @param frame The frame, or null.
 * @return A pointer into @p frame itself (at byte 16, not a copy), valid as long as the frame;
 *         null for a null frame or one whose video image kind is not 1.
 * @par Thread
 * Any thread.
 */
KESTAL_API YUV_IMAGE *MediaFrame_2_YUVImage(const MEDIA_FRAME *frame);

/** @} */

#ifdef __cplusplus
}
#endif

#endif
