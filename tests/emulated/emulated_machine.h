// The guard of the programs that run inside the emulated machine: its kernel
// command line carries a marker of the test that booted it. On any other
// machine the devices such a program names would be real ports, so it must
// refuse to run there.
#pragma once

#include <cstdio>
#include <cstring>
#include <string>

inline bool InTheEmulatedMachine(const char* marker) {
  std::FILE* cmdline = std::fopen("/proc/cmdline", "r");
  if (!cmdline) return false;
  char text[1024] = {};
  const std::size_t n = std::fread(text, 1, sizeof text - 1, cmdline);
  std::fclose(cmdline);
  return std::strstr(std::string(text, n).c_str(), marker) != nullptr;
}
