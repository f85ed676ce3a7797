// A tuning run while the mapped adapter is missing: the library looks for it
// at most every half second, at the start of a word, and every other line
// call returns at once. The run should cost its 5.5 ms of pauses and no more.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>

#include "retune.h"
#include "tirvo.h"

static void BM_RunWithTheAdapterGone(benchmark::State& state) {
  setenv("TIRVO_COM1", "/nonexistent/tirvo-bench/ttyUSB0", 1);
  setenv("DBUS_SESSION_BUS_ADDRESS", "disabled:", 1);
  OPENCOM("COM1:");
  TIMEINIT();
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    benchmark::DoNotOptimize(Retune(400));
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // A run holds 55 pauses of 0.1 ms.
  state.counters["run_over_pauses"] = seconds / (static_cast<double>(state.iterations()) * 5.5e-3);
}
BENCHMARK(BM_RunWithTheAdapterGone)->Unit(benchmark::kMillisecond)->UseRealTime();
