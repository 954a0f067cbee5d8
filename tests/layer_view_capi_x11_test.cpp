// SPDX-License-Identifier: MIT
// The layer-backed view's tests through the C interface (layer_view_capi_test.cpp), in X11
// windows: kit starts on X11, on an Xvfb of the program's own.
#include "layer_view_capi_test.cpp"

#include "support/x11_fixture.h"

int main(int argc, char **argv) { return x11test::runOnOwnXServer(argc, argv, "layer_view_capi_x11_test"); }
