// DELAY(0.1): how long the pause really is. Reports the shortest, the median
// and the longest pause seen, in microseconds.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include "tirvo.h"

static void BM_Delay100us(benchmark::State& state) {
  TIMEINIT();
  std::vector<double> us;
  for (auto _ : state) {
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
}
BENCHMARK(BM_Delay100us)->Unit(benchmark::kMicrosecond);
