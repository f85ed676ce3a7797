// Runs the tuning cycle through the built libtirvo.so for each bar value
// given, on COM1 as TIRVO_COM1 or the port maps say.
#include <cstdlib>

#include "retune.h"
#include "tirvo.h"

int main(int argc, char** argv) {
  OPENCOM("COM1:");
  TIMEINIT();
  for (int i = 1; i < argc; ++i) {
    if (!Retune(static_cast<std::int16_t>(std::atoi(argv[i])))) return 1;
  }
  return 0;
}
