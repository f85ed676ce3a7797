// Reads the FT232R model's record of two program starts on the emulated
// machine's /dev/ttyUSB0,bitbang (this program opens no device: it reads the
// record file the emulated machine wrote) and decodes the pins with the chip model. Every start must latch
// the tuning cycle's words, each after 24 clock edges, from one bulk
// transfer per word; DATA must be held at least the pause (0.1 ms, and
// 0.25 ms at pause-scale=2.5 in the second start) before each rising clock
// edge and the clock high at least the pause, at the rate the model clocks
// the states out; no control request may come while the
// words go out; and no control request may move a pin once a start has
// found the lines idle: the second start, its words and both exits move
// nothing of their own. Prints what a start did, and per word the USB
// transfers, packets and control requests, and the word's time on the pins.
//
//   bitbang_check RECORDS "BAR..."
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "expected_words.h"
#include "line_decoder.h"

namespace {

// The pause of each start: 0.1 ms, then 0.1 ms at pause-scale=2.5.
constexpr long long kPauseNs[2] = {100'000, 250'000};

struct Event {
  long long t = 0;
  char what = 0;  // R request, U packet, P pins, M mark
  std::string text;  // M: the mark; R: the kind
  int rts = 0, txd = 0, dtr = 0, bytes = 0;
  long xfer = 0;
};

int failures = 0;

void Check(bool ok, const std::string& what) {
  std::printf("%s: %s\n", ok ? "ok" : "FAILED", what.c_str());
  failures += !ok;
}

struct Run {
  std::vector<ics307::Latched> latched, byStart;  // in words; by the start's moves
  std::string start;          // what the start did to the pins before the first word
  long strayMoves = 0;        // pins moved by a control request once the lines were idle
  long requestsInWords = 0;   // control requests while a word went out
  long wordsOffOneTransfer = 0, earlyEdges = 0, shortHighs = 0;
  long packets = 0, words = 0;
  long long wordNs = 0;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: bitbang_check RECORDS \"BAR...\"\n");
    return 2;
  }
  const std::vector<std::uint32_t> expected = ExpectedWords(argv[2]);
  std::vector<Event> events;
  std::ifstream in(argv[1]);
  std::string line;
  while (std::getline(in, line)) {
    line.erase(std::remove(line.begin(), line.end(), '\r'), line.end());
    std::istringstream fields(line);
    Event e;
    std::string what;
    if (!(fields >> e.t >> what) || what.size() != 1) continue;
    e.what = what[0];
    if (e.what == 'M') {
      std::getline(fields >> std::ws, e.text);
    } else if (e.what == 'R') {
      fields >> e.text;
    } else if (e.what == 'U') {
      fields >> e.bytes >> e.xfer;
    } else if (e.what == 'P') {
      fields >> e.rts >> e.txd >> e.dtr >> e.xfer;
    } else {
      continue;
    }
    if (fields) events.push_back(e);
  }
  std::stable_sort(events.begin(), events.end(), [](const Event& a, const Event& b) { return a.t < b.t; });

  std::vector<Run> runs;
  ics307::LineDecoder chip{false, false, false};
  Event pins;  // power-on: everything released
  bool idleSeen = false, inWord = false;
  std::set<long> wordXfers;
  std::set<long> wordPackets;
  long long wordStart = 0, lastChange = 0, rtsRose = -1;
  for (const Event& e : events) {
    Run* run = runs.empty() ? nullptr : &runs.back();
    if (e.what == 'M') {
      if (e.text == "start") runs.emplace_back();
      continue;
    }
    if (!run) {
      if (e.what == 'P') pins = e;
      continue;
    }
    if (e.what == 'R') {
      if (inWord) ++run->requestsInWords;
      continue;
    }
    if (e.what == 'U') {
      ++run->packets;
      continue;
    }
    // A pin change.
    if (e.xfer == 0 && idleSeen) ++run->strayMoves;
    if (e.xfer == 0 && !idleSeen) {
      run->start += std::string(run->start.empty() ? "" : " -> ") + "RTS " + std::to_string(e.rts) + " TXD " +
                    std::to_string(e.txd) + " DTR " + std::to_string(e.dtr);
    }
    if (!inWord && pins.dtr && !e.dtr) {
      inWord = true;
      idleSeen = true;
      wordXfers.clear();
      wordStart = e.t;
      rtsRose = -1;
    }
    if (inWord) {
      wordXfers.insert(e.xfer);
      if (e.rts && !pins.rts) {
        run->earlyEdges += e.t - lastChange < kPauseNs[runs.size() > 1];
        rtsRose = e.t;
      } else if (!e.rts && pins.rts && rtsRose >= 0) {
        run->shortHighs += e.t - rtsRose < kPauseNs[runs.size() > 1];
      }
    }
    if (const auto l = chip.Set(e.rts, e.txd, e.dtr)) (inWord ? run->latched : run->byStart).push_back(*l);
    if (inWord && e.dtr) {
      inWord = false;
      ++run->words;
      run->wordNs += e.t - wordStart;
      run->wordsOffOneTransfer += wordXfers.size() != 1 || wordXfers.count(0) != 0;
    }
    lastChange = e.t;
    pins = e;
    if (e.rts && !e.txd && e.dtr) idleSeen = true;
  }

  Check(runs.size() == 2, std::to_string(runs.size()) + " program starts recorded");
  long packets = 0, words = 0;
  long long wordNs = 0;
  for (std::size_t r = 0; r < runs.size(); ++r) {
    const Run& run = runs[r];
    const std::string label = "start " + std::to_string(r + 1);
    std::string effect = run.start.empty() ? "no line moved" : run.start;
    for (const auto& l : run.byStart) {
      char text[96];
      std::snprintf(text, sizeof text, "; latched 0x%06x after %ld edges", static_cast<unsigned>(l.word), l.edges);
      effect += text;
    }
    std::printf("start: %s: %s\n", label.c_str(), effect.c_str());
    bool exact = run.latched.size() == expected.size();
    for (std::size_t i = 0; i < run.latched.size() && i < expected.size(); ++i) {
      exact = exact && run.latched[i].word == expected[i] && run.latched[i].edges == 24;
    }
    Check(exact, label + ": " + std::to_string(run.latched.size()) + " words latched, " +
                     std::to_string(expected.size()) + " expected, each after 24 edges");
    Check(run.wordsOffOneTransfer == 0,
          label + ": " + std::to_string(run.wordsOffOneTransfer) + " words not from exactly one bulk transfer");
    Check(run.earlyEdges == 0 && run.shortHighs == 0,
          label + ": every pause at least " + (r == 0 ? "0.1" : "0.25") + " ms (" + std::to_string(run.earlyEdges) + " clock edges early, " +
              std::to_string(run.shortHighs) + " clock highs short)");
    Check(run.requestsInWords == 0,
          label + ": " + std::to_string(run.requestsInWords) + " control requests while the words went out");
    Check(run.strayMoves == 0,
          label + ": " + std::to_string(run.strayMoves) + " pin moves by control requests once the lines were idle");
    if (r == 1) Check(run.start.empty() && run.byStart.empty(), label + ": the start moved no line");
    packets += run.packets;
    words += run.words;
    wordNs += run.wordNs;
  }
  Check(pins.rts && !pins.txd && pins.dtr, "idle at the end");
  if (words > 0) {
    std::printf("\nper word in bit-bang mode (both starts): 1 bulk transfer, %.1f packets of up to 64 bytes, "
                "0 control requests\n",
                static_cast<double>(packets) / static_cast<double>(words));
    for (std::size_t r = 0; r < runs.size(); ++r) {
      if (runs[r].words == 0) continue;
      std::printf("start %zu: %.2f ms from the strobe's fall to its rise on the pins\n", r + 1,
                  static_cast<double>(runs[r].wordNs) / static_cast<double>(runs[r].words) / 1e6);
    }
  }
  return failures == 0 ? 0 : 1;
}
