#include "run_modes.h"

#include <signal.h>

#include <chrono>
#include <cstdlib>

#include "command_line.h"
#include "port_claim.h"
#include "rig_protocol.h"
#include "tuner.h"
#include "tuner_station.h"

namespace program {

using station::ListenAddress;
using station::ParseListenAddress;
using station::BarToHz;
using station::RigServer;

namespace {

// How long a word may take before the program gives up on the port: far
// beyond the slowest port that works (pause-scale=1000 makes a word 5.5 s).
constexpr std::chrono::milliseconds kWordBound{60000};

}  // namespace

std::string OtherHolder(std::string_view hz) {
  const auto holder = PortClaim::Find(kPortName);
  if (!holder) return {};
  std::string line = "COM1 is in use by another ics307 (process " + std::to_string(holder->pid) + ")";
  if (holder->listening.empty()) {
    return line + ", which does not listen for Hamlib clients; use its window, or start it with --rigctld 4532 "
                  "and set it with: rigctl -m 2 -r localhost:4532 F " + std::string(hz);
  }
  // A server on every address is reached on this machine through loopback.
  auto parsed = ParseListenAddress(holder->listening);
  std::string where = holder->listening;
  if (auto* address = std::get_if<ListenAddress>(&parsed)) {
    if (address->host == "0.0.0.0") address->host = "127.0.0.1";
    if (address->host == "::") address->host = "::1";
    where = address->Text();
  }
  return line + "; set it with: rigctl -m 2 -r " + where + " F " + std::string(hz);
}

std::optional<PortClaim> ClaimPort(const std::string& listening, std::string_view hzExample, std::ostream& err,
                                   bool* held, bool* inTheWay) {
  auto taken = PortClaim::Take(kPortName, listening);
  if (auto* claim = std::get_if<PortClaim>(&taken)) return std::move(*claim);
  const auto& no = std::get<PortClaim::NotTaken>(taken);
  *held = no.held;
  if (inTheWay) *inTheWay = no.inTheWay;
  if (no.held) {
    const std::string other = OtherHolder(hzExample);
    err << "ics307: " << (other.empty() ? "COM1 is in use by another ics307" : other) << "\n";
  } else if (!no.why.empty()) {
    err << "ics307: cannot claim COM1: " << no.why
        << "; another ics307 would not know that this one has the port.\n";
  }
  return std::nullopt;
}

int SetOnce(std::string_view kilohertz, std::ostream& out, std::ostream& err) {
  const auto bar = KilohertzToBar(kilohertz);
  if (!bar) {
    err << "ics307: --set " << kilohertz
        << ": not a frequency from 500 to 30000 kHz (in steps of 5 kHz); nothing was sent.\n";
    return 1;
  }
  const std::string hz = std::to_string(BarToHz(*bar));
  if (const std::string other = OtherHolder(hz); !other.empty()) {
    err << "ics307: " << other << "\n";
    return 1;
  }
  bool held = false, inTheWay = false;
  const auto claim = ClaimPort("", hz, err, &held, &inTheWay);
  if (held) return 1;
  if (inTheWay) {
    err << "ics307: COM1 is not used without its claim; nothing was sent.\n";
    return 1;
  }
  Tuner tuner(kPortName);
  if (!tuner.WaitOpened()) {
    err << "ics307: cannot open COM1 (the port-line library says why above); nothing was sent.\n";
    return 1;
  }
  tuner.Set(*bar);
  if (!tuner.Close(kWordBound)) {
    err << "ics307: the port did not take the word within " << kWordBound.count() / 1000
        << " s; check the adapter.\n" << std::flush;
    std::_Exit(1);
  }
  if (tuner.LastDelivered() != *bar) {
    err << "ics307: the word for " << *bar * 5
        << " kHz did not reach the chip whole (the port-line library says why above); the chip may not be set "
           "to it.\n";
    return 1;
  }
  out << *bar * 5 << " kHz\n";
  return 0;
}

int ServeWithoutWindow(const ListenAddress& address, std::ostream& err) {
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTERM);
  sigaddset(&stop, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);  // every thread started from here on inherits it

  std::string problem;
  auto server = RigServer::Listen(address, &problem);
  if (!server) {
    err << "ics307: " << problem << "\n";
    return 1;
  }
  const std::string where = server->Where().Text();
  if (const std::string other = OtherHolder("7075000"); !other.empty()) {
    err << "ics307: " << other << "\n";
    return 1;
  }
  bool held = false, inTheWay = false;
  const auto claim = ClaimPort(where, "7075000", err, &held, &inTheWay);
  if (held) return 1;
  if (inTheWay) {
    err << "ics307: COM1 is not used without its claim; not serving.\n";
    return 1;
  }
  Tuner tuner(kPortName);
  TunerStation bar(tuner);
  if (!tuner.WaitOpened()) {
    err << "ics307: COM1 could not be opened (the port-line library says why above); clients are "
           "served all the same.\n";
  }
  server->Serve(bar);
  err << "ics307: " << server->Greeting() << "\n" << std::flush;

  int signal = 0;
  while (sigwait(&stop, &signal) != 0) {
  }
  server->Stop();
  if (!tuner.Close()) std::_Exit(1);  // a port that hangs: the word cannot be finished
  return 0;
}

}  // namespace program
