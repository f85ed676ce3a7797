// Short, accurate pauses: never shorter than asked, and close to it.
#pragma once

namespace tirvo {

// Lowers this thread's timer slack so that sleeps end close to their
// deadline. Harmless to call again.
void PrepareTiming();

// Pauses for the given number of milliseconds: sleeps until shortly before
// the deadline, then waits out the rest on the clock.
void Pause(double milliseconds);

}  // namespace tirvo
