/*
 * Carries out the modes that run without the window: --set sends one word, --calibrate works a new
 * reference out from a counter reading, and --no-window serves Hamlib clients. Each mode that uses
 * COM1 checks for another ics307 first, then takes the port's claim and holds it for as long as
 * the tuner runs. KeepLastFrequency hooks every word the tuner delivers into a LastFrequencyKeeper
 * held in file-wide state, and FinishKeeping flushes it. The hook must be installed before a Tuner
 * sends anything; Calibrate only reads kept files.
 */
#include "run_modes.h"

#include <signal.h>
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <charconv>
#include <cstdio>
#include <memory>
#include <cstdlib>

#include "chip_word.h"
#include "command_line.h"
#include "last_frequency.h"
#include "port_claim.h"
#include "reference.h"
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

// Empty when no ics307 holds the claim; otherwise a message that ends with a rigctl command
// setting `hz` on the holder.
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

// `held` is always written; `inTheWay` may be null. A claim that is returned must outlive every
// use of the port, since its destructor closes the file and with it the lock.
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

// The order matters: refuse when another ics307 holds the port, take the claim, open, send, close
// within the bound, then flush the kept file before reporting.
int SetOnce(std::string_view kilohertz, std::ostream& out, std::ostream& err) {
  const auto bar = KilohertzToBar(kilohertz);
  if (!bar) {
    err << "ics307: --set " << kilohertz
        << ": not a frequency from 500 to 30000 kHz (in steps of 5 kHz); nothing was sent.\n";
    return 1;
  }
  const std::string hz = std::to_string(BarToHz(*bar));
  // An ics307 that already holds the port is reported at once, before Take waits out its retries
  // on the lock.
  if (const std::string other = OtherHolder(hz); !other.empty()) {
    err << "ics307: " << other << "\n";
    return 1;
  }
  bool held = false, inTheWay = false;
  const auto claim = ClaimPort("", hz, err, &held, &inTheWay);
  if (held) return 1;
  // A claim file that cannot be taken stops the mode. No runtime folder at all sets neither flag,
  // so the word is still sent.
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
    // _Exit skips every destructor, because the tuner's thread may still be inside the port-line
    // library.
    std::_Exit(1);
  }
  FinishKeeping();
  // The word counts only when the tuner reports this very bar as delivered; one cut short leaves
  // the chip unknown.
  if (tuner.LastDelivered() != *bar) {
    err << "ics307: the word for " << *bar * 5
        << " kHz did not reach the chip whole (the port-line library says why above); the chip may not be set "
           "to it.\n";
    return 1;
  }
  // Bar 2000 prints "10000 kHz", followed by what the current reference makes of that bar.
  out << *bar * 5 << " kHz (the board makes " << std::llround(MadeHz(*bar)) << " Hz)\n";
  return 0;
}

namespace {

// Null until KeepLastFrequency runs; KeepDelivered dereferences it, which is safe only because the
// hook is installed after this is made.
std::unique_ptr<LastFrequencyKeeper> keeper;
std::ostream* keeperErr = nullptr;
// Read once, so each kept setting names the port this process opened.
std::string keptPort;  // what COM1 stands for in this process

// TakeProblem hands each problem over only once, so a problem is said one time, not after every
// word.
void SayKeepingProblem() {
  if (const std::string problem = keeper->TakeProblem(); !problem.empty() && keeperErr)
    *keeperErr << "ics307: cannot keep the last frequency: " << problem << "\n" << std::flush;
}

// Runs for each delivered word and records the reference in force at that moment, which Calibrate
// later reads back.
void KeepDelivered(std::int16_t bar, std::uint32_t word) {
  keeper->Keep(LastSet{bar, word, keptPort, ReferenceHz()});
  SayKeepingProblem();  // an earlier one; the last is said at the end
}

// A number in a settings line or a message, with a point whatever the
// process's locale; with `sign`, a + before one that is not negative.
std::string Fixed(double value, int decimals, bool sign = false) {
  char text[48];
  // to_chars ignores the locale; Fixed(2.04, 1, true) gives "+2.0", and a value too long for the
  // buffer gives "?".
  const auto [end, error] = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, decimals);
  if (error != std::errc()) return "?";
  std::string out(sign && value >= 0 ? "+" : "");
  out.append(text, end);
  return out;
}

// A frequency in Hz: three decimals.
std::string HzText(double hz) { return Fixed(hz, 3); }

}  // namespace

// A second call does nothing, so the keeper and its hook are made once per process.
void KeepLastFrequency(std::ostream& err) {
  if (keeper) return;
  keptPort = PortValue();
  keeper = std::make_unique<LastFrequencyKeeper>(LastFrequencyPath());
  keeperErr = &err;
  Tuner::SetDeliveredHook(&KeepDelivered);
}

// Does nothing when keeping never started, as in --calibrate.
void FinishKeeping() {
  if (!keeper) return;
  keeper->Flush();
  SayKeepingProblem();
}

int Calibrate(std::string_view reading, std::ostream& out, std::ostream& err) {
  double hz = 0;
  // The whole reading must parse: "10000020.5" passes, while "10 MHz" or "0" are refused.
  const auto [end, error] = std::from_chars(reading.data(), reading.data() + reading.size(), hz);
  if (reading.empty() || error != std::errc() || end != reading.data() + reading.size() || !std::isfinite(hz) ||
      hz <= 0) {
    err << "ics307: --calibrate " << reading << ": not a frequency in Hz (what the counter reads on CLK2)\n";
    return 1;
  }
  // The word the chip holds: the newest kept for this COM1, the user's or
  // the system service's. systemd keeps the service's (a dynamic user's
  // state) where only root may look: when it is there and out of reach, the
  // chip may hold its word, so say how to calibrate from it.
  if (struct stat st {}; ::stat(kServiceLastFrequencyPath.c_str(), &st) != 0 && errno == EACCES) {
    err << "ics307: --calibrate " << reading << ": the system service keeps its last frequency in "
        << kServiceLastFrequencyPath << ", which only root can read, and it may have set the chip since this "
        << "user did. Calibrate as root (sudo ics307 --calibrate " << reading << "), which also reads it, "
        << "and copy the reference it prints into " << kSystemSettingsPath << ". Nothing was changed.\n";
    return 1;
  }
  const std::string port = PortValue();
  std::vector<std::string> notes;
  // The user's file comes first and the service's second. ChooseKeptSet weighs both by age and
  // port and notes each newer file it passes over.
  const auto chosen = ChooseKeptSet({LastFrequencyPath(), kServiceLastFrequencyPath}, port, &notes);
  for (const std::string& note : notes) err << "ics307: " << note << "\n";
  if (const auto* problem = std::get_if<std::string>(&chosen)) {
    err << "ics307: --calibrate " << reading << ": " << *problem
        << "; so the word on the chip is not known. Set a frequency on this port (ics307 --set 10000), measure "
           "CLK2, then calibrate. Nothing was changed.\n";
    return 1;
  }
  const KeptSet& kept = std::get<KeptSet>(chosen);
  const LastSet& last = kept.last;
  const ics307::ControlWord w = ics307::Unpack(last.word);
  const double oldHz = ReferenceHz();
  // CLK2 is the reference times a ratio fixed by the word.
  const double ratio = ics307::Clk2KHz(static_cast<int>(w.VDW), static_cast<int>(w.RDW), w.S, 1.0);
  // Example: with a ratio of 2 and a reference of 10000000 Hz, CLK2 should be 20000000 Hz. A
  // reading of 20000040 gives a reference of 10000020 Hz, which is +2.0 ppm.
  const double expected = oldHz * ratio, newHz = hz / ratio;
  const double ppm = (newHz - oldHz) / oldHz * 1e6;
  char word[16];
  std::snprintf(word, sizeof word, "0x%06x", static_cast<unsigned>(last.word));
  // What the figures below are worked out from.
  const std::string basis = "the word " + std::string(word) + " for " + std::to_string(last.bar * 5) +
                            " kHz, set on COM1 = " + last.port + " and kept in " + kept.path + " at " + kept.when +
                            "; from the reference " + HzText(oldHz) + " Hz it makes " + HzText(expected) +
                            " Hz on CLK2, and the counter reads " + HzText(hz) + " Hz";
  // A gap this large points to the wrong output or a different word on the chip, not to the
  // reference drifting.
  if (std::fabs(ppm) > 1000) {
    err << "ics307: --calibrate " << reading << ": " << basis << ", " << Fixed(ppm, 1, true)
        << " ppm from it, more than 1000 ppm. Check that the counter reads CLK2 (not CLK1) and that the chip "
           "holds the word last set. Nothing was changed.\n";
    return 1;
  }
  // ReferenceAllowed takes kHz, hence the division.
  if (!ics307::ReferenceAllowed(newHz / 1000)) {
    err << "ics307: --calibrate " << reading << ": the reference would be " << HzText(newHz)
        << " Hz, outside the chip's 5000000 to 27000000 Hz; nothing was changed.\n";
    return 1;
  }
  const std::string path = UserSettingsPath();
  if (path.empty()) {
    err << "ics307: no folder for the user's settings (neither XDG_CONFIG_HOME nor HOME is set); the reference "
           "would be " << HzText(newHz) << " Hz.\n";
    return 1;
  }
  // The new reference is written with three decimals, as HzText prints it.
  if (const std::string problem = SetReferenceInSettings(path, HzText(newHz)); !problem.empty()) {
    err << "ics307: cannot write the reference: " << problem << "; it would be " << HzText(newHz) << " Hz.\n";
    return 1;
  }
  out << "From " << basis << ":\n"
      << "reference " << HzText(oldHz) << " Hz -> " << HzText(newHz) << " Hz (" << Fixed(ppm, 3, true)
      << " ppm), written to " << path << "\n";
  return 0;
}

// Listening starts first, so the claim can note the real address; clients are served only after
// any restored word has gone out.
int ServeWithoutWindow(const ListenAddress& address, std::ostream& err, bool restore) {
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTERM);
  sigaddset(&stop, SIGINT);
  // The signals must be blocked before the server or tuner start threads, so that only the sigwait
  // below receives them.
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
  // A port that fails to open still serves clients, but nothing is restored on it.
  const bool opened = tuner.WaitOpened() != 0;
  if (!opened) {
    err << "ics307: COM1 could not be opened (the port-line library says why above); clients are "
           "served all the same.\n";
  }
  // A board that lost its power comes back where it was, before any client
  // is served.
  if (restore && opened) {
    // Nothing is sent from a kept setting that cannot be read or trusted.
    const auto read = ReadLastSet(LastFrequencyPath());
    const std::string port = PortValue();
    if (const auto* problem = std::get_if<std::string>(&read)) {
      err << "ics307: " << *problem << "; it is not trusted, and the chip is left as it is.\n";
    } else if (const auto& other = std::get<std::optional<LastSet>>(read); other && other->port != port) {
      err << "ics307: the last frequency kept (" << other->bar * 5 << " kHz) was set on COM1 = " << other->port
          << ", not on COM1 = " << port << "; the chip is left as it is.\n";
    } else if (const auto& last = std::get<std::optional<LastSet>>(read)) {
      bar.SetBar(last->bar);
      // The restored word must be out before any client can send another.
      if (!tuner.WaitIdle(kWordBound)) {
        err << "ics307: the port did not take the word within " << kWordBound.count() / 1000
            << " s; check the adapter.\n" << std::flush;
        std::_Exit(1);
      }
      err << "ics307: set " << last->bar * 5 << " kHz again, the last frequency set\n";
    }
  }
  server->Serve(bar);
  err << "ics307: " << server->Greeting() << "\n" << std::flush;

  int signal = 0;
  // Keeps waiting until sigwait actually returns SIGTERM or SIGINT.
  while (sigwait(&stop, &signal) != 0) {
  }
  // The server stops first, so no client sends a word while the tuner closes.
  server->Stop();
  if (!tuner.Close()) std::_Exit(1);  // a port that hangs: the word cannot be finished
  FinishKeeping();
  return 0;
}

}  // namespace program
