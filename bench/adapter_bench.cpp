// USB requests per word for each adapter family. The real tuning cycle runs
// through the library's serial port onto a fake system that turns each
// modem-control and break call into the control requests the family's
// kernel driver sends for it (ch341.c, cp210x.c, pl2303.c, ftdi_sio.c in
// Linux 6.1, as the emulated adapter test records them on the models):
//
//   driver   RTS or DTR   break on                    break off
//   ftdi_sio 1 MODEM_CTRL 2 (GET_MODEM_STATUS, SET_DATA) 1 SET_DATA
//   cp210x   1 SET_MHS    2 (GET_COMM_STATUS, SET_BREAK) 1 SET_BREAK
//   pl2303   1 SET_CONTROL 1 BREAK                    1 BREAK
//   ch341    1 0xa4       2 (read, write register 5)  2 (read, write)
//   ch341 without a break register: 2 (rate and frame for 46 baud, then a
//            zero byte), and break off 2 (the old rate and frame back) after
//            sleeping until the byte is out, about 0.24 s after break on.
//
// Counters per word: requests, line_changes (the changes of RTS, TXD and DTR
// the chip needs: the floor, one request each), and ms_at_1ms (a request
// being a USB round trip of about 1 ms, plus the word's 5.5 ms of pauses
// and, without a break register, the driver's sleeps and the library's waits
// for the pulse, all on the model's clock). The time measured is
// the library's own work per word against the fake.
#include <benchmark/benchmark.h>
#include <sys/ioctl.h>

#include <cstdint>
#include <string>

#include "exports.h"
#include "modelled_tty.h"
#include "retune.h"

namespace {

struct Family {
  const char* name;
  int modem, breakOn, breakOff;
  double breakOnOffMs;  // a break on and off pair lasts at least this long
};

constexpr Family kFamilies[] = {
    {"ftdi_sio FT232R", 1, 2, 1, 0},
    {"cp210x CP2102", 1, 2, 1, 0},
    {"pl2303 PL2303TA", 1, 1, 1, 0},
    {"ch341 CH340", 1, 2, 2, 0},
    {"ch341 CH340 without break", 1, 2, 2, 11 * 1000.0 / 46},
};

class DriverModel final : public ModelledTty {
 public:
  const Family* family = &kFamilies[0];
  long requests = 0, changes = 0;
  bool rts = false, dtr = false, brk = false;
  // On the model's clock: 1 ms per USB request, the pauses, and the driver's
  // sleep before a pulse break ends.
  std::int64_t breakEnd = 0;
  void Spend(int count) { now += count * std::int64_t{1'000'000}; requests += count; }

  int Ioctl(int, unsigned long request) override {
    if (request == TIOCSBRK || request == TIOCCBRK) {
      const bool on = request == TIOCSBRK;
      if (!on && family->breakOnOffMs > 0 && now < breakEnd) now = breakEnd;
      Spend(on ? family->breakOn : family->breakOff);
      if (on) breakEnd = now + static_cast<std::int64_t>(family->breakOnOffMs * 1e6);
      changes += on != brk;
      brk = on;
    }
    return 0;
  }
  int Ioctl(int, unsigned long request, int* bits) override {
    if (request == TIOCMBIS || request == TIOCMBIC) {
      const bool on = request == TIOCMBIS;
      Spend(family->modem);
      if (*bits & TIOCM_RTS) changes += on != rts, rts = on;
      if (*bits & TIOCM_DTR) changes += on != dtr, dtr = on;
    }
    return 0;
  }
};

DriverModel driver;

}  // namespace

// The exported functions (exports.cpp) act on lines whose every system call
// goes to the driver's model.
tirvo::PortLines& tirvo::ExportedLines() {
  static PortLines lines([] {
    tirvo::PortLinesEnvironment e;
    e.env = [](const char* name) -> const char* {
      // A name only: every system call goes to the driver's model.
      return std::string(name) == "TIRVO_COM1" ? "/dev/modelled-adapter" : nullptr;
    };
    e.system = &driver;
    e.pause = [](double ms) { driver.now += static_cast<std::int64_t>(ms * 1e6); };
    e.prepareTiming = [] {};
    e.nowNs = [] { return driver.now; };
    e.out = &Quiet();
    e.notify = nullptr;
    return e;
  }());
  return lines;
}

namespace {

// Bars over the whole range, every output code among them.
constexpr int kFirstBar = 100, kLastBar = 6000, kStep = 59;

void BM_RequestsPerWord(benchmark::State& state) {
  driver.family = &kFamilies[state.range(0)];
  tirvo::ExportedLines().Open("COM1:");
  driver.requests = driver.changes = 0;
  const std::int64_t start = driver.now;
  long words = 0;
  for (auto _ : state) {
    for (int bar = kFirstBar; bar <= kLastBar; bar += kStep) {
      benchmark::DoNotOptimize(Retune(static_cast<std::int16_t>(bar)));
      ++words;
    }
  }
  const double perWord = static_cast<double>(driver.requests) / static_cast<double>(words);
  state.SetLabel(driver.family->name);
  state.counters["requests"] = perWord;
  state.counters["line_changes"] = static_cast<double>(driver.changes) / static_cast<double>(words);
  state.counters["ms_at_1ms"] = static_cast<double>(driver.now - start) / 1e6 / static_cast<double>(words);
  state.SetItemsProcessed(words);
}
BENCHMARK(BM_RequestsPerWord)->DenseRange(0, 4)->Unit(benchmark::kMicrosecond);

}  // namespace
