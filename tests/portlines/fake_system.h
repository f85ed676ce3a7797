// A stand-in for the serial port's system calls: records each request and
// fails the ones a test names.
#pragma once

#include <fcntl.h>
#include <sys/ioctl.h>
#include <termios.h>

#include <cerrno>
#include <map>
#include <ostream>
#include <string>
#include <vector>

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

  int Open(const char*, int flags) override { return Answer({"open", 0, flags}, "open", 7); }
  int Ioctl(int, unsigned long request) override {
    return Answer({"ioctl", request, 0}, std::to_string(request), 0);
  }
  int Ioctl(int, unsigned long request, int* bits) override {
    return Answer({"ioctl", request, *bits}, std::to_string(request), 0);
  }
  int Flock(int, int operation) override { return Answer({"flock", 0, operation}, "flock", 0); }
  int TcGetAttr(int, termios* t) override {
    *t = termios{};
    return Answer({"tcgetattr"}, "tcgetattr", 0);
  }
  int TcSetAttr(int, const termios* t) override {
    set = *t;
    return Answer({"tcsetattr"}, "tcsetattr", 0);
  }
  termios set{};  // the settings last asked for
  int Close(int) override { return Answer({"close"}, "close", 0); }
  int StatDevice(const char* path, dev_t* device) override {
    auto it = devices.find(path);
    if (it == devices.end()) return -1;
    *device = it->second;
    return 0;
  }
  std::string ReadConsoles() override { return consoles; }

  std::map<std::string, dev_t> devices;  // character devices that stat finds
  std::string consoles;                  // the text of /proc/consoles

 private:
  int Answer(Request r, const std::string& key, int ok) {
    requests.push_back(r);
    auto it = failures.find(key);
    if (it == failures.end()) return ok;
    errno = it->second;
    return -1;
  }
};

inline Request Ioctl(unsigned long request, int arg = 0) { return {"ioctl", request, arg}; }
