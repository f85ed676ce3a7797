#include "recorder.h"

#include "line_decoder.h"
#include "tirvo.h"

std::vector<PortCall>& RecordedCalls() {
  static std::vector<PortCall> calls;
  return calls;
}

int CountCalls(const std::vector<PortCall>& calls, PortCall::Function function) {
  int n = 0;
  for (const PortCall& c : calls) n += c.function == function;
  return n;
}

namespace {

// Replays the line calls through the chip model's decoder, from the idle
// state (RTS 1, TXD 0, DTR 1).
template <typename OnEdge, typename OnLatch>
void Replay(const std::vector<PortCall>& calls, OnEdge onEdge, OnLatch onLatch) {
  ics307::LineDecoder chip;
  for (const PortCall& c : calls) {
    if (c.function == PortCall::Rts) {
      const long before = chip.edges();
      chip.Sclk(c.level != 0);
      if (chip.edges() != before) onEdge(chip.data() ? 1 : 0);
    } else if (c.function == PortCall::Txd) {
      chip.Data(c.level != 0);
    } else if (c.function == PortCall::Dtr) {
      if (const auto latched = chip.Strobe(c.level != 0)) onLatch(latched->word);
    }
  }
}

}  // namespace

std::vector<int> ClockedBits(const std::vector<PortCall>& calls) {
  std::vector<int> bits;
  Replay(calls, [&](int bit) { bits.push_back(bit); }, [](std::uint32_t) {});
  return bits;
}

std::vector<std::uint32_t> LatchedWords(const std::vector<PortCall>& calls) {
  std::vector<std::uint32_t> words;
  Replay(calls, [](int) {}, [&](std::uint32_t word) { words.push_back(word); });
  return words;
}

extern "C" int OPENCOM(const char* name) {
  RecordedCalls().push_back({PortCall::Opencom, 0, 0, name ? name : ""});
  return 1;
}
extern "C" void TIMEINIT(void) { RecordedCalls().push_back({PortCall::Timeinit}); }
extern "C" void DELAY(double ms) { RecordedCalls().push_back({PortCall::Delay, 0, ms}); }
extern "C" void RTS(int16_t level) { RecordedCalls().push_back({PortCall::Rts, level, 0}); }
extern "C" void TXD(int16_t level) { RecordedCalls().push_back({PortCall::Txd, level, 0}); }
extern "C" void DTR(int16_t level) { RecordedCalls().push_back({PortCall::Dtr, level, 0}); }
