// One word as the tuning cycle sends it through the library: DTR low, 24
// bits from the most significant, each RTS low, TXD the bit, a pause, RTS
// high, a pause; then TXD low and DTR high.
#pragma once

#include <cstdint>

#include "port_lines.h"

inline void SendWord(tirvo::PortLines& lines, std::uint32_t word = 0x380603) {
  using tirvo::Line;
  lines.Set(Line::Dtr, 0);
  for (int bit = 23; bit >= 0; --bit) {
    lines.Set(Line::Rts, 0);
    lines.Set(Line::Txd, (word >> bit) & 1);
    lines.Delay(0.1);
    lines.Set(Line::Rts, 1);
    lines.Delay(0.1);
  }
  lines.Set(Line::Txd, 0);
  lines.Set(Line::Dtr, 1);
}
