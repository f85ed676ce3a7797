// The board's reference: the frequency of the crystal (or clock) on the
// chip's X1/ICLK, which every word's frequency is worked out from, and the
// frequency each bar value's word really makes from it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// The reference a board is built with unless its settings say other.
constexpr double kDefaultReferenceHz = 20000000.0;

// The process's reference, in Hz. Set it once at start, before any word is
// worked out; the default is exactly 20 MHz.
double ReferenceHz();
// Takes a reference the chip allows (5 to 27 MHz; see ParseReferenceHz).
void SetReferenceHz(double hz);

// A reference given as text ("20000000", "20000400.5"): the value, or a line
// that says what is wrong and names the range. Never clamped.
std::optional<double> ParseReferenceHz(std::string_view text, std::string* problem);

// The frequency the word for a bar value makes, in Hz: CLK2 / 4, from the
// dividers the search picks and the reference (the process's, or the one
// given). The chosen frequency is bar x 5 kHz; this is what the board sends.
// Worked out once for each bar and reference, then kept: asking again is a
// look-up.
double MadeHz(std::int16_t bar);
double MadeHz(std::int16_t bar, double referenceHz);

// The bar value whose word makes the frequency nearest `hz`, over the whole
// travel; among equally near ones, the one whose own step is nearest `hz`.
// None when `hz` lies outside the travel's steps (497.5 kHz to 30002.5 kHz
// rounded to a step) or is not a number.
std::optional<std::int16_t> NearestMadeBar(double hz);
std::optional<std::int16_t> NearestMadeBar(double hz, double referenceHz);
