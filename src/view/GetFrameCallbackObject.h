/* SPDX-License-Identifier: MIT */
// The host's frame-pull callback and its user pointer, kept by a view (never called by it).
#pragma once

#include "kit/Object.h"

#include <kestal/kestal.h>

namespace kestal {

class GetFrameCallbackObject : public kit::Object {
public:
    GetFrameCallbackObject() : _fGetFrameCallback(nullptr), _pUserObj(nullptr), playImageInfo{} {}

    GetFrameCallback callback() const { return _fGetFrameCallback; }
    void setCallback(GetFrameCallback fn) { _fGetFrameCallback = fn; }
    void *userObj() const { return _pUserObj; }
    void setUserObj(void *obj) { _pUserObj = obj; }
    bool isValid() const { return _fGetFrameCallback != nullptr; }

    // Pulls one picture through the function; the result points at playImageInfo and stays
    // valid until the next image() or the object's destruction. Null without a picture.
    const PlayYUVImage *image();

private:
    GetFrameCallback _fGetFrameCallback;
    void *_pUserObj;
    PlayYUVImage playImageInfo;
};

} // namespace kestal
