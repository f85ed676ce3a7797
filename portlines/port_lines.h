// The library behind the six exported functions: one port for the life of
// the process, a real serial device, GPIO lines or the virtual ICS307-2, with the
// settings its mapping gives (inverted lines, longer pauses).
//
// Everything it reaches outside the process goes through the seams in
// PortLinesEnvironment, so tests run it on fakes.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <ostream>
#include <string>

#include "ftdi_usb.h"
#include "gpio_chip.h"
#include "port_map.h"
#include "line_port.h"
#include "port_settings.h"
#include "report.h"
#include "serial_devices.h"
#include "serial_port.h"
#include "vcd_trace.h"

namespace tirvo {

struct PortLinesEnvironment {
  EnvLookup env;
  std::string userMap;    // the user's port map
  std::string systemMap;  // the system's port map
  SerialSystem* system = nullptr;
  std::function<void(double milliseconds)> pause;
  std::function<void()> prepareTiming;
  std::function<std::int64_t()> nowNs;  // the monotonic clock, for traces
  std::ostream* out = nullptr;  // messages, and the virtual chip's words
  Reporter::Notify notify;      // messages on the desktop too, when set
  SystemRoots roots;
  // The USB side of FTDI adapters in bit-bang mode.
  std::function<std::unique_ptr<FtdiUsb>()> ftdiUsb;
  // The kernel's GPIO chips, for ports on GPIO lines.
  std::function<std::unique_ptr<GpioSystem>()> gpio;
  std::string program;  // names the holder of GPIO lines ("ics307 COM1 RTS")

  // The real process: its environment, the real maps, system calls and clock.
  static PortLinesEnvironment Real();
};

// The ports of this system besides the virtual chip, for a resolved port
// that is not virtual: its port (kept while it waits for a device that is
// not there yet) and in *opened whether it opened. One file per system:
// port_lines_posix.cpp, port_lines_win32.cpp (with Real() above).
std::unique_ptr<LinePort> OpenDevicePort(const PortLinesEnvironment& environment, Reporter& reporter,
                                         const PortSettings& settings, const Resolved& resolved, bool* opened);

class PortLines {
 public:
  explicit PortLines(PortLinesEnvironment environment);

  int Open(const char* name);  // nonzero when the port was opened
  void TimeInit();
  void Delay(double milliseconds);
  // True when the port took the change. Where DTR rises (the strobe) it
  // answers for the whole word: true only when every change since DTR went
  // to 0 was taken, and confirmed on a port that confirms them.
  bool Set(Line line, std::int16_t level);

 private:
  PortLinesEnvironment environment_;
  Reporter reporter_;
  PortSettings settings_;
  std::unique_ptr<LinePort> port_;  // a serial device, a port over the network, GPIO lines or the virtual chip
  VcdTrace trace_;
  bool inWord_ = false;     // DTR is at 0: a word is going in
  bool wordWhole_ = true;   // every change of this word so far was taken
};

}  // namespace tirvo
