// SPDX-License-Identifier: MIT
// The picture buffer's copy of a 1918 x 1080 picture (into its padded 1920-wide frame)
// against a plain memcpy of the same bytes. Both run in every iteration, side by side; the
// counters give each one's time per picture and the ratio.
#include "frames/PlayImageBuffer.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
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

} // namespace

BENCHMARK_MAIN();
