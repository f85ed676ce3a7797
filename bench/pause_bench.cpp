// DELAY(0.1): how long the pause really is. Reports the shortest, the median
// and the longest pause seen, in microseconds.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <vector>
#include <string>
#include <stdlib.h>
#include <unistd.h>

#include "tirvo.h"

// Traced: each pause follows a change of RTS, which the trace records.
static void BM_Delay100us(benchmark::State& state, bool traced) {
  const std::string trace = "/tmp/tirvo-pause-bench-" + std::to_string(getpid()) + ".vcd";
  if (traced) {
    setenv("TIRVO_COM1", ("virtual,trace=" + trace).c_str(), 1);
    OPENCOM("COM1:");
  }
  TIMEINIT();
  std::vector<double> us;
  int n = 0;
  for (auto _ : state) {
    if (traced) RTS(static_cast<int16_t>(n++ % 2));
    const auto start = std::chrono::steady_clock::now();
    DELAY(0.1);
    us.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start)
                     .count());
  }
  std::sort(us.begin(), us.end());
  state.counters["min_us"] = us.front();
  state.counters["median_us"] = us[us.size() / 2];
  state.counters["max_us"] = us.back();
  state.counters["median_over_asked"] = us[us.size() / 2] / 100.0;
  if (traced) unlink(trace.c_str());
}
BENCHMARK_CAPTURE(BM_Delay100us, untraced, false)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Delay100us, traced, true)->Unit(benchmark::kMicrosecond);
