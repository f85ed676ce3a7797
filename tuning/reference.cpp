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

// The made frequencies of one reference, each worked out when first asked
// for and kept.
struct MadeTable {
  std::vector<double> made = std::vector<double>(kBars, NAN);
};

// How far a step's made frequency can lie from the step: the search takes no
// pair farther than 10000 kHz from its aim, and the aim is CLK2 times the
// output code's factor (4 at the least above 60 MHz, 6, 10, 20 below), so
// CLK2 / 4 is within 10000 kHz / (4 x factor).
double Reach(int bar) { return 10000e3 / (4.0 * Clk2Factor(OutputCodeFor(bar * 20))); }

// The tables, by reference, behind one mutex.
struct MadeTables {
  std::mutex mutex;
  std::map<double, MadeTable> byReference;
};
MadeTables& Tables() {
  static MadeTables tables;
  return tables;
}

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

double MadeHz(std::int16_t bar) {
  // From the table: every f a Hamlib client sends asks for it.
  const double referenceHz = ReferenceHz();
  if (bar < kBarMin || bar > kBarMax) return MadeHz(bar, referenceHz);
  MadeTables& tables = Tables();
  std::lock_guard lock(tables.mutex);
  double& m = tables.byReference[referenceHz].made[static_cast<std::size_t>(bar - kBarMin)];
  if (std::isnan(m)) m = MadeHz(bar, referenceHz);
  return m;
}

double MadeHz(std::int16_t bar, double referenceHz) {
  const std::int32_t clk2 = std::int32_t{bar} * 5 * 4;
  const auto s = FindDividers(clk2, referenceHz / 1000);
  if (!s) return NAN;
  return s->fVCO * 1000 / Clk2Factor(s->OutputCode) / 4;
}

std::optional<std::int16_t> NearestMadeBar(double hz) { return NearestMadeBar(hz, ReferenceHz()); }

std::optional<std::int16_t> NearestMadeBar(double hz, double referenceHz) {
  if (!(hz >= 0) || hz > 1e12) return std::nullopt;  // also refuses NaN
  const double steps = std::floor(hz / kStepHz + 0.5);
  if (steps < kBarMin || steps > kBarMax) return std::nullopt;
  MadeTables& tables = Tables();
  std::lock_guard lock(tables.mutex);
  MadeTable& table = tables.byReference[referenceHz];
  const auto made = [&](int bar) {
    double& m = table.made[static_cast<std::size_t>(bar - kBarMin)];
    if (std::isnan(m)) m = MadeHz(static_cast<std::int16_t>(bar), referenceHz);
    return m;
  };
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
