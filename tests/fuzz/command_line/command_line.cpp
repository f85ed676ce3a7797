// The program's command line: the input's arguments split at NUL bytes and
// newlines.
//
// Holds: the options taken go together as the usage says (--set and
// --calibrate alone, nothing but the window with the toolkit's own
// arguments); a reference taken lies in the chip's range; a listening
// address has a host and a TCP port and, as a client gives it, reads back
// as itself; a refusal says why.
#include <string>
#include <vector>

#include "command_line.h"
#include "fuzz_check.h"
#include "retune.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using program::Options;
  std::vector<std::string> arguments;
  std::string_view rest = fuzz::Text(data, size);
  while (!rest.empty()) {
    const std::size_t end = rest.find_first_of(std::string_view("\0\n", 2));
    arguments.emplace_back(rest.substr(0, end));
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
  }
  const auto parsed = program::ParseCommandLine(arguments);
  if (const auto* problem = std::get_if<std::string>(&parsed)) {
    FUZZ_CHECK(!problem->empty());
    return 0;
  }
  const Options& o = std::get<Options>(parsed);
  if (o.mode == Options::Mode::Help || o.mode == Options::Mode::Version) return 0;
  if (o.mode != Options::Mode::Window) FUZZ_CHECK(o.others.empty());
  if (o.mode == Options::Mode::Set) FUZZ_CHECK(!o.rigctld);
  if (o.mode == Options::Mode::Calibrate) FUZZ_CHECK(!o.rigctld && !o.referenceHz);
  if (o.referenceHz) FUZZ_CHECK(*o.referenceHz >= 5e6 && *o.referenceHz <= 27e6);
  for (const std::string& other : o.others) FUZZ_CHECK(other.rfind("--", 0) != 0);
  if (o.mode == Options::Mode::Set) {
    if (const auto bar = program::KilohertzToBar(o.frequency)) FUZZ_CHECK(*bar >= kBarMin && *bar <= kBarMax);
  }
  if (o.rigctld) {
    FUZZ_CHECK(!o.rigctld->host.empty());
    const unsigned long port = std::stoul(o.rigctld->port);
    FUZZ_CHECK(port <= 65535 && std::to_string(port) == o.rigctld->port);
    // What the greeting tells a client to give (rigctl -r HOST:PORT) reads
    // back as this address, for a host that can be an address or a name.
    if (o.rigctld->host.find_first_of("[]") == std::string::npos) {
      const auto again = station::ParseListenAddress(o.rigctld->Text());
      FUZZ_CHECK(std::holds_alternative<station::ListenAddress>(again));
      FUZZ_CHECK(std::get<station::ListenAddress>(again).host == o.rigctld->host);
      FUZZ_CHECK(std::get<station::ListenAddress>(again).port == o.rigctld->port);
    }
  }
  return 0;
}
