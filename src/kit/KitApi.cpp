// The host's C interface to kit.
#include <kestal/kit.h>

#include "Backend.h"
#include "HostCurrent.h"
#include "Log.h"
#include "RunLoop.h"
#include "String.h"
#include "Window.h"

#include <cmath>
#include <exception>
#include <mutex>
#include <new>
#include <vector>

using namespace kit;

namespace {
std::mutex g_initMutex;
bool g_initialised = false;

// A handle that is no live kit object is refused with a log line naming the C function.
View *asView(KitObjectRef o, const char *caller) {
    return dynamic_cast<View *>(Object::fromHandle(o, caller));
}
Window *asWindow(KitObjectRef o, const char *caller) {
    return dynamic_cast<Window *>(Object::fromHandle(o, caller));
}

// Logs why a call was refused by what it threw.
void logRefusal(const char *what, std::exception_ptr e) noexcept {
    try {
        std::rethrow_exception(e);
    } catch (const std::bad_alloc &) {
        log(LogLevel::Warning, "%s: out of memory; refused", what);
    } catch (const std::exception &x) {
        log(LogLevel::Warning, "%s: failed (%.200s); refused", what, x.what()); // short: no heap needed
    } catch (...) {
        log(LogLevel::Warning, "%s: failed; refused", what);
    }
}

// One kit.h call. Its log lines are delivered as it returns, not in the middle of kit's work
// (which the handler could otherwise re-enter), and nothing thrown leaves it: a call that runs
// out of memory is refused with a warning line and gives its failure result. The thread's
// current contexts are the host's again when it returns.
template <class R, class Body>
R call(const char *what, R failure, Body &&body) noexcept {
    LogHold hold;
    HostCurrentState host;
    try {
        return body();
    } catch (...) {
        logRefusal(what, std::current_exception());
    }
    return failure;
}

template <class Body>
void call(const char *what, Body &&body) noexcept {
    LogHold hold;
    HostCurrentState host;
    try {
        body();
    } catch (...) {
        logRefusal(what, std::current_exception());
    }
}
} // namespace

extern "C" {

int KitInit(int requested) {
    return call("KitInit", 0, [&] {
        std::lock_guard<std::mutex> g(g_initMutex);
        if (g_initialised) return 1;
        if (!initBackend(requested)) return 0;
        setMainThread();
        Backend *b = backend();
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
    call("KitRelease", [&] {
        if (Object *p = Object::fromHandle(o, "KitRelease")) p->release();
    });
}

KitObjectRef KitStringCreate(const char *utf8) {
    return call("KitStringCreate", KitObjectRef(nullptr),
                [&] { return String::create(utf8 ? utf8 : "").detach()->handle(); });
}

KitObjectRef KitObjectCreate(void) {
    return call("KitObjectCreate", KitObjectRef(nullptr), [] { return (new Object)->handle(); });
}

KitObjectRef KitWindowCreate(int width, int height, const char *title) {
    return call("KitWindowCreate", KitObjectRef(nullptr), [&]() -> KitObjectRef {
        if (!checkMainThread("KitWindowCreate") || !backend()) return nullptr;
        if (backend()->displayLost()) {
            log(LogLevel::Warning, "KitWindowCreate: the window system's connection was lost; refused");
            return nullptr;
        }
        Ref<Window> w = Window::create(width, height, title);
        return w ? w.detach()->handle() : nullptr;
    });
}

KitObjectRef KitWindowContentView(KitObjectRef window) {
    Window *w = asWindow(window, "KitWindowContentView");
    return w && w->contentView() ? w->contentView()->handle() : nullptr;
}

int KitWindowReadPixels(KitObjectRef window, unsigned char *rgba, int stride) {
    return call("KitWindowReadPixels", 0, [&] {
        Window *w = asWindow(window, "KitWindowReadPixels");
        if (!w || !rgba) return 0;
        return w->readPixels(rgba, stride) ? 1 : 0;
    });
}

void KitViewSetFrame(KitObjectRef view, double x, double y, double width, double height) {
    call("KitViewSetFrame", [&] {
        View *v = asView(view, "KitViewSetFrame");
        if (!v || !checkMainThread("KitViewSetFrame")) return;
        v->setFrame(Rect(x, y, width, height));
    });
}

void KitViewGetFrame(KitObjectRef view, double frame[4]) {
    if (!frame) return;
    View *v = asView(view, "KitViewGetFrame");
    Rect f = v ? v->frame() : Rect();
    frame[0] = f.origin.x;
    frame[1] = f.origin.y;
    frame[2] = f.size.width;
    frame[3] = f.size.height;
}

KitObjectRef KitViewSuperview(KitObjectRef view) {
    View *v = asView(view, "KitViewSuperview");
    if (!v || !checkMainThread("KitViewSuperview")) return nullptr;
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
    if (index < 0 || static_cast<size_t>(index) >= v->subviews().size()) return nullptr;
    return v->subviews()[static_cast<size_t>(index)]->handle();
}

void KitViewRemoveFromSuperview(KitObjectRef view) {
    call("KitViewRemoveFromSuperview", [&] {
        View *v = asView(view, "KitViewRemoveFromSuperview");
        if (!v || !checkMainThread("KitViewRemoveFromSuperview")) return;
        v->removeFromSuperview();
    });
}

void KitViewRightMouseDown(KitObjectRef view, double windowX, double windowY) {
    call("KitViewRightMouseDown", [&] {
        View *v = asView(view, "KitViewRightMouseDown");
        if (!v || !checkMainThread("KitViewRightMouseDown")) return;
        Ref<View> keep(v);
        auto e = make<Event>(Event::Type::RightMouseDown, Point{windowX, windowY});
        v->rightMouseDown(e.get());
    });
}

int KitViewReadPixels(KitObjectRef view, unsigned char *rgba, int stride) {
    return call("KitViewReadPixels", 0, [&] {
        View *v = asView(view, "KitViewReadPixels");
        if (!v || !rgba || !checkMainThread("KitViewReadPixels")) return 0;
        Rect b = v->bounds();
        if (!std::isfinite(b.size.width) || !std::isfinite(b.size.height)) return 0;
        int w = b.size.width >= 1 ? static_cast<int>(std::min(b.size.width, 32768.0)) : 0;
        int h = b.size.height >= 1 ? static_cast<int>(std::min(b.size.height, 32768.0)) : 0;
        if (w < 1 || h < 1 || stride < w * 4) return 0;
        return composeView(v, rgba, stride, w, h) ? 1 : 0;
    });
}

void KitRunLoopRunFor(double seconds) {
    // No hold here: the run's own calls, events and passes deliver their lines as each ends.
    HostCurrentState host;
    try {
        if (!checkMainThread("KitRunLoopRunFor")) return;
        if (!std::isfinite(seconds) || seconds < 0) seconds = 0;
        RunLoop::current()->runFor(std::min(seconds, 86400.0));
    } catch (...) {
        logRefusal("KitRunLoopRunFor", std::current_exception());
    }
}

} // extern "C"
