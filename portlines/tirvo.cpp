// The library's state for the life of the process, on the real system; the
// six exported functions (exports.cpp) act on it.
#include "exports.h"

tirvo::PortLines& tirvo::ExportedLines() {
  static PortLines lines(PortLinesEnvironment::Real());
  return lines;
}
