// The tuning cycle: one scroll-bar value in, the three display texts out, and
// the programming word shifted into the ICS307-2 over RTS (clock), TXD (data)
// and DTR (strobe) through the port-line library.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

// The scroll bar's travel; its value times 5 is the chosen frequency in kHz.
constexpr std::int16_t kBarMin = 100;
constexpr std::int16_t kBarMax = 6000;

struct RetuneTexts {
  std::string Text1;  // chosen frequency, kHz
  std::string Text2;  // Clk2, fVCO, RDW, VDW
  std::string Text3;  // byte 2, byte 3
};

// One complete tuning run for the bar value: works out the setting, then
// sends all three bytes, even when the setting is the same as last time.
// A value outside the bar's travel is refused: nothing is sent and no texts
// come back. `delivered`, when given, is set to what the library said of the
// word at its strobe: true when it went out whole (confirmed, on a remote
// port).
std::optional<RetuneTexts> Retune(std::int16_t barValue, bool* delivered = nullptr);

// The texts a run for the bar value shows, worked out without touching a
// line; the same as Retune returns.
std::optional<RetuneTexts> TuningTexts(std::int16_t barValue);

// The 24-bit word a run for the bar value sends, from the process's
// reference or the one given (Hz); none outside the bar's travel or the
// chip's references.
std::optional<std::uint32_t> WordFor(std::int16_t barValue);
std::optional<std::uint32_t> WordFor(std::int16_t barValue, double referenceHz);

// Shifts one byte (0 to 255) out, most significant bit first; each bit is
// clocked in by a rising edge of RTS.
void ShiftOutByte(int value);
