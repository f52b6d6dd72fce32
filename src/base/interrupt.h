// SIGINT and SIGTERM turned into a flag that a long command reads between its steps, so that it
// can unwind and remove what it made (a scratch database) instead of dying half-way.
#pragma once

#include <string>
#include <thread>

namespace kelvoran {

// While one lives, the two signals are blocked in the thread that made it (and in threads it
// starts) and taken by a watching thread instead: no call under way is cut short by them, so a
// database connection never breaks in the middle of a statement. The first signal sets the
// flag; a second one ends the process at once, as if no guard were installed.
class InterruptGuard {
 public:
  InterruptGuard();
  ~InterruptGuard();
  InterruptGuard(const InterruptGuard&) = delete;
  InterruptGuard& operator=(const InterruptGuard&) = delete;

 private:
  int signals_ = -1;  // a signalfd for the two signals
  int wake_ = -1;     // an eventfd the destructor writes to end the watcher
  std::thread watcher_;
};

// What a second signal, which ends the process before its clean-up, leaves behind: said on
// standard error as the process ends ("" for nothing).
void setInterruptNote(std::string note);

// The signal received under the guard, 0 for none.
int interruptSignal();

// "SIGINT", "SIGTERM", or "a signal".
const char* signalName(int signal);

}  // namespace kelvoran
