/* SPDX-License-Identifier: MIT */
// The CPU sides: (e) a plain copy of the planes, and the copy step of Kestal's copy path
// alone.
#pragma once

#include "Sides.h"

#include "frames/PlayImageBuffer.h"

#include <cstring>
#include <vector>

namespace peers {

// (e) A copy of the three planes into buffers of their size: the least any display path
// that takes the host's planes must touch.
class MemcpySide : public Side {
public:
    const char *name() const override { return "memcpy of the planes"; }
    bool prepare(int w, int h) override {
        y_.assign(size_t(w) * h, 0);
        c_.assign(2 * size_t((w + 1) / 2) * ((h + 1) / 2), 0);
        return true;
    }
    void frame(const Picture &p) override {
        std::memcpy(y_.data(), p.y.data(), p.y.size());
        std::memcpy(c_.data(), p.u.data(), p.u.size());
        std::memcpy(c_.data() + p.u.size(), p.v.data(), p.v.size());
        probe_[0] = y_[y_.size() / 2];
    }

private:
    std::vector<uint8_t> y_, c_;
};

// The copy step of Kestal's copy path alone: the view's picture buffer taking a picture whose
// width is not a multiple of 8 (it copies the planes into its own padded frame).
class BufferCopySide : public Side {
public:
    const char *name() const override { return "PlayImageBuffer::updateImage"; }
    bool prepare(int, int) override {
        buffer_ = kit::make<kestal::PlayImageBuffer>();
        return buffer_ != nullptr;
    }
    void frame(const Picture &p) override {
        PlayYUVImage play{};
        play.y = const_cast<uint8_t *>(p.y.data());
        play.u = const_cast<uint8_t *>(p.u.data());
        play.v = const_cast<uint8_t *>(p.v.data());
        play.width = p.width;
        play.height = p.height;
        play.y_pitch = p.width;
        play.u_pitch = play.v_pitch = p.cw;
        buffer_->updateImage(&play);
        if (const PlayYUVImage *held = buffer_->imageInfo()) probe_[0] = held->y[held->y_pitch * (held->height / 2)];
    }

private:
    kit::Ref<kestal::PlayImageBuffer> buffer_;
};

} // namespace peers
