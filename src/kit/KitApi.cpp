// SPDX-License-Identifier: MIT
// The host's C interface to kit.
#include <kestal/kit.h>

#include "Backend.h"
#include "CApiGuards.h"
#include "HostCurrent.h"
#include "Log.h"
#include "RunLoop.h"
#include "String.h"
#include "Window.h"
#include "Extents.h"

#include <cmath>
#include <mutex>
#include <vector>

using namespace kit;
using kit::capi::guarded;

namespace {
// Held through the whole of KitInit's startup and not just the test of the flag: of two threads
// calling at once, the second waits here and then finds kit running, so two backends are never
// started side by side.
std::mutex g_initMutex;
// Set as the last step of a startup that worked. A KitInit that fails leaves it false, so the host
// may call again, perhaps with another backend.
bool g_initialised = false;

// A handle that is null, no live kit object, or no object of the kind the function takes is
// refused with a log line naming the C function, which is also the thread's last error.
View *asView(KitObjectRef o, const char *caller) { return capi::asKind<View>(o, caller, "view"); }
Window *asWindow(KitObjectRef o, const char *caller) { return capi::asKind<Window>(o, caller, "window"); }
} // namespace

extern "C" {

int KitInit(int requested) {
    return guarded("KitInit", 0, [&] {
        std::lock_guard<std::mutex> g(g_initMutex);
        // With kit already running, the requested backend is not looked at and the main thread is
        // not set again: a repeated call simply succeeds.
        if (g_initialised) return 1;
        // Noted before the backend starts, to tell afterwards whether initBackend recorded an
        // error of its own. If the serial has moved, that more exact error stays the last one; if
        // not, the general one below is set, so a failure does not go unexplained.
        const uint64_t serial = lastErrorSerial();
        if (!initBackend(requested)) {
            if (lastErrorSerial() == serial) setLastError(kErrorGl, "KitInit: no backend could be started");
            return 0;
        }
        // The thread that gets here becomes the main one, which checkMainThread asks for in the
        // calls below. A host must therefore make its first successful KitInit on the thread that
        // will handle its windows.
        setMainThread();
        Backend *b = backend();
        // The main loop reaches the backend and the drawing of views only through these two hooks.
        // The first holds the backend as a plain pointer, so the backend must live as long as the
        // hook can be called.
        setMainLoopHooks([b](double wait) { b->pumpEvents(wait); }, [] { displayPass(); });
        g_initialised = true;
        return 1;
    });
}

int KitGetBackend(void) { return runningBackendValue(); }

const char *KitGetBackendName(void) { return runningBackendName(); }

void KitRetain(KitObjectRef o) {
    if (Object *p = Object::fromHandle(o, "KitRetain")) p->retain();
}

void KitRelease(KitObjectRef o) {
    guarded("KitRelease", [&] {
        if (Object *p = Object::fromHandle(o, "KitRelease")) p->release();
    });
}

KitObjectRef KitStringCreate(const char *utf8) {
    // A null text makes an empty string and is not refused. detach() gives up the Ref's hold
    // without releasing it, so the reference passes to the caller, who gives it back with
    // KitRelease.
    return guarded("KitStringCreate", KitObjectRef(nullptr),
                   [&] { return String::create(utf8 ? utf8 : "").detach()->handle(); });
}

KitObjectRef KitObjectCreate(void) {
    return guarded("KitObjectCreate", KitObjectRef(nullptr), [] { return (new Object)->handle(); });
}

KitObjectRef KitWindowCreate(int width, int height, const char *title) {
    return guarded("KitWindowCreate", KitObjectRef(nullptr), [&]() -> KitObjectRef {
        // Comes before the other tests because the next one calls through backend(), which is null
        // until a backend runs.
        if (!checkMainThread("KitWindowCreate") || !backend()) return nullptr;
        if (backend()->displayLost()) {
            refuse(kErrorGl, "KitWindowCreate: the window system's connection was lost; refused");
            return nullptr;
        }
        // Both limits are included: 1 x 1 passes, 0 x 600 is refused. The message gives the upper
        // limit in figures, so it has to change along with kMaxWindowSize.
        if (width < 1 || height < 1 || width > kMaxWindowSize || height > kMaxWindowSize) {
            refuse(kErrorInvalidArgument,
                   "KitWindowCreate: %d x %d is not a window size (1 to 16384 points each way); no window made", width,
                   height);
            return nullptr;
        }
        Ref<Window> w = Window::create(width, height, title);
        if (!w) refuse(kErrorGl, "KitWindowCreate: the backend made no window of %d x %d", width, height);
        // Without detach() the Ref would drop its reference at the end of this scope and the
        // handle would outlive the window it stands for. The caller now owns that reference.
        return w ? w.detach()->handle() : nullptr;
    });
}

KitObjectRef KitWindowContentView(KitObjectRef window) {
    Window *w = asWindow(window, "KitWindowContentView");
    // No reference is added for the caller, unlike the handles from the create functions: a host
    // that wants to keep the view beyond its window has to call KitRetain on it.
    return w && w->contentView() ? w->contentView()->handle() : nullptr;
}

int KitWindowReadPixels(KitObjectRef window, unsigned char *rgba, int stride) {
    // Taken before the read, so that an error readPixels records itself is kept; the general
    // message further down is set only when the serial has not moved.
    const uint64_t serial = lastErrorSerial();
    return guarded("KitWindowReadPixels", 0, [&] {
        Window *w = asWindow(window, "KitWindowReadPixels");
        if (!w) return 0;
        if (!rgba) {
            setLastError(kErrorInvalidArgument, "KitWindowReadPixels: no pixel buffer given (null)");
            return 0;
        }
        if (w->readPixels(rgba, stride)) return 1;
        if (lastErrorSerial() == serial)
            setLastError(kErrorInvalidArgument,
                         "KitWindowReadPixels: the window could not be read (a stride of %d below its width x 4, or "
                         "no pixels to read)",
                         stride);
        return 0;
    });
}

void KitViewSetFrame(KitObjectRef view, double x, double y, double width, double height) {
    guarded("KitViewSetFrame", [&] {
        View *v = asView(view, "KitViewSetFrame");
        if (!v || !checkMainThread("KitViewSetFrame")) return;
        v->setFrame(Rect(x, y, width, height));
    });
}

void KitViewGetFrame(KitObjectRef view, double frame[4]) {
    if (!frame) {
        setLastError(kErrorInvalidArgument, "KitViewGetFrame: no frame array given (null)");
        return;
    }
    View *v = asView(view, "KitViewGetFrame");
    // A refused handle still leaves the array filled, with the values of a default Rect, so the
    // caller never reads back what was there before.
    Rect f = v ? v->frame() : Rect();
    frame[0] = f.origin.x;
    frame[1] = f.origin.y;
    frame[2] = f.size.width;
    frame[3] = f.size.height;
}

KitObjectRef KitViewSuperview(KitObjectRef view) {
    View *v = asView(view, "KitViewSuperview");
    if (!v || !checkMainThread("KitViewSuperview")) return nullptr;
    // A view without a superview gives null with no error set here; a refused handle gives null
    // too, but leaves a last error. The handle returned carries no new reference.
    return v->superview() ? v->superview()->handle() : nullptr;
}

int KitViewSubviewCount(KitObjectRef view) {
    View *v = asView(view, "KitViewSubviewCount");
    if (!v || !checkMainThread("KitViewSubviewCount")) return 0;
    return static_cast<int>(v->subviews().size());
}

KitObjectRef KitViewSubviewAt(KitObjectRef view, int index) {
    View *v = asView(view, "KitViewSubviewAt");
    if (!v || !checkMainThread("KitViewSubviewAt")) return nullptr;
    // The negative test stands before the cast, which would turn -1 into a huge unsigned number.
    // With three subviews, 0 to 2 pass, while 3 and -1 are refused.
    if (index < 0 || static_cast<size_t>(index) >= v->subviews().size()) {
        refuse(kErrorInvalidArgument, "KitViewSubviewAt: index %d is outside the view's %zu subviews; null returned",
               index, v->subviews().size());
        return nullptr;
    }
    return v->subviews()[static_cast<size_t>(index)]->handle();
}

void KitViewRemoveFromSuperview(KitObjectRef view) {
    guarded("KitViewRemoveFromSuperview", [&] {
        View *v = asView(view, "KitViewRemoveFromSuperview");
        if (!v || !checkMainThread("KitViewRemoveFromSuperview")) return;
        v->removeFromSuperview();
    });
}

void KitViewRightMouseDown(KitObjectRef view, double windowX, double windowY) {
    guarded("KitViewRightMouseDown", [&] {
        View *v = asView(view, "KitViewRightMouseDown");
        if (!v || !checkMainThread("KitViewRightMouseDown")) return;
        // Holds the view through its own handler, which may run code that takes it out of its
        // superview or releases it; the method would otherwise go on running in a destroyed
        // object.
        Ref<View> keep(v);
        auto e = make<Event>(Event::Type::RightMouseDown, Point{windowX, windowY});
        v->rightMouseDown(e.get());
    });
}

int KitViewReadPixels(KitObjectRef view, unsigned char *rgba, int stride) {
    return guarded("KitViewReadPixels", 0, [&] {
        View *v = asView(view, "KitViewReadPixels");
        if (!v || !checkMainThread("KitViewReadPixels")) return 0;
        if (!rgba) {
            setLastError(kErrorInvalidArgument, "KitViewReadPixels: no pixel buffer given (null)");
            return 0;
        }
        Rect b = v->bounds();
        // Converting a NaN or an infinity to int is undefined in C++, so such a size becomes 0 and
        // ends below as a view without pixels.
        const bool finite = std::isfinite(b.size.width) && std::isfinite(b.size.height);
        // Fractions are cut off and large sizes capped: 100.7 gives 100, 0.9 gives 0 and 50000
        // gives 32768. The cap also keeps w * 4 at 131072 or less, well inside an int.
        int w = finite && b.size.width >= 1 ? static_cast<int>(std::min(b.size.width, 32768.0)) : 0;
        int h = finite && b.size.height >= 1 ? static_cast<int>(std::min(b.size.height, 32768.0)) : 0;
        if (w < 1 || h < 1) {
            setLastError(kErrorNothingToShow, "KitViewReadPixels: the view has no pixels (its size is below 1 x 1)");
            return 0;
        }
        // The stride counts bytes from one row to the next. A view 100 wide needs at least 400;
        // more is allowed and leaves padding at the end of each row. A negative stride is refused
        // here as well.
        if (stride < w * 4) {
            setLastError(kErrorInvalidArgument, "KitViewReadPixels: a stride of %d is below the view's width x 4 (%d)",
                         stride, w * 4);
            return 0;
        }
        const uint64_t serial = lastErrorSerial();
        if (composeView(v, rgba, stride, w, h)) return 1;
        if (lastErrorSerial() == serial)
            setLastError(kErrorGl, "KitViewReadPixels: the view's pixels could not be read");
        return 0;
    });
}

// Does by hand what the other calls leave to guarded. The host's state is declared outside the try
// block, so it is put back last, after the run has returned or a thrown error has been reported.
void KitRunLoopRunFor(double seconds) {
    // No hold here: the run's own calls, events and passes deliver their lines as each ends.
    HostCurrentState host;
    try {
        if (!checkMainThread("KitRunLoopRunFor")) return;
        // NaN, infinity and negative times all become 0, so a run without end cannot be asked for.
        // Finite times are cut to a day: 100000 runs for 86400 seconds. The test must come before
        // std::min, which would pass a NaN on.
        if (!std::isfinite(seconds) || seconds < 0) seconds = 0;
        RunLoop::current()->runFor(std::min(seconds, 86400.0));
    } catch (...) {
        capi::refuseThrown("KitRunLoopRunFor");
    }
}

} // extern "C"
