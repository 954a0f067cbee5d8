/* SPDX-License-Identifier: MIT */
// Helpers of the tests that run programs: the player, ffmpeg, an X server (Xvfb) and a Wayland
// compositor (weston) of their own, and reading the PNG files the player and weston write.
#pragma once

#include "support/temp_path.h"
#include <gtest/gtest.h>

#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_PNG
#define STBI_ONLY_BMP
#include <stb/stb_image.h>

#include <algorithm>
#include <array>
#include <dirent.h>
#include <fstream>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace proc {

// A child process with its standard output and error collected.
class Process {
public:
    Process() = default;
    Process(const Process &) = delete;
    Process &operator=(const Process &) = delete;
    ~Process() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        closeFds();
    }

    // A child in a process group of its own, set before start(): one that a test stops
    // (SIGSTOP) must not be in a group that the exit of another process can leave orphaned,
    // for the kernel then sends the group's stopped members SIGHUP.
    bool ownProcessGroup = false;

    // env: "NAME=value" entries that replace or add to this process's environment; "NAME="
    // with nothing after it removes NAME.
    bool start(const std::vector<std::string> &args, const std::vector<std::string> &env = {}) {
        int out[2], err[2];
        if (::pipe2(out, O_CLOEXEC) != 0) return false;
        if (::pipe2(err, O_CLOEXEC) != 0) {
            ::close(out[0]);
            ::close(out[1]);
            return false;
        }
        std::vector<std::string> envs;
        for (char **e = environ; *e; ++e) {
            std::string s = *e;
            bool replaced = false;
            for (const auto &n : env)
                if (s.compare(0, n.find('=') + 1, n, 0, n.find('=') + 1) == 0) replaced = true;
            if (!replaced) envs.push_back(s);
        }
        for (const auto &n : env)
            if (n.back() != '=') envs.push_back(n);
        std::vector<char *> argv, envp;
        for (const auto &a : args) argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        for (const auto &e : envs) envp.push_back(const_cast<char *>(e.c_str()));
        envp.push_back(nullptr);
        pid_ = ::fork();
        if (pid_ < 0) return false;
        if (pid_ == 0) {
            if (ownProcessGroup) ::setpgid(0, 0);
            ::dup2(out[1], 1);
            ::dup2(err[1], 2);
            ::execvpe(argv[0], argv.data(), envp.data());
            ::_exit(127);
        }
        ::close(out[1]);
        ::close(err[1]);
        out_ = out[0];
        err_ = err[0];
        return true;
    }

    pid_t pid() const { return pid_; }

    // Reads the output until `text` shows in it (on either stream); false when the child ended
    // or `timeoutSeconds` went by first. The output read stays for out() and err().
    bool waitForOutput(const std::string &text, double timeoutSeconds = 60) {
        auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeoutSeconds);
        return readUntil(until, [&] {
            return stdout_.find(text) != std::string::npos || stderr_.find(text) != std::string::npos;
        });
    }

    // Waits for the exit, reading the output meanwhile. The exit status (128 + signal for a
    // child ended by a signal), or -1 when it did not end in time (it is killed then).
    int wait(double timeoutSeconds = 120) {
        auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeoutSeconds);
        readUntil(until, [] { return false; });
        int status = 0;
        for (;;) {
            pid_t r = ::waitpid(pid_, &status, WNOHANG);
            if (r == pid_) break;
            if (std::chrono::steady_clock::now() >= until) {
                ::kill(pid_, SIGKILL);
                ::waitpid(pid_, &status, 0);
                pid_ = -1;
                closeFds();
                return -1;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        pid_ = -1;
        closeFds();
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

    const std::string &out() const { return stdout_; }
    const std::string &err() const { return stderr_; }

private:
    // Reads both streams until `done` holds, both have ended or `until` has come; whether
    // `done` held.
    template <class TimePoint, class Done> bool readUntil(TimePoint until, Done done) {
        while ((out_ >= 0 || err_ >= 0) && !done()) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
            if (left.count() <= 0) break;
            pollfd fds[2] = {{out_, POLLIN, 0}, {err_, POLLIN, 0}};
            ::poll(fds, 2, static_cast<int>(std::min<long long>(left.count(), 200)));
            drain(out_, fds[0].revents, stdout_);
            drain(err_, fds[1].revents, stderr_);
        }
        return done();
    }

    static void drain(int &fd, short revents, std::string &into) {
        if (fd < 0 || !(revents & (POLLIN | POLLHUP | POLLERR))) return;
        char buf[4096];
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n > 0) {
            into.append(buf, static_cast<size_t>(n));
        } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
            ::close(fd);
            fd = -1;
        }
    }
    void closeFds() {
        if (out_ >= 0) ::close(out_);
        if (err_ >= 0) ::close(err_);
        out_ = err_ = -1;
    }

    pid_t pid_ = -1;
    int out_ = -1, err_ = -1;
    std::string stdout_, stderr_;
};

struct Result {
    int status = -1;
    std::string out, err;
};

inline Result run(const std::vector<std::string> &args, const std::vector<std::string> &env = {},
                  double timeoutSeconds = 120) {
    Process p;
    Result r;
    if (!p.start(args, env)) return r;
    r.status = p.wait(timeoutSeconds);
    r.out = p.out();
    r.err = p.err();
    return r;
}

// An X server of the test's own on a display number it picks itself (-displayfd), so that
// tests running side by side never share one.
class XServer {
public:
    ~XServer() { stop(); }

    // `extra`: further arguments for the server (such as "-extension", "MIT-SHM" to start it
    // without shared memory).
    bool start(int width = 1920, int height = 1200, const std::vector<std::string> &extra = {}) {
        int fds[2];
        if (::pipe(fds) != 0) return false;
        std::string fd = std::to_string(fds[1]);
        std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
        pid_ = ::fork();
        if (pid_ < 0) return false;
        if (pid_ == 0) {
            ::close(fds[0]);
            int devnull = ::open("/dev/null", O_WRONLY);
            if (devnull >= 0) {
                ::dup2(devnull, 1);
                ::dup2(devnull, 2);
            }
            std::vector<std::string> args = {"Xvfb", "-displayfd", fd,    "-screen", "0",
                                             screen, "-nolisten",  "tcp", "-noreset"};
            args.insert(args.end(), extra.begin(), extra.end());
            std::vector<char *> argv;
            for (std::string &a : args) argv.push_back(a.data());
            argv.push_back(nullptr);
            ::execvp("Xvfb", argv.data());
            ::_exit(127);
        }
        ::close(fds[1]);
        std::string number;
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < until) {
            pollfd p{fds[0], POLLIN, 0};
            if (::poll(&p, 1, 200) <= 0) continue;
            char c = 0;
            ssize_t n = ::read(fds[0], &c, 1);
            if (n <= 0 || c == '\n') break;
            number += c;
        }
        ::close(fds[0]);
        if (number.empty()) {
            stop();
            return false;
        }
        display_ = ":" + number;
        return true;
    }

    // Asks the server to end, and kills it if it has not within a few seconds: a server that
    // hangs on its way out must not keep the test from ending.
    void stop() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
            while (::waitpid(pid_, nullptr, WNOHANG) == 0) {
                if (std::chrono::steady_clock::now() >= until) {
                    ::kill(pid_, SIGKILL);
                    ::waitpid(pid_, nullptr, 0);
                    break;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        }
        pid_ = -1;
    }

    const std::string &display() const { return display_; }

private:
    pid_t pid_ = -1;
    std::string display_;
};

// A scratch folder removed at the end.
class TempDir {
public:
    TempDir() {
        std::vector<char> tmpl = testutil::tempTemplate("kestal-test");
        if (char *d = ::mkdtemp(tmpl.data())) path_ = d;
    }
    ~TempDir() {
        if (!path_.empty()) std::system(("rm -rf '" + path_ + "'").c_str());
    }
    std::string operator/(const std::string &name) const { return path_ + "/" + name; }
    const std::string &path() const { return path_; }

private:
    std::string path_;
};

inline bool fileExists(const std::string &f) {
    struct stat st {};
    return ::stat(f.c_str(), &st) == 0;
}

// An RGB image file (PNG or BMP) decoded; empty when it cannot be read.
struct RgbImage {
    int width = 0, height = 0;
    std::vector<unsigned char> px; // top row first
    const unsigned char *at(int x, int y) const { return &px[(static_cast<size_t>(y) * width + x) * 3]; }
    bool empty() const { return width == 0; }
};

inline RgbImage readImage(const std::string &file) {
    RgbImage img;
    int n = 0;
    unsigned char *data = stbi_load(file.c_str(), &img.width, &img.height, &n, 3);
    if (!data) {
        img.width = img.height = 0;
        return img;
    }
    img.px.assign(data, data + static_cast<size_t>(img.width) * img.height * 3);
    stbi_image_free(data);
    return img;
}

// A Wayland compositor of the test's own: weston on its headless backend with its CPU renderer,
// at an output of the given size, on a socket in a runtime folder the test makes (mode 0700, as
// XDG_RUNTIME_DIR must be), with its debug protocols on (for its screenshooter) and the test
// seat module (tests/support/weston_test_seat.c) through which the test types and points.
// Stopped, and its folder removed, at the end.
class Weston {
public:
    ~Weston() {
        stop();
        if (!dir_.empty()) std::system(("rm -rf '" + dir_ + "'").c_str());
    }

    // `seatModule`: the test seat's path; empty for a compositor without any seat. `scale`: the
    // output's scale (the output is width x height points, its mode `scale` times that).
    // `moreEnv`: NAME=VALUE entries of weston's environment beyond the tests' own (the seat's
    // options).
    bool start(int width, int height, const std::string &seatModule, int scale = 1,
               const std::vector<std::string> &moreEnv = {}) {
        std::vector<char> tmpl = testutil::tempTemplate("kestal-weston");
        char *d = ::mkdtemp(tmpl.data()); // made with mode 0700
        if (!d) return false;
        dir_ = d;
        socket_ = "kestal-" + std::to_string(::getpid());
        width_ = width;
        height_ = height;
        const std::string ini = dir_ + "/weston.ini";
        {
            std::ofstream f(ini);
            // No panel, no animations, no input method, a plain background.
            f << "[core]\nidle-time=0\nrequire-input=false\n"
                 "[shell]\npanel-position=none\nbackground-color=0xff102030\nlocking=false\n"
                 "animation=none\nclose-animation=none\nstartup-animation=none\nfocus-animation=none\n"
                 "[input-method]\npath=\n"
                 "[keyboard]\nkeymap_layout=us\nrepeat-delay=400\nrepeat-rate=40\n";
        }
        std::vector<std::string> args = {"weston",
                                         "--backend=headless-backend.so",
                                         "--use-pixman",
                                         "--socket=" + socket_,
                                         "--width=" + std::to_string(width),
                                         "--height=" + std::to_string(height),
                                         "--scale=" + std::to_string(scale),
                                         "--config=" + ini,
                                         "--idle-time=0",
                                         "--debug",
                                         "--log=" + dir_ + "/weston.log"};
        std::vector<std::string> env = {"XDG_RUNTIME_DIR=" + dir_, "WAYLAND_DISPLAY=", "DISPLAY=", "WAYLAND_SOCKET="};
        env.insert(env.end(), moreEnv.begin(), moreEnv.end());
        if (!seatModule.empty()) {
            fifo_ = dir_ + "/seat";
            if (::mkfifo(fifo_.c_str(), 0600) != 0) return false;
            args.push_back("--modules=" + seatModule);
            env.push_back("KESTAL_TEST_SEAT_FIFO=" + fifo_);
        }
        if (!process_.start(args, env)) return false;
        // Ready when the socket is there, and with a seat when the seat module says so (modules
        // are loaded last).
        const std::string ready = seatModule.empty() ? dir_ + "/" + socket_ : fifo_ + ".ready";
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!fileExists(ready)) {
            if (std::chrono::steady_clock::now() > until || ::waitpid(process_.pid(), nullptr, WNOHANG) != 0) {
                stop();
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        if (!fifo_.empty()) seatFd_ = ::open(fifo_.c_str(), O_WRONLY | O_CLOEXEC);
        return seatModule.empty() || seatFd_ >= 0;
    }

    // Asks weston to end, and kills it if it has not within a few seconds.
    void stop() {
        if (seatFd_ >= 0) ::close(seatFd_);
        seatFd_ = -1;
        const pid_t pid = process_.pid();
        if (pid <= 0) return;
        ::kill(pid, SIGTERM);
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (::waitpid(pid, nullptr, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() >= until) break; // Process kills it
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        process_.wait(0);
    }

    const std::string &runtimeDir() const { return dir_; }
    const std::string &socket() const { return socket_; }
    // The environment of a client of this compositor (for Process::start), X's display removed.
    std::vector<std::string> clientEnv() const {
        return {"XDG_RUNTIME_DIR=" + dir_, "WAYLAND_DISPLAY=" + socket_, "DISPLAY=", "WAYLAND_SOCKET="};
    }
    // Makes this process a client of it (before KitInit).
    void becomeClient() const {
        ::setenv("XDG_RUNTIME_DIR", dir_.c_str(), 1);
        ::setenv("WAYLAND_DISPLAY", socket_.c_str(), 1);
        ::unsetenv("WAYLAND_SOCKET");
        ::unsetenv("DISPLAY");
    }

    // One line of the test seat's input (see weston_test_seat.c).
    bool input(const std::string &line) {
        const std::string l = line + "\n";
        return seatFd_ >= 0 && ::write(seatFd_, l.data(), l.size()) == static_cast<ssize_t>(l.size());
    }
    bool key(int evdevCode) {
        return input("key " + std::to_string(evdevCode) + " 1") && input("key " + std::to_string(evdevCode) + " 0");
    }
    bool moveTo(double x, double y) { return input("move " + std::to_string(x) + " " + std::to_string(y)); }
    // The pointer out of the way of the windows (and of screenshots), in the output's corner.
    bool park() { return moveTo(width_ - 1, height_ - 1); }
    bool closeAt(double x, double y) { return input("close " + std::to_string(x) + " " + std::to_string(y)); }
    // Moves the window at (x, y) so that its top-left corner is at (toX, toY), off the output too.
    bool placeAt(double x, double y, int toX, int toY) {
        return input("place " + std::to_string(x) + " " + std::to_string(y) + " " + std::to_string(toX) + " " +
                     std::to_string(toY));
    }
    // The shell asks the window at (x, y) to take the size w x h (a configure with that size).
    bool resizeAt(double x, double y, int w, int h) {
        return input("resize " + std::to_string(x) + " " + std::to_string(y) + " " + std::to_string(w) + " " +
                     std::to_string(h));
    }
    bool click(int button, double x, double y) {
        return moveTo(x, y) && input("button " + std::to_string(button) + " 1") &&
               input("button " + std::to_string(button) + " 0");
    }

    // What the compositor shows on its output, through its screenshooter (weston's debug
    // protocol): empty when it could not be taken.
    RgbImage screenshot() {
        const std::string shots = dir_ + "/shots-" + std::to_string(++shots_);
        ::mkdir(shots.c_str(), 0700);
        std::vector<std::string> env = clientEnv();
        Result r = run({"sh", "-c", "cd '" + shots + "' && exec weston-screenshooter"}, env, 60);
        RgbImage img;
        if (r.status != 0) return img;
        if (DIR *d = ::opendir(shots.c_str())) {
            while (dirent *e = ::readdir(d))
                if (std::strncmp(e->d_name, "wayland-screenshot", 18) == 0) img = readImage(shots + "/" + e->d_name);
            ::closedir(d);
        }
        std::system(("rm -rf '" + shots + "'").c_str());
        return img;
    }

    std::string log() const {
        std::ifstream f(dir_ + "/weston.log");
        return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
    }

private:
    Process process_;
    std::string dir_, socket_, fifo_;
    int seatFd_ = -1;
    int shots_ = 0;
    int width_ = 0, height_ = 0;
};

// The pattern's eight bars seen at their places in a picture drawn at (x0, y0) (top-down) with
// the size w x h in the image: each bar's centre, halfway down the bars, within `tol` levels.
// `barsFraction` is how much of the picture's height, from the top, the bars take.
inline void expectBars(const RgbImage &img, double x0, double y0, double w, double h, double barsFraction,
                       const std::array<std::array<int, 3>, 8> &colours, int tol = 4) {
    ASSERT_FALSE(img.empty());
    for (int i = 0; i < 8; ++i) {
        const int x = static_cast<int>(x0 + (i + 0.5) * w / 8), y = static_cast<int>(y0 + h * barsFraction / 2);
        ASSERT_TRUE(x >= 0 && y >= 0 && x < img.width && y < img.height) << x << "," << y;
        const unsigned char *p = img.at(x, y);
        for (int c = 0; c < 3; ++c)
            EXPECT_NEAR(p[c], colours[i][c], tol) << "bar " << i << " channel " << c << " at " << x << "," << y;
    }
}

// Whether every pixel of a rectangle (top-down) is black within `tol`.
inline bool isBlack(const RgbImage &img, int x0, int y0, int w, int h, int tol = 2) {
    for (int y = y0; y < y0 + h; ++y)
        for (int x = x0; x < x0 + w; ++x)
            for (int c = 0; c < 3; ++c)
                if (img.at(x, y)[c] > tol) return false;
    return true;
}

// The largest difference of two images of one size in one channel; -1 for different sizes.
inline int maxDifference(const RgbImage &a, const RgbImage &b) {
    if (a.width != b.width || a.height != b.height || a.empty()) return -1;
    int worst = 0;
    for (size_t i = 0; i < a.px.size(); ++i) worst = std::max(worst, std::abs(int(a.px[i]) - int(b.px[i])));
    return worst;
}

// Whether an OSD text shows in the upper left of a picture of the test pattern drawn over the
// whole image: pixels of the OSD's place that are far from the bars under them.
inline bool osdShown(const RgbImage &img, const std::array<std::array<int, 3>, 8> &bars) {
    long marked = 0;
    for (int y = 31; y < std::min(img.height, 31 + 30); ++y)
        for (int x = 15; x < std::min(img.width, 15 + 120); ++x) {
            const auto &bar = bars[std::min(7, x * 8 / img.width)];
            const unsigned char *p = img.at(x, y);
            if (std::abs(p[0] - bar[0]) + std::abs(p[1] - bar[1]) + std::abs(p[2] - bar[2]) > 90) ++marked;
        }
    return marked > 20;
}

#ifdef KESTAL_PLAY_PATH // the tests that run the player
inline const std::string &playerPath() {
    static const std::string path = KESTAL_PLAY_PATH;
    return path;
}
#endif

} // namespace proc
