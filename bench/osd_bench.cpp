// SPDX-License-Identifier: MIT
// OSD text renderer: how long a 40-character text takes to become a bitmap on the worker
// (target: 2 ms or less), and what render() costs the calling thread, which only queues.
// BM_QueueVersusBitmap measures both in the same iterations and reports their ratio.
// BM_MixedTextTaskOnCallingThread is the same task for a line of Latin and Chinese, whose
// ideographs come from a second face.
#include "kit/String.h"
#include "osd/VOutTextRender.h"

#include <benchmark/benchmark.h>
#include <kestal/kit.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>

using namespace kestal;

namespace {

constexpr const char *kText = "Volume 75%  00:12:34 / 01:45:00  Playing";
// 40 characters too: "音量 75%  00:12:34 / 01:45:00  正在播放中，字幕已开启".
constexpr const char *kMixedText =
    "\xE9\x9F\xB3\xE9\x87\x8F 75%  00:12:34 / 01:45:00  "
    "\xE6\xAD\xA3\xE5\x9C\xA8\xE6\x92\xAD\xE6\x94\xBE\xE4\xB8\xAD\xEF\xBC\x8C\xE5\xAD\x97\xE5\xB9\x95\xE5\xB7\xB2\xE5\xBC\x80\xE5\x90\xAF";
static_assert(std::char_traits<char>::length("Volume 75%  00:12:34 / 01:45:00  Playing") == 40);

// Counts deliveries; optionally holds the worker inside the first one until opened.
struct Waiter : VOutTextRenderDelegate {
    std::mutex m;
    std::condition_variable cv;
    long delivered = 0;
    bool hold = false, holding = false;

    void renderDidFinish(kit::BitmapImageRep *bitmap, kit::String *, int64_t) override {
        std::unique_lock<std::mutex> lk(m);
        if (!bitmap) std::abort(); // the text always makes a bitmap
        ++delivered;
        holding = hold;
        cv.notify_all();
        cv.wait(lk, [&] { return !hold; });
        holding = false;
    }
    void waitFor(long n) {
        std::unique_lock<std::mutex> lk(m);
        cv.wait(lk, [&] { return delivered >= n; });
    }
    void waitHolding() {
        std::unique_lock<std::mutex> lk(m);
        cv.wait(lk, [&] { return holding; });
    }
    void open() {
        std::lock_guard<std::mutex> g(m);
        hold = false;
        cv.notify_all();
    }
};

// Warmed up: worker started, font found, glyph outlines loaded.
kit::Ref<VOutTextRender> warmRenderer(Waiter &w, kit::String *text) {
    auto r = VOutTextRender::create();
    r->setDelegate(&w);
    r->render(text);
    w.waitFor(1);
    return r;
}

void BM_TextToBitmapOnWorker(benchmark::State &state) {
    auto text = kit::String::create(kText);
    Waiter w;
    auto r = warmRenderer(w, text.get());
    long n = w.delivered;
    for (auto _ : state) {
        r->render(text.get());
        w.waitFor(++n);
    }
    r->setDelegate(nullptr);
    state.SetLabel("render() to renderDidFinish, 40 characters");
}
BENCHMARK(BM_TextToBitmapOnWorker)->UseRealTime()->Unit(benchmark::kMicrosecond);

// The same task done on the calling thread: what the caller would pay without the worker.
void taskOnCallingThread(benchmark::State &state, const char *utf8, const char *label) {
    auto text = kit::String::create(utf8);
    auto r = VOutTextRender::create();
    for (auto _ : state) r->_render(text.get());
    state.SetLabel(label);
}
void BM_RenderTaskOnCallingThread(benchmark::State &state) {
    taskOnCallingThread(state, kText, "layout and rasterisation alone");
}
BENCHMARK(BM_RenderTaskOnCallingThread)->Unit(benchmark::kMicrosecond);
void BM_MixedTextTaskOnCallingThread(benchmark::State &state) {
    taskOnCallingThread(state, kMixedText, "layout and rasterisation, Latin and Chinese");
}
BENCHMARK(BM_MixedTextTaskOnCallingThread)->Unit(benchmark::kMicrosecond);

// render() while the worker is held in a delivery, so the calls only queue and the worker
// takes no CPU away from the caller. A fixed count keeps the queue's memory small.
void BM_RenderCallOnCallingThread(benchmark::State &state) {
    auto text = kit::String::create(kText);
    Waiter w;
    auto r = warmRenderer(w, text.get());
    {
        std::lock_guard<std::mutex> g(w.m);
        w.hold = true;
    }
    r->render(text.get());
    w.waitHolding();
    for (auto _ : state) benchmark::DoNotOptimize(r->render(text.get()));
    w.open();
    r->setDelegate(nullptr);
    r = nullptr; // the queued tasks are dropped with the renderer
    state.SetLabel("lock and queue only");
}
BENCHMARK(BM_RenderCallOnCallingThread)->Iterations(200000)->Unit(benchmark::kNanosecond);

// Both costs in the same iterations: the caller's render() and the wait for the bitmap.
void BM_QueueVersusBitmap(benchmark::State &state) {
    using Clock = std::chrono::steady_clock;
    auto text = kit::String::create(kText);
    Waiter w;
    auto r = warmRenderer(w, text.get());
    long n = w.delivered;
    double queued = 0, total = 0;
    for (auto _ : state) {
        auto t0 = Clock::now();
        r->render(text.get());
        auto t1 = Clock::now();
        w.waitFor(++n);
        auto t2 = Clock::now();
        queued += std::chrono::duration<double, std::micro>(t1 - t0).count();
        total += std::chrono::duration<double, std::micro>(t2 - t0).count();
    }
    r->setDelegate(nullptr);
    const double iters = double(state.iterations());
    state.counters["render_us"] = queued / iters;
    state.counters["bitmap_us"] = total / iters;
    state.counters["render_share"] = total > 0 ? queued / total : 0;
}
BENCHMARK(BM_QueueVersusBitmap)->UseRealTime()->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char **argv) {
    if (!KitInit(KIT_BACKEND_HEADLESS)) return 1;
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
