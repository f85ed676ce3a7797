#include "reference.h"

#include <atomic>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "chip_word.h"
#include "dividers.h"
#include "retune.h"

namespace {

std::atomic<double> reference{kDefaultReferenceHz};

constexpr double kStepHz = 5000;
constexpr int kBars = kBarMax - kBarMin + 1;

// Every bar's made frequency for one reference, and the widest distance of
// any of them from its own step: the bound that narrows the nearest search.
struct MadeTable {
  std::vector<double> made;
  double widest = 0;
};

const MadeTable& TableFor(double referenceHz) {
  static std::mutex mutex;
  static std::map<double, std::unique_ptr<MadeTable>> tables;
  std::lock_guard lock(mutex);
  auto& table = tables[referenceHz];
  if (!table) {
    table = std::make_unique<MadeTable>();
    table->made.resize(kBars);
    for (int i = 0; i < kBars; ++i) {
      const auto bar = static_cast<std::int16_t>(kBarMin + i);
      table->made[static_cast<std::size_t>(i)] = MadeHz(bar, referenceHz);
      table->widest = std::max(table->widest, std::fabs(table->made[static_cast<std::size_t>(i)] - bar * kStepHz));
    }
  }
  return *table;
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

double MadeHz(std::int16_t bar) { return MadeHz(bar, ReferenceHz()); }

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
  const MadeTable& table = TableFor(referenceHz);
  // A bar whose step is farther from hz than the best distance plus the
  // widest made-from-step distance cannot be nearer.
  const int own = static_cast<int>(steps);
  int best = own;
  double bestDistance = std::fabs(table.made[static_cast<std::size_t>(own - kBarMin)] - hz);
  const int reach = static_cast<int>(std::ceil((bestDistance + table.widest) / kStepHz)) + 1;
  for (int d = 1; d <= reach; ++d) {
    for (const int bar : {own - d, own + d}) {
      if (bar < kBarMin || bar > kBarMax) continue;
      const double distance = std::fabs(table.made[static_cast<std::size_t>(bar - kBarMin)] - hz);
      const double stepDistance = std::fabs(bar * kStepHz - hz), bestStep = std::fabs(best * kStepHz - hz);
      if (distance < bestDistance || (distance == bestDistance && stepDistance < bestStep)) {
        best = bar;
        bestDistance = distance;
      }
    }
  }
  return static_cast<std::int16_t>(best);
}
