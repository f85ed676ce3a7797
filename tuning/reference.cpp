#include "reference.h"

#include <atomic>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <map>
#include <mutex>
#include <vector>

#include "chip_word.h"
#include "dividers.h"
#include "retune.h"

namespace {

std::atomic<double> reference{kDefaultReferenceHz};

constexpr double kStepHz = 5000;
constexpr int kBars = kBarMax - kBarMin + 1;

// The made frequencies of one reference, each worked out (a divider search)
// when first asked for and kept: a client may read the frequency thousands
// of times a second, and the reference is set only at start.
struct MadeTable {
  std::vector<double> made = std::vector<double>(kBars, NAN);
};

// What the word for `bar` makes from `referenceHz`, worked out.
double WorkOutMadeHz(std::int16_t bar, double referenceHz) {
  const std::int32_t clk2 = std::int32_t{bar} * 5 * 4;
  const auto s = FindDividers(clk2, referenceHz / 1000);
  if (!s) return NAN;
  return s->fVCO * 1000 / Clk2Factor(s->OutputCode) / 4;
}

// The kept tables, one per reference asked for, behind one mutex.
std::mutex tablesMutex;
std::map<double, MadeTable>& Tables() {
  static std::map<double, MadeTable> tables;
  return tables;
}

// A bar's made frequency from its reference's table; tablesMutex is held.
double MadeLocked(MadeTable& table, int bar, double referenceHz) {
  double& m = table.made[static_cast<std::size_t>(bar - kBarMin)];
  if (std::isnan(m)) m = WorkOutMadeHz(static_cast<std::int16_t>(bar), referenceHz);
  return m;
}

// How far a step's made frequency can lie from the step: the search takes no
// pair farther than 10000 kHz from its aim, and the aim is CLK2 times the
// output code's factor (4 at the least above 60 MHz, 6, 10, 20 below), so
// CLK2 / 4 is within 10000 kHz / (4 x factor).
double Reach(int bar) { return 10000e3 / (4.0 * Clk2Factor(OutputCodeFor(bar * 20))); }

}  // namespace

double ReferenceHz() { return reference.load(std::memory_order_relaxed); }

void SetReferenceHz(double hz) { reference.store(hz, std::memory_order_relaxed); }

std::optional<double> ParseReferenceHz(std::string_view text, std::string* problem) {
  double hz = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), hz);
  const bool number = !text.empty() && error == std::errc() && end == text.data() + text.size() && std::isfinite(hz);
  if (number && ics307::ReferenceAllowed(hz / 1000)) return hz;
  *problem = "reference " + std::string(text) + ": " + (number ? "" : "not a number; ") +
             "the chip takes a crystal or clock from 5000000 to 27000000 Hz (5 to 27 MHz)";
  return std::nullopt;
}

double MadeHz(std::int16_t bar) { return MadeHz(bar, ReferenceHz()); }

double MadeHz(std::int16_t bar, double referenceHz) {
  if (bar < kBarMin || bar > kBarMax) return WorkOutMadeHz(bar, referenceHz);
  std::lock_guard lock(tablesMutex);
  return MadeLocked(Tables()[referenceHz], bar, referenceHz);
}

std::optional<std::int16_t> NearestMadeBar(double hz) { return NearestMadeBar(hz, ReferenceHz()); }

std::optional<std::int16_t> NearestMadeBar(double hz, double referenceHz) {
  if (!(hz >= 0) || hz > 1e12) return std::nullopt;  // also refuses NaN
  const double steps = std::floor(hz / kStepHz + 0.5);
  if (steps < kBarMin || steps > kBarMax) return std::nullopt;
  std::lock_guard lock(tablesMutex);
  MadeTable& table = Tables()[referenceHz];
  const auto made = [&](int bar) { return MadeLocked(table, bar, referenceHz); };
  // Outward from hz's own step (within half a step of hz); a step farther
  // from hz than the best distance so far plus the reach of its made
  // frequency cannot be nearer, and past the largest reach none can.
  const int own = static_cast<int>(steps);
  int best = own;
  double bestDistance = std::fabs(made(own) - hz);
  const double widest = Reach(kBarMax);
  for (int d = 1; (d - 0.5) * kStepHz - widest <= bestDistance; ++d) {
    if (own - d < kBarMin && own + d > kBarMax) break;
    for (const int bar : {own - d, own + d}) {
      if (bar < kBarMin || bar > kBarMax) continue;
      const double stepDistance = std::fabs(bar * kStepHz - hz);
      if (stepDistance - Reach(bar) > bestDistance) continue;
      const double distance = std::fabs(made(bar) - hz);
      const double bestStep = std::fabs(best * kStepHz - hz);
      if (distance < bestDistance || (distance == bestDistance && stepDistance < bestStep)) {
        best = bar;
        bestDistance = distance;
      }
    }
  }
  return static_cast<std::int16_t>(best);
}
