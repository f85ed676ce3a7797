// The tuning cycle and the divider search, checked on the wire through the
// recording port layer.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <sstream>

#include "dividers.h"
#include "recorder.h"
#include "retune.h"

namespace {

struct Row {
  std::int16_t bar;
  const char* text1;
  const char* text2;
  const char* text3;
  std::array<int, 3> bytes;
};

// Worked out independently of this program. Rows in pairs around the three
// thresholds of Clk2 (15000, 30000, 60000 kHz): the lower row applies at the
// threshold itself.
const Row kRows[] = {
    {100, "500", " 2000  40000   16   10", " 5  16", {56, 5, 16}},
    {101, "505", " 2020  40769   50   45", " 22  178", {56, 22, 178}},
    {400, "2000", " 8000  160000   3   12", " 6  3", {56, 6, 3}},
    {750, "3750", " 15000  300000   2   22", " 11  2", {56, 11, 2}},
    {751, "3755", " 15020  150204   47   176", " 88  47", {60, 88, 47}},
    {1500, "7500", " 30000  300000   2   22", " 11  2", {60, 11, 2}},
    {1501, "7505", " 30020  180000   2   10", " 5  2", {62, 5, 2}},
    {3000, "15000", " 60000  360000   2   28", " 14  2", {62, 14, 2}},
    {3001, "15005", " 60020  240000   2   16", " 8  2", {57, 8, 2}},
    {6000, "30000", " 120000  480000   2   40", " 20  2", {57, 20, 2}},
};

std::array<int, 3> Split(std::uint32_t word) {
  return {static_cast<int>(word >> 16), static_cast<int>((word >> 8) & 0xFF),
          static_cast<int>(word & 0xFF)};
}

TEST(Retune, TextsAndBytesForKnownBarValues) {
  for (const Row& row : kRows) {
    SCOPED_TRACE(row.bar);
    RecordedCalls().clear();
    const auto texts = Retune(row.bar);
    ASSERT_TRUE(texts);
    EXPECT_EQ(texts->Text1, row.text1);
    EXPECT_EQ(texts->Text2, row.text2);
    EXPECT_EQ(texts->Text3, row.text3);
    const auto words = LatchedWords(RecordedCalls());
    ASSERT_EQ(words.size(), 1u);
    EXPECT_EQ(Split(words[0]), row.bytes);
  }
}

TEST(Retune, OneRunDrivesTheLinesInTheExactSequence) {
  RecordedCalls().clear();
  ASSERT_TRUE(Retune(400));  // bytes 56, 6, 3
  const auto& calls = RecordedCalls();

  // DTR low frames the word; each byte is a pause, eight clocked bits, a
  // pause and TXD low; DTR rises and one last pause follows.
  std::vector<PortCall> expected = {{PortCall::Dtr, 0}};
  for (int byte : {56, 6, 3}) {
    expected.push_back({PortCall::Delay, 0, 0.1});
    for (int mask = 128; mask > 0; mask >>= 1) {
      expected.push_back({PortCall::Rts, 0});
      expected.push_back({PortCall::Txd, (byte & mask) ? 1 : 0});
      expected.push_back({PortCall::Delay, 0, 0.1});
      expected.push_back({PortCall::Rts, 1});
      expected.push_back({PortCall::Delay, 0, 0.1});
    }
    expected.push_back({PortCall::Delay, 0, 0.1});
    expected.push_back({PortCall::Txd, 0});
  }
  expected.push_back({PortCall::Dtr, 1});
  expected.push_back({PortCall::Delay, 0, 0.1});

  ASSERT_EQ(calls.size(), expected.size());
  for (std::size_t i = 0; i < calls.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(calls[i].function, expected[i].function);
    EXPECT_EQ(calls[i].level, expected[i].level);
    EXPECT_EQ(calls[i].ms, expected[i].ms);  // exactly 0.1 for every pause
  }

  EXPECT_EQ(CountCalls(calls, PortCall::Delay), 55);
  EXPECT_EQ(CountCalls(calls, PortCall::Rts), 48);
  EXPECT_EQ(CountCalls(calls, PortCall::Txd), 27);
  EXPECT_EQ(CountCalls(calls, PortCall::Dtr), 2);

  const auto bits = ClockedBits(calls);
  ASSERT_EQ(bits.size(), 24u);
  EXPECT_EQ(std::vector<int>(bits.begin(), bits.begin() + 8),
            (std::vector<int>{0, 0, 1, 1, 1, 0, 0, 0}));

  // Levels left on the lines: RTS high, TXD low, DTR high.
  int last[6] = {-1, -1, -1, -1, -1, -1};
  for (const PortCall& c : calls) last[c.function] = c.level;
  EXPECT_EQ(last[PortCall::Rts], 1);
  EXPECT_EQ(last[PortCall::Txd], 0);
  EXPECT_EQ(last[PortCall::Dtr], 1);
}

// The divider search as the chip's rule states it, written apart from the
// program's own: code and factor from three strict tests, then every pair
// in loop order, an exact integer numerator over a double division, and a
// strictly closer pair replacing the one remembered.
struct Reference {
  int code, rdw, vdw;
  double vco;
};

Reference ReferenceSearch(int clk2) {
  int code = 0, factor = 20;
  if (clk2 > 15000) code = 4, factor = 10;
  if (clk2 > 30000) code = 6, factor = 6;
  if (clk2 > 60000) code = 1, factor = 4;
  const long target = static_cast<long>(clk2) * factor;
  Reference best{code, 0, 0, 0.0};
  double distance = 10000;
  for (int rdw = 2; rdw <= 50; ++rdw) {
    for (int vdw = 10; vdw <= 511; ++vdw) {
      const long numerator = 2L * 20000 * (vdw + 8);
      const double f = static_cast<double>(numerator) / static_cast<double>(rdw + 2);
      if (std::fabs(f - static_cast<double>(target)) < distance) {
        distance = std::fabs(f - static_cast<double>(target));
        best = {code, rdw, vdw, f};
      }
    }
  }
  return best;
}

// Every bar value: the texts and the word on the wire carry the setting of
// the reference search, and the chip's output lands near Clk2.
TEST(Retune, WholeTravelAgreesWithTheReferenceSearch) {
  for (int bar = kBarMin; bar <= kBarMax; ++bar) {
    SCOPED_TRACE(bar);
    RecordedCalls().clear();
    const auto texts = Retune(static_cast<std::int16_t>(bar));
    ASSERT_TRUE(texts);
    const auto words = LatchedWords(RecordedCalls());
    ASSERT_EQ(words.size(), 1u);
    ASSERT_EQ(ClockedBits(RecordedCalls()).size(), 24u);
    const auto [b1, b2, b3] = Split(words[0]);

    const int clk2 = bar * 5 * 4;
    const Reference want = ReferenceSearch(clk2);
    const int code = b1 & 7;
    const int vdw = (b2 << 1) | (b3 >> 7);
    const int rdw = b3 & 0x7F;
    EXPECT_EQ(b1 & 0xF8, 0x38);
    EXPECT_EQ(code, want.code);
    EXPECT_EQ(vdw, want.vdw);
    EXPECT_EQ(rdw, want.rdw);
    std::ostringstream text2;
    text2 << ' ' << clk2 << "  " << static_cast<long>(std::floor(want.vco)) << "   " << want.rdw << "   "
          << want.vdw;
    EXPECT_EQ(texts->Text2, text2.str());

    const auto setting = FindDividers(clk2);
    ASSERT_TRUE(setting);
    EXPECT_EQ(setting->fVCO, want.vco);  // the very double, not a rounding of it

    const int factor = code == 0 ? 20 : code == 4 ? 10 : code == 6 ? 6 : 4;
    EXPECT_LE(std::fabs(want.vco / factor - clk2), 450.3 / factor);
  }
}

TEST(Retune, RefusesValuesOutsideTheBarsTravel) {
  for (std::int16_t bar : {std::int16_t{99}, std::int16_t{6001}, std::int16_t{-100},
                           std::numeric_limits<std::int16_t>::max()}) {
    SCOPED_TRACE(bar);
    RecordedCalls().clear();
    EXPECT_FALSE(Retune(bar));
    EXPECT_TRUE(RecordedCalls().empty());
  }
}

TEST(FindDividers, NoSettingWhenNoPairComesWithin10000kHz) {
  // The lowest VCO the dividers reach is 40000 * 18 / 52 = 13846.15 kHz; with
  // factor 20 a Clk2 of 193 kHz is the first within reach.
  for (std::int32_t clk2 : {192, 0, -1, std::numeric_limits<std::int32_t>::min(),
                            std::numeric_limits<std::int32_t>::max()}) {
    SCOPED_TRACE(clk2);
    EXPECT_FALSE(FindDividers(clk2));
  }
  const auto lowest = FindDividers(193);
  ASSERT_TRUE(lowest);
  EXPECT_EQ(lowest->RDW, 50);
  EXPECT_EQ(lowest->VDW, 10);
  EXPECT_EQ(lowest->TargetVco, 3860);
}

}  // namespace
