// SPDX-License-Identifier: MIT
#include "LibraryLocks.h"

namespace kestal {

constinit const kit::NamedLock kDisplayCallbackLock{"Display_Callback"};
constinit const kit::NamedLock kYUVImageLock{"YUVImage"};
constinit const kit::NamedLock kOSDMessageLock{"OSDMessage"};
constinit const kit::NamedLock kRenderTextureLock{"VOutDisplayObject_RenderTexture"};
constinit const kit::NamedLock kSubpicObjectLock{"VOutSubpicObject"};
constinit const kit::NamedLock kTextRenderBeginTaskLock{"VOutTextRender_BeginTask"};
constinit const kit::NamedLock kTextRenderRenderingLock{"VOutTextRender_Rendering"};

namespace {

// The order as ranks around kit's context lock. Locks of one rank are never held together:
// "YUVImage" with "OSDMessage", and the two textures' locks.
struct LockRank {
    const kit::NamedLock &lock;
    int rank;
};
constexpr int kContext = kit::lockorder::kContextLockRank;
const LockRank kRanks[] = {
    {kDisplayCallbackLock, kContext - 10},     {kYUVImageLock, kContext + 10},
    {kOSDMessageLock, kContext + 10},          {kRenderTextureLock, kContext + 20},
    {kSubpicObjectLock, kContext + 20},        {kTextRenderBeginTaskLock, kContext + 30},
    {kTextRenderRenderingLock, kContext + 40},
};

// Registered when the library is loaded (and, linked statically, whenever any of its locks is
// used, as they live in this file), before any of the locks can be taken.
const bool kRanksRegistered = [] {
    bool all = true;
    for (const LockRank &r : kRanks) all = kit::lockorder::registerRank(r.lock.name(), r.rank) && all;
    return all;
}();

} // namespace
} // namespace kestal
