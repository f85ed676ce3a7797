// Divider search: the ICS307-2 settings that bring CLK2 closest to a wanted
// frequency from the board's reference (20 MHz unless the user says other).
#pragma once

#include <cstdint>
#include <optional>

struct DividerSetting {
  int OutputCode;          // 0, 4, 6 or 1: the S bits of the control word
  std::int64_t TargetVco;  // kHz: Clk2 times the factor of OutputCode
  double fVCO;             // kHz: VCO frequency of the chosen pair
  int RDW;                 // 2 to 50
  int VDW;                 // 10 to 511
};

// Picks the output code for Clk2 (kHz) and searches every (RDW, VDW) pair for
// the VCO frequency nearest the target; among equally near pairs the first in
// loop order (smallest RDW, then smallest VDW) wins.
//
// Returns no setting when no pair comes within 10000 kHz of the target. That
// happens only for a Clk2 below about 193 kHz, far under the scroll bar's
// range (2000 kHz and up).
std::optional<DividerSetting> FindDividers(std::int32_t Clk2);

// The same search from another reference (kHz, 5000 to 27000; fractions
// allowed). RDW then also keeps the phase detector at 200 kHz or more; with
// 20000 the result is FindDividers(Clk2)'s, bit for bit. No setting for a
// reference outside the chip's range.
std::optional<DividerSetting> FindDividers(std::int32_t Clk2, double referenceKHz);

// The divide from the VCO to CLK2 for an output code: 2 x the output divide.
int Clk2Factor(int outputCode);

// The output code for a Clk2 in kHz: 0 up to 15000, 4 up to 30000, 6 up to
// 60000, 1 above.
int OutputCodeFor(std::int32_t Clk2);
