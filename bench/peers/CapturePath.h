// Frame capture against its floor: CaptureMediaFrameToFile, and the same libyuv conversion
// and the same bytes written to a file.
#pragma once

#include <string>
#include <vector>

namespace peers {

struct CaptureResult {
    int width = 0, height = 0;
    std::vector<double> kestal, floor; // seconds per capture, per repetition
    bool sameFile = false;
};

// CaptureMediaFrameToFile against its floor: the same libyuv conversion into a bottom-up
// 24-bit bitmap (rows padded to 4 bytes) kept from call to call, and the same 54 header bytes
// and pixels written to a file.
CaptureResult measureCapture(int w, int h, const std::string &dir, int reps, int perBlock);

} // namespace peers
