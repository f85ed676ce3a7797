// A stand-in port-line library that records every call in order.
#pragma once

#include <cstdint>
#include <functional>
#include <ostream>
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

  friend bool operator==(const PortCall&, const PortCall&) = default;
};

// As a test shows it: DTR(0), DELAY(0.1), OPENCOM(COM1:), ...
std::ostream& operator<<(std::ostream& out, const PortCall& call);

// Every call so far, in order. Read or clear it only while no other thread
// can make a call (before a tuner starts, or once it is idle); otherwise take
// a RecordedSnapshot.
std::vector<PortCall>& RecordedCalls();

// A copy of the calls so far, safe while another thread makes calls.
std::vector<PortCall> RecordedSnapshot();

// Called on the calling thread right after each call is recorded, outside
// the recorder's lock: a hook may sleep (a slow port) or wait (a word held in
// flight). An empty hook removes it.
using CallHook = std::function<void(const PortCall&)>;
void SetCallHook(CallHook hook);

int CountCalls(const std::vector<PortCall>& calls, PortCall::Function function);

// The bits a chip would clock in: TXD at each rising edge of RTS while DTR is
// low, starting from the lines' idle state (RTS 1, TXD 0, DTR 1).
std::vector<int> ClockedBits(const std::vector<PortCall>& calls);

// The words a chip would latch: the last 24 clocked bits at each rising edge
// of DTR.
std::vector<std::uint32_t> LatchedWords(const std::vector<PortCall>& calls);
