// SPDX-License-Identifier: MIT
// The picture buffer's copy of a 1918 x 1080 picture (into its padded 1920-wide frame)
// against a plain memcpy of the same bytes. Both run in every iteration, side by side; the
// counters give each one's time per picture and the ratio. Then the same copy right after the
// thread has waited as a push's thread waits for each frame's read-back, against the copy
// made again at once: what the first work after a wait costs more.
#include "frames/PlayImageBuffer.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <ctime>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

void BM_BufferCopyAgainstMemcpy(benchmark::State &state) {
    const int w = 1918, h = 1080, cw = (w + 1) / 2, ch = (h + 1) / 2;
    std::vector<uint8_t> y(size_t(w) * h, 90), u(size_t(cw) * ch, 100), v(size_t(cw) * ch, 110);
    PlayYUVImage p{};
    p.y = y.data();
    p.u = u.data();
    p.v = v.data();
    p.width = w;
    p.height = h;
    p.y_pitch = w;
    p.u_pitch = p.v_pitch = cw;

    const size_t bytes = y.size() + u.size() + v.size();
    std::vector<uint8_t> src(bytes, 7), dst(bytes, 0);
    kestal::PlayImageBuffer buffer;
    buffer.updateImage(&p); // the frame is made once per size; later pictures reuse it

    double ours = 0, floor = 0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        buffer.updateImage(&p);
        benchmark::DoNotOptimize(buffer.imageInfo());
        const auto t1 = Clock::now();
        std::memcpy(dst.data(), src.data(), bytes);
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
        const auto t2 = Clock::now();
        ours += std::chrono::duration<double>(t1 - t0).count();
        floor += std::chrono::duration<double>(t2 - t1).count();
        state.SetIterationTime(std::chrono::duration<double>(t2 - t0).count());
    }
    const double n = double(state.iterations());
    state.counters["buffer_us"] = ours / n * 1e6;
    state.counters["memcpy_us"] = floor / n * 1e6;
    state.counters["ratio"] = floor > 0 ? ours / floor : 0;
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes) * 2);
}
BENCHMARK(BM_BufferCopyAgainstMemcpy)->UseManualTime()->Unit(benchmark::kMicrosecond)->MinTime(1.0);

double threadSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// The copy step the view made on every push of such a width, on the pushing thread, which has
// just slept (5 ms, about what a frame's read-back waits on two cores) like that thread
// between pushes; then the same copy again at once. Thread CPU time, as peers_compare counts
// the pushing thread's.
void BM_BufferCopyAfterAWait(benchmark::State &state) {
    const int w = 1918, h = 1080, cw = (w + 1) / 2, ch = (h + 1) / 2;
    // 32 pictures (96 MiB, as peers_compare's ring), so that each copy reads one that the
    // cache does not hold, as a push reads what the decoder left.
    constexpr int kPictures = 32;
    std::vector<std::vector<uint8_t>> planes;
    for (int i = 0; i < kPictures; ++i) planes.emplace_back(size_t(w) * h + 2 * size_t(cw) * ch, uint8_t(16 + i));
    auto picture = [&](int i) {
        PlayYUVImage p{};
        p.y = planes[size_t(i)].data();
        p.u = p.y + size_t(w) * h;
        p.v = p.u + size_t(cw) * ch;
        p.width = w;
        p.height = h;
        p.y_pitch = w;
        p.u_pitch = p.v_pitch = cw;
        return p;
    };
    kestal::PlayImageBuffer buffer;
    PlayYUVImage first = picture(0);
    buffer.updateImage(&first);
    double waited = 0, again = 0;
    int at = 0;
    for (auto _ : state) {
        state.PauseTiming();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        state.ResumeTiming();
        PlayYUVImage a = picture(at++ % kPictures), b = picture(at++ % kPictures);
        const double t0 = threadSeconds();
        buffer.updateImage(&a);
        benchmark::DoNotOptimize(buffer.imageInfo());
        const double t1 = threadSeconds();
        buffer.updateImage(&b);
        benchmark::DoNotOptimize(buffer.imageInfo());
        const double t2 = threadSeconds();
        waited += t1 - t0;
        again += t2 - t1;
        state.SetIterationTime(t2 - t0);
    }
    const double n = double(state.iterations());
    state.counters["after_wait_us"] = waited / n * 1e6;
    state.counters["at_once_us"] = again / n * 1e6;
    state.counters["ratio"] = again > 0 ? waited / again : 0;
}
BENCHMARK(BM_BufferCopyAfterAWait)->UseManualTime()->Unit(benchmark::kMicrosecond)->MinTime(2.0);

} // namespace

BENCHMARK_MAIN();
