// SPDX-License-Identifier: MIT
// What kit's GL lock costs: host threads pushing 1280 x 720 pictures, each into a Kestal view
// of its own (headless), with the lock on and off (KESTAL_GL_LOCK=1 / 0, one child process per
// run, the two alternating in one run of this program). Pushes per second are the sum over the
// threads; the table gives the median of the rounds and the ratio on / off. A run with the lock
// off can crash on a Mesa that needs the lock (the crash the lock prevents): it is counted and
// left out.
//   gl_lock_compare [--rounds=N] [--seconds=S] [--threads=1,2,4,8]
#include "compare_util.h"

#include <kestal/kestal.h>
#include <kestal/kit.h>

#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int kW = 1280, kH = 720;

// One measurement in this process: `threads` host threads for `seconds`; prints the pushes.
int child(int threads, double seconds) {
    KitLogSetStderrLevel(KIT_LOG_WARNING); // the placement trace would flood the table
    if (!KitInit(KIT_BACKEND_HEADLESS)) return 3;
    std::vector<KSHANDLE> views;
    std::vector<compare::Picture> pictures;
    for (int i = 0; i < threads; ++i) {
        FRAME_RECT f{0, 0, kW, kH};
        views.push_back(KSCreateKestal(nullptr, &f));
        if (!views.back()) return 4;
        pictures.emplace_back(kW, kH, i * 17);
    }
    // Every view has drawn once (programs compiled, textures made) before the clock starts.
    for (int i = 0; i < threads; ++i) KSShowYUV420Image(views[size_t(i)], &pictures[size_t(i)].record);
    std::atomic<bool> go{false}, stop{false};
    std::vector<long> pushes(size_t(threads), 0);
    std::vector<std::thread> hosts;
    for (int i = 0; i < threads; ++i)
        hosts.emplace_back([&, i] {
            while (!go.load()) std::this_thread::yield();
            long n = 0;
            while (!stop.load(std::memory_order_relaxed)) {
                KSShowYUV420Image(views[size_t(i)], &pictures[size_t(i)].record);
                ++n;
            }
            pushes[size_t(i)] = n;
        });
    const auto t0 = std::chrono::steady_clock::now();
    go.store(true);
    while (std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count() < seconds)
        KitRunLoopRunFor(0.01);
    stop.store(true);
    for (auto &t : hosts) t.join();
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    long total = 0;
    for (long n : pushes) total += n;
    std::printf("%.3f\n", double(total) / took);
    for (KSHANDLE h : views) KSDestroyKestal(h);
    return 0;
}

// Runs this program as a child with the lock on or off; pushes per second, or -1 if it failed.
double measure(const char *self, bool lockOn, int threads, double seconds, int &crashes) {
    int out[2];
    if (pipe(out) != 0) return -1;
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(out[1], 1);
        close(out[0]);
        close(out[1]);
        setenv("KESTAL_GL_LOCK", lockOn ? "1" : "0", 1);
        const std::string t = "--child-threads=" + std::to_string(threads), s = "--seconds=" + std::to_string(seconds);
        execl(self, self, t.c_str(), s.c_str(), static_cast<char *>(nullptr));
        _exit(127);
    }
    close(out[1]);
    std::string text;
    char buf[256];
    for (ssize_t n; (n = read(out[0], buf, sizeof buf)) > 0;) text.append(buf, size_t(n));
    close(out[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        ++crashes;
        return -1;
    }
    return std::atof(text.c_str());
}

} // namespace

int main(int argc, char **argv) {
    int rounds = 3, childThreads = 0;
    double seconds = 2;
    std::vector<int> threadCounts = {1, 2, 4, 8};
    for (int i = 1; i < argc; ++i) {
        const char *a = argv[i];
        if (std::strncmp(a, "--rounds=", 9) == 0) rounds = std::atoi(a + 9);
        else if (std::strncmp(a, "--seconds=", 10) == 0) seconds = std::atof(a + 10);
        else if (std::strncmp(a, "--child-threads=", 16) == 0) childThreads = std::atoi(a + 16);
        else if (std::strncmp(a, "--threads=", 10) == 0) {
            threadCounts.clear();
            for (const char *p = a + 10; *p;) {
                threadCounts.push_back(std::atoi(p));
                while (*p && *p != ',') ++p;
                if (*p == ',') ++p;
            }
        } else {
            std::fprintf(stderr, "usage: gl_lock_compare [--rounds=N] [--seconds=S] [--threads=1,2,4,8]\n");
            return 2;
        }
    }
    if (childThreads > 0) return child(childThreads, seconds);
    if (rounds < 1 || !(seconds > 0) || threadCounts.empty()) return 2;

    std::printf("gl_lock_compare: %d x %d pushes, one view per host thread, headless; %d rounds of %.1f s per case,\n"
                "lock on and off alternating\n\n",
                kW, kH, rounds, seconds);
    std::printf("%-8s %14s %14s %8s %s\n", "threads", "on (pushes/s)", "off (pushes/s)", "on/off",
                "runs off that crashed");
    for (int threads : threadCounts) {
        std::vector<double> on, off;
        int crashesOn = 0, crashesOff = 0;
        for (int r = 0; r < rounds; ++r) {
            // Which goes first alternates too, so that neither always runs on a warmer machine.
            for (int k = 0; k < 2; ++k) {
                const bool lockOn = (r + k) % 2 == 0;
                const double v = measure(argv[0], lockOn, threads, seconds, lockOn ? crashesOn : crashesOff);
                if (v > 0) (lockOn ? on : off).push_back(v);
            }
        }
        const double mOn = on.empty() ? 0 : compare::median(on), mOff = off.empty() ? 0 : compare::median(off);
        std::printf("%-8d %14.1f %14.1f %8.3f %d of %d%s\n", threads, mOn, mOff, mOff > 0 ? mOn / mOff : 0.0,
                    crashesOff, rounds, crashesOn ? " (and runs with the lock on failed!)" : "");
        std::fflush(stdout);
    }
    return 0;
}
