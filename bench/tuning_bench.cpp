#include <benchmark/benchmark.h>

#include "dividers.h"
#include "reference.h"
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

// The same search from a given reference (kHz): 20000 (the default, through
// the reference-aware path), a board's calibrated crystal, 25 MHz, and 5 MHz
// (where the phase detector bounds RDW to 23).
static void BM_FindDividersAtTopFromReference(benchmark::State& state) {
  std::int32_t clk2 = 120000;
  double reference = static_cast<double>(state.range(0)) / 1000;
  for (auto _ : state) {
    benchmark::DoNotOptimize(clk2);
    benchmark::DoNotOptimize(reference);
    benchmark::DoNotOptimize(FindDividers(clk2, reference));
  }
}
BENCHMARK(BM_FindDividersAtTopFromReference)
    ->Arg(20000000)
    ->Arg(20000400)
    ->Arg(25000000)
    ->Arg(5000000)
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(9)
    ->ReportAggregatesOnly();

// A client's F: the step whose word makes the nearest frequency, once the
// reference's table of made frequencies is built (the first F builds it).
static void BM_NearestMadeBar(benchmark::State& state) {
  const double reference = static_cast<double>(state.range(0));
  benchmark::DoNotOptimize(NearestMadeBar(14074000, reference));  // the table, once
  double hz = 10015000;
  for (auto _ : state) {
    benchmark::DoNotOptimize(hz);
    benchmark::DoNotOptimize(NearestMadeBar(hz, reference));
  }
}
BENCHMARK(BM_NearestMadeBar)->Arg(20000000)->Arg(25000000)->Unit(benchmark::kMicrosecond)->Repetitions(9)->ReportAggregatesOnly();

// One whole tuning cycle with a port layer that does nothing.
static void BM_RetuneNoopPort(benchmark::State& state) {
  std::int16_t bar = kBarMax;
  for (auto _ : state) {
    benchmark::DoNotOptimize(bar);
    benchmark::DoNotOptimize(Retune(bar));
  }
}
BENCHMARK(BM_RetuneNoopPort)->Unit(benchmark::kMicrosecond)->Repetitions(9)->ReportAggregatesOnly();
