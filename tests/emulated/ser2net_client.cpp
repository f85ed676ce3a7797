// Runs on this machine, as the program runs on a user's: opens COM1 through
// libtirvo.so as an rfc2217:// port and runs the tuning cycle for each bar
// value. The server is ser2net in the emulated machine, reached through
// QEMU's port forward on 127.0.0.1 and through a relay of ours on
// 127.0.0.1 that passes this program's bytes on in bunches, every BUNCH_MS,
// as they reach a server at the end of a network. The library's reports go
// to standard error, which the test checks.
//
//   ser2net_client [--tls OPTIONS] [--refused] FORWARDED_PORT BUNCH_MS BAR...
//
// With --tls the port is rfc2217s://, with OPTIONS (ca=...,cert=...) after
// it. With --refused the open must fail: the tuning runs go on all the same
// (their lines must go nowhere) and the exit status is 0 when it failed.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "delay_relay.h"
#include "retune.h"
#include "tirvo.h"

int main(int argc, char** argv) {
  std::string tls;
  bool refused = false;
  while (argc > 1 && argv[1][0] == '-') {
    if (std::string(argv[1]) == "--tls" && argc > 2) {
      tls = argv[2];
      argv += 2;
      argc -= 2;
    } else if (std::string(argv[1]) == "--refused") {
      refused = true;
      ++argv;
      --argc;
    } else {
      break;
    }
  }
  if (argc < 4) {
    std::fprintf(stderr, "usage: ser2net_client [--tls OPTIONS] [--refused] FORWARDED_PORT BUNCH_MS BAR...\n");
    return 2;
  }
  const int forwarded = std::atoi(argv[1]);
  const long bunchMs = std::atol(argv[2]);
  if (forwarded <= 0 || forwarded > 65535 || bunchMs < 0 || bunchMs > 1000) {
    std::fprintf(stderr, "ser2net_client: a port on 127.0.0.1 and a bunching period in ms, please\n");
    return 2;
  }
  DelayRelay relay(forwarded, 0, bunchMs * 1'000'000);
  const std::string value = (tls.empty() ? "rfc2217://127.0.0.1:" : "rfc2217s://127.0.0.1:") +
                            std::to_string(relay.port()) + (tls.empty() ? "" : "," + tls);
  setenv("TIRVO_COM1", value.c_str(), 1);
  setenv("DBUS_SESSION_BUS_ADDRESS", "disabled:", 1);  // reports on standard error only
  const bool opened = OPENCOM("COM1:") != 0;
  if (refused) {
    TIMEINIT();
    for (int i = 3; i < argc; ++i) Retune(static_cast<std::int16_t>(std::atoi(argv[i])));
    std::printf("%s: %s %s\n", opened ? "FAILED" : "ok", value.c_str(), opened ? "opened" : "refused");
    return opened ? 1 : 0;
  }
  if (!opened) {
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
