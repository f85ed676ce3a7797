// Runs on this machine, as the program runs on a user's: opens COM1 through
// libtirvo.so as an rfc2217:// port and runs the tuning cycle for each bar
// value. The server is ser2net in the emulated machine, reached through
// QEMU's port forward on 127.0.0.1 and through a relay of ours on
// 127.0.0.1 that passes this program's bytes on in bunches, every BUNCH_MS,
// as they reach a server at the end of a network. The library's reports go
// to standard error, which the test checks.
//
//   ser2net_client FORWARDED_PORT BUNCH_MS BAR...
#include <cstdio>
#include <cstdlib>
#include <string>

#include "delay_relay.h"
#include "retune.h"
#include "tirvo.h"

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: ser2net_client FORWARDED_PORT BUNCH_MS BAR...\n");
    return 2;
  }
  const int forwarded = std::atoi(argv[1]);
  const long bunchMs = std::atol(argv[2]);
  if (forwarded <= 0 || forwarded > 65535 || bunchMs < 0 || bunchMs > 1000) {
    std::fprintf(stderr, "ser2net_client: a port on 127.0.0.1 and a bunching period in ms, please\n");
    return 2;
  }
  DelayRelay relay(forwarded, 0, bunchMs * 1'000'000);
  const std::string value = "rfc2217://127.0.0.1:" + std::to_string(relay.port());
  setenv("TIRVO_COM1", value.c_str(), 1);
  setenv("DBUS_SESSION_BUS_ADDRESS", "disabled:", 1);  // reports on standard error only
  if (OPENCOM("COM1:") == 0) {
    std::printf("FAILED: OPENCOM %s\n", value.c_str());
    return 1;
  }
  TIMEINIT();
  int failures = 0;
  for (int i = 3; i < argc; ++i) failures += !Retune(static_cast<std::int16_t>(std::atoi(argv[i]))).has_value();
  std::printf("%s: %d bar values tuned through 127.0.0.1:%d, bunched every %ld ms\n", failures == 0 ? "ok" : "FAILED",
              argc - 3, forwarded, bunchMs);
  return failures == 0 ? 0 : 1;
}
