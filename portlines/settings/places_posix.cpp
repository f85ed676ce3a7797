// Where the port maps live and how devices are named on Linux and other
// POSIX systems.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "port_map.h"
#include "port_settings.h"

namespace tirvo {

std::string UserMapPath(const EnvLookup& env) {
  const char* config = env("XDG_CONFIG_HOME");
  // As XDG defines it: a relative XDG_CONFIG_HOME does not count.
  if (config && config[0] == '/') return std::string(config) + "/tirvo/ports.conf";
  const char* home = env("HOME");
  if (home && home[0] == '/') return std::string(home) + "/.config/tirvo/ports.conf";
  return {};
}

std::string SystemMapPath(const EnvLookup&) { return kSystemMapPath; }

std::string DefaultDevice(int port) { return "/dev/ttyS" + std::to_string(port - 1); }

int ReadMapText(const std::string& path, std::string& text) {
  text.clear();
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return errno == ENOTDIR ? ENOENT : errno;
  int error = 0;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) error = errno;  // EISDIR for a folder, EIO, ...
    if (n <= 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  if (error != 0) text.clear();
  return error;
}

std::string DevicePath(std::string_view device) {
  return !device.empty() && device.front() == '/' ? std::string(device) : std::string();
}

const char* DeviceExample() { return "/dev/ttyUSB0"; }

const char* NotADeviceHint() {
  return "name it by its full path (/dev/...), use virtual, rfc2217://HOST:PORT, or gpio";
}

bool IsAbsolutePath(std::string_view path) { return !path.empty() && path.front() == '/'; }

const char* AbsolutePathExample() { return "/home/..."; }

}  // namespace tirvo
