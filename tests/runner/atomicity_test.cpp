// Fault tests through the real binary: a failing statement, a killed run, a server that stops
// under a run, and the single-transaction mode. After each, the database holds a migration
// whole or not at all, where the database can roll schema changes back.
#include <gtest/gtest.h>

#include <csignal>
#include <thread>

#include "support/expected_output.h"
#include "support/private_postgres.h"
#include "support/process.h"
#include "support/temp_dir.h"
#include "support/test_database.h"

namespace kelvoran::test {
namespace {

// Fixed versions that sort in numeric order, so failures fall at a known place: with kV3 broken,
// kV1 and kV2 come before it and kV4 after.
const std::string kV1 = "20240101000001";
const std::string kV2 = "20240101000002";
const std::string kV3 = "20240101000003";
const std::string kV4 = "20240101000004";
const std::string kV5 = "20240101000005";
const std::string kV6 = "20240101000006";

using Rows = std::vector<std::vector<std::string>>;

// Every table, column and index as the database lists them, then the history.
Rows schemaOf(const TestDatabase& db) {
  std::string sql;
  switch (db.kind()) {
    case DbKind::SQLite:
      // SQLite keeps the text of each CREATE statement, so comparing these rows also catches a
      // changed definition.
      sql = "SELECT type, name, tbl_name, sql FROM sqlite_master ORDER BY type, name";
      break;
    case DbKind::Postgres:
      // UNION ALL needs matching column types in both halves, hence the casts to text: the catalog
      // view gives names in a type of its own.
      sql =
          "SELECT table_name::text, column_name::text, data_type::text FROM "
          "information_schema.columns "
          "WHERE table_schema = 'public' UNION ALL SELECT tablename::text, indexname::text, "
          "indexdef "
          "FROM pg_indexes WHERE schemaname = 'public' ORDER BY 1, 2";
      break;
    case DbKind::MariaDB:
      sql =
          "SELECT table_name, column_name, data_type FROM information_schema.columns "
          "WHERE table_schema = DATABASE() ORDER BY 1, 2";
      break;
  }
  Rows rows = db.query(sql);
  // The recorded versions are part of the result, so one comparison of two snapshots covers both
  // the schema and the history.
  for (const std::string& version : db.versions()) rows.push_back({"history", version});
  return rows;
}

// Not derived from a gtest class, so it can be combined with TestWithParam for the suite over all
// databases and with Test for the private server.
class Fixture {
 protected:
  RunResult run(const TestDatabase& db, const std::vector<std::string>& words) {
    return runKelvoran(arguments(db, words), {.cwd = dir.str(), .input = db.passwordInput()});
  }
  // Returns while the program is still running, so a test can kill it or stop its server part way;
  // run() waits for the end instead.
  std::unique_ptr<RunningProgram> start(const TestDatabase& db,
                                        const std::vector<std::string>& words) {
    return startKelvoran(arguments(db, words), {.cwd = dir.str(), .input = db.passwordInput()});
  }
  // `up` is a JSON half; the SQL texts hold no double quote.
  void write(const std::string& version, const std::string& up, const std::string& extra = "") {
    // The extra text goes straight after the id and so must bring its own leading comma, as in the
    // noTransaction case. The down half is empty, so these migrations are only ever applied.
    dir.write(version + ".json.klvrn",
              R"({"id": ")" + version + R"(")" + extra + R"(, "up": )" + up + R"(, "down": {}})");
  }
  void writeSql(const std::string& version, const std::string& sql) {
    // Only line feeds are escaped. A double quote or backslash in the SQL would break the JSON
    // string.
    std::string escaped;
    for (char c : sql) escaped += c == '\n' ? std::string("\\n") : std::string(1, c);
    write(version, R"({"sql": ")" + escaped + R"("})");
  }

  TempDir dir;

 private:
  static std::vector<std::string> arguments(const TestDatabase& db,
                                            const std::vector<std::string>& words) {
    std::vector<std::string> args = db.options();
    // The database options go first and the command words after them, so a test can put a flag
    // such as -singleTransaction before up.
    args.insert(args.end(), words.begin(), words.end());
    return args;
  }
};

class Atomicity : public Fixture, public testing::TestWithParam<DbKind> {};

TEST_P(Atomicity, FailedMigrationLeavesTheDatabaseAsBeforeIt) {
  KELVORAN_DATABASE_OR_SKIP(db, GetParam(), dir.str());
  // MySQL and MariaDB commit implicitly at each schema change, so a rollback cannot undo a CREATE
  // TABLE there.
  const bool atomic = GetParam() != DbKind::MariaDB;
  writeSql(kV1, "CREATE TABLE t1 (x INT)");
  // Its generated statement creates t2 and its raw SQL fills it; the second insert fails.
  const std::string createT2 =
      R"("createTable": [{"tableName": "t2", "columns": [{"fieldname": "x", "datatype": "int"}]}])";
  // The first insert needs t2, so the generated statement has to run before the raw SQL. The j
  // delimiter is there because the text itself contains a closing bracket followed by a quote.
  write(kV2, "{" + createT2 +
                 R"j(, "sql": "INSERT INTO t2 VALUES (1);\nINSERT INTO no_such VALUES (1)"})j");
  writeSql(kV3, "CREATE TABLE t3 (x INT)");
  ASSERT_EQ(run(*db, {"create"}).exitCode, 0);
  // Applied in a run of its own, so the state to return to already has a table and a history row.
  ASSERT_EQ(run(*db, {"up", kV1}).exitCode, 0);
  const Rows before = schemaOf(*db);

  RunResult r = run(*db, {"up"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_TRUE(contains(r.out, "RUNNING\x1b[97m] " + path(kV2))) << r.out;
  EXPECT_FALSE(contains(r.out, path(kV2) + " Migrated UP.")) << r.out;
  // A failure ends the run: the migration after the broken one is not even announced.
  EXPECT_FALSE(contains(r.out, path(kV3))) << r.out;
  EXPECT_FALSE(contains(r.out, "Completed.")) << r.out;
  const std::string effect =
      atomic ? "failed and was rolled back: nothing of it is applied and the history is unchanged."
             : "failed; MySQL/MariaDB commits each schema change at once, so it may be partly "
               "applied: what the statements before the failing one did stays, and the history is "
               "unchanged.";
  EXPECT_TRUE(contains(r.err, error(path(kV2) + " " + effect))) << r.err;
  EXPECT_TRUE(contains(r.err, " failed statement: INSERT INTO no_such VALUES (1)\n")) << r.err;

  if (!atomic) {
    EXPECT_EQ(db->versions(), std::vector<std::string>{kV1});
    // MariaDB stops here: t2 is still there, so the corrected migration below would fail on
    // creating it again.
    EXPECT_EQ(db->query("SELECT count(*) FROM t2"), (Rows{{"1"}}));  // the part that ran stays
    return;
  }
  EXPECT_EQ(schemaOf(*db), before);

  // The same version, corrected. It creates t2 again, which works only if the failed try left no
  // table, and the count of one shows that its insert was undone too.
  write(kV2, "{" + createT2 + R"j(, "sql": "INSERT INTO t2 VALUES (1)"})j");
  r = run(*db, {"up"});
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_EQ(db->versions(), (std::vector<std::string>{kV1, kV2, kV3}));
  EXPECT_EQ(db->query("SELECT count(*) FROM t2"), (Rows{{"1"}}));

  // Asked to run outside a transaction, it keeps what ran before the failure, and says so.
  write(kV4, R"j({"sql": "CREATE TABLE t4 (x INT);\nINSERT INTO no_such VALUES (1)"})j",
        R"(, "noTransaction": "true")");
  r = run(*db, {"up"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_TRUE(contains(
      r.err, error(path(kV4) + " failed; it ran outside a transaction, so it may be partly "
                               "applied: what the statements before the failing one did "
                               "stays, and the history is unchanged.")))
      << r.err;
  EXPECT_EQ(db->versions(), (std::vector<std::string>{kV1, kV2, kV3}));
  // The table exists and is empty: its CREATE stayed, and the failing statement was aimed at
  // another table.
  EXPECT_EQ(db->query("SELECT count(*) FROM t4"), (Rows{{"0"}}));
}

TEST_P(Atomicity, SingleTransactionRollsBackTheWholeRun) {
  KELVORAN_DATABASE_OR_SKIP(db, GetParam(), dir.str());
  // kV3 is left out here because the next line gives it a statement that fails, after two good
  // migrations and before a third.
  for (const auto& v : {kV1, kV2, kV4}) writeSql(v, "CREATE TABLE t" + v + " (x INT)");
  writeSql(kV3, "CREATE TABLE t3 (x INT);\nINSERT INTO no_such VALUES (1)");
  ASSERT_EQ(run(*db, {"create"}).exitCode, 0);
  const Rows before = schemaOf(*db);

  RunResult r = run(*db, {"-singleTransaction", "up"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_FALSE(contains(r.out, "Completed.")) << r.out;
  // Holds for every kind: PostgreSQL and SQLite roll the run back, and MariaDB refuses it before
  // running anything.
  EXPECT_EQ(schemaOf(*db), before);
  if (GetParam() == DbKind::MariaDB) {
    // This refusal is looked for at the end of stdout, whereas a migration that fails while
    // running is reported on stderr.
    EXPECT_TRUE(r.out.ends_with(
        error("-singleTransaction needs a database whose schema changes roll back (PostgreSQL or "
              "SQLite): MySQL/MariaDB commits each one at once. Nothing was run.")))
        << r.out;
    EXPECT_FALSE(contains(r.out, "RUNNING")) << r.out;
    return;
  }
  EXPECT_TRUE(contains(r.out, info("Applying 4 migrations in a single transaction."))) << r.out;
  // Progress lines are printed as the run goes, so kV2 is reported as migrated even though the
  // failure of kV3 then takes it back.
  EXPECT_TRUE(contains(r.out, path(kV2) + " Migrated UP.")) << r.out;
  EXPECT_TRUE(contains(r.err, error(path(kV3) + " failed; the whole run was rolled back: none of "
                                                "its 4 migrations is applied or recorded.")))
      << r.err;

  // A type the database does not know stops the run as well; the transaction unwinds with it.
  write(
      kV3,
      R"({"createTable": [{"tableName": "t3", "columns": [{"fieldname": "x", "datatype": "no_such_type"}]}]})");
  r = run(*db, {"-singleTransaction", "up"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_TRUE(contains(r.out, "\nUnSupported DataType\n")) << r.out;
  // Here the message starts with the whole run and names no migration path, unlike the one for a
  // failed statement.
  EXPECT_TRUE(
      contains(r.err, error("the whole run was rolled back: none of its 4 migrations is applied or "
                            "recorded.")))
      << r.err;
  EXPECT_EQ(schemaOf(*db), before);

  writeSql(kV3, "CREATE TABLE t3 (x INT)");
  // With the type corrected, all four apply from the beginning, which they could not do if a table
  // from an earlier try had remained.
  r = run(*db, {"-singleTransaction", "up"});
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_EQ(db->versions(), (std::vector<std::string>{kV1, kV2, kV3, kV4}));

  // One that must run outside a transaction cannot join the run: refused before anything runs,
  // with advice that works also when the configuration file sets the mode.
  writeSql(kV5, "CREATE TABLE t5 (x INT);\nVACUUM");
  writeSql(kV6, "CREATE TABLE t6 (x INT)");
  // Turns the mode on for the runs below, which pass no flag.
  dir.write("kelvoran.conf.json", R"({"SingleTransaction": "true"})");
  const Rows applied = schemaOf(*db);
  r = run(*db, {"up"});
  EXPECT_EQ(r.exitCode, 1);
  // Only two kinds get this far, since MariaDB returned above.
  const std::string refuses = GetParam() == DbKind::Postgres ? "PostgreSQL" : "SQLite";
  EXPECT_TRUE(r.out.ends_with(
      error("-singleTransaction: " + path(kV5) + " must run outside a transaction (" + refuses +
            " refuses VACUUM inside a transaction); apply it on its own first (up " + kV5 +
            "), or run with -singleTransaction=false. Nothing was run.")))
      << r.out;
  EXPECT_EQ(schemaOf(*db), applied);

  // Alone it runs, outside a transaction; then the rest in one.
  r = run(*db, {"up", kV5});
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_TRUE(contains(r.out, "Running outside a transaction")) << r.out;
  r = run(*db, {"up"});
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_EQ(db->versions(), (std::vector<std::string>{kV1, kV2, kV3, kV4, kV5, kV6}));
  std::filesystem::remove(dir.path() / "kelvoran.conf.json");
  // Nothing but VACUUM, run with the mode switched off by its flag: the other way out that the
  // refusal offers.
  writeSql("20240101000007", "VACUUM");
  r = run(*db, {"-singleTransaction=false", "up"});
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
}

// The server does not notice a client gone while a statement runs: its session goes on with the
// rest of what it was sent. Ending it stands for a run whose server session died with it.
void endOtherSessions(const TestDatabase& db) {
  if (db.kind() == DbKind::Postgres) {
    db.exec(
        "SELECT pg_terminate_backend(pid) FROM pg_stat_activity "
        "WHERE datname = current_database() AND pid <> pg_backend_pid()");
  } else if (db.kind() == DbKind::MariaDB) {
    for (const auto& session :
         db.query("SELECT id FROM information_schema.processlist WHERE db = DATABASE() AND id "
                  "<> CONNECTION_ID()"))
      db.exec("KILL CONNECTION " + session.at(0));
  }
}

std::string slowStatement(DbKind kind) {
  switch (kind) {
    case DbKind::Postgres:
      return "SELECT pg_sleep(30)";
    case DbKind::MariaDB:
      return "SELECT SLEEP(30)";
    case DbKind::SQLite:
      break;
  }
  return "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < 2000000000) "
         "SELECT count(*) FROM c";
}

// Killed while its statements run, a migration is later found not applied, then applies whole.
// On MySQL/MariaDB that holds for a migration of data changes: its rows and its history rows
// commit together (before, the rows stayed and the next up added them again).
TEST_P(Atomicity, KilledRunLeavesTheMigrationWholeOrAbsent) {
  KELVORAN_DATABASE_OR_SKIP(db, GetParam(), dir.str());
  const bool mariadb = GetParam() == DbKind::MariaDB;
  const std::string slow = slowStatement(GetParam());
  writeSql(kV1, "CREATE TABLE t1 (x INT)");
  const std::string filled = mariadb ? "t1" : "t2";
  const std::string change = mariadb ? "INSERT INTO t1 VALUES (1);\nUPDATE t1 SET x = x + 1"
                                     : "CREATE TABLE t2 (x INT);\nINSERT INTO t2 VALUES (1)";
  writeSql(kV2, change + ";\n" + slow);
  ASSERT_EQ(run(*db, {"create"}).exitCode, 0);
  ASSERT_EQ(run(*db, {"up", kV1}).exitCode, 0);
  const Rows before = schemaOf(*db);

  auto program = start(*db, {"up"});
  ASSERT_TRUE(program->waitForOutput(slow, 30)) << program->out();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // into the slow statement
  program->kill(SIGKILL);
  EXPECT_EQ(program->wait().exitCode, 128 + SIGKILL);
  endOtherSessions(*db);
  EXPECT_EQ(schemaOf(*db), before);
  if (mariadb) {
    EXPECT_EQ(db->query("SELECT count(*) FROM t1"), (Rows{{"0"}}));
  }

  writeSql(kV2, change);
  RunResult r = run(*db, {"up"});
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_EQ(db->versions(), (std::vector<std::string>{kV1, kV2}));
  EXPECT_EQ(db->query("SELECT count(*) FROM " + filled), (Rows{{"1"}}));
}

// A migration that cannot be atomic (a schema change on MySQL/MariaDB, noTransaction anywhere
// with a server) is marked begun in the lock table first. Killed in it, the run leaves the mark;
// the next run refuses to guess, status shows the version in doubt, and mark settles it.
TEST_P(Atomicity, AMigrationAKilledRunLeftUnfinishedWaitsForMark) {
  KELVORAN_DATABASE_OR_SKIP(db, GetParam(), dir.str());
  if (GetParam() == DbKind::SQLite) GTEST_SKIP() << "a file has no other run to tell";
  const bool mariadb = GetParam() == DbKind::MariaDB;
  const std::string slow = slowStatement(GetParam());
  ASSERT_EQ(run(*db, {"create"}).exitCode, 0);
  // A lock table made before the mark was kept gets its columns.
  const std::string time = mariadb ? "DATETIME(6)" : "TIMESTAMPTZ";
  db->exec(
      "CREATE TABLE schema_migrations_lock (id INT NOT NULL PRIMARY KEY, owner VARCHAR(160) "
      "NOT NULL, expires_at " +
      time + " NOT NULL, renewed_at " + time + " NULL)");
  db->exec(
      "INSERT INTO schema_migrations_lock (id, owner, expires_at) VALUES (1, '', "
      "'2020-01-01 00:00:00')");
  write(kV1, R"j({"sql": "CREATE TABLE t1 (x INT);\n)j" + slow + R"j("})j",
        mariadb ? "" : R"(, "noTransaction": "true")");
  // Its down half is killed later on.
  dir.write(
      kV2 + ".json.klvrn",
      R"j({"id": ")j" + kV2 +
          R"j(", "up": {"sql": "CREATE TABLE t2 (x INT)"}, "down": {"sql": "DROP TABLE t2;\n)j" +
          slow + R"j("}, "noTransaction": "true"})j");

  auto program = start(*db, {"up"});
  ASSERT_TRUE(program->waitForOutput(slow, 30)) << program->out();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  program->kill(SIGKILL);
  program->wait();
  endOtherSessions(*db);
  EXPECT_TRUE(db->versions().empty());

  RunResult r = run(*db, {"up"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_FALSE(contains(r.out, "RUNNING")) << r.out;
  EXPECT_TRUE(
      contains(r.err, "ERROR\x1b[97m] migration " + kV1 + " may be partly applied: a run ("))
      << r.err;
  EXPECT_TRUE(contains(r.err,
                       " UTC outside a transaction and ended before it recorded the end. "
                       "See what of it is in place in the schema, then settle it with "
                       "kelvoran mark applied " +
                           kV1 + " or kelvoran mark pending " + kV1 +
                           " (completing or undoing it by hand to match), and run again. "
                           "Nothing was run."))
      << r.err;
  EXPECT_EQ(db->query("SELECT count(*) FROM information_schema.tables WHERE table_name = 't2' AND "
                      "table_schema = " +
                      std::string(mariadb ? "DATABASE()" : "current_schema()")),
            (Rows{{"0"}}));

  RunResult status = run(*db, {"status"});
  EXPECT_TRUE(contains(status.out, kV1 + "  pending (in doubt)  ")) << status.out;
  EXPECT_TRUE(contains(status.out, kV1 + " is in doubt: a run (")) << status.out;

  // t1 is in place: recorded as applied, the rest goes on.
  r = run(*db, {"mark", "applied", kV1});
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  r = run(*db, {"up"});
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_EQ(db->versions(), (std::vector<std::string>{kV1, kV2}));
  status = run(*db, {"status"});
  EXPECT_FALSE(contains(status.out, "in doubt")) << status.out;

  // Killed reverting one: still recorded, in doubt; mark applied keeps the record and settles it.
  program = start(*db, {"down"});
  ASSERT_TRUE(program->waitForOutput(slow, 30)) << program->out();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  program->kill(SIGKILL);
  program->wait();
  endOtherSessions(*db);
  status = run(*db, {"status"});
  EXPECT_TRUE(contains(status.out, kV2 + "  applied (in doubt)  ")) << status.out;
  EXPECT_EQ(run(*db, {"down"}).exitCode, 1);
  r = run(*db, {"mark", "applied", kV2});
  EXPECT_TRUE(contains(r.out, kV2 + " is already applied: unchanged.")) << r.out;
  EXPECT_FALSE(contains(run(*db, {"status"}).out, "in doubt"));
  EXPECT_EQ(db->versions(), (std::vector<std::string>{kV1, kV2}));
}

KELVORAN_ON_EVERY_DATABASE(Atomicity);

// These tests stop the server or start it with special settings, so they need one that no other
// test shares.
class PrivateServer : public Fixture, public testing::Test {};

TEST_F(PrivateServer, ServerStoppedMidRunIsAClearFailure) {
  PRIVATE_POSTGRES_OR_SKIP(server, std::vector<std::string>{});
  auto db = server.database(dir.str());
  ASSERT_TRUE(db);
  writeSql(kV1, "CREATE TABLE t1 (x INT)");
  // The sleep keeps kV2 open while the server is stopped; kV1 has its own transaction and is
  // committed by then.
  writeSql(kV2, "CREATE TABLE t2 (x INT);\nSELECT pg_sleep(60)");
  ASSERT_EQ(run(*db, {"create"}).exitCode, 0);

  auto program = start(*db, {"up"});
  ASSERT_TRUE(program->waitForOutput("pg_sleep(60)", 30)) << program->out();
  server.stop();
  RunResult r = program->wait();
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_TRUE(contains(r.out, path(kV1) + " Migrated UP.")) << r.out;
  EXPECT_FALSE(contains(r.out, "Completed.")) << r.out;
  EXPECT_TRUE(contains(r.err, error(path(kV2) + " failed and was rolled back: nothing of it is "
                                                "applied and the history is unchanged.")))
      << r.err;
  // Which text appears depends on whether the server's notice reaches the client before the
  // connection closes.
  EXPECT_TRUE(contains(r.err, "terminating connection") ||
              contains(r.err, "server closed the connection"))
      << r.err;
}

TEST_F(PrivateServer, SingleTransactionTooLargeForTheLockTableSaysHowToProceed) {
  // Room for a few hundred locks: each migration fits, the ten together do not.
  PRIVATE_POSTGRES_OR_SKIP(
      server, std::vector<std::string>{"max_locks_per_transaction=10", "max_connections=20"});
  auto db = server.database(dir.str());
  ASSERT_TRUE(db);
  std::vector<std::string> versions;
  // Starting at 10 keeps the suffix at two digits, so the versions all have 14 characters and sort
  // in the order they are written.
  for (int k = 10; k < 20; ++k) {
    versions.push_back("202401010000" + std::to_string(k));
    // Each migration creates 100 tables and PostgreSQL holds their locks until the transaction
    // ends. With the settings above the lock table is sized for about 10 * 20 = 200, so one
    // migration fits while ten, with at least 1000 locks, do not. The dollar quotes keep the inner
    // semicolons within one statement.
    writeSql(versions.back(), "DO $$ BEGIN FOR i IN 1..100 LOOP EXECUTE format('CREATE TABLE m" +
                                  std::to_string(k) + "_%s (x INT)', i); END LOOP; END $$");
  }
  ASSERT_EQ(run(*db, {"create"}).exitCode, 0);

  RunResult r = run(*db, {"-singleTransaction", "up"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_TRUE(contains(r.err,
                       " failed; the whole run was rolled back: none of its 10 migrations is "
                       "applied or recorded."))
      << r.err;
  EXPECT_TRUE(contains(r.err,
                       "PostgreSQL ran out of room in its lock table: the transaction holds "
                       "more locks than max_locks_per_transaction allows. Raise "
                       "max_locks_per_transaction on the server, or run without "
                       "-singleTransaction, or apply the migrations in smaller batches (up "
                       "VERSION...)\n"))
      << r.err;
  EXPECT_EQ(db->versions(), std::vector<std::string>{});
  // The history table and its checksums.
  EXPECT_EQ(db->query("SELECT count(*) FROM pg_tables WHERE schemaname = 'public'"), (Rows{{"2"}}));

  // As the message says: one transaction per migration fits.
  r = run(*db, {"up"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  // The list was filled in ascending order, so it can be compared directly with the history.
  EXPECT_EQ(db->versions(), versions);
}

}  // namespace
}  // namespace kelvoran::test
