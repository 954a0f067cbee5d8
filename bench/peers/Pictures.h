/* SPDX-License-Identifier: MIT */
// The output every side draws into and the source pictures it draws: a ring of tightly
// packed I420 pictures larger than the last-level cache, and where a picture lands.
#pragma once

#include <kestal/kestal.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace peers {

constexpr int kOutW = 1280;
constexpr int kOutH = 720;
// The pixel every side reads back: the centre of the output, in GL's bottom-up rows.
constexpr int kProbeX = kOutW / 2;
constexpr int kProbeY = kOutH / 2;
// Total bytes of each picture ring: well above the 32 MiB last-level cache of the machines
// this runs on, so every frame reads its planes from memory as a player's decoder leaves them.
constexpr size_t kRingBytes = size_t(96) << 20;

// A tightly packed I420 picture (pitches equal to the plane widths), as a decoder hands it
// over, with the host record that points at it.
struct Picture {
    int width = 0, height = 0;
    int cw = 0, ch = 0;
    std::vector<uint8_t> y, u, v;
    YUV_IMAGE record{};
};

// Picture number `index` of w x h: its three planes, tightly packed and filled.
void makePicture(Picture &p, int w, int h, int index);

class Ring {
public:
    Ring(int w, int h);
    const Picture &next() {
        const Picture &p = pics_[at_];
        at_ = (at_ + 1) % pics_.size();
        return p;
    }
    const Picture &first() const { return pics_[0]; }
    size_t size() const { return pics_.size(); }
    int width() const { return pics_[0].width; }
    int height() const { return pics_[0].height; }

private:
    std::vector<Picture> pics_;
    size_t at_ = 0;
};

// Where a picture of w x h lands in the output, in fractions of the output with the origin
// at the lower left: centred, in its own proportions, as large as fits.
struct Region {
    double x = 0, y = 0, w = 1, h = 1;
};
Region fitRegion(int w, int h);

} // namespace peers
