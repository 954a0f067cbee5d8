// SPDX-License-Identifier: MIT
// Every test process makes its main thread kit's main thread on the headless backend, and
// fails a test during which the library's debug GL checks saw an error.
#include "gl_test_util.h"

#include <gtest/gtest.h>
#include <kestal/kit.h>

#include <cstdio>

int main(int argc, char **argv) {
    ::testing::InitGoogleTest(&argc, argv);
    if (!KitInit(KIT_BACKEND_HEADLESS)) {
        std::fprintf(stderr, "KitInit failed: no EGL display\n");
        return 1;
    }
    testutil::installGLErrorListener();
    return RUN_ALL_TESTS();
}
