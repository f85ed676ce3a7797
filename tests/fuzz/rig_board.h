// The bar the Hamlib targets tune: it holds the value set and counts the
// changes, and every value set must lie in the bar's travel.
#pragma once

#include "fuzz_check.h"
#include "retune.h"
#include "station.h"

namespace fuzz {

class Board : public station::Station {
 public:
  std::int16_t Bar() const override { return bar; }
  bool PortOpen() const override { return open; }
  void SetBar(std::int16_t value) override {
    FUZZ_CHECK(value >= kBarMin && value <= kBarMax);
    bar = value;
    ++sets;
  }
  std::int16_t bar = 1415;  // 7075 kHz
  long sets = 0;
  bool open = true;
};

}  // namespace fuzz
