// SPDX-License-Identifier: MIT
// The lock-order checker: the documented order passes, anything else is reported with both
// locks named; ranks registered by a user of kit are checked against kit's own and the
// library's.
#include "support/gl_test_util.h"

#include "LibraryLocks.h"
#include "kit/NamedLock.h"
#include "kit/OpenGL.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

using namespace kestal;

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
        kit::NamedLockGuard a(kDisplayCallbackLock);
        kit::NamedLockGuard b(kYUVImageLock);
        kit::NamedLockGuard c(kRenderTextureLock);
        kit::NamedLockGuard again(kYUVImageLock); // re-entry
    }
    {
        kit::NamedLockGuard a(kOSDMessageLock);
        kit::NamedLockGuard b(kSubpicObjectLock);
    }
    {
        kit::NamedLockGuard a(kOSDMessageLock);
        kit::NamedLockGuard b(kTextRenderBeginTaskLock);
        kit::NamedLockGuard c(kTextRenderRenderingLock);
        kit::NamedLockGuard d(kOSDMessageLock);
    }
    EXPECT_EQ(kit::lockorder::violations(), before);
}

TEST(LockOrder, ViolationsNameBothLocksAndHeldLocksAreReported) {
    Enabled on;
    testutil::LogCapture log;
    const int before = kit::lockorder::violations();
    {
        kit::NamedLockGuard a(kYUVImageLock);
        kit::NamedLockGuard b(kOSDMessageLock); // never together
        EXPECT_NE(kit::lockorder::heldLocksReport().find("\"YUVImage\" \"OSDMessage\""), std::string::npos);
    }
    {
        kit::NamedLockGuard a(kRenderTextureLock);
        kit::NamedLockGuard b(kDisplayCallbackLock); // backwards
    }
    EXPECT_EQ(kit::lockorder::violations(), before + 2);
    EXPECT_TRUE(log.contains("lock order: taking \"OSDMessage\" while holding \"YUVImage\""));
    EXPECT_TRUE(
        log.contains("lock order: taking \"Display_Callback\" while holding \"VOutDisplayObject_RenderTexture\""));
    EXPECT_EQ(kit::lockorder::heldLocksReport(), "");
}

TEST(LockOrder, TheLibrarysLocksKeepTheirNamesAndShareOneMutexPerName) {
    const struct {
        const kit::NamedLock &lock;
        const char *name;
    } locks[] = {
        {kDisplayCallbackLock, "Display_Callback"},
        {kYUVImageLock, "YUVImage"},
        {kOSDMessageLock, "OSDMessage"},
        {kRenderTextureLock, "VOutDisplayObject_RenderTexture"},
        {kSubpicObjectLock, "VOutSubpicObject"},
        {kTextRenderBeginTaskLock, "VOutTextRender_BeginTask"},
        {kTextRenderRenderingLock, "VOutTextRender_Rendering"},
    };
    for (const auto &l : locks) {
        EXPECT_STREQ(l.lock.name(), l.name);
        // The constant's mutex is the name's, resolved once: the same one every time.
        EXPECT_EQ(&l.lock.mutex(), &kit::NamedLock::get(l.name)) << l.name;
        EXPECT_EQ(&l.lock.mutex(), &l.lock.mutex()) << l.name;
        EXPECT_GT(kit::lockorder::rankOf(l.name), 0) << l.name;
    }
    // A second constant of a name shares it too, with guards made from the name alone.
    static const kit::NamedLock again("YUVImage");
    EXPECT_EQ(&again.mutex(), &kYUVImageLock.mutex());
    std::atomic<bool> otherGotIt{false};
    std::thread other;
    {
        kit::NamedLockGuard byName("YUVImage");
        kit::NamedLockGuard reentry(again);
        other = std::thread([&] {
            kit::NamedLockGuard g(kYUVImageLock);
            otherGotIt = true;
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_FALSE(otherGotIt);
    }
    other.join();
    EXPECT_TRUE(otherGotIt);
}

TEST(LockOrder, RanksRegisteredByAUserOfKitAreChecked) {
    Enabled on;
    testutil::LogCapture log;
    using kit::lockorder::kContextLockRank;
    // A host's locks: ones it takes before any of kit's or the library's, ones it takes last.
    // The backward cases below use locks of their own, never also taken in order, so that
    // ThreadSanitizer sees no cycle to report.
    // The GL lock, where it is on, is one mutex under every context lock: the backward context
    // lock has a host lock of its own too.
    static const kit::NamedLock outer("host outer"), inner("host inner"), early("host early"), late("host late"),
        last("host last");
    for (const kit::NamedLock *first : {&outer, &early})
        ASSERT_TRUE(kit::lockorder::registerRank(first->name(), kContextLockRank - 15));
    for (const kit::NamedLock *l : {&inner, &late, &last}) ASSERT_TRUE(kit::lockorder::registerRank(l->name(), 1000));
    EXPECT_TRUE(kit::lockorder::registerRank(inner.name(), 1000)); // the same again: nothing changes
    EXPECT_FALSE(kit::lockorder::registerRank(inner.name(), 7));   // another rank: refused
    EXPECT_FALSE(kit::lockorder::registerRank("host unranked", 0));
    EXPECT_FALSE(kit::lockorder::registerRank("YUVImage", 1)); // the library's stays
    EXPECT_EQ(kit::lockorder::rankOf(inner.name()), 1000);
    EXPECT_EQ(kit::lockorder::rankOf("YUVImage"), kContextLockRank + 10);
    EXPECT_EQ(kit::lockorder::rankOf("GL"), kContextLockRank - 1); // taken just before a context's
    EXPECT_EQ(kit::lockorder::rankOf("host unranked"), 0);
    EXPECT_TRUE(log.contains("lock order: \"host inner\" has rank 1000 already; 7 refused"));

    const uint32_t attrs[] = {kit::PFAColorSize, 24, kit::PFAAlphaSize, 8, 0};
    kit::Ref<kit::PixelFormat> format = kit::PixelFormat::create(attrs);
    ASSERT_TRUE(format);
    kit::Ref<kit::OpenGLContext> inOrder = kit::OpenGLContext::create(format.get());
    kit::Ref<kit::OpenGLContext> backwards = kit::OpenGLContext::create(format.get());
    ASSERT_TRUE(inOrder && backwards);

    const int before = kit::lockorder::violations();
    {
        kit::NamedLockGuard a(outer);
        kit::NamedLockGuard b(kDisplayCallbackLock);
        kit::ContextLock c(inOrder.get());
        kit::NamedLockGuard d(kYUVImageLock);
        kit::NamedLockGuard e(inner);
        kit::NamedLockGuard f("host unranked"); // not checked, whatever is held
    }
    EXPECT_EQ(kit::lockorder::violations(), before);
    {
        kit::NamedLockGuard a(late);
        kit::NamedLockGuard b(early); // backwards
    }
    {
        kit::NamedLockGuard a(last);
        kit::ContextLock b(backwards.get()); // kit's context lock after the host's last
    }
    {
        kit::NamedLockGuard a(kOSDMessageLock);
        kit::NamedLockGuard b(early); // a library lock before the host's first
    }
    // Where kit serialises GL work, a context lock takes the GL lock first: that is out of
    // order too.
    const bool glLock = kit::gllock::state() == 1;
    EXPECT_EQ(kit::lockorder::violations(), before + 3 + (glLock ? 1 : 0));
    EXPECT_TRUE(log.contains("lock order: taking \"host early\" while holding \"host late\""));
    EXPECT_TRUE(log.contains("lock order: taking \"context lock\" while holding \"host last\""));
    EXPECT_EQ(log.contains("lock order: taking \"GL\" while holding \"host last\""), glLock);
    EXPECT_TRUE(log.contains("lock order: taking \"host early\" while holding \"OSDMessage\""));
    EXPECT_EQ(kit::lockorder::heldLocksReport(), "");
}

} // namespace
