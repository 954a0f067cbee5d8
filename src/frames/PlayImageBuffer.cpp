// SPDX-License-Identifier: MIT
#include "frames/PlayImageBuffer.h"

#include "frames/FrameRecords.h"
#include "imagelib/QM_Image.h"

#include <algorithm>
#include <cmath>
#include <climits>
#include <cstddef>
#include <cstring>
#include <new>

namespace kestal {

int32_t AlignSize(int32_t x) {
    if ((x & 7) == 0) return x;
    const int64_t aligned = int64_t(x) + (8 - (x & 7));
    return aligned > INT32_MAX ? 0 : int32_t(aligned);
}

int64_t planeRowStep(int32_t pitch, int32_t rowBytes) {
    if (pitch < 0) return -std::max<int64_t>(-int64_t(pitch), rowBytes);
    return std::max<int64_t>(pitch, rowBytes);
}

PlayImageBuffer::PlayImageBuffer() = default;

PlayImageBuffer::~PlayImageBuffer() { clear(); }

namespace {

// rows of rowBytes samples from a plane whose rows are step bytes apart (upward in memory
// when negative) into packed rows dstPitch apart.
void copyPlane(const uint8_t *src, int32_t pitch, int32_t rowBytes, int32_t rows, uint8_t *dst, int32_t dstPitch) {
    const int64_t step = planeRowStep(pitch, rowBytes);
    if (step > 0) {
        ippiCopy_8u_C1R(src, int(step), dst, dstPitch, IppiSize{rowBytes, rows});
        return;
    }
    for (int32_t r = 0; r < rows; ++r)
        ippiCopy_8u_C1R(src + ptrdiff_t(r) * step, rowBytes, dst + ptrdiff_t(r) * dstPitch, dstPitch,
                        IppiSize{rowBytes, 1});
}

// The margin columns repeat the picture's first and last samples of their row. Linear
// filtering reaches into them wherever the picture is drawn larger than it is, and at the
// edges of chroma that lies half a sample beyond the last luma column; with the edge samples
// there, the picture keeps its own colour up to its first and last columns.
void extendEdges(uint8_t *plane, int32_t pitch, int32_t offset, int32_t width, int32_t rows) {
    const int32_t right = pitch - offset - width;
    for (int32_t r = 0; r < rows; ++r) {
        uint8_t *row = plane + size_t(r) * size_t(pitch);
        if (offset > 0) std::memset(row, row[offset], size_t(offset));
        if (right > 0) std::memset(row + offset + width, row[offset + width - 1], size_t(right));
    }
}

} // namespace

const char *PlayImageBuffer::refusal(const PlayYUVImage &p) {
    if (!p.y) return "its Y plane is null";
    if (!p.u) return "its U plane is null";
    if (!p.v) return "its V plane is null";
    // A width this close to INT32_MAX cannot be rounded up to a multiple of 8.
    if (p.width > INT32_MAX - 7) return "it is too wide to be padded to a multiple of 8";
    return nullptr;
}

PlayImageBuffer::Intake PlayImageBuffer::updatePicture(const PlanePicture &pic) {
    const PixelFormatInfo &f = *pic.format;
    if (isPlanar420x8(f)) {
        PlayYUVImage p{};
        p.y = const_cast<uint8_t *>(pic.planes[0]);
        p.u = const_cast<uint8_t *>(pic.planes[1]);
        p.v = const_cast<uint8_t *>(pic.planes[2]);
        p.width = pic.width;
        p.height = pic.height;
        p.y_pitch = pic.pitches[0];
        p.u_pitch = pic.pitches[1];
        p.v_pitch = pic.pitches[2];
        return updateImage(&p);
    }
    if (pic.width < 1 || pic.height < 1) {
        invalidate();
        return Intake::Emptied;
    }
    PlanePicture held = pic;
    bool own[3] = {false, false, false};
    for (int i = 0; i < f.planeCount(); ++i) {
        const int32_t row = int32_t(planeRowBytes(f, i, pic.width));
        held.pitches[i] = int32_t(planeRowStep(pic.pitches[i], row));
        // Rows upward in memory, and rows that do not start on a whole texel (chroma pairs a
        // pitch apart that is not a multiple of a pair), are copied: a texture upload reads
        // rows a whole number of texels apart, going down.
        const int texel = f.sampleBytes * (i > 0 && f.semiPlanar() ? 2 : 1);
        own[i] = pic.pitches[i] < 0 || held.pitches[i] % texel != 0;
    }
    const bool copies = own[0] || own[1] || own[2];
    const PlanePicture before = _picture;
    const bool wasGeneral = general_, had = hasImage_;
    _picture = held;
    if (copies && !copyPlanes(own)) {
        _picture = before;
        general_ = wasGeneral;
        hasImage_ = had;
        return Intake::Refused;
    }
    _image = PlayYUVImage{};
    _minXPadding = _maxXPadding = 0;
    general_ = true;
    hasImage_ = true;
    _dataCopyed = f.planeCount() == 3 ? own[0] && own[1] && own[2] : own[0] && own[1];
    return Intake::Taken;
}

bool PlayImageBuffer::copyPlanes(const bool own[3]) {
    // Every copy is made before any is installed, so that one that finds no memory leaves the
    // buffer's copies as they were.
    const PixelFormatInfo &f = *_picture.format;
    std::vector<uint8_t> fresh[3];
    try {
        for (int i = 0; i < f.planeCount(); ++i) {
            if (!own[i]) continue;
            const int64_t row = planeRowBytes(f, i, _picture.width);
            const int32_t rows = planeRows(f, i, _picture.height);
            // Row r lies r steps from the plane's pointer, the first row: upward in memory for
            // a negative step.
            fresh[i].resize(size_t(row) * size_t(rows));
            const int64_t step = _picture.pitches[i];
            for (int32_t r = 0; r < rows; ++r)
                std::memcpy(fresh[i].data() + size_t(r) * size_t(row), _picture.planes[i] + ptrdiff_t(r) * step,
                            size_t(row));
        }
    } catch (const std::bad_alloc &) {
        return false;
    }
    for (int i = 0; i < f.planeCount(); ++i) {
        if (!own[i]) continue;
        _planeCopy[i].swap(fresh[i]);
        _picture.planes[i] = _planeCopy[i].data();
        _picture.pitches[i] = int32_t(planeRowBytes(f, i, _picture.width));
    }
    return true;
}

const PlanePicture *PlayImageBuffer::picture() const { return hasImage_ && general_ ? &_picture : nullptr; }

PlayImageBuffer::Intake PlayImageBuffer::updateImage(const PlayYUVImage *picture) {
    if (!picture) {
        clear();
        return Intake::Emptied;
    }
    const PlayYUVImage &p = *picture;
    if (p.width < 1 || p.height < 1) {
        invalidate();
        return Intake::Emptied;
    }
    if (refusal(p)) return Intake::Refused;
    general_ = false;

    const int32_t cw = int32_t((int64_t(p.width) + 1) / 2);
    const bool upward = p.y_pitch < 0 || p.u_pitch < 0 || p.v_pitch < 0;
    const int32_t A = AlignSize(p.width);
    if ((A == p.width || padsAtUpload_) && !upward) {
        // Uploadable as it lies (padded in the textures when its width is not a multiple of
        // 8): keep the host's pointers, with its row steps, and the margins a copy would have.
        _image = p;
        _image.y_pitch = int32_t(planeRowStep(p.y_pitch, p.width));
        _image.u_pitch = int32_t(planeRowStep(p.u_pitch, cw));
        _image.v_pitch = int32_t(planeRowStep(p.v_pitch, cw));
        hasImage_ = true;
        _dataCopyed = false;
        const int32_t D = ((A - p.width) / 2) & ~1;
        _minXPadding = uint32_t(D);
        _maxXPadding = uint32_t(A - p.width - D);
        return Intake::Taken;
    }
    return copyIn(p) ? Intake::Taken : Intake::Refused;
}

bool PlayImageBuffer::copyIn(const PlayYUVImage &p) {
    const int32_t A = AlignSize(p.width);
    // An even left margin puts every chroma sample over its own two luma columns (chroma is
    // copied at D / 2); the right margin takes the rest of the padding. A picture padded at
    // upload gets the same margins (updateImage).
    const int32_t D = ((A - p.width) / 2) & ~1;
    const int32_t cw = int32_t((int64_t(p.width) + 1) / 2), ch = int32_t((int64_t(p.height) + 1) / 2);

    // A frame of another size is replaced only once its successor exists, so that a picture
    // whose copy cannot be made leaves the buffer as it was.
    const YUV_IMAGE *own = _frame ? MediaFrame_2_YUVImage(_frame) : nullptr;
    if (!own || own->width != A || own->height != p.height) {
        MEDIA_FRAME *fresh = CreateYV12Frame(A, p.height, 0, 1);
        if (!fresh) return false;
        if (_frame) ReleaseYV12Frame(_frame);
        _frame = fresh;
    }
    const PlayYUVImage f = toPlayYUVImage(*MediaFrame_2_YUVImage(_frame));
    copyPlane(p.y, p.y_pitch, p.width, p.height, f.y + D, f.y_pitch);
    copyPlane(p.u, p.u_pitch, cw, ch, f.u + D / 2, f.u_pitch);
    copyPlane(p.v, p.v_pitch, cw, ch, f.v + D / 2, f.v_pitch);
    extendEdges(f.y, f.y_pitch, D, p.width, p.height);
    extendEdges(f.u, f.u_pitch, D / 2, cw, ch);
    extendEdges(f.v, f.v_pitch, D / 2, cw, ch);

    _image = f;
    hasImage_ = true;
    _dataCopyed = true;
    _minXPadding = uint32_t(D);
    _maxXPadding = uint32_t(A - p.width - D);
    return true;
}

bool PlayImageBuffer::keepOwnCopy() {
    if (!hasImage_ || _dataCopyed) return true;
    if (general_) {
        // The planes that are still the host's.
        const PixelFormatInfo &f = *_picture.format;
        bool own[3] = {false, false, false};
        for (int i = 0; i < f.planeCount(); ++i)
            own[i] = _planeCopy[i].empty() || _picture.planes[i] != _planeCopy[i].data();
        if (!copyPlanes(own)) {
            invalidate();
            return false;
        }
        _dataCopyed = true;
        return true;
    }
    const PlayYUVImage held = _image;
    if (copyIn(held)) return true;
    invalidate();
    return false;
}

bool PlayImageBuffer::isValid() const {
    if (general_) return hasImage_;
    return hasImage_ && _image.width >= 1 && _image.height >= 1;
}

const PlayYUVImage *PlayImageBuffer::imageInfo() const { return isValid() && !general_ ? &_image : nullptr; }

int32_t PlayImageBuffer::textureWidth() const {
    const PlayYUVImage *p = imageInfo();
    return p ? AlignSize(p->width) : 0;
}

bool PlayImageBuffer::isDataCopyed() const { return _dataCopyed; }

uint32_t PlayImageBuffer::minXMargin() const { return _minXPadding; }

uint32_t PlayImageBuffer::maxXMargin() const { return _maxXPadding; }

void PlayImageBuffer::invalidate() {
    _image = PlayYUVImage{};
    _picture = PlanePicture{};
    general_ = false;
    hasImage_ = false;
    _dataCopyed = false;
    _minXPadding = _maxXPadding = 0;
}

void PlayImageBuffer::clear() {
    if (_frame) {
        ReleaseYV12Frame(_frame);
        _frame = nullptr;
    }
    for (auto &c : _planeCopy) std::vector<uint8_t>().swap(c);
    invalidate();
}

kit::Size PlayImageBuffer::caculateGLSize(kit::Size size) {
    const double w = size.width;
    int32_t width = 0;
    if (std::isfinite(w) && w > double(INT32_MIN) - 1.0 && w < double(INT32_MAX) + 1.0) width = AlignSize(int32_t(w));
    return kit::Size{double(width), size.height};
}

bool takeOwnCopy(kit::Ref<PlayImageBuffer> &spare, const std::function<bool(PlayImageBuffer &)> &take) {
    if (!spare) spare = kit::make<PlayImageBuffer>();
    if (take(*spare) && spare->keepOwnCopy()) return true;
    spare->invalidate();
    return false;
}

} // namespace kestal
