// The library on Linux and other POSIX systems: the real environment, and
// the ports besides the virtual chip (serial devices, FTDI adapters in
// bit-bang mode, GPIO lines, ports over the network).
#include <errno.h>
#include <unistd.h>

#include <cstdlib>
#include <iostream>

#include "consoles.h"
#include "desktop_notify.h"
#include "ftdi_bitbang_port.h"
#include "gpio_port.h"
#include "pause.h"
#include "port_lines.h"
#include "rfc2217_port.h"

namespace tirvo {

PortLinesEnvironment PortLinesEnvironment::Real() {
  PortLinesEnvironment e;
  e.env = [](const char* variable) { return std::getenv(variable); };
  e.userMap = UserMapPath(e.env);
  e.systemMap = kSystemMapPath;
  e.system = &RealSerialSystem();
  e.pause = Pause;
  e.prepareTiming = PrepareTiming;
  e.nowNs = [] { return RealSerialSystem().NowNs(); };
  e.out = &std::cerr;
  e.ftdiUsb = MakeLibftdiUsb;
  e.gpio = MakeLibgpiodSystem;
  e.program = program_invocation_short_name;
  // Started from a desktop menu or a launcher, standard error goes nowhere a
  // user looks: show each report on the desktop as well.
  if (!isatty(STDERR_FILENO)) {
    e.notify = [](const std::string& summary, const std::string& body) {
      NotifyDesktop(program_invocation_short_name, summary, body);
    };
  }
  return e;
}

std::unique_ptr<LinePort> OpenDevicePort(const PortLinesEnvironment& environment, Reporter& reporter,
                                         const PortSettings& settings, const Resolved& r, bool* opened) {
  std::unique_ptr<LinePort> port;
  if (settings.kind == PortSettings::Gpio) {
    auto gpio = std::make_unique<GpioPort>(environment.gpio ? environment.gpio() : nullptr, reporter,
                                           environment.program);
    *opened = gpio->Open(r.port, settings, r.origin);
    port = std::move(gpio);
  } else if (settings.kind == PortSettings::Remote) {
    auto remote = std::make_unique<Rfc2217Port>(reporter, environment.nowNs);
    *opened = remote->Open(r.port, settings, r.origin);
    port = std::move(remote);
  } else {
    const std::string portName = r.port;
    const PortLinesEnvironment* e = &environment;  // lives as long as the port
    auto advice = [e, portName] {
      return DevicesAdvice(ListSerialDevices(e->roots), ParseConsoles(e->system->ReadConsoles()), portName);
    };
    if (settings.bitbang) {
      auto ftdi = std::make_unique<FtdiBitbangPort>(*environment.system, reporter,
                                                    environment.ftdiUsb ? environment.ftdiUsb() : nullptr,
                                                    environment.roots, environment.pause);
      *opened = ftdi->Open(r.port, settings.device, r.origin, settings.invert, advice);
      port = std::move(ftdi);
    } else {
      auto serial = std::make_unique<SerialPort>(*environment.system, reporter);
      *opened = serial->Open(r.port, settings.device, r.origin, settings.invert, advice);
      port = std::move(serial);
    }
  }
  return port;
}

}  // namespace tirvo
