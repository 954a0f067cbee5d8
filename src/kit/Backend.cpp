#include "Backend.h"

#include "Log.h"

#include <kestal/kit.h>

#include <optional>

namespace kit {
namespace {
Backend *g_backend = nullptr;

// The backends this build has, in the order KIT_BACKEND_AUTO tries them.
struct Factory {
    BackendKind kind;
    Backend *(*create)();
};
constexpr Factory kFactories[] = {
#if KESTAL_HAVE_X11
    {BackendKind::X11, createX11Backend},
#endif
    {BackendKind::Headless, createHeadlessBackend},
};

// What a KIT_BACKEND_* value asks for: one backend by name, or (empty) the first that starts.
struct Request {
    bool valid = false;
    std::optional<BackendKind> kind;
};
Request requestFor(int value) {
    switch (value) {
    case KIT_BACKEND_AUTO: return {true, std::nullopt};
    case KIT_BACKEND_HEADLESS: return {true, BackendKind::Headless};
    case KIT_BACKEND_X11: return {true, BackendKind::X11};
    default: return {};
    }
}

const Factory *factoryFor(BackendKind kind) {
    for (const Factory &f : kFactories)
        if (f.kind == kind) return &f;
    return nullptr;
}

// Why a backend asked for by name did not start.
void logUnavailable(BackendKind kind, bool built) {
    switch (kind) {
    case BackendKind::X11:
        if (built) log("KitInit: no X11 display could be opened");
        else log("KitInit: this build has no X11 backend");
        break;
    case BackendKind::Headless: log("KitInit: no EGL display could be initialised"); break;
    }
}
} // namespace

Backend *backend() { return g_backend; }

bool initBackend(int requested) {
    if (g_backend) return true;
    const Request request = requestFor(requested);
    if (!request.valid) return false;
    Backend *b = nullptr;
    if (request.kind) {
        const Factory *f = factoryFor(*request.kind);
        b = f ? f->create() : nullptr;
        if (!b) logUnavailable(*request.kind, f != nullptr);
    } else {
        for (const Factory &f : kFactories)
            if ((b = f.create())) break;
        // Headless is the last resort; when even it fails, that is what the host hears.
        if (!b) logUnavailable(BackendKind::Headless, true);
    }
    if (!b) return false;
    g_backend = b;
    return true;
}

} // namespace kit
