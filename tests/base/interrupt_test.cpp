#include "base/interrupt.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <thread>

namespace kelvoran {
namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

// Every command that guards itself pays the guard's end: it must not wait for a timer to run out.
TEST(InterruptGuard, EndsAtOnceOnceTheWatcherIsWaiting) {
  for (int round = 0; round < 3; ++round) {
    auto guard = std::make_unique<InterruptGuard>();
    std::this_thread::sleep_for(milliseconds(20));  // the watcher is asleep by now
    const auto start = steady_clock::now();
    guard.reset();
    EXPECT_LT(steady_clock::now() - start, milliseconds(60));
  }
}

TEST(InterruptGuard, FirstSignalSetsTheFlagAndIsTakenUp) {
  {
    InterruptGuard guard;
    EXPECT_EQ(interruptSignal(), 0);
    ASSERT_EQ(kill(getpid(), SIGTERM), 0);
    const auto deadline = steady_clock::now() + std::chrono::seconds(5);
    while (interruptSignal() == 0 && steady_clock::now() < deadline) {
      std::this_thread::sleep_for(milliseconds(1));
    }
    EXPECT_EQ(interruptSignal(), SIGTERM);
    EXPECT_STREQ(signalName(interruptSignal()), "SIGTERM");
  }
  // The signal was consumed by the watcher: unblocking it at the guard's end did not end us.
  InterruptGuard next;
  EXPECT_EQ(interruptSignal(), 0);
}

}  // namespace
}  // namespace kelvoran
