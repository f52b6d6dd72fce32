// The run lock over a connection without a server; the lease and its heartbeat are in
// runs_on_a_fake_connection_test, and the locks of the real servers are held against each other
// in backend_test, concurrency_test, cluster_galera_test and cluster_pooler_test.
#include "dialects/run_lock.h"

#include <gtest/gtest.h>

#include "support/captured.h"
#include "support/fake_connection.h"

namespace kelvoran::test {
namespace {

// A default RunLease has no lock behind it and must answer ok, or a caller that checks its lease
// would stop although nothing was lost.
TEST(RunLock, WithoutALeaseThereIsNothingToWatch) {
  RunLease lease;
  EXPECT_TRUE(lease.stillHeld().ok());
}

// With a timeout there are two attempts, one at once and one that waits. heldFor 1 with timeout 3
// therefore ends with the lock taken, while heldFor 2 gives up. Timeout 0 gives up after the first
// attempt and prints no INFO line.
TEST(RunLock, WaitsOnceForAnotherRunAndSaysSo) {
  struct Case {
    const char* name;
    int heldFor;  // attempts that find it held
    int timeout;
    bool taken;
    bool waited;  // the INFO line
  };
  const Case cases[] = {
      {"free", 0, 3, true, false},
      {"released while waiting", 1, 3, true, true},
      {"held all the time", 2, 3, false, true},
      {"held, no wait", 1, 0, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeConnection fake;
    fake.lockHeldFor(c.heldFor);
    RunLease lease;
    // Declared after fake and lease, so it is destroyed before them; the release still sends its
    // unlock over fake.
    std::unique_ptr<RunLock> held;
    Captured r = captured([&]() -> Status {
      Result<std::unique_ptr<RunLock>> lock = takeRunLock(
          sqlite3Dialect(), fake, ServerRole{}, "schema_migrations", c.timeout, lease, nullptr);
      if (!lock) return std::move(lock).error();
      // Moved out of the lambda, since a lock left in the local result would be released on
      // return, before the checks below.
      held = std::move(*lock);
      return {};
    });
    EXPECT_EQ(r.status == 0, c.taken) << r.err;
    EXPECT_EQ(r.out.find("Waiting up to " + std::to_string(c.timeout) +
                         " s for another run to release the migration lock on "
                         "schema_migrations...") != std::string::npos,
              c.waited)
        << r.out;
    if (!c.taken) {
      EXPECT_NE(r.err.find("another run holds the migration lock on schema_migrations; gave up "
                           "after " +
                           std::to_string(c.timeout) + " s (-lockTimeout sets how long to wait)"),
                std::string::npos)
          << r.err;
      continue;
    }
    // Dropping the lock must send unlockRun as the last command. Rows without a lock have left the
    // loop body by now.
    held.reset();
    EXPECT_EQ(fake.sent().back(), "unlockRun schema_migrations");
  }
}

TEST(RunLock, IsKeyedByTheTableTheServerResolves) {
  FakeConnection fake;
  fake.answer("SELECT current_database()",
              FakeConnection::rows({{"shop.public.schema_migrations"}}));
  RunLease lease;
  Result<std::unique_ptr<RunLock>> lock =
      takeRunLock(postgresDialect(), fake, ServerRole{}, "Schema_Migrations", 0, lease, nullptr);
  ASSERT_TRUE(lock) << lock.error().message;
  // Checked while the lock is alive, as its release would put another command last. The key is the
  // server's answer, not the Schema_Migrations passed in.
  EXPECT_EQ(fake.sent().back(), "lockRun shop.public.schema_migrations");

  FakeConnection refusing;
  refusing.answer("SELECT current_database()", FakeConnection::failure(FailureCause::Other, "no"));
  lock = takeRunLock(postgresDialect(), refusing, ServerRole{}, "schema_migrations", 0, lease,
                     nullptr);
  // A name that cannot be resolved fails the call instead of locking under the unresolved name;
  // the message joins the table as passed and the server's reason.
  ASSERT_FALSE(lock);
  EXPECT_EQ(lock.error().message, "could not take the migration lock on schema_migrations: no");
}

}  // namespace
}  // namespace kelvoran::test
