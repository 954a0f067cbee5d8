// SPDX-License-Identifier: MIT
// The screen part of kit's C interface: the work area, and windows over the whole screen.
#include <kestal/kit.h>

#include "Backend.h"
#include "CApiGuards.h"
#include "Log.h"
#include "OpenGLView.h"
#include "Window.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

using namespace kit;
using kit::capi::guarded;
using kit::capi::onMainThread;

namespace {

// A live kit window, or null with a log line (CApiGuards.h).
Window *liveWindow(KitObjectRef o, const char *what) { return capi::asKind<Window>(o, what, "window"); }
View *liveView(KitObjectRef o, const char *what) { return capi::asKind<View>(o, what, "view"); }

// The size of what a view presents in pixels: an OpenGL view's drawable at its window's backing
// scale, any other view's bounds.
bool pixelSizeOf(View *v, int &width, int &height) {
    // Must be asked first, since an OpenGL view has bounds too: its drawable follows the backing
    // scale and may hold more pixels than the bounds would suggest.
    if (auto *gl = dynamic_cast<OpenGLView *>(v)) {
        gl->drawableSizeFor(width, height);
    } else {
        Rect b = v->bounds();
        const bool finite = std::isfinite(b.size.width) && std::isfinite(b.size.height);
        // 640.9 gives 640, 0.5 gives 0, and anything above 32768 is cut to it. A size that is not
        // finite gives 0 without reaching the cast, which would be undefined for it.
        width = finite && b.size.width >= 1 ? static_cast<int>(std::min(b.size.width, 32768.0)) : 0;
        height = finite && b.size.height >= 1 ? static_cast<int>(std::min(b.size.height, 32768.0)) : 0;
    }
    // Both numbers are written even when the answer is false, so callers pass locals and copy them
    // out only on success.
    return width >= 1 && height >= 1;
}

} // namespace

extern "C" {

int KitScreenGetWorkArea(double area[4]) {
    static const char *const what = "KitScreenGetWorkArea";
    return guarded(what, 0, [&] {
        if (!onMainThread(what)) return 0;
        if (!area) {
            setLastError(kErrorInvalidArgument, "%s: no array given (null)", what);
            return 0;
        }
        // The backend writes into a local array, so the host's own stays untouched when the call
        // fails halfway.
        double got[4] = {0, 0, 0, 0};
        // Entries 2 and 3 are the width and height. Written as !(x > 0), the test refuses a NaN
        // along with zero and negative sizes; x <= 0 would let the NaN through.
        if (!backend()->screenWorkArea(got) || !(got[2] > 0) || !(got[3] > 0)) {
            setLastError(kErrorUnsupported, "%s: the backend knows no work area (headless, or no output)", what);
            return 0;
        }
        for (int i = 0; i < 4; ++i) area[i] = got[i];
        return 1;
    });
}

int KitWindowGetWorkArea(KitObjectRef window, double area[4]) {
    static const char *const what = "KitWindowGetWorkArea";
    return guarded(what, 0, [&] {
        Window *w = liveWindow(window, what);
        if (!w || !onMainThread(what)) return 0;
        if (!area) {
            setLastError(kErrorInvalidArgument, "%s: no array given (null)", what);
            return 0;
        }
        double got[4] = {0, 0, 0, 0};
        // The same rule as for the screen: a backend that answers yes but gives an empty area
        // counts as knowing none.
        if (!backend()->windowWorkArea(w, got) || !(got[2] > 0) || !(got[3] > 0)) {
            setLastError(kErrorUnsupported,
                         "%s: the backend knows no work area for the window (headless, or no output)", what);
            return 0;
        }
        for (int i = 0; i < 4; ++i) area[i] = got[i];
        return 1;
    });
}

double KitWindowGetScale(KitObjectRef window) {
    static const char *const what = "KitWindowGetScale";
    return guarded(what, 1.0, [&] {
        Window *w = liveWindow(window, what);
        if (!w || !onMainThread(what)) return 1.0;
        // Never below 1: 0.5 becomes 1, 1.5 stays. With 1.0 as the first argument std::max also
        // turns a NaN into 1. Refused calls give 1 too, so a host may divide by the result without
        // testing it.
        return std::max(1.0, w->desktopScale());
    });
}

int KitViewGetPixelSize(KitObjectRef view, int size[2]) {
    static const char *const what = "KitViewGetPixelSize";
    return guarded(what, 0, [&] {
        View *v = liveView(view, what);
        if (!v || !onMainThread(what)) return 0;
        if (!size) {
            setLastError(kErrorInvalidArgument, "%s: no array given (null)", what);
            return 0;
        }
        int width = 0, height = 0;
        if (!pixelSizeOf(v, width, height)) {
            setLastError(kErrorNothingToShow, "%s: the view has no pixels (its size is below 1 x 1)", what);
            return 0;
        }
        // Written only once the size is known to be at least 1 x 1. A host can size its buffer for
        // KitViewReadDevicePixels from it: a size of 640 x 480 needs a stride of at least 2560 and
        // 480 rows of that.
        size[0] = width;
        size[1] = height;
        return 1;
    });
}

int KitViewReadDevicePixels(KitObjectRef view, unsigned char *rgba, int stride) {
    static const char *const what = "KitViewReadDevicePixels";
    return guarded(what, 0, [&] {
        View *v = liveView(view, what);
        if (!v || !onMainThread(what)) return 0;
        if (!rgba) {
            setLastError(kErrorInvalidArgument, "%s: no pixel buffer given (null)", what);
            return 0;
        }
        int width = 0, height = 0;
        // Measured by the same function as KitViewGetPixelSize, so a buffer made from that answer
        // fits as long as the view has not changed size in between. It is measured afresh here for
        // that reason.
        if (!pixelSizeOf(v, width, height)) {
            setLastError(kErrorNothingToShow, "%s: the view has no pixels (its size is below 1 x 1)", what);
            return 0;
        }
        if (stride < width * 4) {
            setLastError(kErrorInvalidArgument, "%s: a stride of %d is below the view's width in pixels x 4 (%d)", what,
                         stride, width * 4);
            return 0;
        }
        // The two kinds of view take different ways from here: a plain view is composed straight
        // into the host's buffer, while an OpenGL view's last presented image is first read into a
        // vector, because its size is known only after the read.
        auto *gl = dynamic_cast<OpenGLView *>(v);
        if (!gl) {
            if (composeView(v, rgba, stride, width, height)) return 1;
            setLastError(kErrorGl, "%s: the view's pixels could not be read", what);
            return 0;
        }
        std::vector<unsigned char> px;
        int w = 0, h = 0;
        if (!gl->readPresentedPixels(px, w, h)) {
            setLastError(kErrorGl, "%s: the view's pixels could not be read", what);
            return 0;
        }
        // After a resize the presented image keeps its old size until the view draws again: one
        // grown from 400 x 300 to 800 x 600 fails here until then. The copy below relies on the
        // sizes being equal, since the stride was checked against width and not w.
        if (w != width || h != height) {
            setLastError(kErrorNothingToShow,
                         "%s: the view last presented %d x %d pixels, not its drawable's %d x %d (a "
                         "size change not drawn yet)",
                         what, w, h, width, height);
            return 0;
        }
        // The rows in px lie w * 4 bytes apart, the host's lie stride apart, so they are copied
        // one by one and any padding in the host's rows is left alone. The casts make the offsets
        // size_t: at 32768 rows of 131072 bytes they would not fit in an int.
        for (int y = 0; y < h; ++y)
            std::memcpy(rgba + static_cast<size_t>(y) * stride, px.data() + static_cast<size_t>(y) * w * 4,
                        static_cast<size_t>(w) * 4);
        return 1;
    });
}

int KitWindowSetFullScreen(KitObjectRef window, int fullScreen) {
    static const char *const what = "KitWindowSetFullScreen";
    return guarded(what, 0, [&] {
        Window *w = liveWindow(window, what);
        if (!w || !onMainThread(what)) return 0;
        // Stops before the backend is asked: an embedded window has no place on the screen of its
        // own, only the one its host gives it.
        if (w->hostWindow()) {
            refuse(LogLevel::Warning, kErrorUnsupported,
                   "%s: %p is embedded in a window of the host's, which only the host makes full screen; ignored", what,
                   static_cast<void *>(window));
            return 0;
        }
        // Changing to or from full screen can resize the window and so run the host's code, which
        // may release it. The extra reference keeps it alive until the backend has returned.
        Ref<Window> keep(w);
        return backend()->setWindowFullScreen(w, fullScreen != 0) ? 1 : 0;
    });
}

int KitWindowIsFullScreen(KitObjectRef window) {
    static const char *const what = "KitWindowIsFullScreen";
    return guarded(what, 0, [&] {
        Window *w = liveWindow(window, what);
        if (!w || !onMainThread(what)) return 0;
        // 0 means not full screen, but also a refused handle or the wrong thread; the last error
        // tells these apart.
        return backend()->windowFullScreen(w) ? 1 : 0;
    });
}

int KitWindowSetIdleInhibited(KitObjectRef window, int inhibit) {
    static const char *const what = "KitWindowSetIdleInhibited";
    return guarded(what, 0, [&] {
        Window *w = liveWindow(window, what);
        // An embedded window gives 0 here without a message, unlike in KitWindowSetFullScreen. The
        // handle is tested first, since hostWindow() needs a live window.
        if (!w || !onMainThread(what) || w->hostWindow()) return 0;
        Ref<Window> keep(w);
        return backend()->setWindowIdleInhibited(w, inhibit != 0) ? 1 : 0;
    });
}

int KitWindowSetPointerHidden(KitObjectRef window, int hidden) {
    static const char *const what = "KitWindowSetPointerHidden";
    return guarded(what, 0, [&] {
        Window *w = liveWindow(window, what);
        // The same conditions as for idle inhibition: a live window, the main thread, and no host
        // window around it.
        if (!w || !onMainThread(what) || w->hostWindow()) return 0;
        Ref<Window> keep(w);
        // Any value other than 0 hides the pointer. The result tells whether the backend did as
        // asked, not whether the pointer is now hidden.
        return backend()->setWindowPointerHidden(w, hidden != 0) ? 1 : 0;
    });
}

} // extern "C"
