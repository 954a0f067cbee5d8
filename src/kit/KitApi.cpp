// The host's C interface to kit.
#include <kestal/kit.h>

#include "Backend.h"
#include "Log.h"
#include "RunLoop.h"
#include "String.h"
#include "Window.h"

#include <cmath>
#include <mutex>
#include <vector>

using namespace kit;

namespace {
std::mutex g_initMutex;
bool g_initialised = false;

// A handle that is no live kit object is refused with a log line naming the C function.
View *asView(KitObjectRef o, const char *caller = __builtin_FUNCTION()) {
    return dynamic_cast<View *>(Object::fromHandle(o, caller));
}
Window *asWindow(KitObjectRef o, const char *caller = __builtin_FUNCTION()) {
    return dynamic_cast<Window *>(Object::fromHandle(o, caller));
}

bool onMain(const char *what) {
    if (isMainThread()) return true;
    log("%s: not on the main thread; ignored", what);
    return false;
}
} // namespace

extern "C" {

int KitInit(int requested) {
    std::lock_guard<std::mutex> g(g_initMutex);
    if (g_initialised) return 1;
    if (!initBackend(requested)) return 0;
    setMainThread();
    Backend *b = backend();
    setMainLoopHooks([b](double wait) { b->pumpEvents(wait); }, [] { displayPass(); });
    g_initialised = true;
    return 1;
}

void KitRetain(KitObjectRef o) {
    if (Object *p = Object::fromHandle(o, "KitRetain")) p->retain();
}

void KitRelease(KitObjectRef o) {
    if (Object *p = Object::fromHandle(o, "KitRelease")) p->release();
}

KitObjectRef KitStringCreate(const char *utf8) {
    return String::create(utf8 ? utf8 : "").detach()->handle();
}

KitObjectRef KitObjectCreate(void) { return (new Object)->handle(); }

KitObjectRef KitWindowCreate(int width, int height, const char *title) {
    if (!onMain("KitWindowCreate") || !backend()) return nullptr;
    Ref<Window> w = Window::create(width, height, title);
    return w ? w.detach()->handle() : nullptr;
}

KitObjectRef KitWindowContentView(KitObjectRef window) {
    Window *w = asWindow(window);
    return w && w->contentView() ? w->contentView()->handle() : nullptr;
}

int KitWindowReadPixels(KitObjectRef window, unsigned char *rgba, int stride) {
    Window *w = asWindow(window);
    if (!w || !rgba) return 0;
    return w->readPixels(rgba, stride) ? 1 : 0;
}

void KitViewSetFrame(KitObjectRef view, double x, double y, double width, double height) {
    View *v = asView(view);
    if (!v || !onMain("KitViewSetFrame")) return;
    v->setFrame(Rect(x, y, width, height));
}

void KitViewGetFrame(KitObjectRef view, double frame[4]) {
    if (!frame) return;
    View *v = asView(view);
    Rect f = v ? v->frame() : Rect();
    frame[0] = f.origin.x;
    frame[1] = f.origin.y;
    frame[2] = f.size.width;
    frame[3] = f.size.height;
}

KitObjectRef KitViewSuperview(KitObjectRef view) {
    View *v = asView(view);
    if (!v || !onMain("KitViewSuperview")) return nullptr;
    return v->superview() ? v->superview()->handle() : nullptr;
}

int KitViewSubviewCount(KitObjectRef view) {
    View *v = asView(view);
    if (!v || !onMain("KitViewSubviewCount")) return 0;
    return static_cast<int>(v->subviews().size());
}

KitObjectRef KitViewSubviewAt(KitObjectRef view, int index) {
    View *v = asView(view);
    if (!v || !onMain("KitViewSubviewAt")) return nullptr;
    if (index < 0 || static_cast<size_t>(index) >= v->subviews().size()) return nullptr;
    return v->subviews()[static_cast<size_t>(index)]->handle();
}

void KitViewRemoveFromSuperview(KitObjectRef view) {
    View *v = asView(view);
    if (!v || !onMain("KitViewRemoveFromSuperview")) return;
    v->removeFromSuperview();
}

void KitViewRightMouseDown(KitObjectRef view, double windowX, double windowY) {
    View *v = asView(view);
    if (!v || !onMain("KitViewRightMouseDown")) return;
    Ref<View> keep(v);
    auto e = make<Event>(Event::Type::RightMouseDown, Point{windowX, windowY});
    v->rightMouseDown(e.get());
}

int KitViewReadPixels(KitObjectRef view, unsigned char *rgba, int stride) {
    View *v = asView(view);
    if (!v || !rgba || !onMain("KitViewReadPixels")) return 0;
    Rect b = v->bounds();
    if (!std::isfinite(b.size.width) || !std::isfinite(b.size.height)) return 0;
    int w = b.size.width >= 1 ? static_cast<int>(std::min(b.size.width, 32768.0)) : 0;
    int h = b.size.height >= 1 ? static_cast<int>(std::min(b.size.height, 32768.0)) : 0;
    if (w < 1 || h < 1 || stride < w * 4) return 0;
    return composeView(v, rgba, stride, w, h) ? 1 : 0;
}

void KitRunLoopRunFor(double seconds) {
    if (!onMain("KitRunLoopRunFor")) return;
    if (!std::isfinite(seconds) || seconds < 0) seconds = 0;
    RunLoop::current()->runFor(std::min(seconds, 86400.0));
}

} // extern "C"
