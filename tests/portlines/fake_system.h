// A stand-in for the serial port's system calls: records each request and
// fails the ones a test names.
#pragma once

#include <fcntl.h>
#include <sys/ioctl.h>
#include <termios.h>

#include <cerrno>
#include <cstdint>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "line_decoder.h"
#include "serial_port.h"

struct Request {
  std::string call;
  unsigned long request = 0;  // ioctl
  int arg = 0;                // open flags, ioctl bits, flock operation
  bool operator==(const Request&) const = default;
};

inline std::ostream& operator<<(std::ostream& os, const Request& r) {
  return os << r.call << "(" << std::hex << r.request << ", " << r.arg << ")";
}

// Records the requests; fails the named ones with the given errno.
class FakeSystem : public tirvo::SerialSystem {
 public:
  std::vector<Request> requests;
  std::map<std::string, int> failures;  // "open", "flock", "tcsetattr", or an ioctl's number

  int Open(const char*, int flags) override {
    if (gone) return Refuse({"open", 0, flags}, ENOENT);
    const int fd = Answer({"open", 0, flags}, "open", 7);
    // The kernel leaves DTR and RTS raised after an open.
    if (fd >= 0) chip = ics307::LineDecoder(true, false, true);
    return fd;
  }
  int Ioctl(int, unsigned long request) override {
    if (gone) return Refuse({"ioctl", request, 0}, EIO);
    const int result = Answer({"ioctl", request, 0}, std::to_string(request), 0);
    if (result == 0 && (request == TIOCSBRK || request == TIOCCBRK)) Move(chip.sclk(), request == TIOCSBRK, chip.strobe());
    return result;
  }
  int Ioctl(int, unsigned long request, int* bits) override {
    if (gone) return Refuse({"ioctl", request, *bits}, EIO);
    const int result = Answer({"ioctl", request, *bits}, std::to_string(request), 0);
    if (result == 0 && (request == TIOCMBIS || request == TIOCMBIC)) {
      const bool on = request == TIOCMBIS;
      Move(*bits & TIOCM_RTS ? on : chip.sclk(), chip.data(), *bits & TIOCM_DTR ? on : chip.strobe());
    }
    return result;
  }
  int Flock(int, int operation) override { return Answer({"flock", 0, operation}, "flock", 0); }
  int TcGetAttr(int, termios* t) override {
    *t = settings;
    return Answer({"tcgetattr"}, "tcgetattr", 0);
  }
  int TcSetAttr(int, const termios* t) override {
    set = *t;
    const int result = Answer({"tcsetattr"}, "tcsetattr", 0);
    if (result == 0) settings = *t;
    return result;
  }
  // The port's settings as an open finds them: the kernel's defaults for a
  // serial port (9600 8N1, hang-up on close, XON/XOFF on input, a canonical
  // line discipline with echo), plus the hardware flow control and the other
  // software flow options another program may have left on.
  termios settings = [] {
    termios t{};
    t.c_iflag = ICRNL | IXON | IXOFF | IXANY | BRKINT;
    t.c_oflag = OPOST | ONLCR;
    t.c_cflag = CS8 | CREAD | HUPCL | CLOCAL | CRTSCTS;
    t.c_lflag = ISIG | ICANON | ECHO | ECHOE | ECHOK | ECHOCTL | ECHOKE | IEXTEN;
    t.c_cc[VMIN] = 1;
    cfsetispeed(&t, B9600);
    cfsetospeed(&t, B9600);
    return t;
  }();
  termios set{};  // the settings last asked for
  int Close(int) override { return Answer({"close"}, "close", 0); }
  int StatDevice(const char* path, dev_t* device) override {
    auto it = devices.find(path);
    if (it == devices.end()) return -1;
    *device = it->second;
    return 0;
  }
  std::string ReadConsoles() override { return consoles; }

  std::int64_t NowNs() override { return now; }

  std::map<std::string, dev_t> devices;  // character devices that stat finds
  std::string consoles;                  // the text of /proc/consoles
  std::int64_t now = 0;                  // the clock
  bool gone = false;                     // the adapter is unplugged: opens and requests fail

  // The chip on the lines, as the requests move them (electrical levels).
  ics307::LineDecoder chip;
  std::vector<ics307::Latched> latched;

 private:
  void Move(bool rts, bool txd, bool dtr) {
    if (const auto l = chip.Set(rts, txd, dtr)) latched.push_back(*l);
  }
  int Refuse(Request r, int error) {
    requests.push_back(r);
    errno = error;
    return -1;
  }
  int Answer(Request r, const std::string& key, int ok) {
    requests.push_back(r);
    auto it = failures.find(key);
    if (it == failures.end()) return ok;
    errno = it->second;
    return -1;
  }
};

inline Request Ioctl(unsigned long request, int arg = 0) { return {"ioctl", request, arg}; }
