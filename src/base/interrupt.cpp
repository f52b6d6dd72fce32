#include "base/interrupt.h"

#include <csignal>

namespace kelvoran {
namespace {

volatile std::sig_atomic_t receivedSignal = 0;
struct sigaction previousInt, previousTerm;

extern "C" void onInterrupt(int signal) {
  if (receivedSignal != 0) {
    // Asked twice: stop waiting for the clean-up.
    std::signal(signal, SIG_DFL);
    std::raise(signal);
    return;
  }
  receivedSignal = signal;
}

}  // namespace

InterruptGuard::InterruptGuard() {
  receivedSignal = 0;
  struct sigaction action {};
  action.sa_handler = onInterrupt;
  sigemptyset(&action.sa_mask);
  // Calls under way go on (SA_RESTART): the run reads the flag once the current one returns.
  action.sa_flags = SA_RESTART;
  sigaction(SIGINT, &action, &previousInt);
  sigaction(SIGTERM, &action, &previousTerm);
}

InterruptGuard::~InterruptGuard() {
  sigaction(SIGINT, &previousInt, nullptr);
  sigaction(SIGTERM, &previousTerm, nullptr);
}

int interruptSignal() { return receivedSignal; }

const char* signalName(int signal) {
  switch (signal) {
    case SIGINT:
      return "SIGINT";
    case SIGTERM:
      return "SIGTERM";
  }
  return "a signal";
}

}  // namespace kelvoran
