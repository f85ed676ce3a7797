// The six exported port-line functions. The library holds one port for the
// life of the process: a real serial device or the virtual ICS307-2.
#include "tirvo.h"

#include <cstdlib>
#include <iostream>
#include <memory>

#include "pause.h"
#include "port_name.h"
#include "serial_port.h"
#include "virtual_chip.h"

namespace {

struct PortState {
  tirvo::Reporter reporter{std::cerr};
  std::unique_ptr<tirvo::SerialPort> serial;
  std::unique_ptr<tirvo::VirtualChip> chip;
};

PortState& State() {
  static PortState state;
  return state;
}

void SetLine(tirvo::Line line, int16_t level) {
  PortState& s = State();
  const bool asserted = level != 0;
  if (s.chip) {
    switch (line) {
      case tirvo::Line::Rts: s.chip->Sclk(asserted); break;
      case tirvo::Line::Txd: s.chip->Data(asserted); break;
      case tirvo::Line::Dtr: s.chip->Strobe(asserted); break;
    }
  } else if (s.serial) {
    s.serial->Set(line, asserted);
  } else {
    s.reporter.Once("no port", "no port is open, so RTS, TXD and DTR changes are ignored.");
  }
}

}  // namespace

extern "C" int OPENCOM(const char* name) {
  PortState& s = State();
  s.serial.reset();
  s.chip.reset();
  const tirvo::PortTarget target = tirvo::MapPortName(name, [](const char* variable) { return std::getenv(variable); });
  switch (target.kind) {
    case tirvo::PortTarget::Refused:
      s.reporter.Once("refused:" + target.reason, target.reason + "; nothing was opened.");
      return 0;
    case tirvo::PortTarget::Virtual:
      s.chip = std::make_unique<tirvo::VirtualChip>(std::cerr);
      s.reporter.Once("virtual", target.port + " is the virtual ICS307-2; each latched word is shown here.");
      return 1;
    case tirvo::PortTarget::Device: {
      auto port = std::make_unique<tirvo::SerialPort>(tirvo::RealSerialSystem(), s.reporter);
      if (!port->Open(target.port, target.device)) return 0;
      s.serial = std::move(port);
      return 1;
    }
  }
  return 0;
}

extern "C" void TIMEINIT(void) { tirvo::PrepareTiming(); }

extern "C" void DELAY(double milliseconds) { tirvo::Pause(milliseconds); }

extern "C" void RTS(int16_t level) { SetLine(tirvo::Line::Rts, level); }
extern "C" void TXD(int16_t level) { SetLine(tirvo::Line::Txd, level); }
extern "C" void DTR(int16_t level) { SetLine(tirvo::Line::Dtr, level); }
