// Runs the tuning cycle through the built libtirvo.so for each bar value
// given, on the virtual chip only: TIRVO_COM1 must be "virtual", with or
// without options.
#include <cstdlib>
#include <cstring>

#include "retune.h"
#include "tirvo.h"

int main(int argc, char** argv) {
  const char* port = std::getenv("TIRVO_COM1");
  if (!port || std::strncmp(port, "virtual", 7) != 0 || (port[7] != '\0' && port[7] != ',')) return 2;
  OPENCOM("COM1:");
  TIMEINIT();
  for (int i = 1; i < argc; ++i) {
    if (!Retune(static_cast<std::int16_t>(std::atoi(argv[i])))) return 1;
  }
  return 0;
}
