// A real serial port whose RTS, TXD and DTR lines are driven one by one.
//
// Level 1 asserts a line, level 0 releases it: RTS and DTR through the
// modem-control bits, TXD through the break condition (with break on, TXD
// sits at the space level, the same polarity as an asserted RTS or DTR).
#pragma once

#include <sys/types.h>

#include <array>
#include <functional>
#include <string>

#include "port_spec.h"
#include "report.h"

struct termios;

namespace tirvo {

// The operating system calls the port makes; tests put a fake in their place.
class SerialSystem {
 public:
  virtual ~SerialSystem() = default;
  // Each returns what the system call returns and leaves errno as it does.
  virtual int Open(const char* path, int flags) = 0;
  virtual int Ioctl(int fd, unsigned long request) = 0;
  virtual int Ioctl(int fd, unsigned long request, int* bits) = 0;
  virtual int Flock(int fd, int operation) = 0;
  virtual int TcGetAttr(int fd, termios* attributes) = 0;
  virtual int TcSetAttr(int fd, const termios* attributes) = 0;
  virtual int Close(int fd) = 0;
  // stat() of a path: 0 and the device number of a character device, or -1.
  virtual int StatDevice(const char* path, dev_t* device) = 0;
  // The text of /proc/consoles.
  virtual std::string ReadConsoles() = 0;
};

SerialSystem& RealSerialSystem();

// Port settings for driving the lines one by one: raw, no flow control of
// any kind (an FTDI adapter otherwise keeps XON/XOFF on in the adapter), no
// waiting for carrier, and no hang-up on close, so the lines keep the idle
// state when the program ends and the next open does not move them.
void MakeRaw(termios& attributes);

class SerialPort {
 public:
  SerialPort(SerialSystem& system, Reporter& reporter) : system_(system), reporter_(reporter) {}
  ~SerialPort();
  SerialPort(const SerialPort&) = delete;
  SerialPort& operator=(const SerialPort&) = delete;

  // Opens the device exclusively, raw and without flow control, and sets the
  // idle levels RTS 1, TXD 0, DTR 1. Refuses the system console. On failure
  // says why, adds `advice()` where another device may help, and returns false.
  // `origin` says where the mapping came from ("TIRVO_COM1", a file:line).
  bool Open(const std::string& port, const std::string& device, const std::string& origin,
            const std::array<bool, 3>& invert = {},
            const std::function<std::string()>& advice = [] { return std::string(); });
  // Sets a line; an inverted line goes to the opposite electrical state. A
  // level the line already has makes no request.
  void Set(Line line, bool asserted);

 private:
  void Fail(const char* action, int error, const std::string& more = {});

  enum class Level { Unknown, Released, Asserted };

  SerialSystem& system_;
  Reporter& reporter_;
  std::string port_, device_, label_;
  std::array<bool, 3> invert_{};
  int fd_ = -1;
  std::array<Level, 3> known_{};  // each line's electrical state as last set, by Line
};

}  // namespace tirvo
