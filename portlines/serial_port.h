// A real serial port whose RTS, TXD and DTR lines are driven one by one.
//
// Level 1 asserts a line, level 0 releases it: RTS and DTR through the
// modem-control bits, TXD through the break condition (with break on, TXD
// sits at the space level, the same polarity as an asserted RTS or DTR).
#pragma once

#include <string>

#include "report.h"

struct termios;

namespace tirvo {

enum class Line { Rts, Txd, Dtr };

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
};

SerialSystem& RealSerialSystem();

class SerialPort {
 public:
  SerialPort(SerialSystem& system, Reporter& reporter) : system_(system), reporter_(reporter) {}
  ~SerialPort();
  SerialPort(const SerialPort&) = delete;
  SerialPort& operator=(const SerialPort&) = delete;

  // Opens the device exclusively and sets the idle levels RTS 1, TXD 0,
  // DTR 1. On failure says why and returns false.
  bool Open(const std::string& port, const std::string& device);
  void Set(Line line, bool asserted);

 private:
  void Fail(const char* action, int error);

  SerialSystem& system_;
  Reporter& reporter_;
  std::string port_, device_;
  int fd_ = -1;
};

}  // namespace tirvo
