// Opens COM1 through the built libtirvo.so twice and runs three tuning
// cycles, as the program would; whatever the library reports goes wherever
// this process's standard error and session bus lead.
//
// COM1 must come from a scratch user map (XDG_CONFIG_HOME) whose COM1 line
// names a device under /nonexistent/: the probe never reaches a real port.
#include <cstdlib>
#include <fstream>
#include <string>

#include "retune.h"
#include "tirvo.h"

namespace {

bool Com1IsMappedToNothing() {
  const char* config = std::getenv("XDG_CONFIG_HOME");
  if (std::getenv("TIRVO_COM1") || !config) return false;
  std::ifstream map(std::string(config) + "/tirvo/ports.conf");
  std::string line, last;
  while (std::getline(map, line)) {
    if (line.rfind("COM1 =", 0) == 0) last = line;
  }
  return last.rfind("COM1 = /nonexistent/", 0) == 0;
}

}  // namespace

int main() {
  if (!Com1IsMappedToNothing()) return 2;
  OPENCOM("COM1:");
  TIMEINIT();
  for (int bar : {400, 401, 402}) Retune(static_cast<std::int16_t>(bar));
  OPENCOM("COM1:");
  Retune(400);
  return 0;
}
