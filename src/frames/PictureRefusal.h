/* SPDX-License-Identifier: MIT */
// Pictures a view refuses, and the warning it gives for them. A refused picture changes
// nothing: the view keeps the picture, placement and size it had, and says why in one log
// line, at most once a second for each reason, so that a stream of bad pictures cannot flood
// the log while a new kind of fault is still reported at once. Every refusal, logged or not,
// is the pushing thread's last error.
#pragma once

#include "kit/LastError.h"

#include <kestal/kestal.h>

#include <cstdint>
#include <mutex>

namespace kestal {

struct PictureRefusal {
    const char *reason = nullptr;              // null: not refused
    int32_t limit = 0;                         // the texture limit a picture is beyond, else 0
    int32_t code = kit::kErrorInvalidArgument; // the last error's code (KS_ERROR_*)
    explicit operator bool() const { return reason != nullptr; }
};

// Why a view refuses a picture, or nothing: a picture of at least 1 x 1 that the picture
// buffer cannot hold (a null plane), or whose width or height is beyond the view's texture
// limit (0: the limit is not known yet, and not checked). A picture smaller than 1 x 1 is not
// refused: it empties the view.
PictureRefusal refusalOf(const PlayYUVImage &picture, int32_t textureLimit);
// The refusal of a picture whose copy could not be made.
PictureRefusal noMemoryForCopy();
// The refusal of a picture taken before the view's texture limit was known, and beyond it.
PictureRefusal beyondTextureLimit(int32_t limit);

// One per view.
class RefusalLog {
public:
    // Sets the thread's last error to "<who>: a picture of W x H is refused (<reason>); the
    // view keeps what it shows", and writes that line to the log unless a line with the same
    // reason was written less than a second ago.
    void warn(const char *who, const PlayYUVImage &picture, const PictureRefusal &refusal);
    void warn(const char *who, int32_t width, int32_t height, const PictureRefusal &refusal);

private:
    static constexpr int64_t kNever = INT64_MIN;
    static constexpr int kReasons = 8; // more than the reasons there are
    struct Last {
        const char *reason = nullptr;
        int64_t ns = kNever; // steady clock, ns, of the last line with this reason
    };
    std::mutex mutex_;
    Last last_[kReasons];
};

} // namespace kestal
