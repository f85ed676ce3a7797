// Runs inside the emulated machine, on one serial device at a time: opens
// COM1 through libtirvo.so (TIRVO_COM1 names the device), checks that the
// port is held exclusively, then runs the tuning cycle for each bar value.
//
//   wire_guest DEVICE BAR...
//
// Prints one line per check and exits 0 when all of them hold.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "retune.h"
#include "tirvo.h"

namespace {

int failures = 0;

void Check(bool ok, const char* what) {
  std::printf("%s: %s\n", ok ? "ok" : "FAILED", what);
  if (!ok) ++failures;
}

// Runs `child` in a forked process and returns its exit status.
template <typename Child>
int InChild(Child child) {
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid == 0) _exit(child());
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: wire_guest DEVICE BAR...\n");
    return 2;
  }
  const char* device = argv[1];
  setenv("TIRVO_COM1", device, 1);
  Check(OPENCOM("COM1:") != 0, "OPENCOM opens the device");

  // Another program using this library is kept out by the lock (root passes
  // TIOCEXCL, so the lock is what stops it).
  Check(InChild([] { return OPENCOM("COM1:") == 0 ? 0 : 1; }) == 0,
        "a second OPENCOM, as root, is refused");
  // Any other unprivileged program is kept out by TIOCEXCL.
  chmod(device, 0666);
  Check(InChild([device] {
          if (setgid(65534) != 0 || setuid(65534) != 0) return 2;
          const int fd = open(device, O_RDWR | O_NOCTTY | O_NONBLOCK);
          return fd < 0 && errno == EBUSY ? 0 : 1;
        }) == 0,
        "an unprivileged open is refused with EBUSY");

  TIMEINIT();
  bool retuned = true;
  for (int i = 2; i < argc; ++i) {
    retuned = Retune(static_cast<std::int16_t>(std::atoi(argv[i]))).has_value() && retuned;
  }
  Check(retuned, "every bar value was tuned");
  return failures == 0 ? 0 : 1;
}
