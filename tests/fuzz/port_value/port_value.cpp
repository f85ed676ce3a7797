// A port's value (TIRVO_COMn, or a port map's line): DEVICE[,OPTION...].
//
// Holds: a value taken is one the ports can use as it says: a device path is
// absolute, a remote port has a host and a port from 1 to 65535 and, inside
// TLS, an absolute CA and a certificate with its key or neither; GPIO lines
// are three, each its own; the pause scale and the crystal lie in their
// ranges; a trace is an absolute path; bit-bang only on a device. Blanks
// around the whole value change nothing.
#include <string>

#include "fuzz_check.h"
#include "port_settings.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using tirvo::PortSettings;
  const std::string_view value = fuzz::Text(data, size);
  const tirvo::ParsedSettings parsed = tirvo::ParsePortValue(value);
  const tirvo::ParsedSettings padded = tirvo::ParsePortValue(" \t" + std::string(value) + "\r ");
  FUZZ_CHECK(parsed.index() == padded.index());
  if (const auto* problem = std::get_if<std::string>(&parsed)) {
    FUZZ_CHECK(!problem->empty());
    return 0;
  }
  const PortSettings& s = std::get<PortSettings>(parsed);
  FUZZ_CHECK(s.pauseScale >= 1 && s.pauseScale <= 1000);
  FUZZ_CHECK(s.trace.empty() || s.trace.front() == '/');
  FUZZ_CHECK(!s.bitbang || s.kind == PortSettings::Device);
  FUZZ_CHECK(!s.crystalGiven || (s.kind == PortSettings::Virtual && s.crystalHz >= 5e6 && s.crystalHz <= 27e6));
  switch (s.kind) {
    case PortSettings::Device: FUZZ_CHECK(!s.device.empty() && s.device.front() == '/'); break;
    case PortSettings::Virtual: FUZZ_CHECK(s.device.empty()); break;
    case PortSettings::Remote: {
      FUZZ_CHECK(!s.host.empty());
      const long port = std::stol(s.service);
      FUZZ_CHECK(port >= 1 && port <= 65535 && std::to_string(port) == s.service);
      if (s.tls) {
        FUZZ_CHECK(!s.ca.empty() && s.ca.front() == '/');
        FUZZ_CHECK(s.cert.empty() == s.key.empty());
        FUZZ_CHECK(s.cert.empty() || (s.cert.front() == '/' && s.key.front() == '/'));
      }
      break;
    }
    case PortSettings::Gpio:
      FUZZ_CHECK(s.device == "gpio" || s.device.front() == '/');
      for (std::size_t i = 0; i < 3; ++i) {
        FUZZ_CHECK(!s.gpioLines[i].empty());
        for (std::size_t j = 0; j < i; ++j) FUZZ_CHECK(s.gpioLines[i] != s.gpioLines[j]);
      }
      break;
  }
  if (s.kind != PortSettings::Remote) FUZZ_CHECK(!s.tls && s.ca.empty() && s.cert.empty() && s.name.empty());
  if (s.kind != PortSettings::Gpio) {
    for (const std::string& line : s.gpioLines) FUZZ_CHECK(line.empty());
  }
  return 0;
}
