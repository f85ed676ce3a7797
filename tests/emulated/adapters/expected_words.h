// The words the tuning cycle sends for a list of bar values ("100 750 ..."),
// worked out on the host through the recording port layer: what the checks
// hold the emulated adapters' records against.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "recorder.h"
#include "retune.h"

inline std::vector<std::uint32_t> ExpectedWords(const std::string& bars) {
  std::vector<std::uint32_t> words;
  std::istringstream in(bars);
  for (int bar; in >> bar;) {
    RecordedCalls().clear();
    if (!Retune(static_cast<std::int16_t>(bar))) std::exit(2);
    words.push_back(LatchedWords(RecordedCalls()).at(0));
  }
  return words;
}
