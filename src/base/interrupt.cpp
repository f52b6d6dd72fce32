#include "base/interrupt.h"

#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdint>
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

// Sleeps until a signal or the guard's own wake-up comes, so that ending the guard costs nothing:
// a timed wait would hold every command back by up to one step at exit.
void watch(int signals, int wake) {
  const sigset_t set = interruptSignals();
  pollfd ready[2] = {{signals, POLLIN, 0}, {wake, POLLIN, 0}};
  for (;;) {
    if (poll(ready, 2, -1) < 0) continue;
    if (ready[1].revents != 0) return;
    signalfd_siginfo info{};
    if (read(signals, &info, sizeof info) != static_cast<ssize_t>(sizeof info)) continue;
    const int signal = static_cast<int>(info.ssi_signo);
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
  signals_ = signalfd(-1, &set, SFD_CLOEXEC);
  wake_ = eventfd(0, EFD_CLOEXEC);
  // Without the descriptors the signals stay blocked and pending until the guard ends, and are
  // acted on then: the command runs to its end instead of stopping early.
  if (signals_ >= 0 && wake_ >= 0) watcher_ = std::thread(watch, signals_, wake_);
}

InterruptGuard::~InterruptGuard() {
  if (watcher_.joinable()) {
    const std::uint64_t one = 1;
    (void)!write(wake_, &one, sizeof one);
    watcher_.join();
  }
  if (signals_ >= 0) close(signals_);
  if (wake_ >= 0) close(wake_);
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
