// Tunes the bar values given on COM1 through tirvo.dll, as the program
// does: OPENCOM, TIMEINIT, then a tuning run for each value. Exits 0 when
// the port opened and every word went out whole.
#include <cstdio>
#include <cstdlib>

#include "retune.h"
#include "tirvo.h"

int main(int argc, char** argv) {
  if (!OPENCOM("COM1:")) return 2;
  TIMEINIT();
  for (int i = 1; i < argc; ++i) {
    bool delivered = false;
    if (!Retune(static_cast<std::int16_t>(std::atoi(argv[i])), &delivered) || !delivered) {
      std::fprintf(stderr, "wire_tune: the word for bar %s did not go out whole\n", argv[i]);
      return 1;
    }
  }
  return 0;
}
