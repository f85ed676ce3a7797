#include "port_lines.h"

#include <errno.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>

#include "consoles.h"
#include "desktop_notify.h"
#include "ftdi_bitbang_port.h"
#include "gpio_port.h"
#include "numbers.h"
#include "pause.h"
#include "rfc2217_port.h"
#include "virtual_chip.h"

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

PortLines::PortLines(PortLinesEnvironment environment)
    : environment_(std::move(environment)), reporter_(*environment_.out, environment_.notify) {}

int PortLines::Open(const char* name) {
  port_.reset();
  settings_ = PortSettings{};
  const Resolved r = ResolvePort(name, {environment_.env, environment_.userMap, environment_.systemMap});
  for (const std::string& warning : r.warnings) {
    reporter_.Once(warning, warning + "; the line is ignored.", "Lines are COMn = VALUE; # starts a comment.");
  }
  if (!r.settings) {
    std::string remedy = r.remedy;  // set where the refusal is not about the value
    if (remedy.empty() && r.from == Resolved::Variable) {
      remedy = "Correct or unset " + r.origin + ".";
    } else if (remedy.empty() && !r.port.empty()) {
      remedy = "Correct the line, or set the port with: tirvo-ports map " + r.port + " VALUE";
    }
    reporter_.Once("refused:" + r.refusal, r.refusal + "; nothing was opened.", remedy);
    return 0;
  }
  settings_ = *r.settings;
  trace_.Close();
  if (!settings_.trace.empty()) {
    if (const int error = trace_.Open(settings_.trace, r.port, settings_.invert, environment_.nowNs())) {
      reporter_.Once("trace:" + settings_.trace,
                     r.port + " (" + r.origin + "): cannot write the trace " + settings_.trace + ": " +
                         std::strerror(error) + ".",
                     "The port works on without a trace; name a file in a folder you can write to.");
    }
  }
  if (settings_.kind == PortSettings::Virtual) {
    port_ = std::make_unique<VirtualChip>(*environment_.out, settings_.crystalHz);
    const std::string crystal = settings_.crystalGiven ? " on a " + FixedText(settings_.crystalHz, 3) + " Hz crystal" : "";
    reporter_.Once("virtual", r.port + " is the virtual ICS307-2" + crystal + "; each latched word is shown here.", {},
                   false);
    return 1;
  }
  std::unique_ptr<LinePort> port;
  bool opened;
  if (settings_.kind == PortSettings::Gpio) {
    auto gpio = std::make_unique<GpioPort>(environment_.gpio ? environment_.gpio() : nullptr, reporter_,
                                           environment_.program);
    opened = gpio->Open(r.port, settings_, r.origin);
    port = std::move(gpio);
  } else if (settings_.kind == PortSettings::Remote) {
    auto remote = std::make_unique<Rfc2217Port>(reporter_, environment_.nowNs);
    opened = remote->Open(r.port, settings_, r.origin);
    port = std::move(remote);
  } else {
    const std::string portName = r.port;
    auto advice = [this, portName] {
      return DevicesAdvice(ListSerialDevices(environment_.roots),
                           ParseConsoles(environment_.system->ReadConsoles()), portName);
    };
    if (settings_.bitbang) {
      auto ftdi = std::make_unique<FtdiBitbangPort>(*environment_.system, reporter_,
                                                    environment_.ftdiUsb ? environment_.ftdiUsb() : nullptr,
                                                    environment_.roots, environment_.pause);
      opened = ftdi->Open(r.port, settings_.device, r.origin, settings_.invert, advice);
      port = std::move(ftdi);
    } else {
      auto serial = std::make_unique<SerialPort>(*environment_.system, reporter_);
      opened = serial->Open(r.port, settings_.device, r.origin, settings_.invert, advice);
      port = std::move(serial);
    }
  }
  // A device that is not there yet is kept, and looked for at word starts.
  if (opened || port->waiting()) port_ = std::move(port);
  return opened ? 1 : 0;
}

void PortLines::TimeInit() { environment_.prepareTiming(); }

void PortLines::Delay(double milliseconds) {
  const double scaled = milliseconds * settings_.pauseScale;
  // A port that times its own pauses (FTDI bit-bang, inside a word) takes them.
  if (port_ && port_->Pause(scaled)) return;
  environment_.pause(scaled);
}

bool PortLines::Set(Line line, std::int16_t level) {
  const bool asserted = level != 0;
  bool taken = false;
  if (port_) {
    taken = port_->Set(line, asserted);
  } else {
    reporter_.Once("no port", "no port is open, so RTS, TXD and DTR changes are ignored.", {}, false);
  }
  // The trace keeps what the program asked for, whatever became of it.
  if (trace_.is_open()) trace_.Set(line, asserted, environment_.nowNs());
  if (line == Line::Dtr && !asserted && !inWord_) {
    inWord_ = true;
    wordWhole_ = true;
  }
  if (!inWord_) return taken;
  wordWhole_ = wordWhole_ && taken;
  if (line == Line::Dtr && asserted) inWord_ = false;
  return wordWhole_;
}

}  // namespace tirvo
