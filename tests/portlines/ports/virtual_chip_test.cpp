#include <gtest/gtest.h>

#include <cstdint>
#include <sstream>
#include <string>

#include "virtual_chip.h"

namespace {

// Shifts the low `count` bits of `bits` in, high bit first, framed by STROBE.
void ShiftIn(tirvo::VirtualChip& chip, std::uint32_t bits, int count) {
  chip.Strobe(false);
  for (int i = count - 1; i >= 0; --i) {
    chip.Sclk(false);
    chip.Data((bits >> i) & 1);
    chip.Sclk(true);
  }
  chip.Data(false);
  chip.Strobe(true);
}

TEST(VirtualChip, DecodesALatchedWord) {
  struct Case {
    std::uint32_t word;
    const char* line;
  };
  const Case cases[] = {
      {0x380603, "word=0x380603 S=0 VDW=12 RDW=3 VCO_kHz=160000.000 CLK1_kHz=16000.000 CLK2_kHz=8000.000\n"},
      // C1 C0 TTL F1 F0 = 0 0 1 1 1, S = 4, VDW = 176, RDW = 47
      {0x3c582f, "word=0x3c582f S=4 VDW=176 RDW=47 VCO_kHz=150204.082 CLK1_kHz=30040.816 CLK2_kHz=15020.408\n"},
      // F = 0: CLK2 is not CLK1 / 2, so only the F bits are shown for it
      {0x010603, "word=0x010603 S=1 VDW=12 RDW=3 VCO_kHz=160000.000 CLK1_kHz=80000.000 F=0\n"},
  };
  for (const Case& c : cases) {
    std::ostringstream out;
    tirvo::VirtualChip chip(out);
    ShiftIn(chip, c.word, 24);
    EXPECT_EQ(out.str(), c.line);
  }
}

// A board on another crystal makes other clocks from the same word: the
// word for 14075 kHz (RDW 7, VDW 68, S 6) on 20 MHz, 20.000400 MHz and 25 MHz.
TEST(VirtualChip, MakesTheClocksOfItsBoardsCrystal) {
  const std::pair<double, const char*> cases[] = {
      {20e6, "VCO_kHz=337777.778 CLK1_kHz=112592.593 CLK2_kHz=56296.296\n"},
      {20000400, "VCO_kHz=337784.533 CLK1_kHz=112594.844 CLK2_kHz=56297.422\n"},
      {25e6, "VCO_kHz=422222.222 CLK1_kHz=140740.741 CLK2_kHz=70370.370\n"},
  };
  for (const auto& [crystal, clocks] : cases) {
    std::ostringstream out;
    tirvo::VirtualChip chip(out, crystal);
    ShiftIn(chip, 0x3e2207, 24);
    EXPECT_EQ(out.str(), std::string("word=0x3e2207 S=6 VDW=68 RDW=7 ") + clocks);
  }
}

TEST(VirtualChip, ClockEdgesWithStrobeHighAreIgnored) {
  std::ostringstream out;
  tirvo::VirtualChip chip(out);
  chip.Data(true);
  for (int i = 0; i < 5; ++i) {
    chip.Sclk(false);
    chip.Sclk(true);
  }
  ShiftIn(chip, 0x380603, 24);
  EXPECT_EQ(out.str().rfind("word=0x380603 ", 0), 0u) << out.str();
}

TEST(VirtualChip, AShortOrLongWordWarnsAndIsStillLatched) {
  std::ostringstream out;
  tirvo::VirtualChip chip(out);
  ShiftIn(chip, 0x380603, 24);
  ShiftIn(chip, 0x3, 2);  // the last 24 bits: 22 of the word before and the two new ones
  EXPECT_NE(out.str().find("warning: strobe after 2 clock edges, not 24"), std::string::npos);
  EXPECT_NE(out.str().find("word=0xe0180f "), std::string::npos) << out.str();
  out.str("");
  ShiftIn(chip, 0x1380603, 25);
  EXPECT_NE(out.str().find("warning: strobe after 25 clock edges"), std::string::npos);
  EXPECT_NE(out.str().find("word=0x380603 "), std::string::npos) << out.str();
}

}  // namespace
