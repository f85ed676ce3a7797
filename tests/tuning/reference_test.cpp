// The board's reference: which ones are taken, the words the search gives
// from each (inside the chip's limits), the frequency those words really
// make, and the step a frequency in Hz goes to.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "chip_word.h"
#include "dividers.h"
#include "recorder.h"
#include "reference.h"
#include "retune.h"

namespace {

// Sets the process's reference for one test and puts the default back.
struct ReferenceFor {
  explicit ReferenceFor(double hz) { SetReferenceHz(hz); }
  ~ReferenceFor() { SetReferenceHz(kDefaultReferenceHz); }
};

struct Pair {
  int rdw = 0, vdw = 0;
  double vco = 0;
};

// An independent search over every pair the chip allows from the reference
// (RDW 2 to 50 with the phase detector at 200 kHz or more, VDW 10 to 511),
// nearest to the aim, first in loop order among equals.
Pair Nearest(double aimKHz, double referenceKHz) {
  Pair best;
  double distance = 10000;
  for (int rdw = 2; rdw <= 50; ++rdw) {
    if (referenceKHz / (rdw + 2) < 200) break;
    for (int vdw = 10; vdw <= 511; ++vdw) {
      const double vco = 2.0 * referenceKHz * (vdw + 8) / (rdw + 2);
      if (std::fabs(vco - aimKHz) < distance) {
        distance = std::fabs(vco - aimKHz);
        best = {rdw, vdw, vco};
      }
    }
  }
  return best;
}

int Factor(std::int32_t clk2) { return clk2 > 60000 ? 4 : clk2 > 30000 ? 6 : clk2 > 15000 ? 10 : 20; }

TEST(Reference, TakesTheChipsRangeAndRefusesTheRest) {
  const std::pair<const char*, double> taken[] = {
      {"20000000", 20e6}, {"20001000", 20001000}, {"19999000", 19999000}, {"10000000", 10e6},
      {"25000000", 25e6}, {"27000000", 27e6},     {"5000000", 5e6},      {"20000400.25", 20000400.25},
  };
  for (const auto& [text, hz] : taken) {
    std::string problem;
    EXPECT_EQ(ParseReferenceHz(text, &problem).value_or(0), hz) << text;
  }
  for (const char* text : {"4999999.9", "27000000.1", "0", "-20000000", "nan", "inf", "20 MHz", "", "2e9"}) {
    std::string problem;
    EXPECT_FALSE(ParseReferenceHz(text, &problem)) << text;
    EXPECT_NE(problem.find("5000000 to 27000000 Hz"), std::string::npos) << problem;
    EXPECT_FALSE(FindDividers(60000, std::strtod(text, nullptr) / 1000)) << text;  // never clamped
  }
}

// With 20 MHz the search with a reference is the fixed one, to the bit.
TEST(Reference, TheDefaultIsTheFixedSearchBitForBit) {
  for (int bar = kBarMin; bar <= kBarMax; ++bar) {
    const std::int32_t clk2 = bar * 20;
    const auto fixed = FindDividers(clk2);
    const auto given = FindDividers(clk2, kDefaultReferenceHz / 1000);
    ASSERT_TRUE(fixed && given);
    ASSERT_EQ(std::memcmp(&fixed->fVCO, &given->fVCO, sizeof(double)), 0) << bar;
    ASSERT_EQ(fixed->RDW, given->RDW);
    ASSERT_EQ(fixed->VDW, given->VDW);
    ASSERT_EQ(fixed->OutputCode, given->OutputCode);
  }
}

// The whole travel at each reference: the word on the wire is the nearest
// pair the chip allows, its phase detector runs at 200 kHz or more, and the
// frequency reported is what the chip model makes of the word with that
// crystal; the made frequency stays within the search's bound of the step.
TEST(Reference, WholeTravelAtEachReferenceKeepsTheChipsLimits) {
  for (const double hz : {20e6, 20e6 * (1 + 50e-6), 20e6 * (1 - 50e-6), 10e6, 25e6, 27e6, 5e6}) {
    SCOPED_TRACE(hz);
    ReferenceFor reference(hz);
    double widest = 0;
    for (int bar = kBarMin; bar <= kBarMax; bar += (bar % 7 == 0 ? 1 : 3)) {
      SCOPED_TRACE(bar);
      RecordedCalls().clear();
      ASSERT_TRUE(Retune(static_cast<std::int16_t>(bar)));
      const auto words = LatchedWords(RecordedCalls());
      ASSERT_EQ(words.size(), 1u);
      const ics307::ControlWord w = ics307::Unpack(words[0]);
      const std::int32_t clk2 = bar * 20;
      const Pair want = Nearest(static_cast<double>(clk2) * Factor(clk2), hz / 1000);
      ASSERT_EQ(static_cast<int>(w.RDW), want.rdw);
      ASSERT_EQ(static_cast<int>(w.VDW), want.vdw);
      EXPECT_GE(hz / (w.RDW + 2), 200e3);
      EXPECT_GE(w.RDW, 2u);
      EXPECT_GE(w.VDW, 10u);
      const double made = ics307::Clk2KHz(static_cast<int>(w.VDW), static_cast<int>(w.RDW), w.S, hz / 1000) * 1000 / 4;
      EXPECT_NEAR(MadeHz(static_cast<std::int16_t>(bar)), made, 1e-6);
      widest = std::max(widest, std::fabs(made - bar * 5000.0));
    }
    // The search's own spread: 28 kHz at the travel's top from 20 MHz; a
    // board with another crystal is no worse than 30 kHz anywhere.
    EXPECT_LE(widest, 30000.0 + 1e-6);
  }
}

// A frequency in Hz goes to the step whose word makes the nearest one, and a
// client that sets what it read back stays where it is (no setting again and
// again): from the step's made frequency, the same made frequency comes back.
TEST(Reference, HzGoesToTheStepThatMakesTheNearestAndStaysThere) {
  // From 20 MHz: 14075 kHz makes 14074074 Hz; 9985 to 10015 kHz all make
  // 10 MHz; 10020 kHz makes 10032051 Hz.
  EXPECT_EQ(NearestMadeBar(14074000, 20e6), 2815);
  EXPECT_EQ(NearestMadeBar(10015000, 20e6), 2003);
  EXPECT_EQ(NearestMadeBar(10000000, 20e6), 2000);
  EXPECT_EQ(NearestMadeBar(10016100, 20e6), 2004);
  EXPECT_FALSE(NearestMadeBar(497499, 20e6));
  EXPECT_FALSE(NearestMadeBar(30002500, 20e6));
  EXPECT_FALSE(NearestMadeBar(NAN, 20e6));
  for (const double hz : {20e6, 20000400.0, 25e6, 5e6}) {
    SCOPED_TRACE(hz);
    std::vector<double> made(kBarMax + 1);
    for (int bar = kBarMin; bar <= kBarMax; ++bar) made[bar] = MadeHz(static_cast<std::int16_t>(bar), hz);
    for (int bar = kBarMin; bar <= kBarMax; ++bar) {
      const auto again = NearestMadeBar(std::round(made[bar]), hz);
      ASSERT_TRUE(again) << bar;
      ASSERT_NEAR(made[*again], made[bar], 0.5) << bar;
    }
    // Against every step, for requests between the steps too.
    for (double want = 500000; want <= 30000000; want += 9973) {
      const auto got = NearestMadeBar(want, hz);
      ASSERT_TRUE(got);
      const double distance = std::fabs(made[*got] - want);
      for (int bar = kBarMin; bar <= kBarMax; ++bar) ASSERT_LE(distance, std::fabs(made[bar] - want)) << want << " " << bar;
    }
  }
}

}  // namespace
