// Every test process makes its main thread kit's main thread on the headless backend.
#include <gtest/gtest.h>
#include <kestal/kit.h>

#include <cstdio>

int main(int argc, char **argv) {
    ::testing::InitGoogleTest(&argc, argv);
    if (!KitInit(KIT_BACKEND_HEADLESS)) {
        std::fprintf(stderr, "KitInit failed: no EGL display\n");
        return 1;
    }
    return RUN_ALL_TESTS();
}
