/* What the device programs on the emulated machine's gadget stack share:
 * their record, one line per event with the time in ns (CLOCK_MONOTONIC, the
 * clock of the guest's programs and of its trace_clock mono), opened by the
 * program as log_fd; and the mark "start" the test sets in it with SIGUSR1
 * before each program start. */
#pragma once

#include <stdio.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

static int log_fd = -1;

static inline long long now_ns(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (long long)t.tv_sec * 1000000000LL + t.tv_nsec;
}

static inline void log_line(const char *line, int length) {
  if (write(log_fd, line, (size_t)length) < 0) _exit(3);
}

/* T M TEXT */
static inline void mark(const char *text) {
  char line[128];
  log_line(line, snprintf(line, sizeof line, "%lld M %s\n", now_ns(), text));
}

/* The SIGUSR1 handler: a program start is announced by the test before it
 * runs the program. */
static inline void on_usr1(int signal_number) {
  (void)signal_number;
  char line[64], digits[24];
  long long t = now_ns();
  int n = 0, k = 0;
  /* snprintf is not async-signal-safe: by hand. */
  do { digits[n++] = (char)('0' + t % 10); t /= 10; } while (t > 0);
  while (n > 0) line[k++] = digits[--n];
  memcpy(line + k, " M start\n", 9);
  log_line(line, k + 9);
}
