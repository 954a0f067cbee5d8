// SPDX-License-Identifier: MIT
// The screens on which the toolkit examples' tests run a host program and read back what it
// shows: an Xvfb of the test's own (read with XGetImage) and a weston of the test's own (read
// with its screenshooter), and what those tests find in a shot.
#pragma once

#include "process_util.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace hostscreen {

using proc::RgbImage;

inline bool same(const RgbImage &a, const RgbImage &b) {
    return a.width == b.width && a.height == b.height && a.px == b.px;
}

// A screen to run a program on, and read back.
struct HostScreen {
    virtual ~HostScreen() = default;
    virtual bool start() = 0;
    virtual std::vector<std::string> env() const = 0; // the program's environment
    virtual RgbImage shot() = 0;
};

// With the tests' seat, so that weston activates each new window as it maps it: toolkits draw
// a window they are not told is active in a lighter backdrop style. The pointer waits in the
// output's corner. `extraEnv` goes to the program (the toolkit's choice of window system).
struct WestonScreen : HostScreen {
    proc::Weston weston;
    std::vector<std::string> extraEnv;
    std::string seatModule;
    WestonScreen(std::string seat, std::vector<std::string> extra)
        : extraEnv(std::move(extra)), seatModule(std::move(seat)) {}
    bool start() override { return weston.start(1024, 768, seatModule) && weston.park(); }
    std::vector<std::string> env() const override {
        auto e = weston.clientEnv();
        e.insert(e.end(), extraEnv.begin(), extraEnv.end());
        return e;
    }
    RgbImage shot() override { return weston.screenshot(); }
};

struct XvfbScreen : HostScreen {
    proc::XServer server;
    Display *display = nullptr;
    std::vector<std::string> extraEnv;
    explicit XvfbScreen(std::vector<std::string> extra) : extraEnv(std::move(extra)) {}
    ~XvfbScreen() override {
        if (display) XCloseDisplay(display);
    }
    bool start() override {
        if (!server.start(1024, 768)) return false;
        display = XOpenDisplay(server.display().c_str());
        return display != nullptr;
    }
    std::vector<std::string> env() const override {
        std::vector<std::string> e = {"DISPLAY=" + server.display(), "WAYLAND_DISPLAY=", "WAYLAND_SOCKET="};
        e.insert(e.end(), extraEnv.begin(), extraEnv.end());
        return e;
    }
    RgbImage shot() override {
        RgbImage img;
        const int w = DisplayWidth(display, 0), h = DisplayHeight(display, 0);
        XImage *x = XGetImage(display, RootWindow(display, 0), 0, 0, w, h, AllPlanes, ZPixmap);
        if (!x) return img;
        img.width = w;
        img.height = h;
        img.px.resize(static_cast<size_t>(w) * h * 3);
        for (int y = 0; y < h; ++y)
            for (int i = 0; i < w; ++i) {
                const unsigned long p = XGetPixel(x, i, y);
                unsigned char *d = &img.px[(static_cast<size_t>(y) * w + i) * 3];
                d[0] = (p >> 16) & 0xff, d[1] = (p >> 8) & 0xff, d[2] = p & 0xff;
            }
        XDestroyImage(x);
        return img;
    }
};

// The part of a shot that differs from the empty screen: the program's window.
struct Box {
    int x = 0, y = 0, w = 0, h = 0;
};
inline std::optional<Box> changed(const RgbImage &shot, const RgbImage &empty) {
    if (shot.empty() || empty.empty() || shot.width != empty.width || shot.height != empty.height) return std::nullopt;
    int x0 = shot.width, y0 = shot.height, x1 = -1, y1 = -1;
    for (int y = 0; y < shot.height; ++y)
        for (int x = 0; x < shot.width; ++x) {
            const unsigned char *a = shot.at(x, y), *b = empty.at(x, y);
            if (a[0] == b[0] && a[1] == b[1] && a[2] == b[2]) continue;
            x0 = std::min(x0, x), y0 = std::min(y0, y), x1 = std::max(x1, x), y1 = std::max(y1, y);
        }
    if (x1 < 0) return std::nullopt;
    return Box{x0, y0, x1 - x0 + 1, y1 - y0 + 1};
}

// The screen once two shots in a row are alike (a compositor just started may not have drawn
// its background yet); empty when it does not hold still within a minute.
inline RgbImage settled(HostScreen &screen) {
    using Clock = std::chrono::steady_clock;
    RgbImage last = screen.shot();
    const auto until = Clock::now() + std::chrono::seconds(60);
    while (Clock::now() < until) {
        RgbImage now = screen.shot();
        if (!now.empty() && same(now, last)) return now;
        last = std::move(now);
    }
    return {};
}

// The screen once `alike` shots in a row are the same and each passes `ready` (the picture is
// in it, say); empty when that does not happen within `seconds`.
template <class Ready> RgbImage settledWith(HostScreen &screen, Ready ready, int alike = 3, int seconds = 120) {
    using Clock = std::chrono::steady_clock;
    RgbImage last;
    int n = 0;
    const auto until = Clock::now() + std::chrono::seconds(seconds);
    while (Clock::now() < until && n < alike) {
        RgbImage now = screen.shot();
        const bool ok = !now.empty() && ready(now);
        n = ok && same(now, last) ? n + 1 : (ok ? 1 : 0);
        last = std::move(now);
    }
    return n == alike ? last : RgbImage{};
}

// Pixels darker than a toolkit's light theme draws its backgrounds: text, mostly, in the rows
// fromY..toY of the box.
inline int darkPixels(const RgbImage &shot, const Box &b, int fromY, int toY) {
    int n = 0;
    for (int y = std::max(fromY, b.y); y < std::min(toY, b.y + b.h); ++y)
        for (int x = b.x; x < b.x + b.w; ++x) {
            const unsigned char *p = shot.at(x, y);
            if (p[0] + p[1] + p[2] < 3 * 90) ++n;
        }
    return n;
}

} // namespace hostscreen
