// SPDX-License-Identifier: MIT
// What kit's registry of live objects costs: checking a C handle (what every exported function
// does with each kit object it is given), and making and dropping an object (which enters and
// leaves the registry). Threads check one shared handle, or make objects of their own, so that
// only the registry's shards are shared. Also what every exported call pays to leave the
// thread's current contexts as it found them (none current, GLX not loaded: the probe for it runs
// each time).
#include "kit/HostCurrent.h"
#include "kit/Object.h"
#include "kit/String.h"

#include <benchmark/benchmark.h>

namespace {

void BM_HandleCheck(benchmark::State &state) {
    static kit::Ref<kit::String> shared = kit::String::create("a handle");
    const void *handle = shared.get();
    for (auto _ : state) benchmark::DoNotOptimize(kit::Object::fromHandle(handle, "bench"));
}
BENCHMARK(BM_HandleCheck)->ThreadRange(1, 8)->UseRealTime();

void BM_StrayHandleCheck(benchmark::State &state) {
    const void *stray = reinterpret_cast<const void *>(uintptr_t{0x200001});
    for (auto _ : state) benchmark::DoNotOptimize(kit::Object::isLive(stray));
}
BENCHMARK(BM_StrayHandleCheck)->ThreadRange(1, 8)->UseRealTime();

void BM_ObjectMakeAndDrop(benchmark::State &state) {
    for (auto _ : state) {
        kit::Ref<kit::Object> o = kit::make<kit::Object>();
        benchmark::DoNotOptimize(o.get());
    }
}
BENCHMARK(BM_ObjectMakeAndDrop)->ThreadRange(1, 8)->UseRealTime();

void BM_HostCurrentKept(benchmark::State &state) {
    for (auto _ : state) {
        kit::HostCurrentState kept;
        benchmark::DoNotOptimize(&kept);
    }
}
BENCHMARK(BM_HostCurrentKept)->ThreadRange(1, 8)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
