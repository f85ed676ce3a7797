// The ICS307-2's serial interface as the chip sees it: while STROBE is low,
// each rising edge of SCLK shifts DATA into a 24-bit register, most
// significant bit first; a rising edge of STROBE latches the last 24 bits as
// the control word.
//
// The virtual chip, the tests and the trace decoders all read the lines
// through this one decoder.
#pragma once

#include <cstdint>
#include <optional>

namespace ics307 {

struct Latched {
  std::uint32_t word;  // the last 24 bits shifted in
  long edges;          // clock edges taken since the previous latch
};

class LineDecoder {
 public:
  // Starts from the given levels; the default is the port's idle state
  // (SCLK high, DATA low, STROBE high).
  explicit LineDecoder(bool sclk = true, bool data = false, bool strobe = true)
      : sclk_(sclk), data_(data), strobe_(strobe) {}

  void Data(bool level) { data_ = level; }
  void Sclk(bool level);
  // A rising edge latches; anything else returns nothing.
  std::optional<Latched> Strobe(bool level);

  // All three lines at once, as one register write moves them. Lines that
  // change together are taken in the order DATA, SCLK, STROBE.
  std::optional<Latched> Set(bool sclk, bool data, bool strobe);

  bool sclk() const { return sclk_; }
  bool data() const { return data_; }
  bool strobe() const { return strobe_; }
  long edges() const { return edges_; }

 private:
  bool sclk_, data_, strobe_;
  std::uint32_t shift_ = 0;
  long edges_ = 0;
};

}  // namespace ics307
