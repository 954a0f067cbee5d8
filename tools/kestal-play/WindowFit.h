/* SPDX-License-Identifier: MIT */
// The size of the player's window when it opens: the picture's display size, scaled up when
// it is tiny and down when it would not fit on the screen, in its own proportions.
#pragma once

namespace play {

struct WindowSize {
    int width = 0, height = 0;
};

// The window's longer side is at least this, so that tiny pictures can be seen.
constexpr int kMinWindowSide = 320;
// And the window takes at most this much of the screen's work area, each way.
constexpr double kMaxScreenShare = 0.9;

// displayWidth x displayHeight: the picture as it is to be seen (its sample aspect applied,
// turned upright), in points. workArea: the screen's (width, height), or null when there is no
// screen.
WindowSize fitWindow(double displayWidth, double displayHeight, const double *workArea);

} // namespace play
