/* SPDX-License-Identifier: MIT */
// Writes RGBA8 pixels (top row first) as an RGB PNG file: a screenshot is opaque, so the
// alpha bytes are dropped.
#pragma once

#include <string>

namespace play {

bool writePng(const std::string &file, const unsigned char *rgba, int width, int height, int stride,
              std::string &error);

} // namespace play
