// The library on Windows: the real environment, and the ports besides the
// virtual chip, serial ports. Ports over the network, FTDI adapters in
// bit-bang mode and GPIO lines are Linux only; asked for one, the library
// says so and opens nothing.
#include <windows.h>

#include <cstdlib>
#include <iostream>

#include "pause.h"
#include "port_lines.h"
#include "serial_port_win32.h"

namespace tirvo {

namespace {

std::int64_t NowNs() {
  static const std::int64_t frequency = [] {
    LARGE_INTEGER f;
    QueryPerformanceFrequency(&f);
    return static_cast<std::int64_t>(f.QuadPart);
  }();
  LARGE_INTEGER c;
  QueryPerformanceCounter(&c);
  const std::int64_t ticks = c.QuadPart;
  return ticks / frequency * 1'000'000'000 + ticks % frequency * 1'000'000'000 / frequency;
}

}  // namespace

PortLinesEnvironment PortLinesEnvironment::Real() {
  PortLinesEnvironment e;
  e.env = [](const char* variable) { return std::getenv(variable); };
  e.userMap = UserMapPath(e.env);
  e.systemMap = SystemMapPath(e.env);
  e.pause = Pause;
  e.prepareTiming = PrepareTiming;
  e.nowNs = NowNs;
  e.out = &std::cerr;
  e.program = "tirvo";
  return e;
}

std::unique_ptr<LinePort> OpenDevicePort(const PortLinesEnvironment&, Reporter& reporter,
                                         const PortSettings& settings, const Resolved& r, bool* opened) {
  *opened = false;
  const char* linuxOnly = settings.kind == PortSettings::Gpio     ? "GPIO lines are"
                          : settings.kind == PortSettings::Remote ? "ports over the network (rfc2217://) are"
                          : settings.bitbang                      ? "FTDI bit-bang is"
                                                                  : nullptr;
  if (linuxOnly) {
    reporter.Once("linux only", r.port + " (" + r.origin + "): " + linuxOnly + " Linux only; nothing was opened.",
                  "On Windows map " + r.port + " to a serial port (COMn) or to virtual.");
    return nullptr;
  }
  auto serial = std::make_unique<Win32SerialPort>(reporter);
  *opened = serial->Open(r.port, settings.device, r.origin, settings.invert);
  return serial;
}

}  // namespace tirvo
