// X11 backend: not built yet; AUTO falls back to headless.
#include "kit/Backend.h"

namespace kit {

Backend *createX11Backend() { return nullptr; }

} // namespace kit
