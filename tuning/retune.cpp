#include "retune.h"

#include <array>
#include <cmath>

#include "chip_word.h"
#include "dividers.h"
#include "reference.h"
#include "tirvo.h"

namespace {

constexpr double kPauseMs = 0.1;

// A non-negative number as text with one leading space.
std::string Str(long long n) {
  std::string text(1, ' ');
  text += std::to_string(n);
  return text;
}

}  // namespace

void ShiftOutByte(int value) {
  DELAY(kPauseMs);
  for (int mask = 128; mask > 0; mask /= 2) {
    RTS(0);
    if ((value & mask) > 0) {
      TXD(1);
    } else {
      TXD(0);
    }
    DELAY(kPauseMs);
    RTS(1);
    DELAY(kPauseMs);
  }
  DELAY(kPauseMs);
  TXD(0);
}

namespace {

struct Run {
  RetuneTexts texts;
  std::array<int, 3> bytes;
};

// Everything a run works out before it touches a line.
std::optional<Run> Plan(std::int16_t barValue, double referenceHz) {
  if (barValue < kBarMin || barValue > kBarMax) return std::nullopt;

  Run run;
  const auto frequency = static_cast<std::int16_t>(barValue * 5);  // fits: 30000 at most
  run.texts.Text1 = std::to_string(frequency);
  const std::int32_t clk2 = frequency * 4;
  // Within the bar's travel the search always finds a pair, from any
  // reference the chip allows (the only ones SetReferenceHz is given).
  const DividerSetting s = *FindDividers(clk2, referenceHz / 1000);
  run.texts.Text2 = Str(clk2) + " " + Str(static_cast<long long>(std::floor(s.fVCO))) + "  " +
                    Str(s.RDW) + "  " + Str(s.VDW);
  run.bytes = ics307::Bytes(ics307::ProgramWord(static_cast<unsigned>(s.OutputCode),
                                                static_cast<unsigned>(s.VDW),
                                                static_cast<unsigned>(s.RDW)));
  run.texts.Text3 = Str(run.bytes[1]) + " " + Str(run.bytes[2]);
  return run;
}

}  // namespace

std::optional<std::uint32_t> WordFor(std::int16_t barValue) { return WordFor(barValue, ReferenceHz()); }

std::optional<std::uint32_t> WordFor(std::int16_t barValue, double referenceHz) {
  if (!ics307::ReferenceAllowed(referenceHz / 1000)) return std::nullopt;
  const auto run = Plan(barValue, referenceHz);
  if (!run) return std::nullopt;
  const auto& b = run->bytes;
  return static_cast<std::uint32_t>(b[0]) << 16 | static_cast<std::uint32_t>(b[1]) << 8 | static_cast<std::uint32_t>(b[2]);
}

std::optional<RetuneTexts> TuningTexts(std::int16_t barValue) {
  const auto run = Plan(barValue, ReferenceHz());
  if (!run) return std::nullopt;
  return run->texts;
}

std::optional<RetuneTexts> Retune(std::int16_t barValue, bool* delivered) {
  const auto run = Plan(barValue, ReferenceHz());
  if (!run) return std::nullopt;
  const auto& bytes = run->bytes;
  DTR(0);
  ShiftOutByte(bytes[0]);
  ShiftOutByte(bytes[1]);
  ShiftOutByte(bytes[2]);
  const int whole = DTR(1);
  if (delivered) *delivered = whole != 0;
  DELAY(kPauseMs);
  return run->texts;
}
