/* SPDX-License-Identifier: MIT */
// Helpers of the comparison programs: pictures of the library's own frame records, timing of
// blocks of frames, the process's CPU time, medians, and the OpenGL view behind a Kestal handle.
#pragma once

#include "frames/FrameRecords.h"
#include "kit/OpenGLView.h"

#include <kestal/kestal.h>
#include <kestal/kit.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <functional>
#include <vector>

namespace compare {

// A YV12 frame of the library's own, filled with a pattern that differs per seed.
struct Picture {
    MEDIA_FRAME *frame;
    YUV_IMAGE record{};
    Picture(int w, int h, int seed = 0) : frame(CreateYV12Frame(w, h, 0, 1)) {
        if (!frame) return;
        record = *MediaFrame_2_YUVImage(frame);
        for (int r = 0; r < h; ++r)
            for (int c = 0; c < w; ++c)
                record.y[size_t(r) * record.y_pitch + c] = uint8_t(16 + (r * 7 + c + seed) % 220);
        for (int r = 0; r < (h + 1) / 2; ++r)
            for (int c = 0; c < (w + 1) / 2; ++c) {
                record.u[size_t(r) * record.u_pitch + c] = uint8_t(16 + (r * 3 + c + seed) % 224);
                record.v[size_t(r) * record.v_pitch + c] = uint8_t(16 + (r * 5 + c + seed) % 224);
            }
    }
    Picture(Picture &&o) noexcept : frame(o.frame), record(o.record) { o.frame = nullptr; }
    Picture(const Picture &) = delete;
    Picture &operator=(const Picture &) = delete;
    ~Picture() { ReleaseYV12Frame(frame); }
    kestal::PlayYUVImage play() const { return kestal::toPlayYUVImage(record); }
};

// Milliseconds per frame of `frames` calls of frame(i).
inline double msPerFrame(int frames, const std::function<void(int)> &frame) {
    auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < frames; ++i) frame(i);
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count() / frames;
}

// The CPU time the process has used so far, every thread's, in milliseconds.
inline double cpuMs() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

// The OpenGL view a Kestal handle stands for.
inline kit::OpenGLView *glView(KSHANDLE h) {
    return dynamic_cast<kit::OpenGLView *>(kit::Object::fromHandle(static_cast<KitObjectRef>(h)));
}

// One pixel of what the view presented: the frame is complete once this returns.
inline void readOnePixel(KSHANDLE h) {
    kit::OpenGLContext *c = glView(h)->openGLContext();
    kit::ContextLock lk(c);
    unsigned char px[4];
    glReadPixels(0, 0, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, px);
}

inline double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

} // namespace compare
