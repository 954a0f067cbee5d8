// The picture a view is about to draw, in a form the renderer can upload as it lies: a
// PlayYUVImage whose width is a multiple of 8 with tightly packed planes. A picture that
// already has such a width is kept by reference to the host's planes; any other is copied
// into a YV12 frame of the buffer's own, centred between black margins.
#pragma once

#include "kit/Geometry.h"
#include "kit/Object.h"

#include <kestal/kestal.h>

#include <cstdint>

namespace kestal {

// x rounded up to the next multiple of 8 (x itself when already one; negative values follow
// the same bit rule). 0 when the rounded value does not fit a signed 32-bit integer.
int32_t AlignSize(int32_t x);

class PlayImageBuffer : public kit::Object {
public:
    PlayImageBuffer();
    ~PlayImageBuffer() override; // clear()

    // Takes a picture; null empties the buffer and frees its frame. A picture smaller than
    // 1 x 1, one too wide to be padded, or one whose planes cannot be read is refused: the
    // buffer is left empty (its frame kept for reuse).
    void updateImage(const PlayYUVImage *picture);
    bool isValid() const;
    // The held picture, or null when not valid. Good until the next updateImage, invalidate
    // or clear.
    const PlayYUVImage *imageInfo() const;
    // True when imageInfo describes the buffer's own frame, false when it refers to the
    // host's planes or there is no picture.
    bool isDataCopyed() const;
    // Black columns added at the left and at the right of the held picture.
    uint32_t minXMargin() const;
    uint32_t maxXMargin() const;
    // Forgets the picture; the frame stays for the next picture of the same size.
    void invalidate();
    // Forgets the picture and frees the frame.
    void clear();

    // Width rounded as AlignSize rounds it (after truncation to a 32-bit integer; a width
    // that is not a number or out of that range gives 0), height unchanged.
    static kit::Size caculateGLSize(kit::Size size);

private:
    PlayYUVImage _image{};
    bool hasImage_ = false;
    MEDIA_FRAME *_frame = nullptr;
    bool _dataCopyed = false;
    uint32_t _minXPadding = 0;
    uint32_t _maxXPadding = 0;

    void setMargins(int32_t width, int32_t alignedWidth);
};

} // namespace kestal
