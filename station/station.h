// What the network server tunes: the bar, wherever it lives (the window's
// scroll bar, or the tuner alone when there is no window).
#pragma once

#include <cstdint>

namespace station {

class Station {
 public:
  virtual ~Station() = default;
  // The bar's current value (100 to 6000; times 5 is the frequency in kHz).
  // Safe from any thread.
  virtual std::int16_t Bar() const = 0;
  // Moves the bar to a value in its travel; the chip follows. Returns at
  // once and is safe from any thread.
  virtual void SetBar(std::int16_t value) = 0;
  // Whether a word can reach the chip: the port is open. False while it is
  // being opened and when it could not be (the bar then tells nothing of
  // the chip). Safe from any thread.
  virtual bool PortOpen() const = 0;
};

}  // namespace station
