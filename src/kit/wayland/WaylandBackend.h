/* SPDX-License-Identifier: MIT */
// Wayland backend: a kit window is an xdg-shell top-level surface with a black background,
// decorated by the compositor where it offers xdg-decoration and by libdecor's plugin otherwise
// (on kit's own connection), at the scale of the outputs it is on; an
// OpenGL view in a window is a subsurface at the view's frame, into which each present of its
// context puts the picture of its framebuffer object through shared-memory buffers (or, where
// the compositor has no wl_shm, a wl_egl_window and an EGL window surface on Mesa's Wayland
// platform, so that the context's buffer swap presents it); a
// layer-backed view in a window is a subsurface into which the composited layer tree is put
// through shared-memory buffers after each display pass that redrew it. The views' subsurfaces
// are desynchronised: a push from a host thread shows at once, without the window's commit.
// A Wayland client cannot read the screen, so reads say no and kit composes windows from what
// the views present (an OpenGL view's framebuffer object, or the copy of its window surface's
// back buffer kept at each swap).
//
// A kit window embedded in a host's wl_surface (KitWindowCreateForWaylandSurface) is a
// subsurface of kit's own of the host's surface, with the views' subsurfaces inside it; the
// host tells kit its size. The host's surface itself is never changed, and nothing of kit's
// covers it but the views: kit's own subsurface holds one fully transparent pixel (Wayland
// shows a subsurface's subsurfaces only while it has a buffer) and takes no input, so that
// the host's widgets show and take the pointer everywhere outside the views.
//
// One connection, kit's own or the host's. Every object of kit's lives on an event queue of
// kit's (`queue_`), dispatched by the main thread alone in the event pump; what the events ask
// of kit's windows and the host's handlers (input, configures, close requests) is done there
// after the dispatch, never inside a listener, so that nothing runs in the middle of one of
// kit's own round trips. The threads that push pictures present on their views' surfaces (EGL's
// swaps have queues of their own), and take their views' frame callbacks and buffer releases
// from a queue of each view's. Reading the
// connection follows libwayland's protocol for several readers (prepare_read, read_events).
//
// On the windowed base (kit/WindowedBackend.h: the views' records, geometry, placement,
// layer-view sync, drawables handed to contexts). The backend's parts, one file each: the
// connection, globals, event wait and pump (WaylandBackend.cpp), windows (WaylandWindows.cpp),
// the subsurfaces of views and how they are placed (WaylandViews.cpp), OpenGL views, their
// drawables and their presentation (WaylandOpenGLViews.cpp),
// layer-backed views (WaylandLayerViews.cpp), shared-memory buffers (WaylandBuffers.cpp) and the
// seats' keyboards and pointers (WaylandInput.cpp).
#pragma once

#include "kit/WindowedBackend.h"

#include <epoxy/gl.h>

#include <wayland-client.h>
#include <wayland-egl.h>
#include <xkbcommon/xkbcommon.h>

#include "idle-inhibit-unstable-v1-client-protocol.h"
#include "fractional-scale-v1-client-protocol.h"
#include "viewporter-client-protocol.h"
#include "xdg-decoration-unstable-v1-client-protocol.h"
#include "xdg-shell-client-protocol.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// libdecor's objects (libdecor.h, included where they are used).
struct libdecor;
struct libdecor_frame;
struct libdecor_configuration;

namespace kit {

class OpenGLView;

// A shared-memory buffer of 32-bit XRGB (or ARGB) pixels that the compositor may hold until
// it releases it.
struct ShmBuffer {
    wl_buffer *buffer = nullptr;
    unsigned char *data = nullptr;
    size_t size = 0;
    int width = 0, height = 0, stride = 0;
    bool busy = false;
    bool queued = false; // its events go to an OpenGL view's frame queue
    ~ShmBuffer();
};

struct WaylandViewRec;

class WaylandBackend final : public WindowedBackend<WaylandViewRec> {
public:
    WaylandBackend(wl_display *display, bool owned);
    ~WaylandBackend() override = default;
    // Binds the globals and starts EGL; false when the compositor lacks what kit needs.
    bool start();

    BackendKind kind() const override { return BackendKind::Wayland; }
    EGLDisplay eglDisplay() const override { return egl_; }
    EGLint windowSurfaceBit() const override { return EGL_WINDOW_BIT; }
    bool hasEventWait() const override { return true; }
    void waitForEvents(int wakeFd, double seconds) override;
    void pumpEvents(double) override;
    int eventDescriptor() const override { return epoll_; }
    bool prepareToWait() override;

    void windowCreated(Window *w) override;
    void windowDestroyed(Window *w) override;
    void windowResized(Window *w) override;
    void windowTitle(Window *w, const char *title) override;
    bool nativeWindowSize(unsigned long host, int &width, int &height) override;
    void windowEventHandlerChanged(Window *w) override;
    unsigned long windowNativeHandle(Window *w) override;
    bool prepareHostSurface(void *display, void *surface, int width, int height) override;
    bool hostSurfaceResized(Window *w, int width, int height) override;
    void *waylandDisplay() const override { return display_; }

    void glViewAttached(View *v) override;

    bool readViewScreen(View *v, std::vector<unsigned char> &rgba, int &width, int &height) override;
    // A window inside a host's surface covers nothing of it outside its views: what shows there
    // is the host's, which kit cannot read, and reads as transparent black.
    unsigned char windowBackgroundAlpha(Window *w) override;

    bool screenWorkArea(double area[4]) override;
    bool windowWorkArea(Window *w, double area[4]) override;
    bool setWindowFullScreen(Window *w, bool fullScreen) override;
    bool windowFullScreen(Window *w) override;
    bool setWindowIdleInhibited(Window *w, bool inhibit) override;
    bool setWindowPointerHidden(Window *w, bool hidden) override;

    // Listeners (C callbacks) reach these.
    struct Seat;
    struct WindowRec;
    using ViewRec = WaylandViewRec;
    struct Output;
    struct ViewDrawable;
    struct SharedDrawable;
    void onGlobal(wl_registry *registry, uint32_t name, const char *interface, uint32_t version);
    void onGlobalRemove(uint32_t name);
    void onConfigure(WindowRec *rec, uint32_t serial);
    void onToplevelConfigure(WindowRec *rec, int32_t width, int32_t height, wl_array *states);
    void onClose(WindowRec *rec);
    // libdecor's frame of a top-level window (WaylandWindows.cpp).
    void onFrameConfigure(WindowRec *rec, libdecor_frame *frame, libdecor_configuration *configuration);
    void onDecorError(const char *message);
    // The window's surface entered or left an output, or an output's mode or scale changed.
    void onSurfaceOutput(WindowRec *rec, wl_output *output, bool entered);
    void onOutputChanged();
    void onPreferredScale(WindowRec *rec, uint32_t scale120);

    // Seats (WaylandInput.cpp).
    void onSeatCapabilities(Seat *seat, uint32_t caps);
    void onKeymap(Seat *seat, uint32_t format, int fd, uint32_t size);
    void onKeyboardEnter(Seat *seat, wl_surface *surface);
    void onKeyboardLeave(Seat *seat);
    void onKey(Seat *seat, uint32_t time, uint32_t key, uint32_t state);
    void onModifiers(Seat *seat, uint32_t depressed, uint32_t latched, uint32_t locked, uint32_t group);
    void onRepeatInfo(Seat *seat, int32_t rate, int32_t delay);
    void onPointerEnter(Seat *seat, uint32_t serial, wl_surface *surface, wl_fixed_t x, wl_fixed_t y);
    void onPointerLeave(Seat *seat, wl_surface *surface);
    void onPointerMotion(Seat *seat, uint32_t time, wl_fixed_t x, wl_fixed_t y);
    void onPointerButton(Seat *seat, uint32_t time, uint32_t button, uint32_t state);
    void onPointerAxis(Seat *seat, uint32_t time, uint32_t axis, wl_fixed_t value);
    void onPointerAxisDiscrete(Seat *seat, uint32_t axis, int32_t discrete);
    void onPointerFrame(Seat *seat);

    // Where a view's subsurface goes: its frame in window coordinates, turned top-down.
    using Geometry = ViewGeometry;

    struct WindowRec {
        uint64_t id = 0;
        Window *window = nullptr;
        wl_surface *surface = nullptr;
        // A top-level window: its xdg-shell objects, libdecor's (whose frame owns them) or
        // kit's own; with kit's own, the compositor's decoration where it offers one.
        xdg_surface *xdgSurface = nullptr;
        xdg_toplevel *toplevel = nullptr;
        libdecor_frame *frame = nullptr;
        zxdg_toplevel_decoration_v1 *decoration = nullptr;
        // The size a configure through libdecor decided (the configure is acknowledged within
        // libdecor's call), for applyConfigure to take.
        int decidedWidth = 0, decidedHeight = 0;
        // A window inside a host's surface.
        wl_surface *host = nullptr;
        wl_subsurface *subsurface = nullptr;
        // The size of what is committed, and what the compositor asked for last.
        int width = 0, height = 0;
        int askedWidth = 0, askedHeight = 0;
        bool configurePending = false;
        uint32_t configureSerial = 0;
        bool configured = false;
        // Full screen: whether the last configure asked for it, whether the window is in it
        // (the last configure kit took), and the size it had before, to go back to.
        bool askedFullScreen = false, fullScreen = false;
        int windowedWidth = 0, windowedHeight = 0;
        bool hidden = false; // unmapped after a close request without a handler
        bool takesInput = true;
        zwp_idle_inhibitor_v1 *idleInhibitor = nullptr; // KitWindowSetIdleInhibited
        bool pointerHidden = false;                     // KitWindowSetPointerHidden
        std::vector<std::unique_ptr<ShmBuffer>> backgrounds;
        // An embedded window's surface: one transparent pixel, attached once (a subsurface's
        // own subsurfaces show only while it has a buffer).
        std::unique_ptr<ShmBuffer> clearPixel;
        bool clearAttached = false;
        std::vector<wl_surface *> stack; // the views' surfaces, bottom first
        // The outputs the window's surface is on (its enter and leave events), first entered
        // first: its scale is theirs, its work area and full screen the first one's.
        std::vector<wl_output *> entered;
        // The compositor's preferred scale for the surface (wp-fractional-scale), in 120ths;
        // 0 until it says, or without the protocol.
        wp_fractional_scale_v1 *fractional = nullptr;
        uint32_t preferred120 = 0;
    };

    // An OpenGL view's drawable: a wl_egl_window on the view's surface and an EGL window surface
    // on it, which the context draws to and swaps. Sizes and presents come with the view's
    // context locked and current (WaylandOpenGLViews.cpp).
    struct ViewDrawable : WindowDrawable {
        WaylandBackend *backend = nullptr;
        ViewRec *rec = nullptr; // the view's record, which outlives the drawable's use
        wl_egl_window *eglWindow = nullptr;
        int eglWidth = 0, eglHeight = 0; // the EGL window's size, in device pixels
        // The surface's buffer scale (1 where a viewport scales instead), and the viewport's
        // destination: the view's size in points (WaylandViewRec::viewport).
        int scale = 1;
        int viewportW = 0, viewportH = 0;
        bool depth = false; // the EGL surface has a depth buffer (its context asked)

        ~ViewDrawable() override;
        // The EGL window at the view's placed geometry (device pixels, at its buffer scale or
        // through its viewport), and its surface; false when either cannot be made.
        bool make(bool withDepth);
        void resize(OpenGLContext &context, int width, int height) override;
        void depthChanged(OpenGLContext &context) override;
        bool present(OpenGLContext &context) override;
        void letGo(OpenGLContext &context) override;
        void destroy();

    private:
        bool makeSurface(bool withDepth);
        void remakeSurface(OpenGLContext &context, bool withDepth);
    };

    // An OpenGL view's drawable where the compositor has wl_shm: the context's framebuffer
    // object (taken over, picture and all, when the view enters its window), each present read
    // into one of kit's shared-memory buffers and committed on the view's surface, at the
    // buffer scale or viewport destination that shows it at the view's size in points.
    // Presents come with the view's context locked and current (WaylandOpenGLViews.cpp).
    struct SharedDrawable : FramebufferDrawable {
        WaylandBackend *backend = nullptr;
        ViewRec *rec = nullptr;           // the view's record, which outlives the drawable's use
        int scale = 1;                    // the buffer scale set on the surface
        int viewportW = 0, viewportH = 0; // the viewport's destination set on it
        void presented(GLuint framebuffer, int width, int height) override;
    };

    // An output of the compositor: its current mode in pixels, its scale and its transform, as
    // its events have them so far (`pending*`) and as its last `done` left them (at once for an
    // output of version 1, which has no `done`). Main thread.
    struct Output {
        WaylandBackend *backend = nullptr;
        uint32_t name = 0;
        uint32_t version = 1;
        wl_output *output = nullptr;
        int pendingWidth = 0, pendingHeight = 0, pendingScale = 1, pendingTransform = 0;
        int width = 0, height = 0, scale = 1, transform = 0;
    };

    struct Seat {
        WaylandBackend *backend = nullptr;
        uint32_t name = 0;
        wl_seat *seat = nullptr;
        wl_keyboard *keyboard = nullptr;
        wl_pointer *pointer = nullptr;
        xkb_keymap *keymap = nullptr;
        xkb_state *state = nullptr;
        uint64_t keyWindow = 0;     // the window with the keyboard focus
        uint64_t pointerWindow = 0; // the window under the pointer
        wl_surface *pointerSurface = nullptr;
        uint32_t pointerSerial = 0;        // of the pointer's last entry, for its cursor
        double pointerX = 0, pointerY = 0; // in the window, top-down
        unsigned buttons = 0;              // KIT_BUTTON_MASK bits
        double axisX = 0, axisY = 0;       // this frame's wheel, in steps
        bool axisDiscrete = false, axisSeen = false;
        uint32_t axisTime = 0;
        int32_t repeatRate = 25, repeatDelay = 600;
        uint32_t repeatKey = 0; // the evdev code of the key that repeats, 0 for none
        std::vector<uint32_t> keysDown;
    };

private:
    // Connection (WaylandBackend.cpp).
    void readAvailable(int timeoutMs, int wakeFd);
    void runDeferred();
    void later(std::function<void()> fn) { deferred_.push_back(std::move(fn)); }
    bool alive();
    void roundTrip();

    // Outputs (WaylandBackend.cpp).
    void addOutput(uint32_t name, uint32_t version);
    bool outputSize(int &width, int &height) const;
    // The same of one output; false when its mode is not known.
    static bool outputSizeOf(const Output &o, int &width, int &height);
    const Output *outputOf(wl_output *output) const;
    // The output a window is on (the first its surface entered), or null.
    const Output *windowOutput(const WindowRec &rec) const;
    // The buffer scale for a window: the largest of its outputs' scales; before it is on any,
    // the largest of all outputs' (a window most likely appears on a HiDPI output of a
    // HiDPI desktop, and is not drawn twice so).
    double scaleOf(const WindowRec &rec) const;
    // Whether a window's views may present through kit's own buffers: no output of a scale
    // other than 1, and no fractional scales. Main thread.
    bool unitScalesOnly(const WindowRec &window) const;
    // A frame of the view went to the compositor (the drawing thread).
    void sent(ViewRec &rec);
    void updateScale(WindowRec &rec);

    // Windows (WaylandWindows.cpp).
    WindowRec *recOf(Window *w);
    WindowRec *recById(uint64_t id);
    Window *windowById(uint64_t id);
    WindowRec *recOfSurface(wl_surface *surface);
    void makeToplevel(WindowRec &rec);
    void makeEmbedded(WindowRec &rec);
    void applyConfigure(WindowRec &rec);
    // The size a configure asks for once full screen is accounted for (0: the window keeps its
    // own), and the full-screen state it takes.
    void decideConfigure(WindowRec &rec, int &width, int &height);
    // Starts libdecor on kit's own connection; false (with a log line) when it cannot.
    bool startDecorations();
    // Whether events wait on the connection's default queue (libdecor's), which kit dispatches.
    bool decorQueued();
    void commitBackground(WindowRec &rec);
    void setInputRegion(wl_surface *surface, bool takesInput);
    bool hostSurfaceInUse(wl_surface *surface);

    // Views (WaylandViews.cpp).
    bool makeSubsurface(ViewRec &rec, WindowRec &parent);
    void detach(View *v) override;
    bool canPlace() override { return alive(); }
    void beforePlacement() override;
    bool placeView(ViewRec &rec, const Geometry &geo) override;
    void afterPlacement(bool changed) override;
    // Whole-number buffer scale of a view's surface (1 when its viewport does the scaling).
    int scaleForView(const ViewRec &rec) const;
    // The EGL window's size for a view placed at `geo`: its drawable's (device pixels).
    void viewPixels(const ViewRec &rec, const Geometry &geo, int &width, int &height) const;
    bool fractionalScales() const { return fractionalManager_ && viewporter_; }

    // OpenGL views (WaylandOpenGLViews.cpp).
    void swapBuffers(View *v, EGLDisplay display, EGLSurface surface, int interval);
    void keepPresented(ViewRec &rec);
    void readFrameQueue(ViewRec &rec);
    void sendFrame(ViewRec &rec, EGLDisplay display, EGLSurface surface);
    void askFrame(ViewRec &rec);
    void setOpaque(ViewRec &rec);
    void presentShared(ViewRec &rec, GLuint framebuffer, int width, int height);
    bool sendBuffer(ViewRec &rec, GLuint framebuffer, int width, int height);
    void sendWithheldFrames();
    void commitParentsOfNewViews();
    static void makeOpaque();
    static void dropPresented(ViewRec &rec);
    void wakeMainIfQueued();

    // Layer-backed views (WaylandLayerViews.cpp).
    void presentLayerView(View *v) override;
    void attachLayerView(View *v) override;

    // Buffers (WaylandBuffers.cpp).
    std::unique_ptr<ShmBuffer> makeBuffer(int width, int height, uint32_t format = WL_SHM_FORMAT_XRGB8888);
    ShmBuffer *freeBuffer(std::vector<std::unique_ptr<ShmBuffer>> &pool, int width, int height, size_t keep);

    // Input (WaylandInput.cpp).
    void addSeat(uint32_t name, uint32_t version);
    void dropSeat(Seat *seat);
    unsigned modifiersOf(const Seat *seat) const;
    void pointerAt(Seat *seat, wl_surface *surface, double sx, double sy);
    void armRepeat(Seat *seat, bool on);
    void onRepeatTimer();
    void forgetWindow(uint64_t id);

    wl_display *display_;
    bool owned_;
    wl_event_queue *queue_ = nullptr;
    wl_display *wrapper_ = nullptr; // the display on queue_
    wl_registry *registry_ = nullptr;
    wl_compositor *compositor_ = nullptr;
    wl_subcompositor *subcompositor_ = nullptr;
    xdg_wm_base *wmBase_ = nullptr;
    zwp_idle_inhibit_manager_v1 *idleInhibitManager_ = nullptr;   // null: the compositor has none
    zxdg_decoration_manager_v1 *decorationManager_ = nullptr;     // null: the compositor has none
    wp_fractional_scale_manager_v1 *fractionalManager_ = nullptr; // null: the compositor has none
    wp_viewporter *viewporter_ = nullptr;                         // null: the compositor has none
    libdecor *decor_ = nullptr; // on kit's own connection: its objects are on the default queue
    wl_shm *shm_ = nullptr;
    EGLDisplay egl_ = EGL_NO_DISPLAY;
    xkb_context *xkb_ = nullptr;
    int epoll_ = -1; // the display's descriptor and the key-repeat timer
    int repeatFd_ = -1;
    std::atomic<bool> dead_{false};

    std::vector<std::unique_ptr<Seat>> seats_;
    std::vector<std::unique_ptr<Output>> outputs_; // in the order the compositor named them
    Seat *repeatSeat_ = nullptr;
    std::vector<std::function<void()>> deferred_; // main thread
    uint64_t nextWindowId_ = 1;
    // A host's surface made ready by prepareHostSurface, for the window about to be made in it.
    wl_surface *preparedHost_ = nullptr;
    int preparedWidth_ = 0, preparedHeight_ = 0;

    std::vector<WindowRec *> moved_; // the placement's: windows whose subsurfaces moved

    // Guarded by m_ (WindowedBackend's, beside the views' records); libwayland's calls
    // themselves are thread-safe.
    std::map<Window *, std::unique_ptr<WindowRec>> windows_;
};

// A view's record: its subsurface, and what shows the view there (the part every windowed
// backend has, the geometry placed last among it, in WindowedViewRecord).
struct WaylandViewRec : WindowedViewRecord {
    uint64_t windowId = 0;
    wl_surface *surface = nullptr;
    wl_subsurface *subsurface = nullptr;
    // With wp-fractional-scale and the viewporter: an OpenGL view's buffers of any size at
    // buffer scale 1, shown at the view's size in points (the viewport's destination).
    wp_viewport *viewport = nullptr;
    // OpenGL views: the drawable their context binds while they are in the window, one of two:
    // its framebuffer object put through kit's own shared-memory buffers (`shared`; the
    // buffers are `buffers`, their events on frameQueue), or its EGL window and surface
    // (`drawable`, where the compositor has no wl_shm). Decided when the view enters its window.
    Ref<WaylandBackend::ViewDrawable> drawable;
    Ref<WaylandBackend::SharedDrawable> shared;
    // Frame callbacks of OpenGL views: on a queue of the view's own, dispatched by the thread
    // that swaps (context locked).
    wl_event_queue *frameQueue = nullptr;
    wl_surface *frameSurface = nullptr; // the surface's wrapper on frameQueue
    wl_callback *frame = nullptr;       // the last one asked for, until done
    std::chrono::steady_clock::time_point frameAsked;
    std::atomic<bool> withheld{false}; // a frame drawn but not sent (surface not shown)
    // The first buffer went onto the view's surface; the window's surface is to be committed
    // after it (main thread), as weston 10 shows a new subsurface's first buffer only when
    // something else has the output repainted.
    bool sentOnce = false;
    std::atomic<bool> parentCommitDue{false};
    // What the view presented last, kept in the view's context (a Wayland client cannot read
    // what the compositor shows): a framebuffer object the back buffer is copied into
    // before each swap, and its size. Context locked.
    GLuint shownFbo = 0, shownColour = 0;
    int shownWidth = 0, shownHeight = 0;
    // Layer-backed views: buffers (main thread), and the last frame callback; OpenGL views
    // shown through kit's buffers: those buffers (context locked).
    std::vector<std::unique_ptr<ShmBuffer>> buffers;
    wl_callback *layerFrame = nullptr;
    std::chrono::steady_clock::time_point layerFrameAsked;
    bool layerWithheld = false;

    unsigned long nativeHandle() const { return reinterpret_cast<unsigned long>(surface); }
};


} // namespace kit
