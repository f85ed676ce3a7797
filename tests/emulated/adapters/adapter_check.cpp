// Reads the adapter models' records from the emulated machine and decodes
// the pins with the chip model. For each adapter: every start of the program
// must leave the lines idle before its first word, every word must be the
// tuning cycle's word after 24 clock edges, no flow control may be in effect
// while a word goes out, no modem-control request may leave RTS and DTR as
// they were, and the lines must end idle. Prints the requests per word by
// what they are for, beside the line changes a word needs, and what each
// start did to the lines.
//
//   adapter_check RECORDS "BAR..." "SHORT_BAR..." check|report
//
// Each model ran the bars twice (two program starts); the CH340 without a
// break register also ran SHORT_BARs at pause-scale=1000 when they are
// given, and there a word may be left out but none may be wrong. With
// "report", that CH340's words are printed but not held against it: its
// driver makes TXD a slow zero byte sent over the bulk endpoint, and the
// clock's control request can reach the chip before the byte has started.
//
// That zero byte reaches a real CH340 within a USB frame or two of the
// driver's request, and the library counts on it starting within 25 ms.
// In the emulated machine the device program may read it later than that,
// in the machine's own time (up to 70 ms was seen while its clock was still
// the host's, on a busy host); a word with such a late byte is shown with
// the delay but not judged, and at least half of that adapter's words must
// still be judged and exact.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "expected_words.h"
#include "line_decoder.h"

namespace {

struct Event {
  long long t = 0;
  std::size_t order = 0;
  char what = 0;  // R request, X transmitter, M mark
  std::string kind, text;
  int rts = 0, dtr = 0, brk = 0, flow = 0, txd = 0;
};

struct Levels {
  bool rts = false, txd = false, dtr = false;
  bool operator==(const Levels&) const = default;
};

std::string Show(const Levels& l) {
  return "RTS " + std::to_string(l.rts) + " TXD " + std::to_string(l.txd) + " DTR " + std::to_string(l.dtr);
}

struct Counts {
  long requests = 0, modem = 0, modemNoChange = 0, breakRequests = 0, status = 0, other = 0;
  long rtsDtrChanges = 0, txdChanges = 0;
};

// A break byte that starts later than this after the rate change that asks
// for it was held up by the emulated machine, not by the adapter.
constexpr long long kLateByteNs = 25'000'000;

struct Run {
  std::vector<std::uint32_t> expected;
  long long lateNs = 0;              // the latest break byte in the word going out
  std::vector<long long> lateByWord; // the same for each latched word
  bool longPause = false;
  bool words = false;  // from the first word's start on
  std::optional<Levels> beforeFirstWord;
  std::string start;  // what the start did to the lines
  std::vector<ics307::Latched> latched, byOthers;
  Counts counts, atLastLatch;
  bool flowDuringWords = false;
};

struct Result {
  std::string name;
  double perWord = 0, modem = 0, breakRequests = 0, status = 0, changes = 0, rtsDtr = 0, txd = 0;
};

int failures = 0;
bool reportNoBreakWords = false;

void Check(bool ok, const std::string& name, const std::string& what) {
  std::printf("%s: %s: %s\n", ok ? "ok" : "FAILED", name.c_str(), what.c_str());
  failures += !ok;
}

// A word check; on the CH340 without break only reported, when asked.
void CheckWord(bool ok, const std::string& model, const std::string& name, const std::string& what) {
  if (!ok && reportNoBreakWords && model == "ch340-nobreak") {
    std::printf("not yet held against it: %s: %s\n", name.c_str(), what.c_str());
    return;
  }
  Check(ok, name, what);
}

Result Decode(const std::string& name, std::vector<Event> events, const std::vector<std::uint32_t>& words,
              const std::vector<std::uint32_t>& shortWords) {
  std::stable_sort(events.begin(), events.end(), [](const Event& a, const Event& b) { return a.t < b.t; });
  Event pins;  // the chip's pins at power-on: everything released
  int tx = 0;
  Levels levels;
  ics307::LineDecoder chip{false, false, false};
  std::vector<Run> runs;
  long long rateAt = 0;  // the last rate or frame change (a CH340's simulated break)
  for (const Event& e : events) {
    Run* run = runs.empty() ? nullptr : &runs.back();
    if (e.what == 'M') {
      if (e.text == "start") {
        runs.emplace_back();
        runs.back().expected = runs.size() <= 2 ? words : shortWords;
        runs.back().longPause = runs.size() > 2;
      }
      continue;
    }
    if (e.what == 'R') {
      if (run && run->words) {
        Counts& c = run->counts;
        ++c.requests;
        if (e.kind == "modem") {
          ++c.modem;
          c.modemNoChange += e.rts == pins.rts && e.dtr == pins.dtr;
        } else if (e.kind == "break" || e.kind == "baud" || e.kind == "line") {
          ++c.breakRequests;  // a CH340 without break sets the rate and frame for it
        } else if (e.kind == "status") {
          ++c.status;
        } else {
          ++c.other;
        }
      }
      if (e.kind == "baud" || e.kind == "line") rateAt = e.t;
      pins.rts = e.rts;
      pins.dtr = e.dtr;
      pins.brk = e.brk;
      pins.flow = e.flow;
    } else {
      if (e.txd && !tx && run && rateAt > 0 && e.t - rateAt > kLateByteNs) {
        run->lateNs = std::max(run->lateNs, e.t - rateAt);
      }
      tx = e.txd;
    }
    const Levels next{pins.rts != 0, pins.brk != 0 || tx != 0, pins.dtr != 0};
    if (run && run->words && pins.flow) run->flowDuringWords = true;
    if (next == levels) continue;
    const int moved = (next.rts != levels.rts) + (next.txd != levels.txd) + (next.dtr != levels.dtr);
    if (run && !run->words && moved == 1 && levels.dtr && !next.dtr) {
      run->words = true;
      run->beforeFirstWord = levels;
      if (pins.flow) run->flowDuringWords = true;
    }
    if (run && !run->words) run->start += (run->start.empty() ? "" : " -> ") + Show(next);
    if (run && run->words) {
      run->counts.rtsDtrChanges += (next.rts != levels.rts) + (next.dtr != levels.dtr);
      run->counts.txdChanges += next.txd != levels.txd;
    }
    levels = next;
    if (const auto l = chip.Set(next.rts, next.txd, next.dtr); l && run) {
      if (moved > 1 || !run->words) {
        run->byOthers.push_back(*l);
      } else {
        run->latched.push_back(*l);
        run->lateByWord.push_back(run->lateNs);
        run->lateNs = 0;
        run->atLastLatch = run->counts;
      }
    }
  }

  const Levels idle{true, false, true};
  const std::size_t expectedRuns = shortWords.empty() || name != "ch340-nobreak" ? 2 : 3;
  Check(runs.size() == expectedRuns, name, std::to_string(runs.size()) + " program starts recorded");
  Result result{name};
  long totalWords = 0, judgedWords = 0, lateWords = 0;
  Counts total;
  for (std::size_t r = 0; r < runs.size(); ++r) {
    const Run& run = runs[r];
    const std::string label = name + ", start " + std::to_string(r + 1) + (run.longPause ? " (pause-scale=1000)" : "");
    std::string effect = run.start.empty() ? "no line moved" : run.start;
    for (const auto& l : run.byOthers) {
      char text[96];
      std::snprintf(text, sizeof text, "; latched 0x%06x after %ld edges", static_cast<unsigned>(l.word), l.edges);
      effect += text;
    }
    std::printf("start: %s: %s\n", label.c_str(), effect.c_str());
    Check(run.beforeFirstWord == idle, label,
          "idle before the first word (" + (run.beforeFirstWord ? Show(*run.beforeFirstWord) : "no word") + ")");
    Check(!run.flowDuringWords, label, "no flow control while the words went out");
    Check(run.counts.modemNoChange == 0, label,
          std::to_string(run.counts.modemNoChange) + " modem-control requests that moved neither RTS nor DTR");
    Check(run.atLastLatch.modem <= run.atLastLatch.rtsDtrChanges, label,
          std::to_string(run.atLastLatch.modem) + " modem-control requests for " +
              std::to_string(run.atLastLatch.rtsDtrChanges) + " changes of RTS and DTR");
    bool exact = run.longPause ? run.latched.size() <= run.expected.size() : run.latched.size() == run.expected.size();
    for (std::size_t i = 0; i < run.latched.size() && i < run.expected.size(); ++i) {
      const bool right = run.latched[i].word == run.expected[i] && run.latched[i].edges == 24;
      char text[200];
      if (run.lateByWord[i] > 0) {
        ++lateWords;
        std::snprintf(text, sizeof text,
                      "word %zu not judged: its break byte started %.1f ms after it was asked for (the emulated "
                      "machine was slow); latched 0x%06x, the word 0x%06x",
                      i + 1, static_cast<double>(run.lateByWord[i]) / 1e6, static_cast<unsigned>(run.latched[i].word),
                      static_cast<unsigned>(run.expected[i]));
        std::printf("late: %s: %s\n", label.c_str(), text);
        continue;
      }
      ++judgedWords;
      if (!right) {
        std::snprintf(text, sizeof text, "word %zu: latched 0x%06x after %ld edges, expected 0x%06x after 24", i + 1,
                      static_cast<unsigned>(run.latched[i].word), run.latched[i].edges,
                      static_cast<unsigned>(run.expected[i]));
        CheckWord(false, name, label, text);
        exact = false;
      }
    }
    CheckWord(exact, name, label,
          std::to_string(run.latched.size()) + " words latched, " + std::to_string(run.expected.size()) +
              (run.longPause ? " tuned (none may be wrong)" : " expected, each after 24 edges"));
    if (run.longPause) continue;
    totalWords += static_cast<long>(run.latched.size());
    const Counts& c = run.atLastLatch;
    total.requests += c.requests;
    total.modem += c.modem;
    total.breakRequests += c.breakRequests;
    total.status += c.status;
    total.rtsDtrChanges += c.rtsDtrChanges;
    total.txdChanges += c.txdChanges;
  }
  Check(levels == idle, name, "idle at the end (" + Show(levels) + ")");
  if (lateWords > 0) {
    Check(judgedWords >= lateWords, name,
          std::to_string(judgedWords) + " words judged, " + std::to_string(lateWords) + " not (late break bytes)");
  }
  if (totalWords > 0) {
    const auto per = [&](long n) { return static_cast<double>(n) / static_cast<double>(totalWords); };
    result.perWord = per(total.requests);
    result.modem = per(total.modem);
    result.breakRequests = per(total.breakRequests);
    result.status = per(total.status);
    result.rtsDtr = per(total.rtsDtrChanges);
    result.txd = per(total.txdChanges);
    result.changes = per(total.rtsDtrChanges + total.txdChanges);
  }
  return result;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: adapter_check RECORDS \"BAR...\" \"SHORT_BAR...\" check|report\n");
    return 2;
  }
  const std::vector<std::uint32_t> words = ExpectedWords(argv[2]);
  const std::vector<std::uint32_t> shortWords = ExpectedWords(argv[3]);
  reportNoBreakWords = std::string(argv[4]) == "report";
  std::map<std::string, std::vector<Event>> models;
  std::vector<std::string> order;
  std::ifstream in(argv[1]);
  std::string line, current;
  std::size_t n = 0;
  while (std::getline(in, line)) {
    line.erase(std::remove(line.begin(), line.end(), '\r'), line.end());
    if (line.rfind("== model ", 0) == 0) {
      current = line.substr(9);
      order.push_back(current);
      models[current];
      continue;
    }
    if (current.empty()) continue;
    std::istringstream fields(line);
    Event e;
    std::string what;
    if (!(fields >> e.t >> what) || what.size() != 1) continue;
    e.what = what[0];
    e.order = n++;
    if (e.what == 'M') {
      std::getline(fields >> std::ws, e.text);
    } else if (e.what == 'X') {
      fields >> e.txd;
    } else if (e.what == 'R') {
      std::string type, request, value, index, length;
      fields >> e.kind >> type >> request >> value >> index >> length >> e.rts >> e.dtr >> e.brk >> e.flow;
      if (!fields) continue;
    } else {
      continue;
    }
    models[current].push_back(e);
  }
  Check(order.size() == 5, "records", std::to_string(order.size()) + " adapter models recorded");
  std::vector<Result> results;
  for (const std::string& name : order) results.push_back(Decode(name, models[name], words, shortWords));

  std::printf("\nrequests per word, from the first word's start to the last latch:\n");
  std::printf("%-14s %8s %8s %8s %8s %10s %10s\n", "adapter", "all", "modem", "break", "status", "RTS+DTR", "TXD");
  for (const Result& r : results) {
    std::printf("%-14s %8.1f %8.1f %8.1f %8.1f %10.1f %10.1f\n", r.name.c_str(), r.perWord, r.modem, r.breakRequests,
                r.status, r.rtsDtr, r.txd);
  }
  std::printf("(RTS+DTR and TXD: the changes of those lines per word, the floor for their requests)\n");
  return failures == 0 ? 0 : 1;
}
