// The ICS307-2's 24-bit control word, its fields and the clocks they give.
// This is the one place that knows the word's layout; the tuning cycle packs
// with it, and the virtual chip and the trace decoders unpack with it.
//
// Bits, high to low:  C1 C0 TTL F1 F0 S2 S1 S0 | V8..V0 | R6..R0
// The word goes out most significant bit first, as three bytes.
#pragma once

#include <array>
#include <cstdint>

namespace ics307 {

constexpr int kReferenceKHz = 20000;

// Fields of the control word.
struct ControlWord {
  unsigned C = 0;    // crystal load capacitance, 2 bits
  unsigned TTL = 0;  // output duty-cycle setting, 1 bit
  unsigned F = 0;    // CLK2 function, 2 bits; 3 selects CLK1 / 2
  unsigned S = 0;    // output divider select, 3 bits
  unsigned VDW = 0;  // VCO divider word, 9 bits
  unsigned RDW = 0;  // reference divider word, 7 bits
};

constexpr std::uint32_t Pack(const ControlWord& w) {
  return (w.C & 3u) << 22 | (w.TTL & 1u) << 21 | (w.F & 3u) << 19 |
         (w.S & 7u) << 16 | (w.VDW & 0x1FFu) << 7 | (w.RDW & 0x7Fu);
}

constexpr ControlWord Unpack(std::uint32_t word) {
  return ControlWord{(word >> 22) & 3u, (word >> 21) & 1u, (word >> 19) & 3u,
                     (word >> 16) & 7u, (word >> 7) & 0x1FFu, word & 0x7Fu};
}

// The three bytes of a word in the order they are sent.
constexpr std::array<int, 3> Bytes(std::uint32_t word) {
  return {static_cast<int>((word >> 16) & 0xFF), static_cast<int>((word >> 8) & 0xFF),
          static_cast<int>(word & 0xFF)};
}

// The word this program sends: C = 0, TTL = 1, F = 3 (CLK2 = CLK1 / 2).
constexpr std::uint32_t ProgramWord(unsigned outputCode, unsigned vdw, unsigned rdw) {
  return Pack(ControlWord{0, 1, 3, outputCode, vdw, rdw});
}

// Output divide of CLK1 for each value of S.
constexpr std::array<int, 8> kOutputDivide = {10, 2, 8, 4, 5, 7, 3, 6};

// VCO frequency in kHz from the reference (the board's crystal, or a clock on
// X1/ICLK): fVCO = 2 x reference x (VDW + 8) / (RDW + 2). With the 20 MHz
// reference the numerator is an exact integer; the one division is done in
// double precision and not rounded. Any reference in kHz goes through the same
// two steps (a product, then one division), so 20000 gives the same bits as
// the integer form.
constexpr double VcoKHz(int vdw, int rdw, double referenceKHz = kReferenceKHz) {
  return (2.0 * referenceKHz * static_cast<double>(vdw + 8)) / static_cast<double>(rdw + 2);
}

// What the ICS307-02's datasheet (IDT, REV K 091511) allows of the input, and
// of the reference divider's output, the phase detector's frequency:
// - a crystal (or clock on X1/ICLK) from 5 to 27 MHz;
// - input / (RDW + 2) of at least 200 kHz, which bounds RDW for a slow crystal
//   (at 5 MHz, RDW is at most 23; from 10.4 MHz up, the word's own bound
//   governs what this program searches, RDW up to 50).
// The VCO's own range is left where the output-code table puts it: the aim is
// Clk2 times 2 x the output divide, whatever the reference, so a crystal moves
// the VCO by no more than the search's distance from its aim. That aim runs
// from 40 MHz (at 500 kHz) to 480 MHz (at 30 MHz) on every board, the 20 MHz
// one included, whose words stay as they are.
constexpr double kReferenceMinKHz = 5000;
constexpr double kReferenceMaxKHz = 27000;
constexpr double kPhaseDetectorMinKHz = 200;

constexpr bool ReferenceAllowed(double referenceKHz) {
  return referenceKHz >= kReferenceMinKHz && referenceKHz <= kReferenceMaxKHz;
}

// The largest RDW whose phase-detector frequency stays at or above 200 kHz.
constexpr int MaxRdwFor(double referenceKHz) {
  // referenceKHz / (rdw + 2) >= 200  <=>  rdw <= referenceKHz / 200 - 2
  int rdw = static_cast<int>(referenceKHz / kPhaseDetectorMinKHz) - 2;
  while (rdw > 0 && referenceKHz / (rdw + 2) < kPhaseDetectorMinKHz) --rdw;
  return rdw;
}

// CLK1 in kHz for a word's dividers and output divide select, and CLK2 when
// F = 3 (CLK1 / 2), from the reference.
constexpr double Clk1KHz(int vdw, int rdw, unsigned s, double referenceKHz = kReferenceKHz) {
  return VcoKHz(vdw, rdw, referenceKHz) / kOutputDivide[s & 7u];
}
constexpr double Clk2KHz(int vdw, int rdw, unsigned s, double referenceKHz = kReferenceKHz) {
  return Clk1KHz(vdw, rdw, s, referenceKHz) / 2;
}

}  // namespace ics307
