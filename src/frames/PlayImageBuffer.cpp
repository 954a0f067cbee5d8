#include "frames/PlayImageBuffer.h"

#include "frames/FrameRecords.h"
#include "imagelib/QM_Image.h"

#include <cmath>
#include <climits>
#include <cstring>

namespace kestal {

int32_t AlignSize(int32_t x) {
    if ((x & 7) == 0) return x;
    const int64_t aligned = int64_t(x) + (8 - (x & 7));
    return aligned > INT32_MAX ? 0 : int32_t(aligned);
}

PlayImageBuffer::PlayImageBuffer() = default;

PlayImageBuffer::~PlayImageBuffer() { clear(); }

void PlayImageBuffer::setMargins(int32_t width, int32_t alignedWidth) {
    // The picture sits at D = (A - w) / 2; the right margin is what is left of the padding,
    // so an odd difference puts the extra column at the right (1913 in 1920: 3 and 4).
    const uint32_t padding = uint32_t(alignedWidth - width);
    _minXPadding = padding / 2;
    _maxXPadding = padding - _minXPadding;
}

namespace {
// The luma margins are cut off when drawing, but the chroma columns next to the picture are
// still sampled: with an odd offset D the last luma column lies over a chroma column that
// the copy does not reach, and linear filtering blends the neighbouring column into the
// edge pixels. Repeating the edge samples into the margin columns keeps the picture's own
// colour up to its first and last columns.
void extendChromaEdges(uint8_t *plane, int32_t pitch, int32_t offset, int32_t width, int32_t rows) {
    const int32_t right = pitch - offset - width;
    for (int32_t r = 0; r < rows; ++r) {
        uint8_t *row = plane + size_t(r) * size_t(pitch);
        if (offset > 0) std::memset(row, row[offset], size_t(offset));
        if (right > 0) std::memset(row + offset + width, row[offset + width - 1], size_t(right));
    }
}
} // namespace

void PlayImageBuffer::updateImage(const PlayYUVImage *picture) {
    if (!picture) {
        clear();
        return;
    }
    const PlayYUVImage &p = *picture;
    // A width this close to INT32_MAX cannot be rounded up to a multiple of 8.
    if (p.width < 1 || p.height < 1 || p.width > INT32_MAX - 7) {
        invalidate();
        return;
    }
    // The planes are read with their own pitches, whether copied here or uploaded as they
    // lie: each row must hold a whole row of samples, or the reads run past the planes.
    const int32_t cw = int32_t((int64_t(p.width) + 1) / 2);
    const int32_t ch = int32_t((int64_t(p.height) + 1) / 2);
    if (!p.y || !p.u || !p.v || p.y_pitch < p.width || p.u_pitch < cw || p.v_pitch < cw) {
        invalidate();
        return;
    }
    const int32_t A = AlignSize(p.width);

    if (A == p.width) {
        // Already uploadable as it lies: keep the host's pointers and pitches.
        _image = p;
        hasImage_ = true;
        _dataCopyed = false;
        _minXPadding = _maxXPadding = 0;
        return;
    }

    if (_frame) {
        const YUV_IMAGE *own = MediaFrame_2_YUVImage(_frame);
        if (own->width != A || own->height != p.height) clear();
    }
    if (!_frame) {
        _frame = CreateYV12Frame(A, p.height, 0, 1);
        if (!_frame) {
            invalidate();
            return;
        }
    }
    setMargins(p.width, A);

    _image = toPlayYUVImage(*MediaFrame_2_YUVImage(_frame));
    hasImage_ = true;

    const int32_t D = (A - p.width) / 2;
    const int32_t frameChromaPitch = _image.u_pitch;
    ippiCopy_8u_C1R(p.y, p.y_pitch, _image.y + D, _image.y_pitch, IppiSize{p.width, p.height});
    ippiCopy_8u_C1R(p.u, p.u_pitch, _image.u + D / 2, frameChromaPitch, IppiSize{cw, ch});
    ippiCopy_8u_C1R(p.v, p.v_pitch, _image.v + D / 2, frameChromaPitch, IppiSize{cw, ch});
    extendChromaEdges(_image.u, frameChromaPitch, D / 2, cw, ch);
    extendChromaEdges(_image.v, frameChromaPitch, D / 2, cw, ch);
    _dataCopyed = true;
}

bool PlayImageBuffer::isValid() const { return hasImage_ && _image.width >= 1 && _image.height >= 1; }

const PlayYUVImage *PlayImageBuffer::imageInfo() const { return isValid() ? &_image : nullptr; }

bool PlayImageBuffer::isDataCopyed() const { return _dataCopyed; }

uint32_t PlayImageBuffer::minXMargin() const { return _minXPadding; }

uint32_t PlayImageBuffer::maxXMargin() const { return _maxXPadding; }

void PlayImageBuffer::invalidate() {
    _image = PlayYUVImage{};
    hasImage_ = false;
    _dataCopyed = false;
    _minXPadding = _maxXPadding = 0;
}

void PlayImageBuffer::clear() {
    if (_frame) {
        ReleaseYV12Frame(_frame);
        _frame = nullptr;
    }
    invalidate();
}

kit::Size PlayImageBuffer::caculateGLSize(kit::Size size) {
    const double w = size.width;
    int32_t width = 0;
    if (std::isfinite(w) && w > double(INT32_MIN) - 1.0 && w < double(INT32_MAX) + 1.0)
        width = AlignSize(int32_t(w));
    return kit::Size{double(width), size.height};
}

} // namespace kestal
