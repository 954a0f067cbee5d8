/* SPDX-License-Identifier: MIT */
// Clocks, statistics over repetitions and what the process runs on: the measuring tools of
// peers_compare.
#pragma once

#include <sys/types.h>

#include <cmath>
#include <string>
#include <vector>

namespace peers {

// Wall-clock seconds (monotonic).
double wallNow();
// CPU time of the whole process: the calling thread and every llvmpipe worker.
double cpuNow();
// CPU time of the calling (host) thread alone: what a push costs the thread that pushes,
// without the time it waits and without the rasteriser's threads.
double threadCpuNow();

std::string loadAverage();
int cpusInAffinity();
// llvmpipe names its rasteriser threads "llvmpipe-N"; their number is the size of its pool.
int llvmpipeThreads();
// The kernel thread ids of this process's threads with the given name.
std::vector<pid_t> threadsNamed(const char *name);
// Every thread of this process: its id, name and CPU time so far (user and system, seconds).
struct ThreadTime {
    pid_t tid;
    std::string name;
    double seconds;
};
std::vector<ThreadTime> threadTimes();

double quantile(std::vector<double> v, double q);
double median(const std::vector<double> &v);
// Pairwise ratios a/b within each repetition.
std::vector<double> pairedRatios(const std::vector<double> &a, const std::vector<double> &b);

struct Latency {
    double median = NAN, p99 = NAN, max = NAN;
};
Latency summarise(const std::vector<double> &v);

} // namespace peers
