/* SPDX-License-Identifier: MIT */
// The fixture of the tests of kit's X11 backend: a connection of the test's own to an X server
// of its own (Xvfb), acting as the user and the window manager would, and helpers to read what
// the server shows.
#pragma once

#include "process_util.h"
#include "support/gl_test_util.h"
#include "support/seen_events.h"

#include <kestal/kit.h>

#include "kit/Window.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <thread>
#include <vector>

namespace x11test {

using namespace proc;
using Clock = std::chrono::steady_clock;

inline kit::Window *asWindow(KitObjectRef w) { return dynamic_cast<kit::Window *>(kit::Object::fromHandle(w)); }
inline kit::View *asView(KitObjectRef v) { return dynamic_cast<kit::View *>(kit::Object::fromHandle(v)); }
inline ::Window xidOf(KitObjectRef w) {
    return static_cast<::Window>(reinterpret_cast<uintptr_t>(asWindow(w)->nativeHandle()));
}

// Runs the main run loop until `done` holds, at most `seconds`.
inline bool pumpUntil(const std::function<bool()> &done, double seconds = 10) {
    auto until = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    while (!done()) {
        if (Clock::now() > until) return false;
        KitRunLoopRunFor(0.01);
    }
    return true;
}

inline bool near(const unsigned char *p, int r, int g, int b, int tol = 3) {
    return std::abs(p[0] - r) <= tol && std::abs(p[1] - g) <= tol && std::abs(p[2] - b) <= tol;
}

// A key press (or release) as the server delivers it to the clients that listen for keys on
// the window; `state`: the modifier and button masks held.
inline void sendKeyPress(Display *x, ::Window w, KeySym sym, unsigned state = 0, int type = KeyPress) {
    XEvent ev{};
    ev.xkey.type = type;
    ev.xkey.display = x;
    ev.xkey.window = w;
    ev.xkey.root = DefaultRootWindow(x);
    ev.xkey.keycode = XKeysymToKeycode(x, sym);
    ev.xkey.state = state;
    ev.xkey.same_screen = True;
    XSendEvent(x, w, False, type == KeyPress ? KeyPressMask : KeyReleaseMask, &ev);
    XFlush(x);
}

// The test's own connection to the server: it acts as the user and the window manager would.
class X11Test : public ::testing::Test {
protected:
    void SetUp() override {
        x_ = XOpenDisplay(nullptr);
        ASSERT_NE(x_, nullptr);
    }
    void TearDown() override {
        if (x_) XCloseDisplay(x_);
    }

    struct Geometry {
        int x = 0, y = 0;
        unsigned w = 0, h = 0;
    };
    std::vector<::Window> children(::Window w) {
        ::Window root = 0, parent = 0, *kids = nullptr;
        unsigned n = 0;
        std::vector<::Window> out;
        if (XQueryTree(x_, w, &root, &parent, &kids, &n)) out.assign(kids, kids + n);
        if (kids) XFree(kids);
        return out;
    }
    Geometry geometry(::Window w) {
        Geometry g;
        ::Window root = 0;
        unsigned border = 0, depth = 0;
        XGetGeometry(x_, w, &root, &g.x, &g.y, &g.w, &g.h, &border, &depth);
        return g;
    }
    int mapState(::Window w) {
        XWindowAttributes a{};
        XGetWindowAttributes(x_, w, &a);
        return a.map_state;
    }
    void sendKey(::Window w, KeySym sym, unsigned state = 0, int type = KeyPress) {
        sendKeyPress(x_, w, sym, state, type);
    }
    void sendButton(::Window w, unsigned button, int x, int y, unsigned state = 0, int type = ButtonPress) {
        XEvent ev{};
        ev.xbutton.type = type;
        ev.xbutton.state = state;
        ev.xbutton.display = x_;
        ev.xbutton.window = w;
        ev.xbutton.root = DefaultRootWindow(x_);
        ev.xbutton.button = button;
        ev.xbutton.x = x;
        ev.xbutton.y = y;
        ev.xbutton.same_screen = True;
        XSendEvent(x_, w, False, type == ButtonPress ? ButtonPressMask : ButtonReleaseMask, &ev);
        XFlush(x_);
    }
    void sendMotion(::Window w, int x, int y, unsigned state = 0) {
        XEvent ev{};
        ev.xmotion.type = MotionNotify;
        ev.xmotion.display = x_;
        ev.xmotion.window = w;
        ev.xmotion.root = DefaultRootWindow(x_);
        ev.xmotion.x = x;
        ev.xmotion.y = y;
        ev.xmotion.state = state;
        ev.xmotion.same_screen = True;
        XSendEvent(x_, w, False, PointerMotionMask, &ev);
        XFlush(x_);
    }
    // What a window manager sends when the user presses the close button; `flush` false leaves
    // it in the connection's buffer, to go out with what follows.
    void sendClose(::Window w, bool flush = true) {
        XEvent ev{};
        ev.xclient.type = ClientMessage;
        ev.xclient.window = w;
        ev.xclient.message_type = XInternAtom(x_, "WM_PROTOCOLS", False);
        ev.xclient.format = 32;
        ev.xclient.data.l[0] = static_cast<long>(XInternAtom(x_, "WM_DELETE_WINDOW", False));
        ev.xclient.data.l[1] = CurrentTime;
        XSendEvent(x_, w, False, NoEventMask, &ev);
        if (flush) XFlush(x_);
    }
    // The top-level window of a process wherever it is in the tree (a window manager puts it
    // in a frame of its own), 0 when there is none yet, or it is not mapped.
    ::Window clientOfProcess(pid_t pid) {
        Atom pidAtom = XInternAtom(x_, "_NET_WM_PID", False);
        std::vector<::Window> todo = children(DefaultRootWindow(x_));
        for (size_t i = 0; i < todo.size(); ++i) {
            const std::vector<long> got = cardinals(todo[i], pidAtom, XA_CARDINAL);
            if (got.size() == 1 && got[0] == pid && mapState(todo[i]) == IsViewable) return todo[i];
            if (i < 256)
                for (::Window k : children(todo[i])) todo.push_back(k);
        }
        return 0;
    }
    // A property of 32-bit items of a window (empty when it has none of that type).
    std::vector<long> cardinals(::Window w, Atom property, Atom type) {
        Atom got = 0;
        int format = 0;
        unsigned long n = 0, after = 0;
        unsigned char *data = nullptr;
        std::vector<long> out;
        if (XGetWindowProperty(x_, w, property, 0, 1024, False, type, &got, &format, &n, &after, &data) == Success &&
            data && got == type && format == 32)
            out.assign(reinterpret_cast<long *>(data), reinterpret_cast<long *>(data) + n);
        if (data) XFree(data);
        return out;
    }
    // Whether a window's _NET_WM_STATE says it is full screen.
    bool fullScreenState(::Window w) {
        const std::vector<long> states = cardinals(w, XInternAtom(x_, "_NET_WM_STATE", False), XA_ATOM);
        const long fs = static_cast<long>(XInternAtom(x_, "_NET_WM_STATE_FULLSCREEN", False));
        return std::find(states.begin(), states.end(), fs) != states.end();
    }
    // Where a window is on the screen (root coordinates), and its size.
    Geometry onScreen(::Window w) {
        Geometry g = geometry(w);
        ::Window child = 0;
        XTranslateCoordinates(x_, w, DefaultRootWindow(x_), 0, 0, &g.x, &g.y, &child);
        return g;
    }

    // A window's pixels as the test's own connection reads them from the screen.
    RgbImage screen(::Window w) {
        RgbImage img;
        Geometry g = geometry(w);
        XImage *xi = XGetImage(x_, w, 0, 0, g.w, g.h, AllPlanes, ZPixmap);
        if (!xi) return img;
        img.width = static_cast<int>(g.w);
        img.height = static_cast<int>(g.h);
        img.px.resize(static_cast<size_t>(img.width) * img.height * 3);
        for (int y = 0; y < img.height; ++y)
            for (int x = 0; x < img.width; ++x) {
                unsigned long p = XGetPixel(xi, x, y);
                unsigned char *d = &img.px[(static_cast<size_t>(y) * img.width + x) * 3];
                d[0] = static_cast<unsigned char>(p >> 16);
                d[1] = static_cast<unsigned char>(p >> 8);
                d[2] = static_cast<unsigned char>(p);
            }
        XDestroyImage(xi);
        return img;
    }

    Display *x_ = nullptr;
};


// A window manager on the test's X server while the object lives: evilwm, small and EWMH
// (full screen, _NET_WORKAREA), with the server's built-in font.
class WindowManager {
public:
    // Starts it on `display`, and waits until it has taken the screen (it names itself on the
    // root window) as seen from the connection `x`.
    bool start(Display *x, const std::string &display) {
        if (!process_.start({"evilwm", "-fn", "fixed"}, {"DISPLAY=" + display})) return false;
        const Atom check = XInternAtom(x, "_NET_SUPPORTING_WM_CHECK", False);
        auto until = Clock::now() + std::chrono::seconds(20);
        while (Clock::now() < until) {
            Atom type = 0;
            int format = 0;
            unsigned long n = 0, after = 0;
            unsigned char *data = nullptr;
            const bool named = XGetWindowProperty(x, DefaultRootWindow(x), check, 0, 1, False, XA_WINDOW, &type,
                                                  &format, &n, &after, &data) == Success &&
                               data && n == 1;
            if (data) XFree(data);
            if (named) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }
    const std::string &output() const { return process_.err(); }

private:
    Process process_; // ends the window manager (SIGKILL) when the object goes
};

using testutil::SeenEvents;

// main() of an X11 test program: kit has to start on X11, on a server of the program's own,
// before any test runs (the shared test main starts it headless). `serverArgs`: further
// arguments for the server.
inline int runOnOwnXServer(int argc, char **argv, const char *program,
                           const std::vector<std::string> &serverArgs = {}) {
    ::testing::InitGoogleTest(&argc, argv);
    XServer server;
    if (!GTEST_FLAG_GET(list_tests)) {
        if (!server.start(1920, 1200, serverArgs)) {
            std::fprintf(stderr, "%s: Xvfb could not be started\n", program);
            return 1;
        }
        ::setenv("DISPLAY", server.display().c_str(), 1);
        if (!KitInit(KIT_BACKEND_X11)) {
            std::fprintf(stderr, "%s: kit could not start on %s\n", program, server.display().c_str());
            return 1;
        }
    }
    testutil::installGLErrorListener();
    return RUN_ALL_TESTS();
}

} // namespace x11test
