// A tuning run on a port over the network (RFC 2217) on the loopback
// address: every line change waits for the server's confirmation. Reports
// the run's time over its 5.5 ms of pauses and the round trips per run.
// The server is the tests' minimal responder, in a thread of this process.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>
#include <functional>
#include <string>

#include "loopback_server.h"
#include "retune.h"
#include "tirvo.h"

namespace {

void BM_RunOverRfc2217OnLoopback(benchmark::State& state) {
  Responder responder;
  responder.maxReads = 10'000'000;
  LoopbackServer server(std::ref(responder));
  setenv("TIRVO_COM1", server.url().c_str(), 1);
  setenv("DBUS_SESSION_BUS_ADDRESS", "disabled:", 1);
  if (!OPENCOM("COM1:")) {
    state.SkipWithError("no connection");
    return;
  }
  TIMEINIT();
  const long before = responder.answers;
  int n = 0;
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    benchmark::DoNotOptimize(Retune(static_cast<std::int16_t>(400 + n++ % 2)));
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const double runs = static_cast<double>(state.iterations());
  state.counters["run_over_pauses"] = seconds / (runs * 5.5e-3);
  state.counters["round_trips_per_run"] = static_cast<double>(responder.answers - before) / runs;
}
BENCHMARK(BM_RunOverRfc2217OnLoopback)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
