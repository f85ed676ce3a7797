// Runs inside the emulated machine, on one serial device (or GPIO chip) at a
// time: opens COM1 through libtirvo.so (TIRVO_COM1 names the device), checks
// that the port is held exclusively, then runs the tuning cycle for each bar
// value.
//
//   wire_guest DEVICE[,OPTION...] BAR...
//   wire_guest --replug DEVICE BAR...
//
// With --replug it tunes the bars, asks the host (on the console) to pull
// the adapter out, tunes them again while it is gone, asks for it back, and
// tunes them once more: the first and the last round must reach the chip.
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
#include <string>

#include "emulated_machine.h"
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

bool TuneAll(int argc, char** argv, int first) {
  bool retuned = true;
  for (int i = first; i < argc; ++i) {
    retuned = Retune(static_cast<std::int16_t>(std::atoi(argv[i]))).has_value() && retuned;
  }
  return retuned;
}

// Waits, at most 30 s, until the device is there (or gone).
bool WaitForDevice(const char* device, bool present) {
  for (int i = 0; i < 300; ++i) {
    if ((access(device, F_OK) == 0) == present) return true;
    usleep(100'000);
  }
  return false;
}

// The host watches the console for these lines.
void AskHost(const char* what) {
  std::printf("asking the host: %s\n", what);
  std::fflush(stdout);
  if (std::FILE* console = std::fopen("/dev/console", "w")) {
    std::fprintf(console, "tirvo-test: %s\n", what);
    std::fclose(console);
  }
}

int Replug(int argc, char** argv) {
  const char* device = argv[2];
  setenv("TIRVO_COM1", device, 1);
  Check(OPENCOM("COM1:") != 0, "OPENCOM opens the adapter");
  TIMEINIT();
  Check(TuneAll(argc, argv, 3), "tuned with the adapter in");
  AskHost("unplug");
  Check(WaitForDevice(device, false), "the adapter went away");
  Check(TuneAll(argc, argv, 3), "tuned with the adapter out");
  AskHost("plug");
  Check(WaitForDevice(device, true), "the adapter came back");
  sleep(1);  // longer than the library's half second between opens
  Check(TuneAll(argc, argv, 3), "tuned with the adapter back");
  return failures == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (!InTheEmulatedMachine("tirvo_wire_guest")) {
    std::fprintf(stderr, "wire_guest runs only inside the wire test's emulated machine\n");
    return 2;
  }
  if (argc >= 4 && std::strcmp(argv[1], "--replug") == 0) return Replug(argc, argv);
  if (argc < 3) {
    std::fprintf(stderr, "usage: wire_guest DEVICE BAR...\n");
    return 2;
  }
  // The port's value may carry options after the device.
  setenv("TIRVO_COM1", argv[1], 1);
  const std::string path = std::string(argv[1]).substr(0, std::string(argv[1]).find(','));
  const char* device = path.c_str();
  Check(OPENCOM("COM1:") != 0, "OPENCOM opens the device");

  // Another program using this library is kept out by the lock (root passes
  // TIOCEXCL, so the lock is what stops it).
  Check(InChild([] { return OPENCOM("COM1:") == 0 ? 0 : 1; }) == 0,
        "a second OPENCOM, as root, is refused");
  // Any other unprivileged program is kept out by TIOCEXCL. (In FTDI
  // bit-bang mode the tty is not there: the library holds the adapter's USB
  // interface instead.)
  if (path.rfind("/dev/gpiochip", 0) == 0) {
    // GPIO lines: the kernel lets one request hold a line; the second
    // OPENCOM above was refused for that.
  } else if (std::strstr(argv[1], ",bitbang") == nullptr) {
    chmod(device, 0666);
    Check(InChild([device] {
            if (setgid(65534) != 0 || setuid(65534) != 0) return 2;
            const int fd = open(device, O_RDWR | O_NOCTTY | O_NONBLOCK);
            return fd < 0 && errno == EBUSY ? 0 : 1;
          }) == 0,
          "an unprivileged open is refused with EBUSY");
  } else {
    Check(access(device, F_OK) != 0, "the tty is gone while the library holds the adapter in bit-bang mode");
  }

  TIMEINIT();
  Check(TuneAll(argc, argv, 2), "every bar value was tuned");
  return failures == 0 ? 0 : 1;
}
