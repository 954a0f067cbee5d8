// SPDX-License-Identifier: MIT
#include "Stats.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <sched.h>
#include <time.h>
#include <unistd.h>

namespace peers {

// Turns kernel clocks into seconds, reduces samples to interpolated quantiles, and walks
// /proc/self/task to count, name and time the process's threads. A single clock reading means
// little: callers subtract two readings of the same clock. The summaries rest on one quantile
// routine, while the thread walks show only what the kernel lists at that moment, so a thread that
// ends midway is skipped.
double wallNow() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return double(ts.tv_sec) + ts.tv_nsec * 1e-9;
}

// CPU time of the whole process: the calling thread and every llvmpipe worker.
double cpuNow() {
    timespec ts;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + ts.tv_nsec * 1e-9;
}

// CPU time of the calling (host) thread alone: what a push costs the thread that pushes,
// without the time it waits and without the rasteriser's threads.
double threadCpuNow() {
    timespec ts;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + ts.tv_nsec * 1e-9;
}

// Gives an empty string when the file cannot be read.
std::string loadAverage() {
    char buf[128] = {};
    if (FILE *f = std::fopen("/proc/loadavg", "r")) {
        if (!std::fgets(buf, sizeof buf, f)) buf[0] = 0;
        std::fclose(f);
    }
    std::string s(buf);
    while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
    return s;
}

// Sorts its own copy, so the caller's vector keeps the repetition order that pairing depends on.
// Four values with q 0.25 give pos 0.75: v[0] plus three quarters of the step to v[1]. q must lie
// in 0..1, because it becomes an index unchecked.
double quantile(std::vector<double> v, double q) {
    if (v.empty()) return NAN;
    std::sort(v.begin(), v.end());
    const double pos = q * double(v.size() - 1);
    const size_t lo = size_t(pos);
    // At q 1, lo is already the last index; the clamp keeps hi in range.
    const size_t hi = std::min(lo + 1, v.size() - 1);
    return v[lo] + (v[hi] - v[lo]) * (pos - double(lo));
}
double median(const std::vector<double> &v) { return quantile(v, 0.5); }

int cpusInAffinity() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) != 0) return -1;
    return CPU_COUNT(&set);
}

std::vector<ThreadTime> threadTimes() {
    std::vector<ThreadTime> v;
    DIR *d = opendir("/proc/self/task");
    if (!d) return v;
    // The kernel counts utime and stime in ticks: at 100 per second, 250 ticks are 2.5 s.
    const double tick = double(sysconf(_SC_CLK_TCK));
    while (dirent *e = readdir(d)) {
        if (e->d_name[0] == '.') continue;
        const std::string path = std::string("/proc/self/task/") + e->d_name + "/stat";
        FILE *f = std::fopen(path.c_str(), "r");
        if (!f) continue;
        char line[1024] = {};
        const bool got = std::fgets(line, sizeof line, f) != nullptr;
        std::fclose(f);
        // pid (comm) state ... utime stime are fields 14 and 15; comm may hold spaces.
        const char *open = got ? std::strchr(line, '(') : nullptr, *close = got ? std::strrchr(line, ')') : nullptr;
        if (!open || !close || close < open) continue;
        unsigned long utime = 0, stime = 0;
        // close + 2 steps over the bracket and space to field 3; eleven suppressed conversions
        // then pass fields 3 to 13 and do not count towards the 2.
        if (std::sscanf(close + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %lu %lu", &utime, &stime) != 2)
            continue;
        v.push_back({pid_t(std::atoi(e->d_name)), std::string(open + 1, close), double(utime + stime) / tick});
    }
    closedir(d);
    return v;
}

// Returns -1 when the list cannot be opened, which keeps failure apart from a pool of none.
int llvmpipeThreads() {
    int n = 0;
    DIR *d = opendir("/proc/self/task");
    if (!d) return -1;
    while (dirent *e = readdir(d)) {
        if (e->d_name[0] == '.') continue;
        std::string path = std::string("/proc/self/task/") + e->d_name + "/comm";
        if (FILE *f = std::fopen(path.c_str(), "r")) {
            char name[64] = {};
            if (std::fgets(name, sizeof name, f) && std::strncmp(name, "llvmpipe", 8) == 0) ++n;
            std::fclose(f);
        }
    }
    closedir(d);
    return n;
}

// Matches the whole name, newline stripped. Linux keeps only 15 characters of a thread name, so a
// longer argument finds nothing.
std::vector<pid_t> threadsNamed(const char *name) {
    std::vector<pid_t> tids;
    DIR *d = opendir("/proc/self/task");
    if (!d) return tids;
    while (dirent *e = readdir(d)) {
        if (e->d_name[0] == '.') continue;
        std::string path = std::string("/proc/self/task/") + e->d_name + "/comm";
        if (FILE *f = std::fopen(path.c_str(), "r")) {
            char comm[64] = {};
            if (std::fgets(comm, sizeof comm, f)) {
                std::string c(comm);
                while (!c.empty() && c.back() == '\n') c.pop_back();
                if (c == name) tids.push_back(pid_t(std::atol(e->d_name)));
            }
            std::fclose(f);
        }
    }
    closedir(d);
    return tids;
}

std::vector<double> pairedRatios(const std::vector<double> &a, const std::vector<double> &b) {
    std::vector<double> r;
    for (size_t i = 0; i < a.size() && i < b.size(); ++i) r.push_back(a[i] / b[i]);
    return r;
}

// With 41 values p99 falls at position 39.6, between the two largest.
Latency summarise(const std::vector<double> &v) { return Latency{median(v), quantile(v, 0.99), quantile(v, 1.0)}; }

} // namespace peers
