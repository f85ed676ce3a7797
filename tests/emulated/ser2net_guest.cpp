// Runs inside the emulated machine that serves its 16550 with ser2net: opens
// COM1 through libtirvo.so as the given rfc2217:// port on the machine's own
// loopback address, then runs the tuning cycle for each bar value. The
// library's reports go to standard error, which the machine's init checks.
//
//   ser2net_guest PORT_VALUE BAR...
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "emulated_machine.h"
#include "retune.h"
#include "tirvo.h"

int main(int argc, char** argv) {
  if (!InTheEmulatedMachine("tirvo_ser2net_guest")) {
    std::fprintf(stderr, "ser2net_guest runs only inside the ser2net test's emulated machine\n");
    return 2;
  }
  if (argc < 3 || std::strncmp(argv[1], "rfc2217://", 10) != 0) {
    std::fprintf(stderr, "usage: ser2net_guest rfc2217://HOST:PORT BAR...\n");
    return 2;
  }
  setenv("TIRVO_COM1", argv[1], 1);
  if (OPENCOM("COM1:") == 0) {
    std::printf("FAILED: OPENCOM %s\n", argv[1]);
    return 1;
  }
  TIMEINIT();
  int failures = 0;
  for (int i = 2; i < argc; ++i) failures += !Retune(static_cast<std::int16_t>(std::atoi(argv[i]))).has_value();
  std::printf("%s: %d bar values tuned through %s\n", failures == 0 ? "ok" : "FAILED", argc - 2, argv[1]);
  return failures == 0 ? 0 : 1;
}
