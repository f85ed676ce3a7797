#include "virtual_chip.h"

#include <cstdint>
#include <cstdio>

#include "chip_word.h"

namespace tirvo {

bool VirtualChip::Set(Line line, bool asserted) {
  switch (line) {
    case Line::Rts: Sclk(asserted); break;
    case Line::Txd: Data(asserted); break;
    case Line::Dtr: Strobe(asserted); break;
  }
  return true;
}

void VirtualChip::Strobe(bool level) {
  const auto latched = lines_.Strobe(level);
  if (!latched) return;
  if (latched->edges != 24) {
    out_ << "warning: strobe after " << latched->edges
         << " clock edges, not 24; the last 24 bits are latched\n";
  }
  const std::uint32_t word = latched->word;
  const ics307::ControlWord w = ics307::Unpack(word);
  const double vco = ics307::VcoKHz(static_cast<int>(w.VDW), static_cast<int>(w.RDW), crystalKHz_);
  const double clk1 = vco / ics307::kOutputDivide[w.S];
  char line[160];
  int n = std::snprintf(line, sizeof line, "word=0x%06x S=%u VDW=%u RDW=%u VCO_kHz=%.3f CLK1_kHz=%.3f",
                        static_cast<unsigned>(word), w.S, w.VDW, w.RDW, vco, clk1);
  if (w.F == 3) {
    std::snprintf(line + n, sizeof line - static_cast<std::size_t>(n), " CLK2_kHz=%.3f", clk1 / 2);
  } else {
    std::snprintf(line + n, sizeof line - static_cast<std::size_t>(n), " F=%u", w.F);
  }
  out_ << line << '\n' << std::flush;
}

}  // namespace tirvo
