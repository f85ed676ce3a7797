// Reads QEMU's trace of the emulated 16550 that ser2net served, turns its
// register writes into the levels of RTS, TXD and DTR, and feeds them to the
// chip model's decoder. Checks that the runs latched exactly the words the
// tuning cycle computes for the bar values, each after 24 clock edges, and
// that the lines sat in the idle state (RTS 1, TXD 0, DTR 1) before the first
// run and after every word: where its strobe latched it, and still where the
// next word began.
//
//   ser2net_check TRACE ROUNDS BAR...
//
// The program tuned every BAR in turn, ROUNDS times (one start of the program
// each). Every word latched by a rise of DTR alone must be the word of its
// run. A latch by several lines moving at once is the kernel's doing when
// ser2net opens the port (it raises DTR and RTS together); those are listed.
// The port is opened (DTR and RTS raised together) exactly once before the
// first word: a connection refused before it (a TLS client ser2net does not
// accept, or one that does not accept ser2net) moves no line.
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

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: ser2net_check TRACE ROUNDS BAR...\n");
    return 2;
  }
  std::vector<std::uint32_t> expected;
  std::vector<std::string> bars;
  for (int round = std::atoi(argv[2]); round > 0; --round) {
    for (int i = 3; i < argc; ++i) {
      RecordedCalls().clear();
      if (!Retune(static_cast<std::int16_t>(std::atoi(argv[i])))) return 2;
      expected.push_back(LatchedWords(RecordedCalls()).at(0));
      bars.push_back(argv[i]);
    }
  }

  Levels levels;
  ics307::LineDecoder chip{false, false, false};
  std::optional<Levels> beforeFirstRun;
  std::vector<ics307::Latched> runs;
  const Levels idle{true, false, true};
  std::vector<std::string> notIdle;
  int opensBeforeFirstWord = 0;
  std::ifstream trace(argv[1]);
  for (std::string line; std::getline(trace, line);) {
    const auto next = UartWrite(line, levels);
    if (!next) continue;
    if (!beforeFirstRun && levels.dtr && !next->dtr) beforeFirstRun = levels;
    if (beforeFirstRun && levels.dtr && !next->dtr && !(levels == idle)) {
      notIdle.push_back("before word " + std::to_string(runs.size() + 1) + ": " + Levels3(levels));
    }
    const int moved = (next->rts != levels.rts) + (next->txd != levels.txd) + (next->dtr != levels.dtr);
    if (runs.empty() && !levels.dtr && !levels.rts && next->dtr && next->rts) ++opensBeforeFirstWord;
    levels = *next;
    if (const auto latched = chip.Set(levels.rts, levels.txd, levels.dtr)) {
      if (moved > 1) {
        std::printf("note: several lines moving at once (an open) latched 0x%06x after %ld clock edges\n",
                    static_cast<unsigned>(latched->word), latched->edges);
      } else {
        runs.push_back(*latched);
        if (!(levels == idle)) notIdle.push_back("at word " + std::to_string(runs.size()) + ": " + Levels3(levels));
      }
    }
  }

  int failures = 0;
  auto check = [&](bool ok, const std::string& what) {
    std::printf("%s: 16550 (ttyS1) behind ser2net: %s\n", ok ? "ok" : "FAILED", what.c_str());
    failures += !ok;
  };
  check(beforeFirstRun == Levels{true, false, true},
        "idle before the first run (" + (beforeFirstRun ? Levels3(*beforeFirstRun) : "no run") + ")");
  check(opensBeforeFirstWord == 1,
        "the port opened once before the first word (" + std::to_string(opensBeforeFirstWord) + " times)");
  check(notIdle.empty(), "idle after every word" + (notIdle.empty() ? "" : " (not " + notIdle.front() + ")"));
  check(runs.size() == expected.size(), std::to_string(runs.size()) + " words latched by the library, " +
                                            std::to_string(expected.size()) + " expected");
  for (std::size_t i = 0; i < runs.size() && i < expected.size(); ++i) {
    if (runs[i].word != expected[i] || runs[i].edges != 24) {
      char text[120];
      std::snprintf(text, sizeof text, "bar %s: latched 0x%06x after %ld edges, expected 0x%06x after 24",
                    bars[i].c_str(), static_cast<unsigned>(runs[i].word), runs[i].edges,
                    static_cast<unsigned>(expected[i]));
      check(false, text);
    }
  }
  std::size_t exact = 0;
  for (std::size_t i = 0; i < runs.size() && i < expected.size(); ++i) exact += runs[i].word == expected[i] && runs[i].edges == 24;
  std::printf("note: %zu of %zu words latched exactly\n", exact, expected.size());
  std::printf("note: at the end of the trace, after ser2net closed the port: %s\n", Levels3(levels).c_str());
  return failures == 0 ? 0 : 1;
}
