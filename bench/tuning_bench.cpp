#include <benchmark/benchmark.h>

#include "dividers.h"
#include "retune.h"

// The search at the bar's top (Clk2 = 120 MHz): every pair is visited.
static void BM_FindDividersAtTop(benchmark::State& state) {
  std::int32_t clk2 = 120000;
  for (auto _ : state) {
    benchmark::DoNotOptimize(clk2);
    benchmark::DoNotOptimize(FindDividers(clk2));
  }
}
BENCHMARK(BM_FindDividersAtTop)->Unit(benchmark::kMicrosecond)->Repetitions(9)->ReportAggregatesOnly();

// One whole tuning cycle with a port layer that does nothing.
static void BM_RetuneNoopPort(benchmark::State& state) {
  std::int16_t bar = kBarMax;
  for (auto _ : state) {
    benchmark::DoNotOptimize(bar);
    benchmark::DoNotOptimize(Retune(bar));
  }
}
BENCHMARK(BM_RetuneNoopPort)->Unit(benchmark::kMicrosecond)->Repetitions(9)->ReportAggregatesOnly();
