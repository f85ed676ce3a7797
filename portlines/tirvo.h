/*
 * The port-line library: six functions that open a serial port, pause, and
 * set its RTS, TXD and DTR lines. Any library that exports these six symbols
 * with C linkage can stand in for ours (libtirvo.so).
 *
 * Levels: 1 asserts a line, 0 releases it.
 *
 * Threads: the program calls the six functions from one thread only, its
 * tuner's: OPENCOM and TIMEINIT first, then DELAY, RTS, TXD and DTR, one call
 * at a time and one whole word after another. The window never calls them.
 * TIMEINIT prepares the pauses of the thread that calls it (its timer slack),
 * so DELAY keeps its precision on that thread. A library standing in for ours
 * needs no locking, and may block in any call for as long as the port needs.
 */
#ifndef TIRVO_H
#define TIRVO_H

#include <stdint.h>

#if defined(TIRVO_BUILDING_LIBRARY)
#define TIRVO_API __attribute__((visibility("default")))
#else
#define TIRVO_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

TIRVO_API int OPENCOM(const char *name); /* nonzero when the port was opened */
TIRVO_API void TIMEINIT(void);
TIRVO_API void DELAY(double milliseconds); /* the unit of the pause is the millisecond */
TIRVO_API void RTS(int16_t level);
TIRVO_API void TXD(int16_t level);
TIRVO_API void DTR(int16_t level);

#ifdef __cplusplus
}
#endif

#endif
