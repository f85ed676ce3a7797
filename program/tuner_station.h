// The bar without a window: the value clients set, handed to the tuner.
#pragma once

#include <mutex>

#include "station.h"
#include "tuner.h"

namespace program {

class TunerStation final : public station::Station {
 public:
  explicit TunerStation(Tuner& tuner) : tuner_(tuner) {}

  std::int16_t Bar() const override {
    std::lock_guard lock(mutex_);
    return bar_;
  }

  bool PortOpen() const override { return tuner_.Opened().value_or(0) != 0; }

  // As on the window's bar, a value the bar already holds sends nothing,
  // except the first: until then the chip is wherever it was.
  void SetBar(std::int16_t value) override {
    std::lock_guard lock(mutex_);
    if (value == bar_ && handedIn_) return;
    bar_ = value;
    handedIn_ = true;
    tuner_.Set(value);
  }

 private:
  Tuner& tuner_;
  mutable std::mutex mutex_;
  std::int16_t bar_ = kBarMin;
  bool handedIn_ = false;
};

}  // namespace program
