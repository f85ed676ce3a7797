// Hamlib's network rig protocol, as rigctld speaks it and Hamlib's NET rigctl
// backend (model 2) expects it: one line of commands in, their answers out.
//
// The board is a receiver's local oscillator with one frequency, so it is one
// VFO (VFOA), never split, with no PTT. What is not there answers RPRT -11
// (feature not available), which station software takes as "not supported".
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "station.h"

namespace station {

// What the server keeps for all its clients beyond the bar: the mode a
// client set, so that the next `m` reads it back.
struct RigMemory {
  std::string mode = "USB";
  long passband = 0;
};

// The frequency in Hz for a bar value, and the bar value nearest to a
// frequency in Hz (rounded to the 5 kHz step first, then checked against the
// bar's travel; none when outside it or not a number).
std::int64_t BarToHz(std::int16_t bar);
bool HzToBar(double hz, std::int16_t* bar);

class RigProtocol {
 public:
  RigProtocol(Station& station, RigMemory& memory) : station_(station), memory_(memory) {}

  // The answer to one line, without its newline. Several commands may share
  // the line ("fmv", "+f +m +v"); each gets its answer in turn.
  std::string Answer(std::string_view line);

  // True once the client has said q: the answer is its last.
  bool Quit() const { return quit_; }

 private:
  Station& station_;
  RigMemory& memory_;
  bool quit_ = false;
};

}  // namespace station
