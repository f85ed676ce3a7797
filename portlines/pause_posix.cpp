#include "pause.h"

#include <sys/prctl.h>
#include <time.h>

#include <cerrno>
#include <cmath>
#include <cstdint>

namespace tirvo {

namespace {

// A sleep with 1 ns of timer slack still wakes some 15 to 25 us late; sleep
// until this long before the deadline and watch the clock for the rest.
constexpr std::int64_t kSpinNs = 40'000;

std::int64_t Now() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return std::int64_t{t.tv_sec} * 1'000'000'000 + t.tv_nsec;
}

}  // namespace

void PrepareTiming() { prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL); }

void Pause(double milliseconds) {
  // Not a number, negative or zero: no pause. Huge values are capped at a day.
  if (!(milliseconds > 0)) return;
  const double ns = std::ceil(std::fmin(milliseconds, 86'400'000.0) * 1e6);
  const std::int64_t deadline = Now() + static_cast<std::int64_t>(ns);
  const std::int64_t wake = deadline - kSpinNs;
  if (wake > Now()) {
    const timespec until{static_cast<time_t>(wake / 1'000'000'000),
                         static_cast<long>(wake % 1'000'000'000)};
    // Interrupted by a signal: sleep on to the same deadline.
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr) == EINTR) {
    }
  }
  while (Now() < deadline) {
  }
}

}  // namespace tirvo
