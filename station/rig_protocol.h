// Hamlib's network rig protocol, as rigctld speaks it and Hamlib's NET rigctl
// backend (model 2) expects it: one line of commands in, their answers out.
//
// The board is a receiver's local oscillator with one frequency, so it is one
// VFO (VFOA), never split, with no PTT. What is not there answers RPRT -11
// (feature not available), which station software takes as "not supported".
//
// Each connection has its own VFO mode, as with rigctld: after
// `\set_vfo_opt 1` every command that acts on a VFO names it first
// (`F VFOA 7080000`, `f currVFO`), and `\chk_vfo` says 1.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "station.h"

namespace station {

// What the server keeps for all its clients beyond the bar: the mode a
// client set and its passband, so that the next `m` reads them back.
struct RigMemory {
  std::string mode = "USB";
  long passband = 2400;  // the mode's normal width unless a client set another
};

// The chosen frequency in Hz for a bar value (its 5 kHz step), and the bar
// value for a frequency in Hz: the step whose word makes the frequency
// nearest it, from the board's reference (a frequency that rounds to no step
// of the bar's travel, or is not a number, has none).
std::int64_t BarToHz(std::int16_t bar);
bool HzToBar(double hz, std::int16_t* bar);

// What the board makes for a bar value, as clients read it: CLK2 / 4 from
// the reference, plus the offset, to the nearest hertz.
std::int64_t ReportedHz(std::int16_t bar);

// The offset between what clients set and read and the chip's own
// frequency, in Hz, as Hamlib's lo_freq: a client's frequency minus the
// offset is what the chip is set to, and the offset is added back on
// reading. 0 unless set; set it once, before serving.
void SetOffsetHz(double hz);
double OffsetHz();

// The normal passband of a mode in Hz, as the board announces it in
// \dump_state (0 for a mode it does not know).
long NormalPassband(std::string_view mode);

class RigProtocol {
 public:
  RigProtocol(Station& station, RigMemory& memory) : station_(station), memory_(memory) {}

  // The answer to one line, without its newline. Several commands may share
  // the line ("fmv", "+f +m +v"); each gets its answer in turn.
  std::string Answer(std::string_view line);

  // The answers to the line's commands from *at on, until they reach
  // `budget` bytes (one command's answer may go past it); *at is then where
  // the rest of the line begins, or line.size() once the line is done. A
  // server answers a long line this way as fast as its client reads.
  std::string Answer(std::string_view line, std::size_t* at, std::size_t budget);

  // True once the client has said q: the answer is its last.
  bool Quit() const { return quit_; }

  // True while this connection names a VFO in each command.
  bool VfoMode() const { return vfoMode_; }

 private:
  Station& station_;
  RigMemory& memory_;
  bool quit_ = false;
  bool vfoMode_ = false;
};

}  // namespace station
