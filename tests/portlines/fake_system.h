// A stand-in for the serial port's system calls: records each request and
// fails the ones a test names. It can also stand for a CH340 whose break the
// ch341 driver simulates with one slow zero byte.
#pragma once

#include <fcntl.h>
#include <sys/ioctl.h>
#include <termios.h>

#include <algorithm>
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
    if (fd >= 0) {
      rts_ = dtr_ = true;
      break_ = false;
      spaceUntil = 0;
      chip = ttlPins ? ics307::LineDecoder(false, true, false) : ics307::LineDecoder(true, false, true);
    }
    return fd;
  }
  int Ioctl(int, unsigned long request) override {
    if (gone) return Refuse({"ioctl", request, 0}, EIO);
    const int result = Answer({"ioctl", request, 0}, std::to_string(request), 0);
    if (result != 0 || (request != TIOCSBRK && request != TIOCCBRK)) return result;
    now += requestNs;
    break_ = request == TIOCSBRK;
    if (pulseBreak && break_) {
      // ch341_simulate_break: 46 baud (the request above), then a zero byte,
      // whose start bit and eight data bits hold TXD at space; break_end is
      // 11 bit times on, in ticks.
      spaceFrom = now + byteDelayNs;
      spaceUntil = spaceFrom + 9 * 1'000'000'000LL / kMinBps;
      breakEnd = (now / kTickNs + 11 * kHz / kMinBps) * kTickNs;
    } else if (pulseBreak) {
      // Ending it sleeps until break_end, then restores the baud rate.
      now = std::max(now - requestNs, breakEnd) + requestNs;
    }
    Move();
    return result;
  }
  int Ioctl(int, unsigned long request, int* bits) override {
    if (gone) return Refuse({"ioctl", request, *bits}, EIO);
    const int result = Answer({"ioctl", request, *bits}, std::to_string(request), 0);
    if (result == 0 && (request == TIOCMBIS || request == TIOCMBIC)) {
      now += requestNs;
      const bool on = request == TIOCMBIS;
      if (*bits & TIOCM_RTS) rts_ = on;
      if (*bits & TIOCM_DTR) dtr_ = on;
      Move();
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
  void SleepUntilNs(std::int64_t deadline) override { now = std::max(now, deadline); }

  std::map<std::string, dev_t> devices;  // character devices that stat finds
  std::string consoles;                  // the text of /proc/consoles
  std::int64_t now = 0;                  // the clock
  bool gone = false;                     // the adapter is unplugged: opens and requests fail
  std::int64_t requestNs = 0;            // each line request's round trip to the adapter

  // A CH340 without a break register, as drivers/usb/serial/ch341.c drives it
  // (kernel ticks of 4 ms, HZ=250 as Debian builds it).
  static constexpr long long kMinBps = 46, kHz = 250, kTickNs = 1'000'000'000LL / kHz;
  bool pulseBreak = false;
  std::int64_t byteDelayNs = 0;  // from break on to the zero byte's start bit
  std::int64_t spaceFrom = 0, spaceUntil = 0, breakEnd = 0;

  // The chip on the lines, as the requests move them: on the RS-232 levels
  // through the level interface (asserted and space are high), or, with
  // ttlPins, wired straight to a TTL adapter's RTS#, TX and DTR# pins.
  bool ttlPins = false;
  ics307::LineDecoder chip;
  std::vector<ics307::Latched> latched;

 private:
  // The chip's levels at `now`, from the lines' electrical states.
  void Move() {
    // With a simulated break, TXD is at space only while the zero byte's
    // start bit and data bits go out.
    const bool space = pulseBreak ? spaceFrom <= now && now < spaceUntil : break_;
    const auto l = ttlPins ? chip.Set(!rts_, !space, !dtr_) : chip.Set(rts_, space, dtr_);
    if (l) latched.push_back(*l);
  }
  bool rts_ = true, break_ = false, dtr_ = true;  // electrical: asserted, break on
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
