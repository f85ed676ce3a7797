#include "port_lines.h"

#include <errno.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <iostream>

#include "consoles.h"
#include "desktop_notify.h"
#include "pause.h"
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
  serial_.reset();
  chip_.reset();
  spec_ = PortSpec{};
  const Resolved r = ResolvePort(name, {environment_.env, environment_.userMap, environment_.systemMap});
  for (const std::string& warning : r.warnings) {
    reporter_.Once(warning, warning + "; the line is ignored.", "Lines are COMn = VALUE; # starts a comment.");
  }
  if (!r.spec) {
    std::string remedy;
    if (r.from == Resolved::Variable) {
      remedy = "Correct or unset " + r.origin + ".";
    } else if (!r.port.empty()) {
      remedy = "Correct the line, or set the port with: tirvo-ports map " + r.port + " VALUE";
    }
    reporter_.Once("refused:" + r.refusal, r.refusal + "; nothing was opened.", remedy);
    return 0;
  }
  spec_ = *r.spec;
  trace_.Close();
  if (!spec_.trace.empty()) {
    if (const int error = trace_.Open(spec_.trace, r.port, spec_.invert, environment_.nowNs())) {
      reporter_.Once("trace:" + spec_.trace,
                     r.port + " (" + r.origin + "): cannot write the trace " + spec_.trace + ": " +
                         std::strerror(error) + ".",
                     "The port works on without a trace; name a file in a folder you can write to.");
    }
  }
  if (spec_.kind == PortSpec::Virtual) {
    // The virtual chip sits behind an interface that matches the inversion,
    // so it always sees the program's levels.
    chip_ = std::make_unique<VirtualChip>(*environment_.out);
    reporter_.Once("virtual", r.port + " is the virtual ICS307-2; each latched word is shown here.", {}, false);
    return 1;
  }
  if (spec_.kind == PortSpec::Remote) {
    auto remote = std::make_unique<Rfc2217Port>(reporter_, environment_.nowNs);
    const bool opened = remote->Open(r.port, spec_, r.origin);
    if (opened || remote->waiting()) serial_ = std::move(remote);
    return opened ? 1 : 0;
  }
  auto port = std::make_unique<SerialPort>(*environment_.system, reporter_);
  const std::string portName = r.port;
  auto advice = [this, portName] {
    return DevicesAdvice(ListSerialDevices(environment_.roots),
                         ParseConsoles(environment_.system->ReadConsoles()), portName);
  };
  const bool opened = port->Open(r.port, spec_.device, r.origin, spec_.invert, advice);
  if (opened || port->waiting()) serial_ = std::move(port);
  return opened ? 1 : 0;
}

void PortLines::TimeInit() { environment_.prepareTiming(); }

void PortLines::Delay(double milliseconds) { environment_.pause(milliseconds * spec_.pauseScale); }

void PortLines::Set(Line line, std::int16_t level) {
  const bool asserted = level != 0;
  // The trace keeps what the program asked for, whatever became of it.
  struct Traced {
    VcdTrace& trace;
    PortLinesEnvironment& environment;
    Line line;
    bool level;
    ~Traced() {
      if (trace.is_open()) trace.Set(line, level, environment.nowNs());
    }
  } traced{trace_, environment_, line, asserted};
  if (chip_) {
    switch (line) {
      case Line::Rts: chip_->Sclk(asserted); break;
      case Line::Txd: chip_->Data(asserted); break;
      case Line::Dtr: chip_->Strobe(asserted); break;
    }
  } else if (serial_) {
    serial_->Set(line, asserted);
  } else {
    reporter_.Once("no port", "no port is open, so RTS, TXD and DTR changes are ignored.", {}, false);
  }
}

}  // namespace tirvo
