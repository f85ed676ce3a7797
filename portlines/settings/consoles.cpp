#include "consoles.h"

#include <sys/sysmacros.h>

#include <cstdio>
#include <string>

namespace tirvo {

std::vector<dev_t> ParseConsoles(std::string_view text) {
  std::vector<dev_t> devices;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    const std::size_t last = line.find_last_of(" \t");
    const std::string field(line.substr(last == std::string_view::npos ? 0 : last + 1));
    unsigned major = 0, minor = 0;
    char extra = 0;
    if (std::sscanf(field.c_str(), "%u:%u%c", &major, &minor, &extra) == 2) {
      devices.push_back(makedev(major, minor));
    }
  }
  return devices;
}

bool IsConsole(dev_t device, const std::vector<dev_t>& consoles) {
  if (device == makedev(5, 1)) return true;  // /dev/console
  for (dev_t console : consoles) {
    if (console == device) return true;
  }
  return false;
}

}  // namespace tirvo
