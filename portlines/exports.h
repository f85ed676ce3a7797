// The six exported functions (tirvo.h) act on one library state for the life
// of the process: the PortLines that ExportedLines() returns. exports.cpp
// holds the six; the program they are linked into defines ExportedLines():
// the library on the real system (tirvo.cpp), a benchmark on its model of a
// driver (target tirvo_exports).
#ifndef TIRVO_EXPORTS_H
#define TIRVO_EXPORTS_H

#include "port_lines.h"

namespace tirvo {

PortLines& ExportedLines();

}  // namespace tirvo

#endif
