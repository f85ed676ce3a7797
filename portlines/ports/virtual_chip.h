// A virtual ICS307-2 on the port's lines: RTS is SCLK, TXD is DATA, DTR is
// STROBE. It reads the lines with the chip model's decoder and reports each
// latched control word in one line, with the clocks it makes from the
// crystal of the board it models (20 MHz unless told other). It sits behind an interface that matches
// any inversion, so it always sees the program's levels.
#pragma once

#include <ostream>

#include "line_decoder.h"
#include "line_port.h"

namespace tirvo {

class VirtualChip final : public LinePort {
 public:
  explicit VirtualChip(std::ostream& out, double crystalHz = 20000000.0) : out_(out), crystalKHz_(crystalHz / 1000) {}

  bool Set(Line line, bool asserted) override;
  bool waiting() const override { return false; }

  void Sclk(bool level) { lines_.Sclk(level); }
  void Data(bool level) { lines_.Data(level); }
  void Strobe(bool level);

 private:
  std::ostream& out_;
  double crystalKHz_;
  ics307::LineDecoder lines_;  // opened in the idle state: RTS 1, TXD 0, DTR 1
};

}  // namespace tirvo
