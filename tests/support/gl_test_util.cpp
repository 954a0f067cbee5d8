// SPDX-License-Identifier: MIT
#include "gl_test_util.h"

#include "yuv/GLCheck.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <filesystem>

namespace testutil {

// Takes the size from the third and fourth values of the frame, cut to whole pixels, so a width of
// 64.7 reads 64 columns and one below 1 gives an empty image. Width and height are set only once
// the read has succeeded, which is what empty() goes by.
Image readView(KitObjectRef view) {
    Image img;
    double f[4] = {0, 0, 0, 0};
    KitViewGetFrame(view, f);
    int w = static_cast<int>(f[2]), h = static_cast<int>(f[3]);
    if (w < 1 || h < 1) return img;
    img.rgba.resize(static_cast<size_t>(w) * h * 4);
    // The pitch is exactly w * 4 bytes, since Image::at() computes offsets without row padding.
    if (!KitViewReadPixels(view, img.rgba.data(), w * 4)) return Image{};
    img.width = w;
    img.height = h;
    return img;
}

Image readWindow(KitObjectRef window, int width, int height) {
    Image img;
    img.rgba.resize(static_cast<size_t>(width) * height * 4);
    if (!KitWindowReadPixels(window, img.rgba.data(), width * 4)) return Image{};
    img.width = width;
    img.height = height;
    return img;
}

void pump(double seconds) { KitRunLoopRunFor(seconds); }

int threadCount() {
    // The kernel keeps one entry per live thread here, the caller included; the count is a
    // snapshot.
    int n = 0;
    for (const auto &entry : std::filesystem::directory_iterator("/proc/self/task")) {
        (void)entry;
        ++n;
    }
    return n;
}

namespace {

// Ends each test before the result printer does (listeners end in reverse order), so the
// failure it adds belongs to the test that just ran.
std::atomic<bool> g_tolerateGLErrors{false};

class GLErrorListener : public ::testing::EmptyTestEventListener {
    void OnTestStart(const ::testing::TestInfo &) override {
        kestal::resetGLErrorsSeen();
        g_tolerateGLErrors = false;
    }
    void OnTestEnd(const ::testing::TestInfo &) override {
        // The exchange also clears the flag, so the tolerance ends with this test; the count is
        // still reset.
        if (g_tolerateGLErrors.exchange(false)) {
            kestal::resetGLErrorsSeen();
        } else if (const unsigned long n = kestal::glErrorsSeen()) {
            ADD_FAILURE() << n << " GL error(s) seen by the library's checks during this test (log lines \"GL error\")";
            kestal::resetGLErrorsSeen();
        }
    }
};

} // namespace

void tolerateGLErrorsInThisTest() { g_tolerateGLErrors = true; }

// GoogleTest owns the appended listener and deletes it.
void installGLErrorListener() { ::testing::UnitTest::GetInstance()->listeners().Append(new GLErrorListener); }

LogCapture::LogCapture() { KitLogSetHandler(&LogCapture::sink, this); }
// Leaves no handler set; one installed before the capture is not put back.
LogCapture::~LogCapture() { KitLogSetHandler(nullptr, nullptr); }

// Kit hands back the `this` given at construction as ctx. The line is copied under the lock, so
// other threads can log while a test reads.
void LogCapture::sink(const char *line, void *ctx) {
    auto *self = static_cast<LogCapture *>(ctx);
    std::lock_guard<std::mutex> g(self->m_);
    self->lines_.emplace_back(line);
}

// Returns a copy, which later log lines do not change.
std::vector<std::string> LogCapture::lines() const {
    std::lock_guard<std::mutex> g(m_);
    return lines_;
}

bool LogCapture::contains(const std::string &text) const {
    std::lock_guard<std::mutex> g(m_);
    for (auto &l : lines_)
        if (l.find(text) != std::string::npos) return true;
    return false;
}

void LogCapture::clear() {
    std::lock_guard<std::mutex> g(m_);
    lines_.clear();
}

} // namespace testutil
