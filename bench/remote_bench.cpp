// A tuning run on a port over the network (RFC 2217), through the real
// library with its real pauses. The server is the tests' minimal responder,
// in a thread of this process, on the loopback address: straight, and behind
// a relay that holds every byte 20 ms each way, as a long network path does.
// Reports the run's time, its ratio to its 5.5 ms of pauses plus one round
// trip and to the pauses plus two round trips (the most a run may cost now
// that at most 32 changes go unanswered at once), and the answers per run.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "delay_relay.h"
#include "loopback_server.h"
#include "retune.h"
#include "tirvo.h"

namespace {

constexpr double kPausesS = 5.5e-3;

// Argument: the delay each way, in milliseconds (0: no relay).
void BM_RunOverRfc2217(benchmark::State& state) {
  const auto delayMs = state.range(0);
  Responder responder;
  responder.maxReads = 10'000'000;
  LoopbackServer server(std::ref(responder));
  std::unique_ptr<DelayRelay> relay;
  std::string url = server.url();
  if (delayMs > 0) {
    relay = std::make_unique<DelayRelay>(server.port(), delayMs * 1'000'000);
    url = "rfc2217://127.0.0.1:" + std::to_string(relay->port());
  }
  setenv("TIRVO_COM1", url.c_str(), 1);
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
  const double roundTrip = 2 * static_cast<double>(delayMs) * 1e-3;
  state.counters["run_ms"] = seconds / runs * 1e3;
  state.counters["over_pauses_plus_round_trip"] = seconds / (runs * (kPausesS + roundTrip));
  state.counters["over_pauses_plus_two_round_trips"] = seconds / (runs * (kPausesS + 2 * roundTrip));
  state.counters["answers_per_run"] = static_cast<double>(responder.answers - before) / runs;
}
BENCHMARK(BM_RunOverRfc2217)->Arg(0)->Arg(20)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
