// Runs through the nodes of a real three-node Galera cluster (KELVORAN_GALERA_*): the run lock
// holds across nodes, a killed run's lease expires, and the preflight refuses what would make
// the cluster diverge.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <functional>
#include <iostream>
#include <thread>

#include <unistd.h>

#include "dialects/mig_interface.h"
#include "support/process.h"
#include "support/temp_dir.h"
#include "support/test_connection.h"
#include "support/test_database.h"

namespace kelvoran::test {
namespace {

using Rows = std::vector<std::vector<std::string>>;

// The node number becomes part of the variable name, so node 2 reads KELVORAN_GALERA_PORT2. SetUp
// takes an empty result as no cluster.
std::string nodePort(int node) {
  return envOr(("KELVORAN_GALERA_PORT" + std::to_string(node)).c_str());
}

std::string hostName() {
  char host[64] = {};
  if (gethostname(host, sizeof host - 1) != 0) return {};
  return host;
}

// The search resumes one character after each hit, so overlapping matches count too: "aa" is found
// twice in "aaa".
std::size_t count(const std::string& text, const std::string& part) {
  std::size_t found = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++found;
  return found;
}

// A fresh database on the cluster and a migration directory, run through any node.
class Cluster : public testing::Test {
 protected:
  // Both early exits leave db_ null. The test body is then not run, but TearDown still is.
  void SetUp() override {
    // Node 3's port stands for the whole cluster here: without a third node none of these tests
    // would mean anything.
    if (envOr("KELVORAN_GALERA_HOST").empty() || nodePort(3).empty()) {
      if (envOr("KELVORAN_REQUIRE_SERVERS") == "1")
        FAIL() << "no Galera cluster (KELVORAN_GALERA_*): scripts/test-servers start DIR "
                  "--with-galera";
      GTEST_SKIP() << "no Galera cluster (KELVORAN_GALERA_*): scripts/test-servers start DIR "
                      "--with-galera";
    }
    // The database name stays empty, since createOn makes one. setGlobal reuses this host and
    // login with another node's port.
    server_ = {envOr("KELVORAN_GALERA_HOST"), nodePort(1), envOr("KELVORAN_GALERA_USER"),
               envOr("KELVORAN_GALERA_PASSWORD"), ""};
    // This session goes through node 1, so each later check on db_ reads what node 1 has.
    db_ = TestDatabase::createOn(DbKind::MariaDB, server_);
    // The test's own reads wait for what runs through the other nodes committed.
    db_->exec("SET SESSION wsrep_sync_wait = 1");
    // The version column has no unique key, so a migration run twice leaves a second row instead
    // of an error that would hide it.
    db_->exec("CREATE TABLE audit (id INT AUTO_INCREMENT PRIMARY KEY, version VARCHAR(15))");
  }

  // The nodes differ only by port, so that option is swapped and the others are kept. The words go
  // last, after the connection options.
  std::vector<std::string> through(int node, const std::vector<std::string>& words) const {
    std::vector<std::string> args;
    for (const std::string& option : db_->options()) {
      args.push_back(option.starts_with("-port=") ? "-port=" + nodePort(node) : option);
    }
    args.insert(args.end(), words.begin(), words.end());
    return args;
  }
  // The working directory is where the migration files are written, and the password goes in
  // through standard input. NO_COLOR lets the tests compare plain text such as "[ERROR] ...".
  RunOptions runOptions() const {
    return {.cwd = dir_.str(), .input = db_->passwordInput(), .env = {{"NO_COLOR", "1"}}};
  }
  RunResult run(int node, const std::vector<std::string>& words) const {
    return runKelvoran(through(node, words), runOptions());
  }

  // A raw-SQL data migration: running it twice would leave two audit rows.
  std::string addAuditMigration(int i) {
    // Adding 1000 keeps the suffix at four digits, so text order is number order: i = 1 gives
    // 20240101001001. This holds for i from 0 to 8999.
    const std::string v = "2024010100" + std::to_string(1000 + i);
    // The last raw string needs the j delimiter because the SQL ends in a parenthesis followed by
    // a quote, which would close a plain one.
    dir_.write(v + ".json.klvrn", R"({"id": ")" + v +
                                      R"(", "up": {"sql": "INSERT INTO audit (version) VALUES (')" +
                                      v + R"j(')"}, "down": {}})j");
    return v;
  }

  // For tests that open a connection in their own process with setDB instead of starting the
  // program.
  Config configThrough(int node) const {
    Config config = configOfDatabase(*db_);
    config.DbPort = nodePort(node);
    return config;
  }

  // Sets a server-wide variable on one node for the test, and back when it ends.
  void setGlobal(int node, const std::string& name, const std::string& value) {
    // SET GLOBAL changes only the server it is sent to, so this connects to the given node and not
    // through db_, which is tied to node 1. A session copies its defaults when it connects, so
    // call this before starting the run that should see the value.
    auto admin = TestDatabase::createOn(
        DbKind::MariaDB, {server_.host, nodePort(node), server_.user, server_.password, ""});
    // The old value has to be read before the SET, or the undo would put the test's own value
    // back.
    const std::string before = admin->query("SELECT @@GLOBAL." + name).at(0).at(0);
    admin->exec("SET GLOBAL " + name + " = '" + value + "'");
    // The strings are captured by value because they are gone when TearDown calls this. The
    // pointer to the fixture is still good then, and a new connection is opened since admin ends
    // with this function.
    restore_.push_back([node, name, before, this] {
      auto again = TestDatabase::createOn(
          DbKind::MariaDB, {server_.host, nodePort(node), server_.user, server_.password, ""});
      again->exec("SET GLOBAL " + name + " = '" + before + "'");
    });
  }
  void TearDown() override {
    // Also runs after a failed assertion, so a changed server variable does not leak into the next
    // test.
    for (auto& undo : restore_) undo();
  }

  DatabaseAddress server_;
  TempDir dir_;
  std::unique_ptr<TestDatabase> db_;
  std::vector<std::function<void()>> restore_;
};

TEST_F(Cluster, ThreeRunsThroughThreeNodesRunEveryMigrationExactlyOnce) {
  // The history table is made once, up front, so the three runs compete only over the migrations.
  ASSERT_EQ(run(1, {"create"}).exitCode, 0);
  constexpr int kRounds = 5, kPerRound = 12;
  std::vector<std::string> versions;
  int doubleRuns = 0;
  for (int round = 0; round < kRounds; ++round) {
    // Each round gets its own block of numbers: round 1 uses 100 to 111, giving versions that end
    // in 1100 to 1111. They keep rising, so the list stays in the order the history is compared
    // in.
    for (int i = 0; i < kPerRound; ++i) versions.push_back(addAuditMigration(round * 100 + i));
    std::vector<std::unique_ptr<RunningProgram>> runs;
    // All three are started before any is waited for, so that they overlap.
    for (int node = 1; node <= 3; ++node)
      runs.push_back(startKelvoran(through(node, {"up"}), runOptions()));
    std::size_t migrated = 0, idle = 0;
    for (auto& program : runs) {
      RunResult r = program->wait();
      EXPECT_EQ(r.exitCode, 0) << "round " << round << ":\n" << r.out << r.err;
      // Summed over the three runs, since which node wins the lock is open. The total must be 12.
      migrated += count(r.out, " Migrated UP.");
      idle += count(r.out, "Nothing to migrate: every migration file is applied.");
    }
    EXPECT_EQ(migrated, static_cast<std::size_t>(kPerRound)) << "round " << round;
    EXPECT_GE(idle, 1u) << "round " << round;
    // The difference of the two counts is the number of surplus rows: 13 rows for 12 versions
    // would give 1.
    const Rows audit = db_->query("SELECT count(*), count(DISTINCT version) FROM audit");
    doubleRuns += std::stoi(audit.at(0).at(0)) - std::stoi(audit.at(0).at(1));
    // The table is kept between rounds, so the expected number grows: 12, then 24, up to 60.
    EXPECT_EQ(audit.at(0).at(1), std::to_string(versions.size())) << "round " << round;
    EXPECT_EQ(db_->versions(), versions) << "round " << round;
  }
  EXPECT_EQ(doubleRuns, 0);
  std::cout << kRounds << " rounds of 3 runs through 3 nodes, " << versions.size()
            << " migrations: " << doubleRuns << " run twice\n";
}

TEST_F(Cluster, AHeldLeaseTimesOutWithTheUsualError) {
  addAuditMigration(1);
  ASSERT_EQ(run(1, {"create"}).exitCode, 0);
  auto holder = setDB(checkedSettings(configThrough(2)).database);
  ASSERT_TRUE(holder) << holder.error().message;
  auto held = (*holder)->LockRun(0);
  ASSERT_TRUE(held) << held.error().message;
  RunResult r = run(1, {"-lockTimeout=1", "up"});
  EXPECT_EQ(r.exitCode, 1);
  // Both name the holder (host and process), its last renewal and its expiry.
  const std::string heldBy =
      "; its lease is held by " + hostName() + ":" + std::to_string(getpid()) + ", last renewed ";
  EXPECT_NE(r.out.find("[INFO] Waiting up to 1 s for another run to release the migration "
                       "lock on schema_migrations" +
                       heldBy),
            std::string::npos)
      << r.out;
  EXPECT_TRUE(r.out.ends_with(" s)...\n")) << r.out;
  EXPECT_NE(r.err.find("[ERROR] another run holds the migration lock on schema_migrations; gave "
                       "up after 1 s (-lockTimeout sets how long to wait)" +
                       heldBy),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find(" UTC (in "), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("when no run is active it can be freed at once: UPDATE "
                       "schema_migrations_lock SET owner = '' WHERE id = 1"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(db_->query("SELECT count(*) FROM audit"), (Rows{{"0"}}));
  held->reset();
  EXPECT_EQ(run(3, {"-lockTimeout=1", "up"}).exitCode, 0);
  EXPECT_EQ(db_->query("SELECT count(*) FROM audit"), (Rows{{"1"}}));
}

TEST_F(Cluster, AKilledRunsLeaseExpiresAndTheNextRunGoesOn) {
  std::vector<std::string> versions;
  for (int i = 0; i < 8; ++i) {
    const std::string v = "2024010100" + std::to_string(2000 + i);
    dir_.write(v + ".json.klvrn",
               R"({"id": ")" + v + R"j(", "up": {"sql": "SELECT SLEEP(0.5)"}, "down": {}})j");
    versions.push_back(v);
  }
  ASSERT_EQ(run(1, {"create"}).exitCode, 0);
  // Without -statementTimeout too the heartbeat's lease lasts 30 s from its last renewal (a
  // killed run's lease held 600 s before).
  auto killed = startKelvoran(through(1, {"up"}), runOptions());
  ASSERT_TRUE(killed->waitForOutput(" Migrated UP.", 60)) << killed->out();
  killed->kill(SIGKILL);
  killed->wait();
  EXPECT_NE(db_->query("SELECT owner FROM schema_migrations_lock").at(0).at(0), "");

  const auto begun = std::chrono::steady_clock::now();
  RunResult r = run(2, {"-lockTimeout=60", "up"});
  const auto waited = std::chrono::steady_clock::now() - begun;
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("Waiting up to 60 s for another run"), std::string::npos) << r.out;
  EXPECT_LT(waited, std::chrono::seconds(40));  // the lease time, then 7 x 0.5 s of work
  EXPECT_EQ(db_->versions(), versions);
  EXPECT_EQ(db_->query("SELECT owner FROM schema_migrations_lock"), (Rows{{""}}));
}

// Cuts node 3 off from the cluster while a run through it is at a statement, and lets it back
// in when the test ends. The lease the run held (which its heartbeat can no longer renew) is
// then freed by hand, as the README says, so the next run need not wait out the lease time.
class CutNode {
 public:
  explicit CutNode(const DatabaseAddress& server)
      : admin_(TestDatabase::createOn(
            DbKind::MariaDB, {server.host, nodePort(3), server.user, server.password, ""})) {}
  ~CutNode() {
    admin_->exec("SET GLOBAL wsrep_provider_options = 'gmcast.isolate=0'");
    for (int i = 0; i < 120; ++i) {
      if (admin_->query("SHOW STATUS LIKE 'wsrep_local_state_comment'").at(0).at(1) == "Synced")
        return;
      std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
  }
  // Once the server runs `statement` (the echo comes before the statements before it ran); the
  // text the server shows runs on to the end of what it was sent.
  RunResult during(RunningProgram& program, const std::string& statement) {
    if (!program.waitForOutput(statement, 30)) return program.wait();
    for (int i = 0; i < 600; ++i) {
      if (!admin_
               ->query("SELECT id FROM information_schema.processlist WHERE info LIKE '" +
                       statement + "%'")
               .empty()) {
        admin_->exec("SET GLOBAL wsrep_provider_options = 'gmcast.isolate=1'");
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return program.wait();
  }

 private:
  std::unique_ptr<TestDatabase> admin_;
};

// A node cut from the cluster while a migration runs through it: what it answered for the
// migration may never have reached the cluster (a history row OK'd there that no node kept, a
// retry applying the data again 4 of 4 times), so the run says the migration's outcome is
// unknown, and status through that node says first that it is cut off. Its schema change made
// it a migration outside a transaction: its mark, committed on the cluster before it began,
// stops the next run through another node until mark settles it.
TEST_F(Cluster, ANodeCutFromTheClusterMidMigrationLeavesItsOutcomeUnknown) {
  const std::string v = "20240101003000";
  dir_.write(v + ".json.klvrn", R"({"id": ")" + v +
                                    R"(", "up": {"sql": "CREATE TABLE cut (x INT); SELECT )" +
                                    R"(SLEEP(12); INSERT INTO audit (version) VALUES (')" + v +
                                    R"j(')"}, "down": {}})j");
  ASSERT_EQ(run(1, {"create"}).exitCode, 0);
  CutNode cut(server_);
  auto program = startKelvoran(through(3, {"up"}), runOptions());
  RunResult r = cut.during(*program, "SELECT SLEEP(12)");
  EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
  EXPECT_NE(r.err.find("lost the cluster during its statements (the node left the primary "
                       "component): none of what the node answered for it can be relied on"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(r.err.find("its version row in the history among them"), std::string::npos) << r.err;
  RunResult status = run(3, {"status"});
  EXPECT_EQ(status.exitCode, 1);
  EXPECT_NE(status.err.find("the server is a Galera node cut off from its cluster"),
            std::string::npos)
      << status.err;
  EXPECT_EQ(status.err.find("table doesn't exists"), std::string::npos) << status.err;

  db_->exec("UPDATE schema_migrations_lock SET owner = '' WHERE id = 1");
  RunResult next = run(1, {"up"});
  EXPECT_EQ(next.exitCode, 1) << next.out << next.err;
  EXPECT_NE(next.err.find("migration " + v + " may be partly applied: a run ("), std::string::npos)
      << next.err;
  EXPECT_EQ(db_->query("SELECT count(*) FROM audit"), (Rows{{"0"}}));
  EXPECT_EQ(run(2, {"mark", "pending", v}).exitCode, 0);
  db_->exec("DROP TABLE cut");
  next = run(1, {"up"});
  EXPECT_EQ(next.exitCode, 0) << next.out << next.err;
  EXPECT_EQ(db_->query("SELECT count(*) FROM audit"), (Rows{{"1"}}));
}

// A migration of data changes only runs in one transaction with its history rows: a node cut
// off in it commits none of it, and the next run through another node applies it once (before,
// its row was already on the cluster and the next run added it again, 5 of 5 times).
TEST_F(Cluster, ANodeCutMidDataMigrationKeepsNoneOfItAndTheNextRunAppliesItOnce) {
  const std::string v = "20240101003001";
  dir_.write(v + ".json.klvrn", R"({"id": ")" + v +
                                    R"(", "up": {"sql": "INSERT INTO audit (version) VALUES (')" +
                                    v + R"j('); SELECT SLEEP(12)"}, "down": {}})j");
  ASSERT_EQ(run(1, {"create"}).exitCode, 0);
  CutNode cut(server_);
  auto program = startKelvoran(through(3, {"up"}), runOptions());
  RunResult r = cut.during(*program, "SELECT SLEEP(12)");
  EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
  EXPECT_NE(r.err.find("failed and was rolled back: nothing of it is applied and the history is "
                       "unchanged."),
            std::string::npos)
      << r.err;
  EXPECT_EQ(db_->query("SELECT count(*) FROM audit"), (Rows{{"0"}}));

  db_->exec("UPDATE schema_migrations_lock SET owner = '' WHERE id = 1");
  RunResult next = run(2, {"up"});
  EXPECT_EQ(next.exitCode, 0) << next.out << next.err;
  EXPECT_EQ(db_->query("SELECT count(*) FROM audit"), (Rows{{"1"}}));
  EXPECT_EQ(db_->versions(), std::vector<std::string>{v});
}

TEST_F(Cluster, CreateAndUpWorkUnderRequiredPrimaryKey) {
  // Set before create, so that both commands work under the mode, and on node 1, which runs them.
  setGlobal(1, "wsrep_mode", "REQUIRED_PRIMARY_KEY");
  const std::string v = addAuditMigration(1);
  RunResult created = run(1, {"create"});
  EXPECT_EQ(created.exitCode, 0) << created.out << created.err;
  RunResult up = run(1, {"up"});
  EXPECT_EQ(up.exitCode, 0) << up.out << up.err;
  EXPECT_EQ(db_->versions(), std::vector<std::string>{v});
  // One primary key for each of the two tables makes 2.
  EXPECT_EQ(db_->query("SELECT count(*) FROM information_schema.table_constraints WHERE "
                       "table_schema = DATABASE() AND constraint_type = 'PRIMARY KEY' AND "
                       "table_name IN ('schema_migrations', 'schema_migrations_lock')"),
            (Rows{{"2"}}));
}

TEST_F(Cluster, ANodeOutsideTotalOrderIsRefusedBeforeAnythingIsSent) {
  addAuditMigration(1);
  ASSERT_EQ(run(1, {"create"}).exitCode, 0);
  // Under RSU a node applies schema changes locally and does not replicate them. New sessions take
  // the method from this global value.
  setGlobal(3, "wsrep_OSU_method", "RSU");
  // The first element is spelled out as a vector to fix the list's element type; the bare braces
  // after it could not.
  for (const std::vector<std::string>& words :
       {std::vector<std::string>{"up"}, {"create"}, {"mark", "applied", "20240101001001"}}) {
    RunResult r = run(3, words);
    EXPECT_EQ(r.exitCode, 1) << words[0];
    EXPECT_NE((r.out + r.err)
                  .find("[ERROR] the session's wsrep_OSU_method is RSU: schema "
                        "changes would run on this node only"),
              std::string::npos)
        << r.out << r.err;
  }
  EXPECT_EQ(db_->query("SELECT count(*) FROM audit"), (Rows{{"0"}}));
  EXPECT_TRUE(db_->versions().empty());
  // The create through node 1 does not make the lock table; an up run does. Its absence shows that
  // the refused commands stopped before taking the lock.
  EXPECT_EQ(db_->query("SELECT count(*) FROM information_schema.tables WHERE table_schema = "
                       "DATABASE() AND table_name = 'schema_migrations_lock'"),
            (Rows{{"0"}}));
}

// The session of a run ended under it: outside a transaction (a schema change) the statement and
// those after it may have been applied; in a transaction (data changes only) all of it or none.
TEST_F(Cluster, AConnectionLostDuringAStatementNamesStatusAndMark) {
  struct Case {
    std::string version;
    std::string sql;
    std::vector<std::string> said;
  };
  const Case cases[] = {
      {"20240101003000",
       "SELECT SLEEP(30)",
       {"lost the connection during its transaction, its COMMIT sent already: the database "
        "applied and recorded all of it or none of it, and kelvoran status shows which."}},
      {"20240101003001",
       "CREATE TABLE lost (x INT); SELECT SLEEP(30)",
       {"lost the connection during a statement: what the statements before it did stays, and "
        "the statement itself may have been applied on the whole cluster",
        // The history row went with the statement: whether the server got to it is unknown.
        "; so may the statements sent after it, its history row among them.", "kelvoran status",
        "kelvoran mark applied VERSION"}},
  };
  ASSERT_EQ(run(1, {"create"}).exitCode, 0);
  auto node2 = TestDatabase::createOn(
      DbKind::MariaDB, {server_.host, nodePort(2), server_.user, server_.password, ""});
  for (const Case& c : cases) {
    dir_.write(c.version + ".json.klvrn",
               R"({"id": ")" + c.version + R"(", "up": {"sql": ")" + c.sql + R"("}, "down": {}})");
    auto running = startKelvoran(through(2, {"up"}), runOptions());
    ASSERT_TRUE(running->waitForOutput("SELECT SLEEP(30)", 30)) << running->out();
    Rows session;
    for (int i = 0; i < 100 && session.empty(); ++i) {
      session = node2->query(
          "SELECT id FROM information_schema.processlist WHERE info = 'SELECT SLEEP(30)'");
      if (session.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_FALSE(session.empty());
    node2->exec("KILL CONNECTION " + session.at(0).at(0));
    RunResult r = running->wait();
    EXPECT_EQ(r.exitCode, 1);
    for (const std::string& part : c.said)
      EXPECT_NE(r.err.find(part), std::string::npos) << c.sql << "\n" << r.err;
    EXPECT_EQ(r.err.find("partly applied"), std::string::npos) << r.err;
    EXPECT_EQ(run(1, {"mark", "applied", c.version}).exitCode, 0);
  }
}

// A verify killed on one node leaves its scratch database on every node (CREATE DATABASE is
// replicated); the next run through another node finds it and drops it everywhere.
TEST_F(Cluster, AScratchDatabaseAKilledVerifyLeftIsDroppedOnEveryNode) {
  ASSERT_EQ(run(1, {"create"}).exitCode, 0);
  const std::string v = "20240101000002";
  auto write = [&](const std::string& up, const std::string& down) {
    dir_.write(v + ".json.klvrn", R"({"id": ")" + v + R"(", "up": {"sql": ")" + up +
                                      R"("}, "down": {"sql": ")" + down + R"("}})");
  };
  write("SELECT SLEEP(3)", "SELECT 1");
  auto left = [&](int node) {
    auto reader = TestDatabase::createOn(
        DbKind::MariaDB, {server_.host, nodePort(node), server_.user, server_.password, ""});
    reader->exec("SET SESSION wsrep_sync_wait = 1");
    return reader
        ->query("SELECT COUNT(*) FROM information_schema.SCHEMATA WHERE SCHEMA_NAME LIKE '" +
                db_->address().name + "\\_kelvoran\\_verify\\_%'")
        .at(0)
        .at(0);
  };
  auto running = startKelvoran(through(1, {"verify"}), runOptions());
  ASSERT_TRUE(running->waitForOutput("Verifying 1 migration", 60)) << running->out();
  running->kill(SIGKILL);
  running->wait();
  for (int node = 1; node <= 3; ++node) EXPECT_EQ(left(node), "1") << "node " << node;

  write("CREATE TABLE quick (id INT)", "DROP TABLE quick");
  RunResult r = run(2, {"verify"});
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("[INFO] dropped the scratch database "), std::string::npos) << r.out;
  for (int node = 1; node <= 3; ++node) EXPECT_EQ(left(node), "0") << "node " << node;
}

}  // namespace
}  // namespace kelvoran::test
