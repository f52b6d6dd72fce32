// Runs through the real pgbouncers of the test servers (KELVORAN_PGBOUNCER_*), one pooling by
// transaction and one by session: runs at once apply every migration exactly once, a killed
// run's lease frees itself, the statement limits hold, and nothing stays behind on the pooled
// server connections.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <memory>
#include <string>
#include <vector>

#include "support/process.h"
#include "support/temp_dir.h"
#include "support/test_database.h"

namespace kelvoran::test {
namespace {

using Rows = std::vector<std::vector<std::string>>;

struct PoolMode {
  const char* name;
  const char* portVariable;
};

void PrintTo(const PoolMode& mode, std::ostream* out) { *out << mode.name; }

class Pooler : public testing::TestWithParam<PoolMode> {
 protected:
  void SetUp() override {
    port_ = envOr(GetParam().portVariable);
    if (port_.empty()) {
      if (envOr("KELVORAN_REQUIRE_SERVERS") == "1")
        FAIL() << "no pgbouncer (KELVORAN_PGBOUNCER_*): scripts/test-servers start DIR "
                  "--with-pooler";
      GTEST_SKIP() << "no pgbouncer (KELVORAN_PGBOUNCER_*): scripts/test-servers start DIR "
                      "--with-pooler";
    }
    db_ = TestDatabase::create(DbKind::Postgres, dir_.str());
    ASSERT_TRUE(db_);
    db_->exec("CREATE TABLE runs (version TEXT)");
  }

  std::vector<std::string> args(const std::vector<std::string>& words) const {
    std::vector<std::string> all;
    for (const std::string& option : db_->options()) {
      all.push_back(option.starts_with("-port=") ? "-port=" + port_ : option);
    }
    all.insert(all.end(), words.begin(), words.end());
    return all;
  }
  RunOptions options() const {
    return {.cwd = dir_.str(), .input = db_->passwordInput(), .env = {{"NO_COLOR", "1"}}};
  }
  RunResult run(const std::vector<std::string>& words) const {
    return runKelvoran(args(words), options());
  }

  // A migration that counts its runs in `runs`, in a transaction or outside one.
  std::string addCounted(int i, bool noTransaction, const std::string& more = "") {
    const std::string v = "2024010100" + std::to_string(1000 + i);
    dir_.write(v + ".json.klvrn", R"({"id": ")" + v + R"(", )" +
                                      (noTransaction ? R"("noTransaction": "true", )" : "") +
                                      R"("up": {"sql": "INSERT INTO runs VALUES (')" + v + "')" +
                                      more + R"("}, "down": {}})");
    return v;
  }

  Rows runsPerVersion() const {
    return db_->query("SELECT version, count(*) FROM runs GROUP BY version ORDER BY version");
  }

  // `count` runs of `words` started at once: each ends well, and each of `versions` ran once.
  void runAtOnce(int count, const std::vector<std::string>& words,
                 const std::vector<std::string>& versions) {
    std::vector<std::unique_ptr<RunningProgram>> runs;
    for (int i = 0; i < count; ++i) runs.push_back(startKelvoran(args(words), options()));
    for (auto& program : runs) {
      RunResult r = program->wait();
      EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    }
    Rows expected;
    for (const std::string& v : versions) expected.push_back({v, "1"});
    EXPECT_EQ(runsPerVersion(), expected);
  }

  std::string port_;
  TempDir dir_;
  std::unique_ptr<TestDatabase> db_;
};

// Through transaction pooling the advisory lock and the SET before it landed on different
// server connections: runs were not kept apart, a noTransaction migration ran 2 to 12 times,
// and the lock stayed on a pooled connection for a later run to meet.
TEST_P(Pooler, RunsAtOnceApplyEachMigrationOnce) {
  std::vector<std::string> versions;
  for (int i = 0; i < 6; ++i) {
    versions.push_back(addCounted(
        i, i % 2 == 1, i % 3 == 0 ? "; CREATE TABLE t" + std::to_string(i) + " (x INT)" : ""));
  }
  ASSERT_EQ(run({"create"}).exitCode, 0);
  runAtOnce(12, {"up"}, versions);
  EXPECT_EQ(db_->versions(), versions);
  // Nothing is left held: a run that does not wait at all gets the lock.
  RunResult lone = run({"-lockTimeout=0", "up"});
  EXPECT_EQ(lone.exitCode, 0) << lone.out << lone.err;
  EXPECT_EQ(db_->query("SELECT count(*) FROM schema_migrations_lock WHERE owner <> ''"),
            (Rows{{"0"}}));
}

// -lockMode=lease takes the lease where auto would take the session lock: here straight to
// the server, past the pooler.
TEST_P(Pooler, TheLeaseCanBeChosenOnADirectConnection) {
  if (std::string(GetParam().name) == "session") GTEST_SKIP() << "one direct connection";
  port_ = db_->address().port;
  std::vector<std::string> versions;
  for (int i = 0; i < 4; ++i) versions.push_back(addCounted(i, i % 2 == 1));
  ASSERT_EQ(run({"create"}).exitCode, 0);
  runAtOnce(8, {"-lockMode=lease", "up"}, versions);
  EXPECT_EQ(db_->query("SELECT count(*) FROM schema_migrations_lock WHERE owner = ''"),
            (Rows{{"1"}}));
}

// pgbouncer refuses the startup parameter that carried the limits ("unsupported startup
// parameter: options"); set inside each transaction they hold there.
TEST_P(Pooler, StatementLimitsHoldInEachTransaction) {
  dir_.write("20240101000001.json.klvrn",
             R"j({"id": "20240101000001", "up": {"sql": "SELECT pg_sleep(10)"}, "down": {}})j");
  ASSERT_EQ(run({"create"}).exitCode, 0);
  const auto begun = std::chrono::steady_clock::now();
  RunResult r = run({"-statementTimeout=1", "up"});
  // The limit's 1 s and a run's cost, which a loaded machine makes seconds; without the limit
  // the sleep takes 10 s.
  EXPECT_LT(std::chrono::steady_clock::now() - begun, std::chrono::seconds(7));
  EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
  EXPECT_NE((r.out + r.err).find("-statementTimeout=1"), std::string::npos) << r.out << r.err;
  EXPECT_EQ(db_->versions(), std::vector<std::string>{});
  // The limit stayed with that transaction: a later run without it is not cut short.
  RunResult unlimited = run({"up"});
  EXPECT_EQ(unlimited.exitCode, 0) << unlimited.out << unlimited.err;
}

// The killed run's lease is renewed by its heartbeat no more: the next run gets it within the
// lease time instead of waiting for -lockTimeout to run out.
TEST_P(Pooler, AKilledRunsLeaseExpiresWithinTheLeaseTime) {
  if (std::string(GetParam().name) == "session") GTEST_SKIP() << "one lease in both modes";
  dir_.write("20240101000001.json.klvrn",
             R"j({"id": "20240101000001", "up": {"sql": "SELECT pg_sleep(60)"}, "down": {}})j");
  ASSERT_EQ(run({"create"}).exitCode, 0);
  auto killed = startKelvoran(args({"up"}), options());
  ASSERT_TRUE(killed->waitForOutput("pg_sleep", 30)) << killed->out();
  killed->kill(SIGKILL);
  killed->wait();
  dir_.write("20240101000001.json.klvrn",
             R"j({"id": "20240101000001", "up": {"sql": "SELECT 1"}, "down": {}})j");
  const auto begun = std::chrono::steady_clock::now();
  RunResult r = run({"-lockTimeout=50", "up"});
  EXPECT_LT(std::chrono::steady_clock::now() - begun, std::chrono::seconds(36));
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("; its lease is held by "), std::string::npos) << r.out;
  EXPECT_EQ(db_->versions(), std::vector<std::string>{"20240101000001"});
}

INSTANTIATE_TEST_SUITE_P(PoolModes, Pooler,
                         testing::Values(PoolMode{"transaction", "KELVORAN_PGBOUNCER_TX_PORT"},
                                         PoolMode{"session", "KELVORAN_PGBOUNCER_SESSION_PORT"}),
                         [](const testing::TestParamInfo<PoolMode>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace kelvoran::test
