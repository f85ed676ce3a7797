// A port whose RTS, TXD and DTR lines the library drives: a local serial
// device, a port served over the network, lines of a GPIO chip, or the
// virtual chip.
#pragma once

#include "port_settings.h"

namespace tirvo {

class LinePort {
 public:
  virtual ~LinePort() = default;
  // Sets a line to the program's level (true asserts it).
  virtual void Set(Line line, bool asserted) = 0;
  // A pause the port times itself (true), or one the library sleeps.
  virtual bool Pause(double milliseconds) {
    (void)milliseconds;
    return false;
  }
  // Not connected now, but looked for again at the start of a word.
  virtual bool waiting() const = 0;
};

}  // namespace tirvo
