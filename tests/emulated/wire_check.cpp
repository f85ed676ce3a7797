// Reads QEMU's trace of the emulated machine's two serial devices, turns the
// register writes and control requests into the levels of RTS, TXD and DTR,
// and feeds them to the chip model's decoder. Checks, for each device, that
// the runs latched exactly the words the tuning cycle computes for the bar
// values, each after 24 clock edges, and that the lines sat in the idle state
// before the first run and after the last.
//
//   wire_check TRACE UART_ROUNDS FTDI_ROUNDS BAR...
//
// On each device the guest tuned every BAR in turn, that many rounds (an open
// after the first must not move the lines; the rounds while the adapter was
// pulled out do not count). Every word the library latches, with a rise of
// DTR alone, must be the word of its run after 24 clock edges. A latch by a
// change of several lines at once is the kernel's doing at an open (it raises
// DTR and RTS together) or the adapter's at a plug; those are listed.
//
// The 16550 is the guest's second port, at I/O address 0x2f8: MCR (0x2fc)
// bit 0 is DTR and bit 1 RTS, LCR (0x2fb) bit 6 is break. The FTDI adapter's
// SET_MODEM_CTRL request (0x4001) carries DTR in bit 0 and RTS in bit 1, with
// bits 8 and 9 saying which of them to change; SET_DATA (0x4004) carries
// break in bit 14.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "line_decoder.h"
#include "recorder.h"
#include "retune.h"
#include "uart_trace.h"

namespace {

// One device's view of the trace.
struct Device {
  explicit Device(const char* deviceName) : name(deviceName) {}
  const char* name;
  Levels levels;
  ics307::LineDecoder chip{false, false, false};
  bool running = false;  // between the first DTR fall and now
  std::optional<Levels> beforeFirstRun;
  std::vector<std::uint32_t> expected;
  std::vector<ics307::Latched> byOthers;  // latched by several lines moving at once
  std::vector<ics307::Latched> runs;      // latched by a rise of DTR alone
  long requests = 0;                    // FTDI control requests from the first run on
  long requestsAtLastLatch = 0;
  std::optional<int> flowControlBeforeRuns;

  void Apply(const Levels& next) {
    if (!running && levels.dtr && !next.dtr) {
      running = true;
      beforeFirstRun = levels;
    }
    const int moved = (next.rts != levels.rts) + (next.txd != levels.txd) + (next.dtr != levels.dtr);
    levels = next;
    if (const auto latched = chip.Set(next.rts, next.txd, next.dtr)) {
      if (moved > 1) {
        byOthers.push_back(*latched);
      } else {
        runs.push_back(*latched);
        requestsAtLastLatch = requests;
      }
    }
  }
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) {
    std::fprintf(stderr, "usage: wire_check TRACE UART_ROUNDS FTDI_ROUNDS BAR...\n");
    return 2;
  }
  std::vector<std::uint32_t> round;
  std::vector<std::string> bars;
  for (int i = 4; i < argc; ++i) {
    RecordedCalls().clear();
    if (!Retune(static_cast<std::int16_t>(std::atoi(argv[i])))) return 2;
    round.push_back(LatchedWords(RecordedCalls()).at(0));
    bars.push_back(argv[i]);
  }
  Device uart{"16550 (ttyS1)"}, ftdi{"FTDI (ttyUSB0)"};
  for (int n = std::atoi(argv[2]); n > 0; --n) uart.expected.insert(uart.expected.end(), round.begin(), round.end());
  for (int n = std::atoi(argv[3]); n > 0; --n) ftdi.expected.insert(ftdi.expected.end(), round.begin(), round.end());
  std::ifstream trace(argv[1]);
  std::string line;
  while (std::getline(trace, line)) {
    if (const auto next = UartWrite(line, uart.levels)) uart.Apply(*next);
    if (line.find("usb_serial_") != std::string::npos && line.find(" dev 0:0 ") != std::string::npos) {
      // The adapter at USB address 0 is being enumerated: just plugged in
      // (or reset), with its lines released.
      ftdi.Apply(Levels{});
    } else if (line.find("usb_serial_set_flow_control") != std::string::npos) {
      if (!ftdi.running) {
        if (const auto mode = HexAfter(line, "flow control ")) ftdi.flowControlBeforeRuns = static_cast<int>(*mode);
      }
    } else if (line.find("usb_serial_handle_control") != std::string::npos) {
      const auto request = HexAfter(line, "got control 0x");
      const auto value = HexAfter(line, "value 0x");
      if (!request || !value) continue;
      // Modem control, break (in SET_DATA), and the status the kernel asks
      // for before a break.
      if (ftdi.running && (*request == 0x4001 || *request == 0x4004 || *request == 0xc005)) ++ftdi.requests;
      Levels next = ftdi.levels;
      if (*request == 0x4001) {
        if (*value & 0x100) next.dtr = *value & 1;
        if (*value & 0x200) next.rts = *value & 2;
      } else if (*request == 0x4004) {
        next.txd = *value & 0x4000;
      } else {
        continue;
      }
      ftdi.Apply(next);
    }
  }

  int failures = 0;
  auto check = [&](bool ok, const Device& d, const std::string& what) {
    std::printf("%s: %s: %s\n", ok ? "ok" : "FAILED", d.name, what.c_str());
    failures += !ok;
  };
  const Levels idle{true, false, true};
  for (Device* d : {&uart, &ftdi}) {
    for (const auto& l : d->byOthers) {
      std::printf("note: %s: several lines moving at once (an open, a plug) latched 0x%06x after %ld clock edges\n",
                  d->name, static_cast<unsigned>(l.word), l.edges);
    }
    const auto& expected = d->expected;
    check(d->beforeFirstRun == idle, *d,
          "idle after the open (" + (d->beforeFirstRun ? Levels3(*d->beforeFirstRun) : "no run") + ")");
    check(d->runs.size() == expected.size(), *d,
          std::to_string(d->runs.size()) + " words latched by the library, " + std::to_string(expected.size()) +
              " expected");
    for (std::size_t i = 0; i < d->runs.size() && i < expected.size(); ++i) {
      const auto& l = d->runs[i];
      if (l.word != expected[i] || l.edges != 24) {
        char text[120];
        std::snprintf(text, sizeof text, "bar %s: latched 0x%06x after %ld edges, expected 0x%06x after 24",
                      bars[i % bars.size()].c_str(), static_cast<unsigned>(l.word), l.edges,
                      static_cast<unsigned>(expected[i]));
        check(false, *d, text);
      }
    }
    check(d->levels == idle, *d, "at the end of the trace: " + Levels3(d->levels));
  }
  check(ftdi.flowControlBeforeRuns == 0, ftdi,
        "flow control before the runs: " +
            (ftdi.flowControlBeforeRuns ? std::to_string(*ftdi.flowControlBeforeRuns) : "never set") +
            " (0 is none)");
  // Each word needs 48 clock changes, 2 strobe changes and the data line's
  // real changes; the kernel adds a status request before every break.
  const double perWord =
      static_cast<double>(ftdi.requestsAtLastLatch) / static_cast<double>(ftdi.expected.size());
  std::printf("FTDI control requests per word: %.1f (%ld over %zu words)\n", perWord,
              ftdi.requestsAtLastLatch, ftdi.expected.size());
  check(perWord <= 66, ftdi, "no request that leaves the lines as they are");
  return failures == 0 ? 0 : 1;
}
