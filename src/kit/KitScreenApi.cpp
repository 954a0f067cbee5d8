// SPDX-License-Identifier: MIT
// The screen part of kit's C interface: the work area, and windows over the whole screen.
#include <kestal/kit.h>

#include "Backend.h"
#include "CApiGuards.h"
#include "Log.h"
#include "Window.h"

using namespace kit;
using kit::capi::guarded;
using kit::capi::onMainThread;

namespace {

// A live kit window, or null with a log line (CApiGuards.h).
Window *liveWindow(KitObjectRef o, const char *what) { return capi::asKind<Window>(o, what, "window"); }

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
        double got[4] = {0, 0, 0, 0};
        if (!backend()->screenWorkArea(got) || !(got[2] > 0) || !(got[3] > 0)) {
            setLastError(kErrorUnsupported, "%s: the backend knows no work area (headless, or no output)", what);
            return 0;
        }
        for (int i = 0; i < 4; ++i) area[i] = got[i];
        return 1;
    });
}

int KitWindowSetFullScreen(KitObjectRef window, int fullScreen) {
    static const char *const what = "KitWindowSetFullScreen";
    return guarded(what, 0, [&] {
        Window *w = liveWindow(window, what);
        if (!w || !onMainThread(what)) return 0;
        if (w->hostWindow()) {
            refuse(LogLevel::Warning, kErrorUnsupported, "%s: %p is embedded in a window of the host's, which only the host makes full screen; ignored",
                what, static_cast<void *>(window));
            return 0;
        }
        Ref<Window> keep(w);
        return backend()->setWindowFullScreen(w, fullScreen != 0) ? 1 : 0;
    });
}

int KitWindowIsFullScreen(KitObjectRef window) {
    static const char *const what = "KitWindowIsFullScreen";
    return guarded(what, 0, [&] {
        Window *w = liveWindow(window, what);
        if (!w || !onMainThread(what)) return 0;
        return backend()->windowFullScreen(w) ? 1 : 0;
    });
}

int KitWindowSetIdleInhibited(KitObjectRef window, int inhibit) {
    static const char *const what = "KitWindowSetIdleInhibited";
    return guarded(what, 0, [&] {
        Window *w = liveWindow(window, what);
        if (!w || !onMainThread(what) || w->hostWindow()) return 0;
        Ref<Window> keep(w);
        return backend()->setWindowIdleInhibited(w, inhibit != 0) ? 1 : 0;
    });
}

int KitWindowSetPointerHidden(KitObjectRef window, int hidden) {
    static const char *const what = "KitWindowSetPointerHidden";
    return guarded(what, 0, [&] {
        Window *w = liveWindow(window, what);
        if (!w || !onMainThread(what) || w->hostWindow()) return 0;
        Ref<Window> keep(w);
        return backend()->setWindowPointerHidden(w, hidden != 0) ? 1 : 0;
    });
}

} // extern "C"
