// SPDX-License-Identifier: MIT
#include "GetFrameCallbackObject.h"

#include "frames/FrameRecords.h"

#include <cstring>

namespace kestal {

const PlayYUVImage *GetFrameCallbackObject::image() {
    // Cleared before either early return, so a pull that yields no picture leaves no plane
    // pointers or sizes from the previous one behind.
    std::memset(&playImageInfo, 0, sizeof playImageInfo);
    if (!_fGetFrameCallback) return nullptr;
    const YUV_IMAGE *record = _fGetFrameCallback(_pUserObj);
    if (!record) return nullptr;
    playImageInfo = toPlayYUVImage(*record);
    return &playImageInfo;
}

} // namespace kestal
