// Which device a port name such as "COM1:" stands for.
//
// Accepted names: COM1 to COM99, any case, with an optional trailing colon.
// COMn is the device named by the environment variable TIRVO_COMn, or
// /dev/ttyS<n-1> when that is not set. The value "virtual" selects the
// built-in virtual ICS307-2.
#pragma once

#include <functional>
#include <string>

namespace tirvo {

struct PortTarget {
  enum Kind { Refused, Device, Virtual } kind = Refused;
  std::string port;    // canonical name, e.g. "COM1"
  std::string device;  // Device: the path to open
  std::string reason;  // Refused: why
};

// Looks an environment variable up; null when it is not set.
using EnvLookup = std::function<const char*(const char*)>;

PortTarget MapPortName(const char* name, const EnvLookup& lookup);

}  // namespace tirvo
