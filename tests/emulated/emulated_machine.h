/* The guard of the programs that run inside the emulated machine, in C and
 * C++ alike: its kernel command line carries a marker of the test that
 * booted it. On any other machine the devices such a program names would be
 * real ports, USB devices or GPIO chips, so it must refuse to run there. */
#pragma once

#include <stdio.h>
#include <string.h>

static inline int InTheEmulatedMachine(const char* marker) {
  FILE* cmdline = fopen("/proc/cmdline", "r");
  if (!cmdline) return 0;
  char text[1024] = {0};
  const size_t n = fread(text, 1, sizeof text - 1, cmdline);
  fclose(cmdline);
  text[n] = '\0';
  return strstr(text, marker) != NULL;
}
