// Reads what the emulated machine sent back from two program starts on the
// CP2112's GPIO lines (RTS offset 0, TXD 1, DTR 2): the device program's
// record of every feature report, and the kernel's gpio_value tracepoints
// (trace_clock mono, the device program's clock). From the record's pins
// every start must latch the tuning cycle's words, each after 24 clock
// edges; the lines must be idle (RTS 1, TXD 0, DTR 1) after every start, and
// before the second; the second start and both exits must move no line; in
// the words every GPIO set request must move exactly the one line it names.
// The tracepoints must name the same sets in the same order, each set in the
// words traced before the chip got it, and the set after next only after.
//
//   gpio_check RECORDS "BAR..."
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "expected_words.h"
#include "line_decoder.h"

namespace {

constexpr unsigned kIdle = 0x5;  // RTS (bit 0) 1, TXD (bit 1) 0, DTR (bit 2) 1

int failures = 0;

void Check(bool ok, const std::string& what) {
  std::printf("%s: %s\n", ok ? "ok" : "FAILED", what.c_str());
  failures += !ok;
}

struct Set {
  long long t = 0;
  unsigned offset = 0, value = 0;
  bool single = true;  // the mask names one line
  bool inWord = false;  // after its start's first word began
  bool moved = false;   // the line moved
};

struct TraceSet {
  long long t = 0;  // ns, to the microsecond
  unsigned gpio = 0, value = 0;
};

struct Start {
  unsigned pinsAtStart = 0, pinsAtEnd = 0;
  std::vector<std::uint32_t> words;
  long badEdges = 0;
  long movesBeforeWords = 0, movesAfterWords = 0;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: gpio_check RECORDS \"BAR...\"\n");
    return 2;
  }
  const std::vector<std::uint32_t> expected = ExpectedWords(argv[2]);
  std::ifstream in(argv[1]);
  std::string line, section;
  std::vector<Start> starts;
  std::vector<Set> sets;
  std::vector<TraceSet> traced;
  unsigned pins = 0xff;  // the CP2112 from reset: every pin high
  ics307::LineDecoder chip(true, true, true);
  bool inWord = false;        // this start's first word has begun
  bool wordDone = false;      // its last word has been latched
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();  // the guest's serial port sends CR LF
    if (line.rfind("== ", 0) == 0) {
      section = line.substr(3);
      continue;
    }
    if (section == "trace") {
      const std::size_t at = line.find(" gpio_value: ");
      if (at == std::string::npos) continue;
      const std::size_t colon = line.rfind(':', at - 1);
      const std::size_t space = line.rfind(' ', colon);
      unsigned seconds = 0, micros = 0, gpio = 0, value = 0;
      char kind[8] = {};
      if (std::sscanf(line.c_str() + space + 1, "%u.%u:", &seconds, &micros) != 2 ||
          std::sscanf(line.c_str() + at + 13, "%u %7s %u", &gpio, kind, &value) != 3) {
        continue;
      }
      if (std::string(kind) == "set") {
        traced.push_back({static_cast<long long>(seconds) * 1'000'000'000 + micros * 1000LL, gpio, value});
      }
      continue;
    }
    if (section != "model cp2112") continue;
    std::istringstream fields(line);
    long long t = 0;
    char what = 0;
    fields >> t >> what;
    if (what == 'M') {
      std::string text;
      fields >> text;
      if (text != "start") continue;
      starts.push_back({});
      starts.back().pinsAtStart = pins;
      chip = ics307::LineDecoder(pins & 1, pins & 2, pins & 4);
      inWord = wordDone = false;
    } else if (what == 'R') {
      std::string direction, id, hex;
      int length = 0;
      fields >> direction >> id >> length >> hex;
      if (direction != "SET" || id != "04" || hex.size() < 6) continue;
      const unsigned value = std::stoul(hex.substr(2, 2), nullptr, 16);
      const unsigned mask = std::stoul(hex.substr(4, 2), nullptr, 16);
      Set s;
      s.t = t;
      s.single = mask != 0 && (mask & (mask - 1)) == 0;
      while (s.offset < 8 && !(mask >> s.offset & 1)) ++s.offset;
      s.value = (value & mask) != 0;
      // A word begins where DTR (offset 2) is set low.
      if (!starts.empty() && s.offset == 2 && s.value == 0) inWord = true;
      s.inWord = inWord;
      sets.push_back(s);
    } else if (what == 'P') {
      std::string hex;
      fields >> hex;
      const unsigned now = std::stoul(hex, nullptr, 16);
      const unsigned moved = (now ^ pins) & 7;
      pins = now;
      if (!sets.empty() && sets.back().t <= t && (moved >> sets.back().offset & 1)) sets.back().moved = true;
      if (starts.empty() || !moved) continue;
      Start& s = starts.back();
      if (!inWord) ++s.movesBeforeWords;
      if (wordDone) ++s.movesAfterWords;
      // Lines that change together are taken DATA, SCLK, STROBE; one
      // request moves one line, so the order does not matter here.
      if (const auto latched = chip.Set(now & 1, now & 2, now & 4)) {
        s.words.push_back(latched->word);
        if (latched->edges != 24) ++s.badEdges;
        wordDone = s.words.size() == expected.size();
      }
    }
  }
  for (Start& s : starts) s.pinsAtEnd = 0;
  // The pins at each start's end: at the next start, or at the record's end.
  for (std::size_t i = 0; i < starts.size(); ++i) {
    starts[i].pinsAtEnd = i + 1 < starts.size() ? starts[i + 1].pinsAtStart : pins;
  }

  Check(starts.size() == 2, "two program starts were recorded (" + std::to_string(starts.size()) + ")");
  for (std::size_t i = 0; i < starts.size(); ++i) {
    const Start& s = starts[i];
    const std::string which = "start " + std::to_string(i + 1) + ": ";
    Check(s.words == expected, which + "the words latched are the tuning cycle's (" + std::to_string(s.words.size()) +
                                   " of " + std::to_string(expected.size()) + ")");
    Check(s.badEdges == 0, which + "every word after 24 clock edges");
    Check((s.pinsAtEnd & 7) == kIdle, which + "the lines are idle after it (RTS 1, TXD 0, DTR 1)");
    Check(s.movesAfterWords == 0, which + "nothing moves a line after its last word (the exit included)");
    if (i > 0) {
      Check((s.pinsAtStart & 7) == kIdle, which + "the lines are idle before it");
      Check(s.movesBeforeWords == 0, which + "it moves no line before its first word");
    }
  }
  long inWords = 0, notOne = 0;
  for (const Set& s : sets) {
    if (!s.inWord) continue;
    ++inWords;
    notOne += !s.single || !s.moved;
  }
  Check(inWords > 0 && notOne == 0, "in the words every set request moves exactly the line it names (" +
                                        std::to_string(inWords) + " requests, " + std::to_string(notOne) + " not)");

  // The tracepoints against the record.
  unsigned base = ~0u;
  for (const TraceSet& t : traced) base = t.gpio < base ? t.gpio : base;
  bool same = traced.size() == sets.size();
  long outOfOrder = 0;
  for (std::size_t i = 0; same && i < sets.size(); ++i) {
    same = traced[i].gpio - base == sets[i].offset && traced[i].value == sets[i].value;
    if (!sets[i].inWord) continue;
    // Traced before the request leaves; and as a set returns only once the
    // device program has taken its data (after which it logs it and only
    // then takes the next request), the set after next is traced after it.
    if (traced[i].t > sets[i].t) ++outOfOrder;
    if (i + 2 < sets.size() && sets[i].t > traced[i + 2].t + 999) ++outOfOrder;
  }
  Check(same, "the gpio_value tracepoints name the record's set requests, in order (" +
                  std::to_string(traced.size()) + " traced, " + std::to_string(sets.size()) + " recorded)");
  Check(same && outOfOrder == 0, "each set in the words is traced before the chip gets it, the set after next "
                                 "only after the chip has it");
  return failures == 0 ? 0 : 1;
}
