/* SPDX-License-Identifier: MIT */
// The picture a view is about to draw, in a form the renderer can upload as it lies: a
// PlayYUVImage whose width is a multiple of 8 and whose rows go downward in memory. A picture
// that already has such a width and such rows is kept by reference to the host's planes; any
// other is copied into a YV12 frame of the buffer's own, between margins that repeat the
// picture's edge samples. A buffer whose owner uploads before the host takes its planes back
// may keep a picture of any width by reference (setPadsAtUpload): the renderer then pads it
// in the textures instead of the buffer in a copy.
#pragma once

#include "frames/PictureFormat.h"
#include "kit/Geometry.h"
#include "kit/Object.h"

#include <kestal/kestal.h>

#include <cstdint>
#include <functional>
#include <vector>

namespace kestal {

// x rounded up to the next multiple of 8 (x itself when already one; negative values follow
// the same bit rule). 0 when the rounded value does not fit a signed 32-bit integer.
int32_t AlignSize(int32_t x);

// The distance in bytes from one row of a plane to the next, for a plane whose rows hold
// rowBytes samples and whose record says pitch: a pitch below the row's length, 0 included,
// means packed rows (rowBytes); a negative pitch means rows that go upward in memory from the
// plane's pointer (FFmpeg's flipped frames), at least a row apart.
int64_t planeRowStep(int32_t pitch, int32_t rowBytes);

class PlayImageBuffer : public kit::Object {
public:
    PlayImageBuffer();
    ~PlayImageBuffer() override; // clear()

    // What updateImage did with a picture.
    enum class Intake {
        Taken,   // the buffer holds the picture
        Emptied, // null, or smaller than 1 x 1: the buffer holds nothing now
        Refused, // the buffer cannot hold it (refusal() says why): it is as it was
    };
    // Takes a picture; null empties the buffer and frees its frame, a picture smaller than
    // 1 x 1 empties it (its frame kept for reuse). A picture the buffer cannot hold (a null
    // plane, a width too large to be padded, no memory for its copy) changes nothing.
    Intake updateImage(const PlayYUVImage *picture);
    // Whether updateImage keeps a picture whose width is not a multiple of 8 (rows going
    // downward) by reference, with the margins its copy would have, instead of copying it
    // (false, the default). For an owner that uploads the picture before the host gets its
    // planes back and that invalidates the buffer then, as the main view does; the textures
    // are textureWidth() wide, the picture goes in at minXMargin() columns and the columns
    // beside it repeat its edge samples (PlaneTextureSet::uploadPlanes with a left margin).
    // Applies from the next picture on.
    void setPadsAtUpload(bool pads) { padsAtUpload_ = pads; }
    bool padsAtUpload() const { return padsAtUpload_; }
    // Takes a picture of any format (checked by readPicture). An 8-bit 4:2:0 planar one goes
    // the way updateImage takes it; any other is kept by reference to the host's planes, each
    // plane whose rows go upward in memory, or lie a distance apart that is not a whole number
    // of texels (chroma pairs of NV12 at an odd pitch), copied into packed rows of the buffer's
    // own. No memory for the copies: refused, the buffer as it was.
    Intake updatePicture(const PlanePicture &picture);
    // The held picture when it is of a format other than 8-bit 4:2:0 planar (imageInfo is
    // null then), else null. Good until the next update, invalidate or clear; its pitches
    // are row steps (never below a row, never negative).
    const PlanePicture *picture() const;
    // Why the buffer would refuse a picture of at least 1 x 1 as it stands, or null (its copy
    // may still find no memory).
    static const char *refusal(const PlayYUVImage &picture);
    // Makes the held picture the buffer's own: a picture kept by reference is copied into the
    // buffer's frame, so that it stays after the host takes its planes back. False (and the
    // buffer empty) when there is no memory for the copy.
    bool keepOwnCopy();

    bool isValid() const;
    // The held picture, or null when not valid. Good until the next updateImage, invalidate
    // or clear. Its pitches are the row steps (never below a row, never negative). Its width
    // is a multiple of 8 except for a picture held by reference to be padded at upload
    // (setPadsAtUpload), whose width is the host's.
    const PlayYUVImage *imageInfo() const;
    // The width of the textures the held picture goes into: its width rounded up to a
    // multiple of 8 (imageInfo's width for every picture but one padded at upload); 0 when
    // there is no picture of 4:2:0 planar bytes.
    int32_t textureWidth() const;
    // True when imageInfo describes the buffer's own frame, false when it refers to the
    // host's planes or there is no picture.
    bool isDataCopyed() const;
    // Columns added at the left and at the right of the held picture. The left one is even, so
    // that the chroma samples lie over their luma pixels; the right one takes the rest.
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
    bool padsAtUpload_ = false;

    bool copyIn(const PlayYUVImage &picture);
    // Copies the held picture's planes for which own says so into _planeCopy, packed.
    bool copyPlanes(const bool own[3]);

    PlanePicture _picture{};
    bool general_ = false;
    std::vector<uint8_t> _planeCopy[3];
};

// For a view that draws after the push has returned: fills `spare` (made on first use) by
// `take` and has it keep a copy of its own, so that the host may take its planes back at once;
// false, with `spare` emptied, when `take` refused the picture or the copy could not be made.
// The caller serialises its pushes around it and then swaps `spare` with the buffer it shows,
// under the lock that guards that one.
bool takeOwnCopy(kit::Ref<PlayImageBuffer> &spare, const std::function<bool(PlayImageBuffer &)> &take);

} // namespace kestal
