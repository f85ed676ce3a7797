// What the adapter benchmarks share: the serial port's system calls answered
// by a model of a USB adapter's kernel driver, so that the library runs its
// real tty path and nothing of this machine is opened. The port's device
// path is a name only: Open, the ioctls and the console check all go to the
// model. A subclass counts the modem-control and break requests.
#pragma once

#include <sys/sysmacros.h>

#include <algorithm>
#include <cstdint>
#include <ostream>
#include <streambuf>
#include <string>

#include "serial_port.h"

class ModelledTty : public tirvo::SerialSystem {
 public:
  std::int64_t now = 0;  // the model's clock

  int Open(const char*, int) override { return 3; }
  int Flock(int, int) override { return 0; }
  int TcGetAttr(int, termios*) override { return 0; }
  int TcSetAttr(int, const termios*) override { return 0; }
  int Close(int) override { return 0; }
  int StatDevice(const char*, dev_t* device) override {
    *device = makedev(188, 0);  // a ttyUSB, never a console: there is none
    return 0;
  }
  std::string ReadConsoles() override { return {}; }
  std::int64_t NowNs() override { return now; }
  void SleepUntilNs(std::int64_t deadline) override { now = std::max(now, deadline); }
};

// Where the library's messages go in a benchmark: nowhere.
inline std::ostream& Quiet() {
  struct NullBuffer : std::streambuf {
    int overflow(int c) override { return c; }
  };
  static NullBuffer nothing;
  static std::ostream quiet(&nothing);
  return quiet;
}
