// SPDX-License-Identifier: MIT
#include "frames/PictureRefusal.h"

#include "frames/PlayImageBuffer.h"
#include "kit/Log.h"

#include <chrono>
#include <cstring>

namespace kestal {

PictureRefusal refusalOf(const PlayYUVImage &p, int32_t textureLimit) {
    if (p.width < 1 || p.height < 1) return {};
    // The buffer's check tests the planes before the width, so a reason given while all three are
    // present can only be the width, which is too large; otherwise a plane is missing.
    if (const char *why = PlayImageBuffer::refusal(p))
        return PictureRefusal{why, 0, p.y && p.u && p.v ? kit::kErrorTooLarge : kit::kErrorInvalidArgument};
    if (textureLimit > 0 && (p.width > textureLimit || p.height > textureLimit))
        return beyondTextureLimit(textureLimit);
    return {};
}

PictureRefusal noMemoryForCopy() { return PictureRefusal{"there is no memory for its copy", 0, kit::kErrorNoMemory}; }

PictureRefusal beyondTextureLimit(int32_t limit) {
    return PictureRefusal{"it is wider or taller than the GL texture limit", limit, kit::kErrorTooLarge};
}

void RefusalLog::warn(const char *who, const PlayYUVImage &p, const PictureRefusal &r) {
    warn(who, p.width, p.height, r);
}

void RefusalLog::warn(const char *who, int32_t width, int32_t height, const PictureRefusal &r) {
    if (r.limit > 0)
        kit::setLastError(r.code, "%s: a picture of %d x %d is refused (%s, %d); the view keeps what it shows", who,
                          width, height, r.reason, r.limit);
    else
        kit::setLastError(r.code, "%s: a picture of %d x %d is refused (%s); the view keeps what it shows", who, width,
                          height, r.reason);
    // The steady clock does not jump when the system time is set, so the one-second interval
    // holds.
    const int64_t now =
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count();
    {
        std::lock_guard<std::mutex> g(mutex_);
        Last *slot = nullptr;
        // A slot belongs to a reason by its text, not its address. The first empty slot is only
        // remembered while the search goes on, so a slot already holding this reason wins.
        for (Last &l : last_) {
            if (l.reason && std::strcmp(l.reason, r.reason) == 0) {
                slot = &l;
                break;
            }
            if (!l.reason && !slot) slot = &l;
        }
        if (!slot) slot = &last_[0]; // not reached: fewer reasons than slots
        if (slot->reason && std::strcmp(slot->reason, r.reason) == 0 && slot->ns != kNever &&
            now - slot->ns < 1000000000)
            return;
        // Only the pointer is kept, so a reason must outlive this log, as string literals do.
        slot->reason = r.reason;
        slot->ns = now;
    }
    // Reads back the text just set as this thread's last error, so that the log line and the error
    // agree. The lock is already released, so writing the line does not hold up another thread's
    // refusal.
    char text[512];
    kit::lastError(text, sizeof text);
    kit::log(kit::LogLevel::Warning, "%s", text);
}

} // namespace kestal
