/* SPDX-License-Identifier: MIT */
// Small operations on RGBA8 pixel rows that kit's read-backs share.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace kit {

// Turns `rows` rows of `stride` bytes upside down in place, a row pair at a time (GL reads
// rows bottom-up; kit's callers get the top row first), so that no second picture-sized
// buffer is needed.
// `bytes`: how much of each row is pixels (0: the whole stride), all that is moved.
inline void flipRowsInPlace(unsigned char *pixels, size_t stride, int rows, size_t bytes = 0) {
    if (bytes == 0 || bytes > stride) bytes = stride;
    std::vector<unsigned char> line(bytes);
    for (int y = 0, z = rows - 1; y < z; ++y, --z) {
        unsigned char *top = pixels + static_cast<size_t>(y) * stride;
        unsigned char *bottom = pixels + static_cast<size_t>(z) * stride;
        std::memcpy(line.data(), top, bytes);
        std::memcpy(top, bottom, bytes);
        std::memcpy(bottom, line.data(), bytes);
    }
}

// The same as makeOpaque for `rows` rows of `width` pixels, `stride` bytes apart.
inline void makeRowsOpaque(unsigned char *rgba, size_t stride, int width, int rows) {
    constexpr uint32_t kAlphaBits = __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__ ? 0xFF000000u : 0x000000FFu;
    for (int y = 0; y < rows; ++y) {
        unsigned char *p = rgba + static_cast<size_t>(y) * stride;
        for (int x = 0; x < width; ++x, p += 4) {
            uint32_t word;
            std::memcpy(&word, p, 4);
            word |= kAlphaBits;
            std::memcpy(p, &word, 4);
        }
    }
}

// Sets the alpha byte of every RGBA8 pixel to 255, a word at a time: what an OpenGL drawing
// presents is opaque whatever alpha the YUV program (which writes none) left.
inline void makeOpaque(std::vector<unsigned char> &rgba) {
    constexpr uint32_t kAlphaBits = __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__ ? 0xFF000000u : 0x000000FFu;
    const size_t n = rgba.size() / 4;
    unsigned char *p = rgba.data();
    for (size_t i = 0; i < n; ++i, p += 4) {
        uint32_t word;
        std::memcpy(&word, p, 4);
        word |= kAlphaBits;
        std::memcpy(p, &word, 4);
    }
}

} // namespace kit
