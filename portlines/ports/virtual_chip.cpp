#include "virtual_chip.h"

#include <cstdint>
#include <cstdio>

#include "chip_word.h"
#include "numbers.h"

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
  char hex[16];
  std::snprintf(hex, sizeof hex, "0x%06x", static_cast<unsigned>(word));
  std::string line = std::string("word=") + hex + " S=" + std::to_string(w.S) + " VDW=" + std::to_string(w.VDW) +
                     " RDW=" + std::to_string(w.RDW) + " VCO_kHz=" + FixedText(vco, 3) + " CLK1_kHz=" + FixedText(clk1, 3);
  line += w.F == 3 ? " CLK2_kHz=" + FixedText(clk1 / 2, 3) : " F=" + std::to_string(w.F);
  out_ << line << '\n' << std::flush;
}

}  // namespace tirvo
