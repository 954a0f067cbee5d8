// SPDX-License-Identifier: MIT
// The layer-backed view's tests through the C interface (layer_view_capi_test.cpp), in Wayland
// windows: kit starts on a weston of the program's own.
#include "layer_view_capi_test.cpp"

#include "support/wayland_fixture.h"

namespace wltest {
Weston &compositor() {
    static Weston w;
    return w;
}
} // namespace wltest

int main(int argc, char **argv) { return wltest::runOnOwnWeston(argc, argv, "layer_view_capi_wayland_test"); }
