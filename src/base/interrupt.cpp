#include "base/interrupt.h"

#include <pthread.h>
#include <unistd.h>

#include <csignal>
#include <ctime>
#include <mutex>

namespace kelvoran {
namespace {

std::atomic<int> receivedSignal{0};
std::mutex noteLock;
std::string note;  // under noteLock

sigset_t interruptSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  return set;
}

// Waits in short steps, so the guard can end it without a signal of its own.
void watch(const std::atomic<bool>& stop) {
  const sigset_t set = interruptSignals();
  const timespec step{0, 100'000'000};
  while (!stop.load()) {
    const int signal = sigtimedwait(&set, nullptr, &step);
    if (signal <= 0) continue;
    int expected = 0;
    if (receivedSignal.compare_exchange_strong(expected, signal)) continue;
    // Asked twice: stop waiting for the clean-up, saying what it would have removed.
    {
      std::lock_guard<std::mutex> locked(noteLock);
      if (!note.empty()) {
        const std::string line = note + "\n";
        (void)!write(STDERR_FILENO, line.data(), line.size());
      }
    }
    std::signal(signal, SIG_DFL);
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    std::raise(signal);
  }
}

}  // namespace

InterruptGuard::InterruptGuard() {
  receivedSignal = 0;
  const sigset_t set = interruptSignals();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  watcher_ = std::thread(watch, std::cref(stop_));
}

InterruptGuard::~InterruptGuard() {
  stop_ = true;
  watcher_.join();
  const sigset_t set = interruptSignals();
  // A signal that came after the last look is acted on now, as if no guard had been there.
  pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}

void setInterruptNote(std::string text) {
  std::lock_guard<std::mutex> locked(noteLock);
  note = std::move(text);
}

int interruptSignal() { return receivedSignal.load(); }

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
