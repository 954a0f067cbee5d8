/* SPDX-License-Identifier: MIT */
// The library's named locks. Each is one process-wide re-entrant lock shared by every instance
// of every class that takes it; the names are the library's own and must not change.
//
// Their order, checked in debug builds (kit's lock-order checker, ranks in LibraryLocks.cpp):
//   "Display_Callback", then a view's context lock, then "YUVImage", then
//   "VOutDisplayObject_RenderTexture"; "YUVImage" is left before "OSDMessage" is taken;
//   "OSDMessage" comes before "VOutSubpicObject" and before "VOutTextRender_BeginTask", which
//   comes before "VOutTextRender_Rendering"; nobody waits for a context lock while holding
//   "YUVImage" or "OSDMessage".
#pragma once

#include "kit/NamedLock.h"

namespace kestal {

extern const kit::NamedLock kDisplayCallbackLock;     // "Display_Callback": callback registration
extern const kit::NamedLock kYUVImageLock;            // "YUVImage": the picture draw of every view and layer
extern const kit::NamedLock kOSDMessageLock;          // "OSDMessage": the OSD fields of every view
extern const kit::NamedLock kRenderTextureLock;       // "VOutDisplayObject_RenderTexture": the YUV textures
extern const kit::NamedLock kSubpicObjectLock;        // "VOutSubpicObject": the OSD texture
extern const kit::NamedLock kTextRenderBeginTaskLock; // "VOutTextRender_BeginTask": a worker's start, queued texts
extern const kit::NamedLock kTextRenderRenderingLock; // "VOutTextRender_Rendering": text layout and rasterisation

} // namespace kestal
