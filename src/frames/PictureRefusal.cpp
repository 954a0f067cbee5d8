#include "frames/PictureRefusal.h"

#include "frames/PlayImageBuffer.h"
#include "kit/Log.h"

#include <chrono>

namespace kestal {

PictureRefusal refusalOf(const PlayYUVImage &p, int32_t textureLimit) {
    if (p.width < 1 || p.height < 1) return {};
    if (const char *why = PlayImageBuffer::refusal(p)) return PictureRefusal{why, 0};
    if (textureLimit > 0 && (p.width > textureLimit || p.height > textureLimit))
        return PictureRefusal{"it is wider or taller than the GL texture limit", textureLimit};
    return {};
}

PictureRefusal noMemoryForCopy() { return PictureRefusal{"there is no memory for its copy", 0}; }

void RefusalLog::warn(const char *who, const PlayYUVImage &p, const PictureRefusal &r) { warn(who, p.width, p.height, r); }

void RefusalLog::warn(const char *who, int32_t width, int32_t height, const PictureRefusal &r) {
    const int64_t now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                            std::chrono::steady_clock::now().time_since_epoch())
                            .count();
    int64_t last = lastNs_.load(std::memory_order_relaxed);
    if (last != kNever && now - last < 1000000000) return;
    if (!lastNs_.compare_exchange_strong(last, now, std::memory_order_relaxed)) return; // another thread says it
    if (r.limit > 0)
        kit::log(kit::LogLevel::Warning, "%s: a picture of %d x %d is refused (%s, %d); the view keeps what it shows",
                 who, width, height, r.reason, r.limit);
    else
        kit::log(kit::LogLevel::Warning, "%s: a picture of %d x %d is refused (%s); the view keeps what it shows",
                 who, width, height, r.reason);
}

} // namespace kestal
