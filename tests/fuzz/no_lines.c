/* The six port-line functions for the fuzz targets that link the program's
 * parsers: the tuning core comes with them (a state file's word is checked
 * against the step's own), but no parser drives a line, so each does
 * nothing. */
#include "tirvo.h"

int OPENCOM(const char *name) { return name != 0 ? 0 : 0; }
void TIMEINIT(void) {}
void DELAY(double milliseconds) { (void)milliseconds; }
int RTS(int16_t level) { return level != 0 ? 0 : 0; }
int TXD(int16_t level) { return level != 0 ? 0 : 0; }
int DTR(int16_t level) { return level != 0 ? 0 : 0; }
