// The lock-order checker: the documented order passes, anything else is reported with both
// locks named.
#include "support/gl_test_util.h"

#include "kit/NamedLock.h"

#include <gtest/gtest.h>

namespace {

struct Enabled {
    bool was = kit::lockorder::enabled();
    Enabled() { kit::lockorder::setEnabled(true); }
    ~Enabled() { kit::lockorder::setEnabled(was); }
};

TEST(LockOrder, DocumentedOrderIsQuiet) {
    Enabled on;
    const int before = kit::lockorder::violations();
    {
        kit::NamedLockGuard a("Display_Callback");
        kit::NamedLockGuard b("YUVImage");
        kit::NamedLockGuard c("VOutDisplayObject_RenderTexture");
        kit::NamedLockGuard again("YUVImage"); // re-entry
    }
    {
        kit::NamedLockGuard a("OSDMessage");
        kit::NamedLockGuard b("VOutSubpicObject");
    }
    {
        kit::NamedLockGuard a("OSDMessage");
        kit::NamedLockGuard b("VOutTextRender_BeginTask");
        kit::NamedLockGuard c("VOutTextRender_Rendering");
        kit::NamedLockGuard d("OSDMessage");
    }
    EXPECT_EQ(kit::lockorder::violations(), before);
}

TEST(LockOrder, ViolationsNameBothLocksAndHeldLocksAreReported) {
    Enabled on;
    testutil::LogCapture log;
    const int before = kit::lockorder::violations();
    {
        kit::NamedLockGuard a("YUVImage");
        kit::NamedLockGuard b("OSDMessage"); // never together
        EXPECT_NE(kit::lockorder::heldLocksReport().find("\"YUVImage\" \"OSDMessage\""), std::string::npos);
    }
    {
        kit::NamedLockGuard a("VOutDisplayObject_RenderTexture");
        kit::NamedLockGuard b("Display_Callback"); // backwards
    }
    EXPECT_EQ(kit::lockorder::violations(), before + 2);
    EXPECT_TRUE(log.contains("lock order: taking \"OSDMessage\" while holding \"YUVImage\""));
    EXPECT_TRUE(log.contains("lock order: taking \"Display_Callback\" while holding \"VOutDisplayObject_RenderTexture\""));
    EXPECT_EQ(kit::lockorder::heldLocksReport(), "");
}

} // namespace
