/* SPDX-License-Identifier: MIT */
// Frame capture against its floor: CaptureMediaFrameToFile, and the least a durable capture
// does (the fastest conversion, libyuv's, and its bytes written to a file and fsynced).
#pragma once

#include <string>
#include <vector>

namespace peers {

struct CaptureResult {
    int width = 0, height = 0;
    std::vector<double> kestal, floor; // seconds per capture, per repetition
    bool sameSize = false;             // both files have the same length (the pixels differ: the capture's
                                       // conversion is the accurate one)
};

// CaptureMediaFrameToFile against its floor: libyuv's nearest-chroma conversion into a
// bottom-up 24-bit bitmap (rows padded to 4 bytes) kept from call to call, the 54 header bytes
// and the pixels written over an existing file, and fsync, since a capture that returned 1 is
// on the disk (capture_bench measures the same floor with the conversions side by side).
CaptureResult measureCapture(int w, int h, const std::string &dir, int reps, int perBlock);

} // namespace peers
