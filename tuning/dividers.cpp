#include "dividers.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "chip_word.h"

namespace {

constexpr int kRdwMin = 2, kRdwMax = 50;
constexpr int kVdwMin = 10, kVdwMax = 511;
constexpr int kVdwCount = kVdwMax - kVdwMin + 1;
constexpr double kStartingDistance = 10000.0;

}  // namespace

std::optional<DividerSetting> FindDividers(std::int32_t Clk2) { return FindDividers(Clk2, ics307::kReferenceKHz); }

int Clk2Factor(int outputCode) { return 2 * ics307::kOutputDivide[static_cast<unsigned>(outputCode) & 7u]; }

int OutputCodeFor(std::int32_t Clk2) {
  // Three independent, strict tests; a Clk2 equal to a threshold stays in
  // the lower row.
  int code = 0;
  if (Clk2 > 15000) code = 4;
  if (Clk2 > 30000) code = 6;
  if (Clk2 > 60000) code = 1;
  return code;
}

std::optional<DividerSetting> FindDividers(std::int32_t Clk2, double referenceKHz) {
  if (!ics307::ReferenceAllowed(referenceKHz)) return std::nullopt;
  const int rdwMax = std::min(kRdwMax, ics307::MaxRdwFor(referenceKHz));
  const int code = OutputCodeFor(Clk2), factor = Clk2Factor(code);
  const std::int64_t target = static_cast<std::int64_t>(Clk2) * factor;
  const double targetKHz = static_cast<double>(target);

  // Every pair is visited. The distances of one RDW row are computed first (a
  // loop the compiler turns into packed divisions), then scanned in VDW order
  // with the strict test, so the first of equally close pairs wins.
  double best = kStartingDistance;
  std::optional<DividerSetting> found;
  std::array<double, kVdwCount> f{};
  std::array<double, kVdwCount> d{};
  for (int rdw = kRdwMin; rdw <= rdwMax; ++rdw) {
    for (int i = 0; i < kVdwCount; ++i) {
      f[i] = ics307::VcoKHz(kVdwMin + i, rdw, referenceKHz);
      d[i] = std::fabs(f[i] - targetKHz);
    }
    for (int i = 0; i < kVdwCount; ++i) {
      if (d[i] < best) {
        best = d[i];
        found = DividerSetting{code, target, f[i], rdw, kVdwMin + i};
      }
    }
  }
  return found;
}
