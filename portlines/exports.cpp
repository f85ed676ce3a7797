// The six exported port-line functions, on the library state that
// ExportedLines() returns.
#include "exports.h"

#include "tirvo.h"

using tirvo::ExportedLines;

extern "C" int OPENCOM(const char* name) { return ExportedLines().Open(name); }
extern "C" void TIMEINIT(void) { ExportedLines().TimeInit(); }
extern "C" void DELAY(double milliseconds) { ExportedLines().Delay(milliseconds); }
extern "C" int RTS(int16_t level) { return ExportedLines().Set(tirvo::Line::Rts, level) ? 1 : 0; }
extern "C" int TXD(int16_t level) { return ExportedLines().Set(tirvo::Line::Txd, level) ? 1 : 0; }
extern "C" int DTR(int16_t level) { return ExportedLines().Set(tirvo::Line::Dtr, level) ? 1 : 0; }
