// SPDX-License-Identifier: MIT
// Taking and leaving a named lock: through the lock's constant, whose mutex is resolved once,
// against a guard made from the name alone, which looks the name up in the process-wide
// registry (under its mutex) on every acquisition. The lock-order checker is off, as in
// release builds. Threads: each takes a lock of its own name, so that only the lookup is
// shared.
#include "kit/NamedLock.h"

#include <benchmark/benchmark.h>

#include <string>

namespace {

const kit::NamedLock kLocks[] = {
    kit::NamedLock("bench lock 0"), kit::NamedLock("bench lock 1"), kit::NamedLock("bench lock 2"),
    kit::NamedLock("bench lock 3"), kit::NamedLock("bench lock 4"), kit::NamedLock("bench lock 5"),
    kit::NamedLock("bench lock 6"), kit::NamedLock("bench lock 7"),
};

void BM_NamedLockByConstant(benchmark::State &state) {
    kit::lockorder::setEnabled(false);
    const kit::NamedLock &lock = kLocks[state.thread_index() % 8];
    for (auto _ : state) {
        kit::NamedLockGuard g(lock);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_NamedLockByConstant)->ThreadRange(1, 8)->UseRealTime();

void BM_NamedLockByName(benchmark::State &state) {
    kit::lockorder::setEnabled(false);
    const char *name = kLocks[state.thread_index() % 8].name();
    for (auto _ : state) {
        kit::NamedLockGuard g(name);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_NamedLockByName)->ThreadRange(1, 8)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
