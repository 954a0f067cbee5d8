// Helpers of the tests that run programs: the player, ffmpeg and an X server (Xvfb) of their
// own, and reading the PNG files the player writes.
#pragma once

#include <gtest/gtest.h>

#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_PNG
#define STBI_ONLY_BMP
#include <stb/stb_image.h>

#include <algorithm>
#include <array>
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

    bool start(int width = 1920, int height = 1200) {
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
            ::execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", screen.c_str(), "-nolisten", "tcp",
                     "-noreset", static_cast<char *>(nullptr));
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
        char tmpl[] = "/tmp/kestal-test-XXXXXX";
        if (char *d = ::mkdtemp(tmpl)) path_ = d;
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
