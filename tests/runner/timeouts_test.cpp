// -statementTimeout and -tableLockTimeout through the real binary on the servers: a statement
// that runs or waits too long fails with its name, and the run lock's wait is not cut short.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "dialects/mig_interface.h"
#include "support/private_postgres.h"
#include "support/process.h"
#include "support/tcp_relay.h"
#include "support/temp_dir.h"
#include "support/test_connection.h"
#include "support/test_database.h"

namespace kelvoran::test {
namespace {

using Rows = std::vector<std::vector<std::string>>;
// Serves as the file name and as the id inside the file, and is the one history entry expected
// after a run that succeeds.
const std::string kV1 = "20240101000001";

class Timeouts : public ::testing::TestWithParam<DbKind> {
 protected:
  // The SQL goes into the JSON unescaped, so it must hold no double quote or backslash. The down
  // half is an empty object, since these tests only go up.
  void migration(const std::string& sql) {
    dir.write(kV1 + ".json.klvrn",
              R"j({"id": ")j" + kV1 + R"j(", "up": {"sql": ")j" + sql + R"j("}, "down": {}})j");
  }
  // Words follow the connection options, so a limit must come before its command, as in
  // {"-statementTimeout=1", "up"}. NO_COLOR keeps colour codes out of the texts searched for.
  RunResult run(const TestDatabase& db, const std::vector<std::string>& words) {
    std::vector<std::string> args = db.options();
    args.insert(args.end(), words.begin(), words.end());
    return runKelvoran(args,
                       {.cwd = dir.str(), .input = db.passwordInput(), .env = {{"NO_COLOR", "1"}}});
  }
  TempDir dir;
};

TEST_P(Timeouts, AStatementThatRunsTooLongIsEndedAndNamed) {
  KELVORAN_DATABASE_OR_SKIP(db, GetParam(), dir.str());
  // Twenty seconds is far beyond both the 1 s limit and the 10 s bound below, so a sleep that is
  // not cut short fails the time check.
  const std::string sleep =
      GetParam() == DbKind::Postgres ? "SELECT pg_sleep(20)" : "SELECT SLEEP(20)";
  migration(sleep);
  ASSERT_EQ(run(*db, {"create"}).exitCode, 0);
  const auto begun = std::chrono::steady_clock::now();
  RunResult r = run(*db, {"-statementTimeout=1", "up"});
  EXPECT_LT(std::chrono::steady_clock::now() - begun, std::chrono::seconds(10));
  EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
  // The newline after the statement makes the match fail if the report cuts the SQL short or adds
  // to it.
  EXPECT_NE(r.err.find("failed statement: " + sleep + "\n"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("the statement ran longer than -statementTimeout=1 s allows"),
            std::string::npos)
      << r.err;
  EXPECT_TRUE(db->versions().empty());
}

// The connection goes silent mid-statement (as a stopped server or a network dropping every
// packet): the run ends within the limits it was given, saying the outcome is unknown, where
// it waited on for the kernel's two hours before (still waiting after 102 s).
TEST_P(Timeouts, ACutConnectionEndsTheRunWithinItsLimits) {
  KELVORAN_DATABASE_OR_SKIP(db, GetParam(), dir.str());
  const bool postgres = GetParam() == DbKind::Postgres;
  const std::string sleep = postgres ? "SELECT pg_sleep(1.5)" : "SELECT SLEEP(1.5)";
  // Outside a transaction its one statement is sent after its echo, not in a pipeline whose
  // answers the server sends together at its end.
  dir.write(kV1 + ".json.klvrn", R"j({"id": ")j" + kV1 +
                                     R"j(", "noTransaction": "true", "up": {"sql": ")j" + sleep +
                                     R"j("}, "down": {}})j");
  ASSERT_EQ(run(*db, {"create"}).exitCode, 0);
  const int port = unusedPort();
  TcpRelay relay(port, std::stoi(db->address().port));
  ASSERT_TRUE(relay.listening());
  std::vector<std::string> args;
  for (const std::string& option : db->options()) {
    args.push_back(option.starts_with("-port=") ? "-port=" + std::to_string(port) : option);
  }
  args.insert(args.end(), {"-statementTimeout=2", "-connectTimeout=2", "-lockTimeout=2", "up"});
  auto program = startKelvoran(args, {.cwd = dir.str(),
                                      .input = db->passwordInput(),
                                      .env = {{"NO_COLOR", "1"}},
                                      .timeoutSeconds = 60});
  ASSERT_TRUE(program->waitForOutput(sleep, 20)) << program->out();
  relay.freeze();
  const auto frozen = std::chrono::steady_clock::now();
  RunResult r = program->wait();
  const auto took = std::chrono::steady_clock::now() - frozen;
  // PostgreSQL: 2 s + 5 s, a cancel, 5 s more; MariaDB: the read timeout of 2 s + 5 s.
  EXPECT_LT(took, std::chrono::seconds(postgres ? 16 : 11));
  EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
  const std::string all = r.out + r.err;
  EXPECT_NE(all.find("kelvoran status"), std::string::npos) << all;
  EXPECT_EQ(all.find("rolled back"), std::string::npos) << all;
}

TEST_P(Timeouts, AStatementBlockedByATableLockFailsAndOnPostgresRollsBack) {
  KELVORAN_DATABASE_OR_SKIP(db, GetParam(), dir.str());
  const bool postgres = GetParam() == DbKind::Postgres;
  db->exec("CREATE TABLE busy (x INT)");
  // The first statement succeeds; the second waits for the table another session locked.
  migration(postgres ? "CREATE TABLE made (x INT); INSERT INTO busy VALUES (1)"
                     : "ALTER TABLE busy ADD COLUMN y INT");
  ASSERT_EQ(run(*db, {"create"}).exitCode, 0);
  if (postgres) {
    // Postgres takes LOCK TABLE only inside a transaction and holds it until that ends, hence the
    // BEGIN here and the ROLLBACK below. MariaDB's LOCK TABLES belongs to the session instead.
    db->exec("BEGIN");
    db->exec("LOCK TABLE busy IN ACCESS EXCLUSIVE MODE");
  } else {
    db->exec("LOCK TABLES busy WRITE");
  }
  const auto begun = std::chrono::steady_clock::now();
  RunResult r = run(*db, {"-tableLockTimeout=1", "up"});
  EXPECT_LT(std::chrono::steady_clock::now() - begun, std::chrono::seconds(15));
  // Must come before the history is read and before the last run: a MariaDB session under LOCK
  // TABLES cannot read tables it did not lock, and the final up would wait for the same lock.
  db->exec(postgres ? "ROLLBACK" : "UNLOCK TABLES");
  EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
  EXPECT_NE(r.err.find("the statement waited longer than -tableLockTimeout=1 s for a table lock "
                       "another session holds"),
            std::string::npos)
      << r.err;
  EXPECT_TRUE(db->versions().empty());
  if (postgres) {
    EXPECT_NE(r.err.find("failed and was rolled back: nothing of it is applied"), std::string::npos)
        << r.err;
    // The CREATE TABLE had succeeded, so a count of 0 shows that the rollback took it away. The
    // final up also depends on this, as it creates "made" again.
    EXPECT_EQ(db->query("SELECT count(*) FROM pg_tables WHERE tablename = 'made'"), (Rows{{"0"}}));
  }
  // Without the limit the same migration goes through once the lock is gone.
  EXPECT_EQ(run(*db, {"up"}).exitCode, 0);
}

TEST_P(Timeouts, TheRunLockWaitIsTheLockTimeoutsAlone) {
  KELVORAN_DATABASE_OR_SKIP(db, GetParam(), dir.str());
  migration("SELECT 1");
  ASSERT_EQ(run(*db, {"create"}).exitCode, 0);
  auto holder = setDB(checkedSettings(configOfDatabase(*db)).database);
  ASSERT_TRUE(holder) << holder.error().message;
  auto held = (*holder)->LockRun(0);
  ASSERT_TRUE(held) << held.error().message;
  std::thread release([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    held->reset();
  });
  RunResult r = run(*db, {"-statementTimeout=1", "-tableLockTimeout=1", "-lockTimeout=20", "up"});
  release.join();
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("Waiting up to 20 s"), std::string::npos) << r.out;
  EXPECT_EQ(db->versions(), std::vector<std::string>{kV1});
}

TEST_P(Timeouts, ValuesOtherThanWholeSecondsAreRefused) {
  KELVORAN_DATABASE_OR_SKIP(db, GetParam(), dir.str());
  migration("SELECT 1");
  for (const char* option : {"-statementTimeout=1m", "-tableLockTimeout=-1"}) {
    RunResult r = run(*db, {option, "up"});
    EXPECT_EQ(r.exitCode, 2) << option;
    EXPECT_EQ(r.out, "") << option;
    const std::string name = std::string(option).substr(0, std::string(option).find('='));
    EXPECT_NE(r.err.find("[ERROR] " + name + " \""), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("is not a whole number of seconds from 0 to 86400"), std::string::npos)
        << r.err;
  }
}

// SQLite has no server to end a statement: a progress handler interrupts it.
TEST(SQLiteTimeouts, AStatementThatRunsTooLongIsInterrupted) {
  TempDir dir;
  KELVORAN_DATABASE_OR_SKIP(db, DbKind::SQLite, dir.str());
  // The recursion has no end, so the count never returns by itself. There is no time check:
  // without the interrupt the run would simply not come back.
  const std::string endless =
      "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c) SELECT count(*) FROM c";
  dir.write(kV1 + ".json.klvrn",
            R"j({"id": ")j" + kV1 + R"j(", "up": {"sql": ")j" + endless + R"j("}, "down": {}})j");
  std::vector<std::string> args = db->options();
  args.insert(args.end(), {"-statementTimeout=1", "up"});
  // Takes the first two database options alone, so the history table is made without the time
  // limit that args carries.
  ASSERT_EQ(
      runKelvoran({db->options()[0], db->options()[1], "create"}, {.cwd = dir.str()}).exitCode, 0);
  RunResult r = runKelvoran(args, {.cwd = dir.str(), .env = {{"NO_COLOR", "1"}}});
  EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
  EXPECT_NE(r.err.find("failed statement: " + endless + "\n"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find(" interrupted\n"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("-statementTimeout=1 s"), std::string::npos) << r.err;
  EXPECT_TRUE(db->versions().empty());
}

// A COMMIT that waits for a synchronous standby that never answers: PostgreSQL does not end
// it with statement_timeout, so kelvoran's own deadline cancels it, and as the server then
// keeps the commit here but not on the standby the outcome is reported as unknown.
TEST(PostgresCommit, WaitingForAStandbyThatNeverAnswersEndsAsUnknown) {
  PRIVATE_POSTGRES_OR_SKIP(server);
  TempDir dir;
  auto db = server.database(dir.str());
  ASSERT_TRUE(db);
  dir.write(kV1 + ".json.klvrn",
            R"j({"id": ")j" + kV1 + R"j(", "up": {"sql": "CREATE TABLE t (x INT)"}, "down": {}})j");
  const RunOptions options{.cwd = dir.str(),
                           .input = db->passwordInput(),
                           .env = {{"NO_COLOR", "1"}},
                           .timeoutSeconds = 60};
  std::vector<std::string> args = db->options();
  args.push_back("create");
  ASSERT_EQ(runKelvoran(args, options).exitCode, 0);
  // From now on every commit waits for a standby that does not exist, until the test ends.
  server.superuserExec("ALTER SYSTEM SET synchronous_standby_names = 'nobody'");
  server.superuserExec("SELECT pg_reload_conf()");
  struct Reset {
    PrivatePostgres& server;
    ~Reset() {
      server.superuserExec("ALTER SYSTEM RESET synchronous_standby_names");
      server.superuserExec("SELECT pg_reload_conf()");
    }
  } reset{server};
  args.back() = "-statementTimeout=2";
  args.push_back("up");
  const auto begun = std::chrono::steady_clock::now();
  RunResult r = runKelvoran(args, options);
  // Its seven statements go as one pipeline, which the server answers at its end: 7 x 2 s + 5 s.
  EXPECT_LT(std::chrono::steady_clock::now() - begun, std::chrono::seconds(30));
  EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
  EXPECT_NE(r.err.find("may or may not"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("kelvoran cancelled the statement, and the server then reported it done"),
            std::string::npos)
      << r.err;
}

KELVORAN_ON_EVERY_SERVER(Timeouts);

}  // namespace
}  // namespace kelvoran::test
