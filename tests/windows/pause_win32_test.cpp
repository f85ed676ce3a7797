// The pause on Windows: never shorter than asked, from 0.1 ms (one clock
// phase of the tuning cycle) to beyond a timer period.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <vector>

#include "pause.h"

namespace {

double ElapsedMs(double asked) {
  LARGE_INTEGER f, a, b;
  QueryPerformanceFrequency(&f);
  QueryPerformanceCounter(&a);
  tirvo::Pause(asked);
  QueryPerformanceCounter(&b);
  return static_cast<double>(b.QuadPart - a.QuadPart) * 1000.0 / static_cast<double>(f.QuadPart);
}

TEST(Win32Pause, NeverShorterThanAsked) {
  tirvo::PrepareTiming();
  for (double asked : {0.1, 0.25, 1.0, 2.5, 7.0}) {
    SCOPED_TRACE(asked);
    std::vector<double> took;
    for (int i = 0; i < (asked < 1 ? 200 : 10); ++i) took.push_back(ElapsedMs(asked));
    EXPECT_GE(*std::min_element(took.begin(), took.end()), asked);
  }
}

TEST(Win32Pause, NothingForZeroNegativeOrNotANumber) {
  for (double asked : {0.0, -1.0, std::numeric_limits<double>::quiet_NaN()}) EXPECT_LT(ElapsedMs(asked), 5.0);
}

}  // namespace
