#include "port_lines.h"

#include <cstring>

#include "numbers.h"
#include "virtual_chip.h"

namespace tirvo {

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
  bool opened = false;
  std::unique_ptr<LinePort> port = OpenDevicePort(environment_, reporter_, settings_, r, &opened);
  // A device that is not there yet is kept, and looked for at word starts.
  if (port && (opened || port->waiting())) port_ = std::move(port);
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
