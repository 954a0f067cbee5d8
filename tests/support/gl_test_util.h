/* SPDX-License-Identifier: MIT */
// Helpers shared by the tests: read-back of views and windows, pixel access, log capture.
#pragma once

#include <kestal/kit.h>

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace testutil {

struct Image {
    int width = 0, height = 0;
    std::vector<unsigned char> rgba; // top row first
    const unsigned char *at(int x, int y) const { return &rgba[(static_cast<size_t>(y) * width + x) * 4]; }
    bool empty() const { return width == 0; }
};

// One view's presented picture (its bounds' size); empty on failure.
Image readView(KitObjectRef view);
// A window's whole content.
Image readWindow(KitObjectRef window, int width, int height);

// Runs the main run loop for a short while (queued calls and display passes).
void pump(double seconds = 0.05);

// Threads of this process now (/proc/self/task).
int threadCount();

// Makes every test fail during which the library's GL checks (debug builds) saw an error.
// Called by each test program's main.
void installGLErrorListener();
// For the rest of the running test, GL errors seen by the library's checks do not fail it: for
// a test whose window system takes a drawable away under a drawing thread (a window destroyed
// by another client), where the draws in flight until kit has noticed fail in the driver.
void tolerateGLErrorsInThisTest();

// Captures kit's log lines while alive.
class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    std::vector<std::string> lines() const;
    bool contains(const std::string &text) const;
    void clear();

private:
    static void sink(const char *line, void *ctx);
    mutable std::mutex m_;
    std::vector<std::string> lines_;
};

} // namespace testutil
