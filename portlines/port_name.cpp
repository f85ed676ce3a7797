#include "port_name.h"

#include <cctype>
#include <cstring>

namespace tirvo {

namespace {

// The port number of "COMn" or "COMn:", or 0 for anything else.
int PortNumber(const char* name) {
  const std::size_t length = std::strlen(name);
  std::size_t end = length;
  if (end > 0 && name[end - 1] == ':') --end;
  if (end < 4 || end > 5) return 0;
  for (std::size_t i = 0; i < 3; ++i) {
    if (std::toupper(static_cast<unsigned char>(name[i])) != "COM"[i]) return 0;
  }
  int n = 0;
  for (std::size_t i = 3; i < end; ++i) {
    if (!std::isdigit(static_cast<unsigned char>(name[i]))) return 0;
    n = n * 10 + (name[i] - '0');
  }
  if (name[3] == '0') return 0;  // no leading zero, no COM0
  return n;
}

}  // namespace

PortTarget MapPortName(const char* name, const EnvLookup& lookup) {
  PortTarget target;
  const int n = name ? PortNumber(name) : 0;
  if (n == 0) {
    if (name) {
      target.reason = std::string(name).substr(0, 40);
      target.reason.insert(target.reason.begin(), '"');
      target.reason += "\" is not a port name; use COM1 to COM99";
    } else {
      target.reason = "no port name given; use COM1 to COM99";
    }
    return target;
  }
  target.port = std::string("COM").append(std::to_string(n));
  const std::string variable = std::string("TIRVO_").append(target.port);
  const char* mapped = lookup(variable.c_str());
  if (!mapped) {
    target.kind = PortTarget::Device;
    target.device = "/dev/ttyS" + std::to_string(n - 1);
  } else if (std::strcmp(mapped, "virtual") == 0) {
    target.kind = PortTarget::Virtual;
  } else if (*mapped == '\0') {
    target.reason = variable + " is set but empty; name a device such as /dev/ttyUSB0, or virtual";
  } else {
    target.kind = PortTarget::Device;
    target.device = mapped;
  }
  return target;
}

}  // namespace tirvo
