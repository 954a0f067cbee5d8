#include "Backend.h"

#include "Log.h"

namespace kit {
namespace {
Backend *g_backend = nullptr;
}

Backend *backend() { return g_backend; }

bool initBackend(int requested) {
    if (g_backend) return true;
    Backend *b = nullptr;
    if (requested == 2 || requested == 0) b = createX11Backend();
    if (!b && requested == 2) {
        log("KitInit: no X11 display could be opened");
        return false;
    }
    if (!b) b = createHeadlessBackend();
    if (!b) {
        log("KitInit: no EGL display could be initialised");
        return false;
    }
    g_backend = b;
    return true;
}

} // namespace kit
