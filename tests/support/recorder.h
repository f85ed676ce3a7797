// A stand-in port-line library that records every call in order.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

struct PortCall {
  enum Function { Opencom, Timeinit, Delay, Rts, Txd, Dtr };
  PortCall(Function f, int lineLevel = 0, double pauseMs = 0, std::string portName = {})
      : function(f), level(lineLevel), ms(pauseMs), name(std::move(portName)) {}

  Function function;
  int level;         // Rts, Txd, Dtr
  double ms;         // Delay
  std::string name;  // Opencom
};

std::vector<PortCall>& RecordedCalls();

int CountCalls(const std::vector<PortCall>& calls, PortCall::Function function);

// The bits a chip would clock in: TXD at each rising edge of RTS while DTR is
// low, starting from the lines' idle state (RTS 1, TXD 0, DTR 1).
std::vector<int> ClockedBits(const std::vector<PortCall>& calls);

// The words a chip would latch: the last 24 clocked bits at each rising edge
// of DTR.
std::vector<std::uint32_t> LatchedWords(const std::vector<PortCall>& calls);
