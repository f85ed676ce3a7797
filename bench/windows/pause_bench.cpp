// DELAY(0.1) on Windows: how long the pause really is, through tirvo.dll.
// Reports the shortest, the median and the longest pause seen, in
// microseconds, as bench/pause_bench.cpp does on Linux (Google Benchmark has
// no Windows build here, so this one counts for itself). Untraced, and
// traced: each pause then follows a change of RTS, which the trace records.
//   pause_bench [PAUSES]   (10000 by default)
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tirvo.h"

namespace {

double NowUs() {
  static const double frequency = [] {
    LARGE_INTEGER f;
    QueryPerformanceFrequency(&f);
    return static_cast<double>(f.QuadPart);
  }();
  LARGE_INTEGER c;
  QueryPerformanceCounter(&c);
  return static_cast<double>(c.QuadPart) * 1e6 / frequency;
}

// False when a pause was shorter than asked.
bool Measure(const char* name, int pauses, bool traced) {
  std::vector<double> us;
  us.reserve(static_cast<std::size_t>(pauses));
  for (int n = 0; n < pauses; ++n) {
    if (traced) RTS(static_cast<int16_t>(n % 2));
    const double start = NowUs();
    DELAY(0.1);
    us.push_back(NowUs() - start);
  }
  std::sort(us.begin(), us.end());
  const double median = us[us.size() / 2];
  std::printf("BM_Delay100us/%-9s %7d pauses  min_us=%.1f median_us=%.1f max_us=%.1f median_over_asked=%.3f\n", name,
              pauses, us.front(), median, us.back(), median / 100.0);
  return us.front() >= 100.0;
}

}  // namespace

int main(int argc, char** argv) {
  const int pauses = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10000;
  TIMEINIT();
  bool ok = Measure("untraced", pauses, false);
  char folder[MAX_PATH];
  const DWORD n = GetTempPathA(sizeof folder, folder);
  const std::string trace = std::string(folder, n) + "tirvo-pause-bench-" + std::to_string(GetCurrentProcessId()) + ".vcd";
  _putenv_s("TIRVO_COM1", ("virtual,trace=" + trace).c_str());
  if (!OPENCOM("COM1:")) {
    std::fprintf(stderr, "pause_bench: COM1 did not open on the virtual chip\n");
    return 1;
  }
  ok = Measure("traced", pauses, true) && ok;
  DeleteFileA(trace.c_str());
  if (!ok) std::fprintf(stderr, "pause_bench: a pause was shorter than asked\n");
  return ok ? 0 : 1;
}
