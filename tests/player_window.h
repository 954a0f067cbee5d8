/* SPDX-License-Identifier: MIT */
// The fixture of the tests that run the player in a real window on the test's own X server:
// finding the player's window, and waiting for what it shows.
#pragma once

#include "TestPattern.h"
#include "support/x11_fixture.h"

#include <functional>
#include <thread>

namespace x11test {

class PlayerWindowTest : public X11Test {
protected:
    // The player's top-level window once it is mapped (in a window manager's frame or not);
    // 0 when none came within 30 s.
    ::Window waitForWindow(const Process &p) {
        ::Window w = 0;
        auto until = Clock::now() + std::chrono::seconds(30);
        while (!(w = clientOfProcess(p.pid())) && Clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return w;
    }
    // Polls the window on screen until `ok` holds for it.
    bool waitForScreen(::Window w, const std::function<bool(const RgbImage &)> &ok, double seconds = 30) {
        auto until = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
        while (Clock::now() < until) {
            RgbImage img = screen(w);
            if (!img.empty() && ok(img)) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
        }
        return false;
    }
    // The test pattern's bars, a third of the way down a picture drawn at (x0, y0), w x h.
    static bool barsAt(const RgbImage &img, double x0, double y0, double w, double h) {
        const auto &bars = play::barColours();
        for (int i = 0; i < 8; ++i) {
            const int x = static_cast<int>(x0 + (i + 0.5) * w / 8), y = static_cast<int>(y0 + h / 3);
            if (x >= img.width || y >= img.height || !near(img.at(x, y), bars[i][0], bars[i][1], bars[i][2], 4))
                return false;
        }
        return true;
    }
};

} // namespace x11test
