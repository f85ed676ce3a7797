// A virtual ICS307-2 on the port's lines: RTS is SCLK, TXD is DATA, DTR is
// STROBE. While STROBE is low, each rising edge of SCLK shifts DATA into a
// 24-bit register, most significant bit first; a rising edge of STROBE latches
// the last 24 bits as the control word, and the chip reports it in one line.
#pragma once

#include <cstdint>
#include <ostream>

namespace tirvo {

class VirtualChip {
 public:
  explicit VirtualChip(std::ostream& out) : out_(out) {}

  void Sclk(bool level);
  void Data(bool level) { data_ = level; }
  void Strobe(bool level);

 private:
  void Latch();

  std::ostream& out_;
  // The idle state the port is opened in: RTS 1, TXD 0, DTR 1.
  bool sclk_ = true, data_ = false, strobe_ = true;
  std::uint32_t shift_ = 0;
  long edges_ = 0;  // clock edges taken since the last latch
};

}  // namespace tirvo
