// The Hamlib server's one thread answering a client's line: a line of 4000
// reads of the frequency (f) beside one of 4000 reads of the mode (m). A
// client may send such lines as fast as it likes, and every other client
// waits while one is answered, so a read of the frequency must cost no more
// than a read of the mode.
#include <benchmark/benchmark.h>

#include <string>

#include "rig_protocol.h"

namespace {

class StillStation : public station::Station {
 public:
  std::int16_t Bar() const override { return 2815; }  // 14075 kHz: makes 14074074 Hz
  void SetBar(std::int16_t) override {}
  bool PortOpen() const override { return true; }
};

void AnswerLineOf(benchmark::State& state, char command) {
  StillStation still;
  station::RigMemory memory;
  station::RigProtocol protocol(still, memory);
  const std::string line(4000, command);
  for (auto _ : state) benchmark::DoNotOptimize(protocol.Answer(line));
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(line.size()));
}

void BM_LineOf4000GetFreq(benchmark::State& state) { AnswerLineOf(state, 'f'); }
void BM_LineOf4000GetMode(benchmark::State& state) { AnswerLineOf(state, 'm'); }

}  // namespace

BENCHMARK(BM_LineOf4000GetFreq)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly();
BENCHMARK(BM_LineOf4000GetMode)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly();
