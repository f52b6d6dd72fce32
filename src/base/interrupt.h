// SIGINT and SIGTERM turned into a flag that a long command reads between its steps, so that it
// can unwind and remove what it made (a scratch database) instead of dying half-way.
#pragma once

namespace kelvoran {

// While one lives, the first SIGINT or SIGTERM only sets the flag; a second one ends the process
// at once, as if no guard were installed. The handlers in place before are restored at the end.
class InterruptGuard {
 public:
  InterruptGuard();
  ~InterruptGuard();
  InterruptGuard(const InterruptGuard&) = delete;
  InterruptGuard& operator=(const InterruptGuard&) = delete;
};

// The signal received under the guard, 0 for none.
int interruptSignal();

// "SIGINT", "SIGTERM", or the number.
const char* signalName(int signal);

}  // namespace kelvoran
