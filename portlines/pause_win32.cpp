// Pauses on Windows: the system's timer at 1 ms (timeBeginPeriod), a
// high-resolution waitable timer where the system has one, and the
// performance counter for the last stretch, so a pause never ends early.
#include <windows.h>
#include <mmsystem.h>

#include <cmath>
#include <cstdint>

#include "pause.h"

#ifndef CREATE_WAITABLE_TIMER_HIGH_RESOLUTION
#define CREATE_WAITABLE_TIMER_HIGH_RESOLUTION 0x00000002
#endif

namespace tirvo {

namespace {

// A timer wait ends up to about a timer period late (1 ms after
// timeBeginPeriod(1)); sleep until this long before the deadline and watch
// the counter for the rest.
constexpr std::int64_t kSpinNs = 2'000'000;

std::int64_t CounterFrequency() {
  static const std::int64_t frequency = [] {
    LARGE_INTEGER f;
    QueryPerformanceFrequency(&f);
    return static_cast<std::int64_t>(f.QuadPart);
  }();
  return frequency;
}

std::int64_t Counter() {
  LARGE_INTEGER c;
  QueryPerformanceCounter(&c);
  return static_cast<std::int64_t>(c.QuadPart);
}

// This thread's waitable timer: a high-resolution one (Windows 10 1803 and
// later), or else an ordinary one.
HANDLE ThreadTimer() {
  thread_local struct Timer {
    HANDLE handle;
    Timer() {
      handle = CreateWaitableTimerExW(nullptr, nullptr, CREATE_WAITABLE_TIMER_HIGH_RESOLUTION, TIMER_ALL_ACCESS);
      if (!handle) handle = CreateWaitableTimerExW(nullptr, nullptr, 0, TIMER_ALL_ACCESS);
    }
    ~Timer() {
      if (handle) CloseHandle(handle);
    }
  } timer;
  return timer.handle;
}

}  // namespace

void PrepareTiming() {
  // The system's timer at its finest for the life of the process: once.
  static const bool fine = timeBeginPeriod(1) == TIMERR_NOERROR;
  (void)fine;
  ThreadTimer();
}

void Pause(double milliseconds) {
  // Not a number, negative or zero: no pause. Huge values are capped at a day.
  if (!(milliseconds > 0)) return;
  const std::int64_t frequency = CounterFrequency();
  const double ticks = std::ceil(std::fmin(milliseconds, 86'400'000.0) * 1e-3 * static_cast<double>(frequency));
  const std::int64_t start = Counter();
  const std::int64_t deadline = start + static_cast<std::int64_t>(ticks);
  const std::int64_t spinTicks = kSpinNs * frequency / 1'000'000'000;
  const std::int64_t sleepTicks = deadline - spinTicks - start;
  if (sleepTicks > 0) {
    const HANDLE timer = ThreadTimer();
    // Due time in 100 ns units, negative for a relative one.
    LARGE_INTEGER due;
    due.QuadPart = -static_cast<LONGLONG>(sleepTicks * 10'000'000 / frequency);
    if (timer && due.QuadPart < 0 && SetWaitableTimer(timer, &due, 0, nullptr, nullptr, FALSE)) {
      WaitForSingleObject(timer, INFINITE);
    } else {
      Sleep(static_cast<DWORD>(sleepTicks * 1000 / frequency));
    }
  }
  while (Counter() < deadline) {
    YieldProcessor();
  }
}

}  // namespace tirvo
