// The six exported port-line functions, on one library state for the life of
// the process.
#include "tirvo.h"

#include "port_lines.h"

namespace {

tirvo::PortLines& Lines() {
  static tirvo::PortLines lines(tirvo::PortLinesEnvironment::Real());
  return lines;
}

}  // namespace

extern "C" int OPENCOM(const char* name) { return Lines().Open(name); }
extern "C" void TIMEINIT(void) { Lines().TimeInit(); }
extern "C" void DELAY(double milliseconds) { Lines().Delay(milliseconds); }
extern "C" void RTS(int16_t level) { Lines().Set(tirvo::Line::Rts, level); }
extern "C" void TXD(int16_t level) { Lines().Set(tirvo::Line::Txd, level); }
extern "C" void DTR(int16_t level) { Lines().Set(tirvo::Line::Dtr, level); }
