/* SPDX-License-Identifier: MIT */
/**
 * @file kestal.hpp
 * @brief A header-only C++ layer over kestal.h and kit.h: references that release themselves,
 * and typed windows, views and strings, so that a C++ host needs no cast at a call.
 *
 * Every class holds one reference to a kit object (or none) and gives it up when it goes;
 * copying retains, moving hands the reference over. The functions are the C functions of the
 * same job, inline, with the same threads, results and last errors (KSGetLastError(),
 * kestal::lastError()); nothing here throws. @c get() gives the C handle for any C call this
 * header does not wrap.
 *
 * @code{.cpp}
 * kestal::init();
 * kestal::Window window = kestal::Window::create(640, 360, "player");
 * kestal::VideoView view = kestal::VideoView::create(window.contentView(), {0, 0, 640, 360});
 * view.showPicture(picture);   // any thread
 * kestal::runFor(0.01);        // main thread
 * @endcode
 * @since 0.2.0
 */
#ifndef KESTAL_KESTAL_HPP
#define KESTAL_KESTAL_HPP

#include <kestal/kestal.h>
#include <kestal/kit.h>

#include <string>
#include <utility>

/** @brief The C++ layer of kestal.hpp. @since 0.2.0 */
namespace kestal {

/** @brief A thread's last error: its KS_ERROR_* code and text (KSGetLastError()). */
struct Error {
    int32_t code = KS_OK; /**< #KS_OK when there is no error, else a KS_ERROR_* code. */
    std::string message;  /**< Why, in UTF-8; empty without an error. */
};

/** @brief This thread's last error (KSGetLastError()); the slot is not cleared.
 *  @return Its code and text. */
inline Error lastError() {
    char text[512];
    Error e;
    e.code = KSGetLastError(text, sizeof text);
    e.message = text;
    return e;
}

/** @brief Clears this thread's last error (KSClearLastError()). */
inline void clearLastError() noexcept { KSClearLastError(); }

/** @brief Starts kit (KitInit()): the calling thread becomes the main thread.
 *  @param backend A KIT_BACKEND_* value. @return Whether kit runs. */
inline bool init(int backend = KIT_BACKEND_AUTO) noexcept { return KitInit(backend) != 0; }

/** @brief Runs the main run loop for @p seconds (KitRunLoopRunFor()); main thread.
 *  @param seconds How long, in seconds. */
inline void runFor(double seconds) noexcept { KitRunLoopRunFor(seconds); }

/** @brief One reference to a kit object, or none; released when it goes. */
class Object {
public:
    /** @brief No object. */
    Object() noexcept = default;
    /** @brief Takes over one reference the caller holds (from a function that says "Create").
     *  @param ref The object, or null. @return The owner of that reference. */
    static Object adopt(KitObjectRef ref) noexcept { return Object(ref); }
    /** @brief Retains an object the caller holds no reference to (KitRetain()).
     *  @param ref The object, or null. @return A new owner of a reference of its own. */
    static Object retain(KitObjectRef ref) noexcept {
        KitRetain(ref);
        return Object(ref);
    }
    /** @brief Another reference to the same object. @param other The object to share. */
    Object(const Object &other) noexcept : ref_(other.ref_) { KitRetain(ref_); }
    /** @brief Takes over @p other's reference, leaving it empty. @param other Emptied. */
    Object(Object &&other) noexcept : ref_(std::exchange(other.ref_, nullptr)) {}
    /** @brief Shares @p other's object, giving up the one held before.
     *  @param other The object to share. @return This. */
    Object &operator=(const Object &other) noexcept {
        if (this != &other) {
            KitRetain(other.ref_);
            reset(other.ref_);
        }
        return *this;
    }
    /** @brief Takes over @p other's reference, giving up the one held before.
     *  @param other Emptied. @return This. */
    Object &operator=(Object &&other) noexcept {
        if (this != &other) reset(std::exchange(other.ref_, nullptr));
        return *this;
    }
    /** @brief Gives up the reference (KitRelease()). */
    ~Object() { KitRelease(ref_); }

    /** @brief The C handle, still owned by this object. @return The handle; null when empty. */
    KitObjectRef get() const noexcept { return ref_; }
    /** @brief Whether an object is held. @return True when one is. */
    explicit operator bool() const noexcept { return ref_ != nullptr; }
    /** @brief Hands the reference to the caller, who must release it; this becomes empty.
     *  @return The handle. */
    KitObjectRef detach() noexcept { return std::exchange(ref_, nullptr); }

protected:
    /** @brief Owns @p ref (one reference). @param ref The object, or null. */
    explicit Object(KitObjectRef ref) noexcept : ref_(ref) {}
    /** @brief Releases the object held and holds @p ref instead. @param ref The new one. */
    void reset(KitObjectRef ref) noexcept {
        KitObjectRef old = std::exchange(ref_, ref);
        KitRelease(old);
    }

private:
    KitObjectRef ref_ = nullptr;
};

/** @brief A kit string (KitStringCreate()), such as an OSD text. */
class String : public Object {
public:
    /** @brief No string. */
    String() noexcept = default;
    /** @brief A new string. @param utf8 The text, UTF-8. @return Empty when it cannot be made. */
    static String create(const char *utf8) noexcept { return String(KitStringCreate(utf8)); }

private:
    explicit String(KitObjectRef ref) noexcept : Object(ref) {}
};

/** @brief A kit view: a window's content view, a Kestal view, a view of the host's. */
class View : public Object {
public:
    /** @brief No view. */
    View() noexcept = default;
    /** @brief A new reference to a view the caller holds none of (KitWindowContentView()'s).
     *  @param ref The view, or null. @return Its owner. */
    static View retain(KitObjectRef ref) noexcept {
        KitRetain(ref);
        return View(ref);
    }
    /** @brief Sets the frame in the superview, in points (KitViewSetFrame()); main thread.
     *  @param x Left edge. @param y Lower edge. @param width Width. @param height Height. */
    void setFrame(double x, double y, double width, double height) const noexcept {
        KitViewSetFrame(get(), x, y, width, height);
    }
    /** @brief The frame: x, y, width, height (KitViewGetFrame()); main thread.
     *  @param frame Receives the four values. */
    void frame(double frame[4]) const noexcept { KitViewGetFrame(get(), frame); }
    /** @brief The number of subviews (KitViewSubviewCount()); main thread. @return The count. */
    int subviewCount() const noexcept { return KitViewSubviewCount(get()); }
    /** @brief Takes the view out of its superview (KitViewRemoveFromSuperview()); main thread. */
    void removeFromSuperview() const noexcept { KitViewRemoveFromSuperview(get()); }
    /** @brief Reads what the view presents, RGBA, top row first (KitViewReadPixels()).
     *  @param rgba Receives width × height pixels. @param stride Bytes per row of @p rgba.
     *  @return Whether it was read. */
    bool readPixels(unsigned char *rgba, int stride) const noexcept {
        return KitViewReadPixels(get(), rgba, stride) != 0;
    }

protected:
    /** @brief Owns @p ref (one reference). @param ref The view, or null. */
    explicit View(KitObjectRef ref) noexcept : Object(ref) {}
};

/** @brief A kit window (KitWindowCreate()). */
class Window : public Object {
public:
    /** @brief No window. */
    Window() noexcept = default;
    /** @brief A new window; main thread.
     *  @param width Width in points. @param height Height. @param title Its title, UTF-8.
     *  @return Empty when it cannot be made (the last error says why). */
    static Window create(int width, int height, const char *title) noexcept {
        return Window(KitWindowCreate(width, height, title));
    }
    /** @brief The content view (KitWindowContentView()). @return It, with a reference of its own. */
    View contentView() const noexcept { return View::retain(KitWindowContentView(get())); }
    /** @brief Reads the window's whole content (KitWindowReadPixels()).
     *  @param rgba Receives width × height pixels. @param stride Bytes per row of @p rgba.
     *  @return Whether it was read. */
    bool readPixels(unsigned char *rgba, int stride) const noexcept {
        return KitWindowReadPixels(get(), rgba, stride) != 0;
    }

private:
    explicit Window(KitObjectRef ref) noexcept : Object(ref) {}
};

/**
 * @brief A Kestal view (KSCreateKestal()) or a layer-backed one (KSCreateLayerKestal()): a kit
 * view that shows pictures. Giving up the last owner is KSDestroyKestal().
 */
class VideoView : public View {
public:
    /** @brief No view. */
    VideoView() noexcept = default;
    /** @brief A new Kestal view in @p parent (KSCreateKestal()); main thread.
     *  @param parent The parent view. @param frame Its frame in the parent.
     *  @return Empty when it cannot be made (the last error says why). */
    static VideoView create(const View &parent, FRAME_RECT frame) noexcept {
        return VideoView(static_cast<KitObjectRef>(KSCreateKestal(parent.get(), &frame)));
    }
    /** @brief A new layer-backed view in @p parent (KSCreateLayerKestal()); main thread.
     *  @param parent The parent view. @param frame Its frame in the parent.
     *  @return Empty when it cannot be made (the last error says why). */
    static VideoView createLayerBacked(const View &parent, FRAME_RECT frame) noexcept {
        return VideoView(static_cast<KitObjectRef>(KSCreateLayerKestal(parent.get(), &frame)));
    }
    /** @brief The handle for the KS functions. @return The handle; null when empty. */
    KSHANDLE handle() const noexcept { return get(); }

    /** @brief KSShowYUV420Image(). @param picture The picture, read during the call. */
    void showYUV420Image(const YUV_IMAGE &picture) const noexcept { KSShowYUV420Image(handle(), &picture); }
    /** @brief KSShowPicture(). @param picture The picture, read during the call.
     *  @return #KS_OK or a KS_ERROR_* code. */
    int32_t showPicture(const KS_PICTURE &picture) const noexcept { return KSShowPicture(handle(), &picture); }
    /** @brief KSUpdate(): redraw in the next display pass. */
    void update() const noexcept { KSUpdate(handle()); }
    /** @brief KSSetDisplayResizeMode(). @param mode A KS_RESIZE_MODE_* value. */
    void setResizeMode(int32_t mode) const noexcept { KSSetDisplayResizeMode(handle(), mode); }
    /** @brief KSSetDefaultAspectRatio(). @param width The ratio's width. @param height Its height. */
    void setDefaultAspectRatio(float width, float height) const noexcept {
        KSSetDefaultAspectRatio(handle(), width, height);
    }
    /** @brief KSSetGeometricScaleFactor(). @param factor #KS_SCALE_FIT, #KS_SCALE_ACTUAL_SIZE or another. */
    void setScaleFactor(float factor) const noexcept { KSSetGeometricScaleFactor(handle(), factor); }
    /** @brief KSGetImageDisplayRegion(). @return Where the picture is drawn, in points. */
    tagRECT displayRegion() const noexcept {
        tagRECT r{0, 0, 0, 0};
        KSGetImageDisplayRegion(handle(), &r);
        return r;
    }
    /** @brief KSSetOSDMessage() with a string of its own. @param utf8 The text; null removes it.
     *  @param redraw Redraw when the new OSD is ready. */
    void setOSDMessage(const char *utf8, bool redraw = true) const noexcept {
        const String text = utf8 ? String::create(utf8) : String();
        KSSetOSDMessage(handle(), text.get(), redraw ? 1 : 0);
    }
    /** @brief KSSetOSDStyle(). @param style The style; null for the default.
     *  @return #KS_OK or a KS_ERROR_* code. */
    int32_t setOSDStyle(const KS_OSD_STYLE *style) const noexcept { return KSSetOSDStyle(handle(), style); }
    /** @brief KSSetColorDescription(). @param matrix A KS_COLOR_MATRIX_* value.
     *  @param range A KS_COLOR_RANGE_* value. */
    void setColorDescription(int32_t matrix, int32_t range) const noexcept {
        KSSetColorDescription(handle(), matrix, range);
    }
    /** @brief KSSetChromaLocation(). @param location A KS_CHROMA_LOCATION_* value.
     *  @return #KS_OK or a KS_ERROR_* code. */
    int32_t setChromaLocation(int32_t location) const noexcept { return KSSetChromaLocation(handle(), location); }
    /** @brief KSCaptureViewToFile(). @param path The file, UTF-8. @param flags A KS_CAPTURE_* value.
     *  @return #KS_OK or a KS_ERROR_* code. */
    int32_t captureToFile(const char *path, int32_t flags = KS_CAPTURE_BY_NAME) const noexcept {
        return KSCaptureViewToFile(handle(), path, flags);
    }

private:
    explicit VideoView(KitObjectRef ref) noexcept : View(ref) {}
};

/**
 * @brief A host-drawn view (KSCreateHostDrawnKestal()): a Kestal view without a drawable,
 * rendered by the host into its own GL context. Not a kit view. Giving up the last owner is
 * KSDestroyKestal() as KitRelease() does it; destroy() is KSDestroyKestal() itself, which
 * deletes the view's GL objects when the context of its renders is current (through EGL or
 * GLX).
 * @since 0.3.0
 */
class HostDrawnView : public Object {
public:
    /** @brief No view. */
    HostDrawnView() noexcept = default;
    /** @brief A new host-drawn view (KSCreateHostDrawnKestal()).
     *  @param width Its width in pixels until the first render. @param height Its height.
     *  @return Empty when it cannot be made (the last error says why). */
    static HostDrawnView create(int32_t width, int32_t height) noexcept {
        return HostDrawnView(static_cast<KitObjectRef>(KSCreateHostDrawnKestal(width, height)));
    }
    /** @brief The handle for the KS functions. @return The handle; null when empty. */
    KSHANDLE handle() const noexcept { return get(); }
    /** @brief KSRenderHostDrawnKestal(), the host's context current.
     *  @param framebuffer The framebuffer object, 0 for the default one.
     *  @param width The area's width in pixels. @param height Its height.
     *  @return #KS_OK or a KS_ERROR_* code. */
    int32_t render(uint32_t framebuffer, int32_t width, int32_t height) const noexcept {
        return KSRenderHostDrawnKestal(handle(), framebuffer, width, height);
    }
    /** @brief KSSetRedrawCallback(). @param callback The function, or null. @param user Its argument.
     *  @return #KS_OK or a KS_ERROR_* code. */
    int32_t setRedrawCallback(KS_REDRAW_CALLBACK callback, void *user) const noexcept {
        return KSSetRedrawCallback(handle(), callback, user);
    }
    /** @brief KSShowYUV420Image(). @param picture The picture, copied during the call. */
    void showYUV420Image(const YUV_IMAGE &picture) const noexcept { KSShowYUV420Image(handle(), &picture); }
    /** @brief KSShowPicture(). @param picture The picture, copied during the call.
     *  @return #KS_OK or a KS_ERROR_* code. */
    int32_t showPicture(const KS_PICTURE &picture) const noexcept { return KSShowPicture(handle(), &picture); }
    /** @brief KSSetDisplayResizeMode(). @param mode A KS_RESIZE_MODE_* value. */
    void setResizeMode(int32_t mode) const noexcept { KSSetDisplayResizeMode(handle(), mode); }
    /** @brief KSSetOSDMessage() with a string of its own. @param utf8 The text; null removes it.
     *  @param redraw Call the redraw callback when the new OSD is ready. */
    void setOSDMessage(const char *utf8, bool redraw = true) const noexcept {
        const String text = utf8 ? String::create(utf8) : String();
        KSSetOSDMessage(handle(), text.get(), redraw ? 1 : 0);
    }
    /** @brief KSGetImageDisplayRegion(). @return Where the picture is drawn in the last render's size. */
    tagRECT displayRegion() const noexcept {
        tagRECT r{0, 0, 0, 0};
        KSGetImageDisplayRegion(handle(), &r);
        return r;
    }
    /** @brief KSDestroyKestal() of the view; this becomes empty. */
    void destroy() noexcept { KSDestroyKestal(detach()); }

private:
    explicit HostDrawnView(KitObjectRef ref) noexcept : Object(ref) {}
};

} // namespace kestal

#endif
