// Reads what the emulated arm64 machine sent back (header_guest.sh): the GPIO
// chips as the kernel's debugfs lists them, and its trace, the gpio_value
// tracepoints with a marker at every program start and exit. Decodes the
// lines named GPIO17 (RTS, SCLK), GPIO27 (TXD, DATA) and GPIO22 (DTR,
// STROBE) with the chip model:
// - the three lines are on one chip, and it is not gpiochip0;
// - each start latches exactly its words (one group of bar values per start,
//   "|" between starts), each after 24 clock edges;
// - before its first word a start sets a line only to its idle level (RTS 1,
//   TXD 0, DTR 1), and, once the levels are known (after the first start),
//   moves none; after its last word, its exit included, nothing moves a line;
// - in the words every set moves the line it names; no other line is set,
//   and nothing is set between an exit and the next start.
//
//   header_check RECORD "BAR...|BAR...|..."
#include <array>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "expected_words.h"
#include "line_decoder.h"

namespace {

int failures = 0;

void Check(bool ok, const std::string& what) {
  std::printf("%s: %s\n", ok ? "ok" : "FAILED", what.c_str());
  failures += !ok;
}

enum Line { kRts, kTxd, kDtr };
constexpr std::array<const char*, 3> kNames = {"GPIO17", "GPIO27", "GPIO22"};
constexpr std::array<int, 3> kIdle = {1, 0, 1};

struct Start {
  std::string what;
  std::vector<std::uint32_t> words;
  long badEdges = 0;
  long notIdleBefore = 0, movesBefore = 0, movesAfter = 0, stillInWords = 0;
  bool begun = false, ended = false;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: header_check RECORD \"BAR...|BAR...\"\n");
    return 2;
  }
  std::vector<std::vector<std::uint32_t>> expected;
  {
    std::string all = argv[2];
    for (std::size_t from = 0;;) {
      const std::size_t bar = all.find('|', from);
      expected.push_back(ExpectedWords(all.substr(from, bar == std::string::npos ? bar : bar - from)));
      if (bar == std::string::npos) break;
      from = bar + 1;
    }
  }

  std::ifstream in(argv[1]);
  if (!in) {
    std::fprintf(stderr, "header_check: cannot read %s\n", argv[1]);
    return 2;
  }
  const std::regex chipLine(R"(^(gpiochip\d+): GPIOs (\d+)-(\d+),)");
  const std::regex namedLine(R"(^ gpio-(\d+) \((GPIO\d+)\s*[|)])");
  const std::regex valueEvent(R"(gpio_value: (\d+) set (\d+))");
  const std::regex marker(R"(tracing_mark_write: (.*)$)");
  std::string line, section, chip;
  std::array<std::optional<unsigned>, 3> gpio;
  std::array<std::string, 3> chipOf;
  std::vector<Start> starts;
  std::array<int, 3> level = {-1, -1, -1};  // unknown until first set
  ics307::LineDecoder decoder;
  long others = 0, outside = 0;
  bool inStart = false;
  while (std::getline(in, line)) {
    if (line.rfind("== ", 0) == 0) {
      section = line.substr(3);
      continue;
    }
    std::smatch m;
    if (section == "chips") {
      if (std::regex_search(line, m, chipLine)) chip = m[1];
      if (std::regex_search(line, m, namedLine)) {
        for (int i = 0; i < 3; ++i) {
          if (m[2] == kNames[i]) {
            gpio[i] = std::stoul(m[1]);
            chipOf[i] = chip;
          }
        }
      }
      continue;
    }
    if (section != "trace") continue;
    if (std::regex_search(line, m, marker)) {
      const std::string text = m[1];
      if (text.rfind("start ", 0) == 0) {
        starts.emplace_back();
        starts.back().what = text.substr(6);
        inStart = true;
        // From the levels the lines are at; unknown ones as idle.
        decoder = ics307::LineDecoder(level[kRts] != 0, level[kTxd] == 1, level[kDtr] != 0);
      } else if (text == "exit") {
        inStart = false;
      }
      continue;
    }
    if (!std::regex_search(line, m, valueEvent)) continue;
    const unsigned number = std::stoul(m[1]);
    const int value = std::stoi(m[2]);
    int which = -1;
    for (int i = 0; i < 3; ++i) {
      if (gpio[i] && *gpio[i] == number) which = i;
    }
    if (which < 0) {
      ++others;
      continue;
    }
    if (!inStart || starts.empty()) {
      ++outside;
      continue;
    }
    Start& s = starts.back();
    const bool moves = level[which] != value;
    const bool known = level[which] >= 0;
    level[which] = value;
    // A word begins where DTR falls.
    if (which == kDtr && value == 0) s.begun = true;
    if (!s.begun) {
      s.notIdleBefore += value != kIdle[which];
      s.movesBefore += known && moves;
    } else if (s.ended) {
      s.movesAfter += moves;
    } else {
      s.stillInWords += !moves;
    }
    if (const auto latched = decoder.Set(level[kRts] == 1, level[kTxd] == 1, level[kDtr] == 1)) {
      s.words.push_back(latched->word);
      s.badEdges += latched->edges != 24;
      const std::size_t index = starts.size() - 1;
      s.ended = index < expected.size() && s.words.size() >= expected[index].size();
    }
  }

  bool found = gpio[0] && gpio[1] && gpio[2];
  Check(found, "the lines GPIO17, GPIO27 and GPIO22 are listed");
  if (found) {
    Check(chipOf[0] == chipOf[1] && chipOf[1] == chipOf[2] && chipOf[0] != "gpiochip0",
          "they are on one chip that is not gpiochip0 (" + chipOf[0] + ")");
  }
  Check(starts.size() == expected.size(), "program starts marked: " + std::to_string(starts.size()) + " of " +
                                              std::to_string(expected.size()));
  for (std::size_t i = 0; i < starts.size() && i < expected.size(); ++i) {
    const Start& s = starts[i];
    const std::string which = "start " + std::to_string(i + 1) + " (" + s.what + "): ";
    std::string got;
    for (const std::uint32_t w : s.words) {
      char hex[16];
      std::snprintf(hex, sizeof hex, " %06x", static_cast<unsigned>(w));
      got += hex;
    }
    Check(s.words == expected[i], which + "the words latched are the tuning cycle's (" +
                                      std::to_string(s.words.size()) + " of " + std::to_string(expected[i].size()) +
                                      ":" + got + ")");
    Check(s.badEdges == 0, which + "every word after 24 clock edges");
    Check(s.notIdleBefore == 0, which + "before its first word it sets lines only to their idle levels");
    if (i > 0) Check(s.movesBefore == 0, which + "it moves no line before its first word");
    Check(s.movesAfter == 0, which + "nothing moves a line after its last word (the exit included)");
    Check(s.stillInWords == 0, which + "in the words every set moves the line it names");
  }
  Check(level == kIdle, "the lines are at their idle levels at the end");
  Check(others == 0, "no other GPIO line was set (" + std::to_string(others) + ")");
  Check(outside == 0, "nothing was set between an exit and the next start (" + std::to_string(outside) + ")");
  return failures == 0 ? 0 : 1;
}
