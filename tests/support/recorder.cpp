#include "recorder.h"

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

template <typename OnEdge, typename OnLatch>
void Replay(const std::vector<PortCall>& calls, OnEdge onEdge, OnLatch onLatch) {
  int rts = 1, txd = 0, dtr = 1;
  for (const PortCall& c : calls) {
    if (c.function == PortCall::Rts) {
      if (c.level == 1 && rts == 0 && dtr == 0) onEdge(txd);
      rts = c.level;
    } else if (c.function == PortCall::Txd) {
      txd = c.level;
    } else if (c.function == PortCall::Dtr) {
      if (c.level == 1 && dtr == 0) onLatch();
      dtr = c.level;
    }
  }
}

}  // namespace

std::vector<int> ClockedBits(const std::vector<PortCall>& calls) {
  std::vector<int> bits;
  Replay(calls, [&](int bit) { bits.push_back(bit); }, [] {});
  return bits;
}

std::vector<std::uint32_t> LatchedWords(const std::vector<PortCall>& calls) {
  std::vector<std::uint32_t> words;
  std::uint32_t shift = 0;
  Replay(
      calls, [&](int bit) { shift = ((shift << 1) | static_cast<std::uint32_t>(bit)) & 0xFFFFFF; },
      [&] { words.push_back(shift); });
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
