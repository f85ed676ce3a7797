// Opens COM1 through the built libtirvo.so twice and runs three tuning
// cycles, as the program would; whatever the library reports goes wherever
// this process's standard error and session bus lead.
#include "retune.h"
#include "tirvo.h"

int main() {
  OPENCOM("COM1:");
  TIMEINIT();
  for (int bar : {400, 401, 402}) Retune(static_cast<std::int16_t>(bar));
  OPENCOM("COM1:");
  Retune(400);
  return 0;
}
