/* SPDX-License-Identifier: MIT */
// The resize modes: what each does to a view's placement settings. A mode acts through the
// view's own setters (setFullScreen, setAspectRatio), in the order given here, so that every
// setter keeps its own rule of what it stores and when it marks the placement.
//
// To add a mode: a value here and its case in applyResizeMode, the number the exported
// function knows it by in src/interface/ResizeModeTable.h, and a test.
#pragma once

namespace kestal::rules {

enum class ResizeMode {
    Stretch,         // over the whole view, whatever the picture's proportions
    KeepProportions, // in the picture's own proportions, no forced ratio
    Force16x9,       // forced 16:9
    Force4x3,        // forced 4:3
};

template <class Settings> void applyResizeMode(ResizeMode mode, Settings &view) {
    switch (mode) {
    case ResizeMode::Stretch:
        view.setFullScreen(true); // a forced ratio stays stored, unused while stretched
        break;
    case ResizeMode::KeepProportions:
        view.setFullScreen(false);
        view.setAspectRatio(-1.0f, -1.0f);
        break;
    case ResizeMode::Force16x9:
        view.setAspectRatio(16.0f, 9.0f);
        view.setFullScreen(false);
        break;
    case ResizeMode::Force4x3:
        view.setAspectRatio(4.0f, 3.0f);
        view.setFullScreen(false);
        break;
    }
}

} // namespace kestal::rules
