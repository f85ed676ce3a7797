#include "serial_port.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>

#include "consoles.h"
#include "port_map.h"

namespace tirvo {

namespace {

class PosixSerialSystem final : public SerialSystem {
 public:
  int Open(const char* path, int flags) override { return ::open(path, flags); }
  int Ioctl(int fd, unsigned long request) override { return ::ioctl(fd, request); }
  int Ioctl(int fd, unsigned long request, int* bits) override { return ::ioctl(fd, request, bits); }
  int Flock(int fd, int operation) override { return ::flock(fd, operation); }
  int TcGetAttr(int fd, termios* attributes) override { return ::tcgetattr(fd, attributes); }
  int TcSetAttr(int fd, const termios* attributes) override {
    return ::tcsetattr(fd, TCSANOW, attributes);
  }
  int Close(int fd) override { return ::close(fd); }
  int StatDevice(const char* path, dev_t* device) override {
    struct stat st {};
    if (::stat(path, &st) != 0 || !S_ISCHR(st.st_mode)) return -1;
    *device = st.st_rdev;
    return 0;
  }
  std::int64_t NowNs() override {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return std::int64_t{t.tv_sec} * 1'000'000'000 + t.tv_nsec;
  }
  void SleepUntilNs(std::int64_t deadline) override {
    const timespec until{static_cast<time_t>(deadline / 1'000'000'000),
                         static_cast<long>(deadline % 1'000'000'000)};
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr) == EINTR) {
    }
  }
  std::string ReadConsoles() override {
    std::ifstream in("/proc/consoles");
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
};

// What the user can do about a failure, by errno.
std::string Advice(const char* action, int error) {
  const std::string what(action);
  switch (error) {
    case ENOENT:
    case ENXIO:
    case ENODEV:
      if (what == "open")
        return "The device does not exist. When it appears, the next tuning run uses it.";
      return "The device has gone away; check the adapter and start the program again.";
    case EACCES:
    case EPERM:
      return "Permission denied: add your user to the group that owns the device (usually "
             "dialout: sudo usermod -aG dialout $USER), then log in again.";
    case EBUSY:
    case EWOULDBLOCK:
      return "The port is in use by another program; close it and start this one again.";
    case ENOTTY:
    case EINVAL:
    case EIO:
    case EPIPE:  // a USB adapter that stalls the request
      if (what == "set break")
        return "The adapter cannot set break, so it cannot drive TXD as a data line; use an "
               "adapter that supports break (a built-in port, or a USB adapter with an FTDI or "
               "CP2102 chip).";
      if (what == "set RTS/DTR")
        return "The device does not support modem-control lines, so RTS and DTR cannot be driven.";
      if (error == ENOTTY) return "The device is not a serial port.";
      return "Check the adapter and start the program again.";
    default:
      return "Check the adapter and start the program again.";
  }
}

}  // namespace

void MakeRaw(termios& t) {
  cfmakeraw(&t);
  t.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);  // no software flow control
  t.c_cflag &= ~static_cast<tcflag_t>(CRTSCTS | HUPCL);       // nor hardware flow control
  t.c_cflag |= CLOCAL | CREAD;                                 // no waiting for carrier
  // Speed 0 would drop DTR and RTS.
  if (cfgetospeed(&t) == B0) {
    cfsetispeed(&t, B9600);
    cfsetospeed(&t, B9600);
  }
  t.c_cc[VMIN] = 0;
  t.c_cc[VTIME] = 0;
}

SerialSystem& RealSerialSystem() {
  static PosixSerialSystem system;
  return system;
}

SerialPort::~SerialPort() {
  if (fd_ >= 0) system_.Close(fd_);
}

void SerialPort::Fail(const char* action, int error, const std::string& more) {
  reporter_.Once(std::string(action) + ':' + std::to_string(error),
                 label_ + ": cannot " + action + ": " + std::strerror(error) + ".",
                 Advice(action, error) + (more.empty() ? "" : " " + more));
}

bool SerialPort::Open(const std::string& port, const std::string& device, const std::string& origin,
                      const std::array<bool, 3>& invert, const std::function<std::string()>& advice) {
  port_ = port;
  device_ = device;
  label_ = PortLabel(port, device, origin);
  invert_ = invert;
  // Never the system console; its device number comes from stat, not from an
  // open, which would already move its lines.
  dev_t number = 0;
  if (system_.StatDevice(device.c_str(), &number) == 0 &&
      IsConsole(number, ParseConsoles(system_.ReadConsoles()))) {
    reporter_.Once("console", label_ + ": " + device + " is the system console, so it is not opened.",
                   "Driving its lines would disturb the console, and a break can start the kernel's SysRq "
                   "handling. Map " + port + " to the port or adapter the chip is wired to. " + advice());
    return false;
  }
  const char* step = nullptr;
  const int error = OpenDevice(&step);
  if (error == 0) return true;
  const bool absent = step == std::string("open") && (error == ENOENT || error == ENODEV || error == ENXIO);
  Fail(step, error, step == std::string("open") ? advice() : std::string());
  if (absent) {
    gone_ = true;
    lastTry_ = system_.NowNs();
  }
  return false;
}

int SerialPort::OpenDevice(const char** step) {
  const int fd = system_.Open(device_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    *step = "open";
    return errno;
  }
  // Exclusive use: TIOCEXCL keeps other opens out (except root's), the lock
  // makes a second program like this one give up.
  termios attributes{};
  *step = nullptr;
  if (system_.Ioctl(fd, TIOCEXCL) != 0) {
    *step = "open";
  } else if (system_.Flock(fd, LOCK_EX | LOCK_NB) != 0) {
    *step = "lock";
  } else if (system_.TcGetAttr(fd, &attributes) != 0) {
    *step = "read the port settings of";
  } else {
    MakeRaw(attributes);
    if (system_.TcSetAttr(fd, &attributes) != 0) *step = "set the port settings of";
  }
  if (*step) {
    const int error = errno;
    system_.Close(fd);
    return error;
  }
  fd_ = fd;
  gone_ = false;
  break_ = Break::Unknown;  // an adapter plugged back in may be another one
  SetIdle();
  return 0;
}

void SerialPort::SetIdle() {
  known_.fill(Level::Unknown);
  // The strobe first: with DTR high the chip takes no clock edge.
  Set(Line::Dtr, true);
  Set(Line::Rts, true);
  Set(Line::Txd, false);
}

bool SerialPort::IsGone(int error) {
  if (error == ENODEV || error == ENXIO || error == ENOENT) return true;
  if (error != EIO) return false;
  // EIO is also how some drivers refuse a request; a device that has gone
  // refuses to report its modem lines as well.
  int bits = 0;
  if (system_.Ioctl(fd_, TIOCMGET, &bits) == 0) return false;
  return errno == EIO || errno == ENODEV || errno == ENXIO;
}

void SerialPort::MarkGone(int error) {
  system_.Close(fd_);
  fd_ = -1;
  gone_ = true;
  lastTry_ = system_.NowNs();
  ++goneCount_;
  reporter_.Once("gone:" + std::to_string(goneCount_),
                 label_ + ": the device has gone (" + std::strerror(error) + ").",
                 "Plug the adapter in again; the program uses it again from the next tuning run after it is "
                 "back.");
}

bool SerialPort::Reopen() {
  const std::int64_t now = system_.NowNs();
  if (now - lastTry_ < kRetryNs) return false;
  lastTry_ = now;
  const char* step = nullptr;
  if (OpenDevice(&step) != 0) return false;  // not back yet, or not usable yet: try again later
  reporter_.Once("back:" + std::to_string(goneCount_), label_ + ": the device is back.",
                 "From this tuning run on the chip is programmed again.");
  return true;
}

bool SerialPort::Set(Line line, bool asserted) {
  if (fd_ < 0) {
    // Gone: look for the device again only where a word starts.
    if (!gone_ || line != Line::Dtr || asserted || !Reopen()) return false;
  }
  // Ask the driver only for a change: on a USB adapter every request is a
  // round trip to the adapter.
  const bool electrical = asserted != invert_[static_cast<std::size_t>(line)];
  if (known_[static_cast<std::size_t>(line)] == (electrical ? Level::Asserted : Level::Released)) return true;
  // RTS going to 1 is the chip's clock edge, which takes TXD.
  if (line == Line::Rts && asserted) {
    KeepBreakForEdge();
    if (fd_ < 0) return false;
  }
  return Request(line, electrical);
}

bool SerialPort::Request(Line line, bool asserted) {
  if (fd_ < 0) return false;
  Level& known = known_[static_cast<std::size_t>(line)];
  int result;
  if (line == Line::Txd) {
    result = system_.Ioctl(fd_, asserted ? TIOCSBRK : TIOCCBRK);
    if (result == 0 && asserted) breakOnAt_ = system_.NowNs();
  } else {
    int bits = line == Line::Rts ? TIOCM_RTS : TIOCM_DTR;
    result = system_.Ioctl(fd_, asserted ? TIOCMBIS : TIOCMBIC, &bits);
  }
  if (result == 0) {
    known = asserted ? Level::Asserted : Level::Released;
    return true;
  }
  const int error = errno;
  known = Level::Unknown;
  if (IsGone(error)) {
    MarkGone(error);
  } else {
    Fail(line == Line::Txd ? "set break" : "set RTS/DTR", error);
  }
  return false;
}

void SerialPort::KeepBreakForEdge() {
  if (known_[static_cast<std::size_t>(Line::Txd)] != Level::Asserted || break_ == Break::Held) return;
  if (break_ == Break::Unknown) {
    ProbeBreak();
    if (break_ != Break::Pulse) return;
  } else if (system_.NowNs() - breakOnAt_ > kPulseRenewNs) {
    // Ending the break sleeps until the old byte is out; TXD is at mark
    // meanwhile, with RTS still low.
    if (!Request(Line::Txd, false) || !Request(Line::Txd, true)) return;
  }
  system_.SleepUntilNs(breakOnAt_ + kPulseSettleNs);
}

void SerialPort::ProbeBreak() {
  // Time the end of a fresh break, and turn it on again. RTS is low, so the
  // chip takes nothing from TXD meanwhile.
  if (system_.NowNs() - breakOnAt_ > kProbeFreshNs) {
    if (!Request(Line::Txd, false) || !Request(Line::Txd, true)) return;
  }
  const std::int64_t began = breakOnAt_, start = system_.NowNs();
  if (!Request(Line::Txd, false)) return;
  const std::int64_t end = system_.NowNs();
  if (!Request(Line::Txd, true)) return;
  if (end - start < kPulseEndNs || end - began < kPulseBreakEndNs) {
    break_ = Break::Held;
    return;
  }
  break_ = Break::Pulse;
  reporter_.Once("pulse break",
                 label_ + ": this adapter cannot hold a break. Its driver sends one slow zero byte instead "
                          "(about 0.2 s at the break level on TXD), and ending the break waits for that byte.",
                 "Every word stays exact, because the break is started again before each clock edge that "
                 "needs it, but each word now takes one to two seconds. For quick tuning use an adapter that "
                 "holds a break: one with an FTDI (FT232R) or Silicon Labs CP2102 chip, or a built-in "
                 "serial port.");
}

}  // namespace tirvo
