// What every driver module promises through Connection, held against its real database: the
// backend is written once against this contract, so the modules must not differ in it.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <optional>
#include <thread>

#include "support/private_postgres.h"
#include "support/process.h"
#include "support/temp_dir.h"
#include "support/test_connection.h"
#include "support/test_database.h"

namespace kelvoran::test {
namespace {

using Rows = std::vector<Row>;
using Clock = std::chrono::steady_clock;

class ConnectionContract : public testing::TestWithParam<DbKind> {
 protected:
  void SetUp() override { fresh(); }

  // A new empty database with a connection to it, replacing the previous ones.
  void fresh() {
    conn.reset();
    db.reset();
    KELVORAN_DATABASE_OR_SKIP(created, GetParam(), dir.str());
    db = std::move(created);
    conn = openTestConnection(*db);
  }

  // The marker of parameter n: MySQL knows only "?"; SQLite reads "$1" as PostgreSQL does.
  std::string marker(int n) const {
    return GetParam() == DbKind::MariaDB ? "?" : "$" + std::to_string(n);
  }

  TempDir dir;
  std::unique_ptr<TestDatabase> db;
  std::unique_ptr<Connection> conn;
};

TEST_P(ConnectionContract, ExecRunsOneStatementAndExecScriptMany) {
  struct Case {
    bool script;
    const char* sql;
    bool ok;
    std::vector<std::string> tables;  // of a and b, those that exist afterwards
  };
  const Case cases[] = {
      {false, "CREATE TABLE a (x INT)", true, {"a"}},
      {false, "CREATE TABLE a (x INT);", true, {"a"}},
      // Not one statement: refused whole, so a name typed into a built statement cannot add one.
      {false, "CREATE TABLE a (x INT); CREATE TABLE b (y INT)", false, {}},
      {true, "CREATE TABLE a (x INT); CREATE TABLE b (y INT)", true, {"a", "b"}},
      {false, "-- nothing\n", true, {}},
      {true, "-- nothing\n", true, {}},
      {true,
       "CREATE TABLE a (x INT);\n-- b follows\nCREATE TABLE b (y INT);\n-- end\n",
       true,
       {"a", "b"}},
      // Empty statements, which the databases' clients skip (MariaDB's server refuses them).
      {true, "CREATE TABLE a (x INT);;CREATE TABLE b (y INT)", true, {"a", "b"}},
      {true,
       ";CREATE TABLE a (x INT);\n-- gone; \n;\nCREATE TABLE b (y INT);;\n-- end\n",
       true,
       {"a", "b"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.script ? "execScript: " : "exec: ") + c.sql);
    fresh();
    DbResult result = c.script ? conn->execScript(c.sql) : conn->exec(c.sql);
    EXPECT_EQ(result.ok, c.ok) << result.error;
    std::vector<std::string> tables;
    for (const char* table : {"a", "b"}) {
      if (db->hasTable(table)) tables.push_back(table);
    }
    EXPECT_EQ(tables, c.tables);
  }
}

TEST_P(ConnectionContract, AFailedScriptNamesItsFailingStatementAndStopsThere) {
  struct Case {
    const char* script;
    const char* failed;
  };
  const Case cases[] = {
      {"INSERT INTO missing VALUES (1);\nCREATE TABLE b (y INT)", "INSERT INTO missing VALUES (1)"},
      {"CREATE TABLE a (x VARCHAR(10));\nINSERT INTO a VALUES ('x;y');\n"
       "INSERT INTO missing VALUES (1);\nCREATE TABLE b (y INT)",
       "INSERT INTO missing VALUES (1)"},
      {"CREATE TABLE a (x INT);\nCREATE TABLEX b (y INT);\nCREATE TABLE b (y INT)",
       "CREATE TABLEX b (y INT)"},
      // Refused while running, not while parsing: no position in the text comes with the error.
      {"CREATE TABLE a (x INT PRIMARY KEY);\nINSERT INTO a VALUES (1);\n"
       "INSERT INTO a VALUES (2 - 1);\nCREATE TABLE b (y INT)",
       "INSERT INTO a VALUES (2 - 1)"},
      {"CREATE TABLE a (x INT);;\nINSERT INTO missing VALUES (1);\nCREATE TABLE b (y INT)",
       "INSERT INTO missing VALUES (1)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    fresh();
    DbResult result = conn->execScript(c.script);
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.failedStatement, c.failed) << result.error;
    EXPECT_FALSE(db->hasTable("b"));
  }
}

TEST_P(ConnectionContract, ParametersAreBoundNeverSpliced) {
  const std::vector<std::string> values = {
      "it's",
      "say \"hi\"",
      "x'); DROP TABLE t; --",
      "semi;colon",
      R"(back\slash\')",
      "$1 ? $2 :a",
      "\xC3\xA9\xE2\x82\xAC",  // "é€", which the latin1 test server can store
  };
  ASSERT_TRUE(conn->exec("CREATE TABLE t (k INT, v TEXT)").ok);
  for (std::size_t k = 0; k < values.size(); ++k) {
    SCOPED_TRACE(values[k]);
    const std::string key = std::to_string(k);
    DbResult inserted = conn->query(
        "INSERT INTO t (k, v) VALUES (" + marker(1) + ", " + marker(2) + ")", {key, values[k]});
    ASSERT_TRUE(inserted.ok) << inserted.error;
    DbResult found = conn->query("SELECT k FROM t WHERE v = " + marker(1), {values[k]});
    EXPECT_TRUE(found.ok) << found.error;
    EXPECT_EQ(found.rows, (Rows{{key}}));
  }
  DbResult all = conn->query("SELECT v FROM t ORDER BY k");
  ASSERT_TRUE(all.ok) << all.error;
  Rows expected;
  for (const std::string& value : values) expected.push_back({value});
  EXPECT_EQ(all.rows, expected);
}

TEST_P(ConnectionContract, NullReadsBackAsEmptyText) {
  ASSERT_TRUE(conn->execScript("CREATE TABLE t (k INT, v VARCHAR(10));\n"
                               "INSERT INTO t (k) VALUES (1)")
                  .ok);
  // With and without parameters: MySQL reads the two through different calls.
  for (const std::vector<std::string>& params :
       {std::vector<std::string>{}, std::vector<std::string>{"1"}}) {
    SCOPED_TRACE(params.size());
    const std::string where = params.empty() ? "" : " WHERE k = " + marker(1);
    DbResult result = conn->query("SELECT v, NULL, k FROM t" + where, params);
    ASSERT_TRUE(result.ok) << result.error;
    EXPECT_EQ(result.rows, (Rows{{"", "", "1"}}));
  }
}

TEST_P(ConnectionContract, TransactionStateFollowsBeginCommitAndRollback) {
  EXPECT_FALSE(conn->inTransaction());
  ASSERT_TRUE(conn->begin().ok);
  EXPECT_TRUE(conn->inTransaction());
  ASSERT_TRUE(conn->exec("CREATE TABLE t (x INT)").ok);
  ASSERT_TRUE(conn->commit().ok);
  EXPECT_FALSE(conn->inTransaction());
  ASSERT_TRUE(conn->begin().ok);
  ASSERT_TRUE(conn->exec("INSERT INTO t VALUES (1)").ok);
  ASSERT_TRUE(conn->rollback().ok);
  EXPECT_FALSE(conn->inTransaction());
  EXPECT_EQ(conn->query("SELECT count(*) FROM t").rows, (Rows{{"0"}}));
}

TEST_P(ConnectionContract, AFailedCommitLeavesTheTransactionAsInTransactionSays) {
  // A COMMIT refused by a deferred constraint. MySQL checks every constraint at its statement,
  // so there a COMMIT has nothing to refuse.
  struct DeferredViolation {
    DbKind kind;
    const char* schema;
    bool staysOpen;  // the transaction is still open after the failed COMMIT
  };
  static const DeferredViolation violations[] = {
      {DbKind::SQLite,
       "PRAGMA foreign_keys = ON;\nCREATE TABLE p (id INT PRIMARY KEY);\n"
       "CREATE TABLE c (pid INT REFERENCES p (id) DEFERRABLE INITIALLY DEFERRED)",
       true},
      {DbKind::Postgres,
       "CREATE TABLE p (id INT PRIMARY KEY);\n"
       "CREATE TABLE c (pid INT REFERENCES p (id) DEFERRABLE INITIALLY DEFERRED)",
       false},
  };
  const DeferredViolation* violation = nullptr;
  for (const DeferredViolation& v : violations) {
    if (v.kind == GetParam()) violation = &v;
  }
  if (violation == nullptr) GTEST_SKIP() << "no COMMIT that fails on " << dbKindName(GetParam());

  ASSERT_TRUE(conn->execScript(violation->schema).ok);
  ASSERT_TRUE(conn->begin().ok);
  ASSERT_TRUE(conn->exec("INSERT INTO c VALUES (1)").ok);
  DbResult committed = conn->commit();
  EXPECT_FALSE(committed.ok);
  EXPECT_FALSE(committed.connectionLost());
  EXPECT_EQ(conn->inTransaction(), violation->staysOpen);
  if (conn->inTransaction()) {
    EXPECT_TRUE(conn->rollback().ok);
  }
  EXPECT_FALSE(conn->inTransaction());
  EXPECT_EQ(conn->query("SELECT count(*) FROM c").rows, (Rows{{"0"}}));

  // The same as one batch: the failure is the COMMIT's.
  using Kind = BatchStatement::Kind;
  BatchResult batch = conn->execBatch(
      {BatchStatement::of(Kind::Begin), BatchStatement::of(Kind::Exec, "INSERT INTO c VALUES (1)"),
       BatchStatement::of(Kind::Commit)},
      nullptr);
  EXPECT_FALSE(batch.result.ok);
  EXPECT_EQ(batch.failed, 2u);
  EXPECT_FALSE(batch.result.connectionLost());
  EXPECT_EQ(conn->inTransaction(), violation->staysOpen);
  if (conn->inTransaction()) {
    EXPECT_TRUE(conn->rollback().ok);
  }
  EXPECT_EQ(conn->query("SELECT count(*) FROM c").rows, (Rows{{"0"}}));
}

// A migration's statements as the backend sends them: whether a driver sends them one at a
// time or all at once, the outcome and the statements reached are the same.
TEST_P(ConnectionContract, ABatchRunsInOrderAndStopsAtItsFirstFailure) {
  using Kind = BatchStatement::Kind;
  const SqlScript oneStatement("INSERT INTO a VALUES (2);\n-- the end\n");
  const SqlScript twoStatements("INSERT INTO a VALUES (3);\nINSERT INTO a VALUES (4)");
  const SqlScript failingScript("INSERT INTO a VALUES (5);\nINSERT INTO missing VALUES (1)");
  const SqlScript failingOne("INSERT INTO missing VALUES (6)");
  struct Case {
    const char* name;
    std::vector<BatchStatement> batch;
    std::size_t failed;           // == batch size: all succeeded
    std::string failedStatement;  // of a failed script
    Rows rowsAfter;               // of a, when it exists afterwards
  };
  const std::string insert = "INSERT INTO a VALUES (" + marker(1) + ")";
  const Case cases[] = {
      {"all succeed",
       {BatchStatement::of(Kind::Begin), BatchStatement::of(Kind::Exec, "CREATE TABLE a (x INT)"),
        BatchStatement::of(Kind::Script, {}, {}, &oneStatement),
        BatchStatement::of(Kind::Script, {}, {}, &twoStatements),
        BatchStatement::of(Kind::Query, insert, {"1"}), BatchStatement::of(Kind::Commit)},
       6,
       "",
       {{"1"}, {"2"}, {"3"}, {"4"}}},
      {"a statement fails",
       {BatchStatement::of(Kind::Begin), BatchStatement::of(Kind::Exec, "CREATE TABLE a (x INT)"),
        BatchStatement::of(Kind::Query, insert, {"1"}),
        BatchStatement::of(Kind::Exec, "INSERT INTO missing VALUES (1)"),
        BatchStatement::of(Kind::Exec, "CREATE TABLE b (y INT)"), BatchStatement::of(Kind::Commit)},
       3,
       "",
       {}},
      {"a script of several fails",
       {BatchStatement::of(Kind::Begin), BatchStatement::of(Kind::Exec, "CREATE TABLE a (x INT)"),
        BatchStatement::of(Kind::Script, {}, {}, &failingScript),
        BatchStatement::of(Kind::Exec, "CREATE TABLE b (y INT)"), BatchStatement::of(Kind::Commit)},
       2,
       "INSERT INTO missing VALUES (1)",
       {}},
      {"a script of one fails",
       {BatchStatement::of(Kind::Begin), BatchStatement::of(Kind::Exec, "CREATE TABLE a (x INT)"),
        BatchStatement::of(Kind::Script, {}, {}, &failingOne),
        BatchStatement::of(Kind::Exec, "CREATE TABLE b (y INT)"), BatchStatement::of(Kind::Commit)},
       2,
       "INSERT INTO missing VALUES (6)",
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fresh();
    std::vector<std::size_t> reached;
    BatchResult outcome = conn->execBatch(c.batch, [&](std::size_t i) { reached.push_back(i); });
    const bool allSucceeded = c.failed == c.batch.size();
    EXPECT_EQ(outcome.result.ok, allSucceeded) << outcome.result.error;
    EXPECT_EQ(outcome.failed, c.failed);
    std::vector<std::size_t> expected;
    for (std::size_t i = 0; i < std::min(c.failed + 1, c.batch.size()); ++i) expected.push_back(i);
    EXPECT_EQ(reached, expected);
    if (!c.failedStatement.empty()) {
      EXPECT_EQ(outcome.result.failedStatement, c.failedStatement);
    }
    if (!allSucceeded && conn->inTransaction()) {
      EXPECT_TRUE(conn->rollback().ok);
    }
    EXPECT_FALSE(conn->inTransaction());
    EXPECT_FALSE(db->hasTable("b"));
    if (allSucceeded) {
      EXPECT_EQ(conn->query("SELECT x FROM a ORDER BY x").rows, c.rowsAfter);
    } else if (GetParam() != DbKind::MariaDB) {
      // Transactional DDL: the rollback took the table with it.
      EXPECT_FALSE(db->hasTable("a"));
    }
    // The connection takes the next call as usual.
    DbResult next = conn->query("SELECT 1");
    EXPECT_TRUE(next.ok) << next.error;
    EXPECT_EQ(next.rows, (Rows{{"1"}}));
  }
}

// The same texts again and again with other parameters, as verify reads a schema: PostgreSQL
// keeps them prepared, so each round must still answer for its own parameters and the tables
// as they are now, and a failure must leave nothing behind for the next round.
TEST_P(ConnectionContract, RepeatedQueriesAnswerEachRoundAndStopAtTheFirstFailure) {
  ASSERT_TRUE(conn->execScript("CREATE TABLE t (k INT, v VARCHAR(10));\n"
                               "INSERT INTO t VALUES (1, 'a'), (2, 'b')")
                  .ok);
  const std::string byKey = "SELECT v FROM t WHERE k = " + marker(1);
  const std::string count = "SELECT count(*) FROM t";
  auto round = [&](const std::string& key) {
    return conn->queryRepeated({{byKey, {key}}, {count, {}}});
  };
  for (const auto& [key, value] : {std::pair{"1", "a"}, {"2", "b"}, {"1", "a"}}) {
    SCOPED_TRACE(key);
    std::vector<DbResult> results = round(key);
    ASSERT_EQ(results.size(), 2u);
    EXPECT_TRUE(results[0].ok) << results[0].error;
    EXPECT_EQ(results[0].rows, (Rows{{value}}));
    EXPECT_EQ(results[1].rows, (Rows{{"2"}}));
  }

  // The table made again, with other rows: the kept texts read the new one.
  ASSERT_TRUE(conn->execScript("DROP TABLE t;\nCREATE TABLE t (k INT, v VARCHAR(10));\n"
                               "INSERT INTO t VALUES (2, 'c')")
                  .ok);
  std::vector<DbResult> remade = round("2");
  ASSERT_EQ(remade.size(), 2u);
  EXPECT_TRUE(remade[0].ok) << remade[0].error;
  EXPECT_EQ(remade[0].rows, (Rows{{"c"}}));
  EXPECT_EQ(remade[1].rows, (Rows{{"1"}}));

  // In a transaction, a failing query in the middle: the one before answers, none after runs.
  ASSERT_TRUE(conn->begin().ok);
  std::vector<DbResult> failed = conn->queryRepeated(
      {{byKey, {"2"}}, {"SELECT missing FROM t", {}}, {"INSERT INTO t VALUES (3, 'd')", {}}});
  ASSERT_EQ(failed.size(), 2u);
  EXPECT_TRUE(failed[0].ok) << failed[0].error;
  EXPECT_EQ(failed[0].rows, (Rows{{"c"}}));
  EXPECT_FALSE(failed[1].ok);
  EXPECT_FALSE(failed[1].error.empty());
  ASSERT_TRUE(conn->rollback().ok);
  EXPECT_EQ(conn->query("SELECT count(*) FROM t").rows, (Rows{{"1"}}));

  std::vector<DbResult> after = round("2");
  ASSERT_EQ(after.size(), 2u);
  EXPECT_TRUE(after[1].ok) << after[1].error;
  EXPECT_EQ(after[0].rows, (Rows{{"c"}}));
  DbResult next = conn->query("SELECT 1");
  EXPECT_TRUE(next.ok) << next.error;

  // The session's own SQL drops every prepared statement: the kept texts are prepared again.
  if (GetParam() == DbKind::Postgres) {
    ASSERT_TRUE(conn->exec("DEALLOCATE ALL").ok);
    std::vector<DbResult> again = round("2");
    ASSERT_EQ(again.size(), 2u);
    EXPECT_TRUE(again[0].ok) << again[0].error;
    EXPECT_EQ(again[0].rows, (Rows{{"c"}}));
  }
}

// Batches without a transaction, as a migration goes where schema changes commit at once: a
// driver that joins them into one text must still name the failing statement by its index
// and its script's split, and bind every value it cannot write in safely.
TEST_P(ConnectionContract, ABatchWithoutTransactionNamesItsFailureAndBindsItsValues) {
  using Kind = BatchStatement::Kind;
  const std::string insert = "INSERT INTO a (k, v) VALUES (" + marker(1) + ", " + marker(2) + ")";
  const SqlScript fill(
      "INSERT INTO a (k, v) VALUES (1, 'x;y');\n-- two\n"
      "INSERT INTO a (k, v) VALUES (2, 'it''s');\n-- the end\n");
  const SqlScript failsSecond(
      "INSERT INTO a (k, v) VALUES (3, 'c');\n"
      "INSERT INTO missing VALUES (1);\nINSERT INTO a (k) VALUES (4)");
  const SqlScript unterminated("INSERT INTO a (k, v) VALUES (5, 'open");
  struct Case {
    const char* name;
    std::vector<BatchStatement> batch;
    std::size_t failed;                          // == batch size: all succeeded
    std::optional<std::string> failedStatement;  // as the driver names it; unset: not checked
    Rows rowsAfter;                              // k, v of a
  };
  const Case cases[] = {
      {"script, then values written in",
       {BatchStatement::of(Kind::Script, {}, {}, &fill),
        BatchStatement::of(Kind::Query, insert, {"10", "v1.2_3:4-5"})},
       2,
       "",
       {{"1", "x;y"}, {"2", "it's"}, {"10", "v1.2_3:4-5"}}},
      {"values that must stay bound",
       {BatchStatement::of(Kind::Query, insert, {"11", "it's"}),
        BatchStatement::of(Kind::Query, insert, {"12", "a\\'b"}),
        BatchStatement::of(Kind::Query, insert, {"13", "x'); DROP TABLE a; --"}),
        BatchStatement::of(Kind::Query, insert, {"14", "? ;"}),
        BatchStatement::of(Kind::Query, insert, {"15", "\xC3\xA9\xE2\x82\xAC"})},
       5,
       "",
       {{"11", "it's"},
        {"12", "a\\'b"},
        {"13", "x'); DROP TABLE a; --"},
        {"14", "? ;"},
        {"15", "\xC3\xA9\xE2\x82\xAC"}}},
      {"the statement after a script fails",
       {BatchStatement::of(Kind::Script, {}, {}, &fill),
        BatchStatement::of(Kind::Exec, "INSERT INTO missing VALUES (1)"),
        BatchStatement::of(Kind::Query, insert, {"20", "never"})},
       1,
       "",
       {{"1", "x;y"}, {"2", "it's"}}},
      {"a script's second statement fails",
       {BatchStatement::of(Kind::Query, insert, {"30", "first"}),
        BatchStatement::of(Kind::Script, {}, {}, &failsSecond),
        BatchStatement::of(Kind::Query, insert, {"31", "never"})},
       1,
       "INSERT INTO missing VALUES (1)",
       // PostgreSQL runs a text of several statements as one transaction.
       GetParam() == DbKind::Postgres ? Rows{{"30", "first"}} : Rows{{"3", "c"}, {"30", "first"}}},
      {"a bound value after a failure is never sent",
       {BatchStatement::of(Kind::Exec, "INSERT INTO missing VALUES (1)"),
        BatchStatement::of(Kind::Query, insert, {"40", "it's"})},
       0,
       "",
       {}},
      // Joined as text, its open literal would take the next statement in.
      {"a script that ends inside a literal",
       {BatchStatement::of(Kind::Script, {}, {}, &unterminated),
        BatchStatement::of(Kind::Query, insert, {"50", "x"})},
       0,
       std::nullopt,
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fresh();
    ASSERT_TRUE(conn->exec("CREATE TABLE a (k INT, v VARCHAR(40))").ok);
    std::vector<std::size_t> reached;
    BatchResult outcome = conn->execBatch(c.batch, [&](std::size_t i) { reached.push_back(i); });
    const bool allSucceeded = c.failed == c.batch.size();
    EXPECT_EQ(outcome.result.ok, allSucceeded) << outcome.result.error;
    EXPECT_EQ(outcome.failed, c.failed) << outcome.result.error;
    EXPECT_FALSE(outcome.result.connectionLost());
    std::vector<std::size_t> expected;
    for (std::size_t i = 0; i < std::min(c.failed + 1, c.batch.size()); ++i) expected.push_back(i);
    EXPECT_EQ(reached, expected);
    if (c.failedStatement) {
      EXPECT_EQ(outcome.result.failedStatement, *c.failedStatement);
    }
    EXPECT_FALSE(conn->inTransaction());
    EXPECT_EQ(conn->query("SELECT k, v FROM a ORDER BY k").rows, c.rowsAfter);
    // Plain exec still refuses a second statement after a batch.
    EXPECT_FALSE(conn->exec("INSERT INTO a (k) VALUES (90); INSERT INTO a (k) VALUES (91)").ok);
    EXPECT_EQ(conn->query("SELECT count(*) FROM a WHERE k >= 90").rows, (Rows{{"0"}}));
  }
}

// A batch's own SQL may open a transaction and leave it open: after the batch the connection
// tells so, and what followed ran inside it, so the rollback takes that too.
TEST_P(ConnectionContract, ATransactionABatchLeavesOpenIsSeenAfterIt) {
  using Kind = BatchStatement::Kind;
  ASSERT_TRUE(conn->exec("CREATE TABLE a (k INT)").ok);
  ASSERT_TRUE(conn->exec("INSERT INTO a VALUES (1)").ok);
  const SqlScript opens("BEGIN;\nINSERT INTO a VALUES (2)");
  BatchResult outcome = conn->execBatch(
      {BatchStatement::of(Kind::Script, {}, {}, &opens),
       BatchStatement::of(Kind::Query, "INSERT INTO a VALUES (" + marker(1) + ")", {"3"})},
      nullptr);
  EXPECT_TRUE(outcome.result.ok) << outcome.result.error;
  EXPECT_TRUE(conn->inTransaction());
  EXPECT_TRUE(conn->rollback().ok);
  EXPECT_EQ(conn->query("SELECT k FROM a ORDER BY k").rows, (Rows{{"1"}}));
}

bool obtained(const Result<bool>& attempt) { return attempt && *attempt; }
// The attempt's own failure, "" when it was taken or found busy.
std::string failureOf(const Result<bool>& attempt) {
  return attempt ? std::string() : attempt.error().message;
}

TEST_P(ConnectionContract, RunLockIsHeldByOneSessionUntilUnlockedOrClosed) {
  const std::string name = "kelvoran_test.schema_migrations";
  std::unique_ptr<Connection> other = openTestConnection(*db);

  Result<bool> first = conn->lockRun(name, 0);
  EXPECT_TRUE(obtained(first)) << failureOf(first);
  const auto start = Clock::now();
  Result<bool> rival = other->lockRun(name, 1);
  EXPECT_FALSE(obtained(rival));
  EXPECT_EQ(failureOf(rival), "");
  EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(900)) << "did not wait";

  conn->unlockRun(name);
  Result<bool> afterUnlock = other->lockRun(name, 0);
  EXPECT_TRUE(obtained(afterUnlock)) << failureOf(afterUnlock);
  EXPECT_FALSE(obtained(conn->lockRun(name, 0)));

  // The server ends a closed session a moment after the client has gone: hence a short wait.
  other.reset();
  Result<bool> afterClose = conn->lockRun(name, 5);
  EXPECT_TRUE(obtained(afterClose)) << failureOf(afterClose);

  // Released while another session waits: that one gets it then, not at the end of its wait.
  other = openTestConnection(*db);
  std::thread release([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    conn->unlockRun(name);
  });
  const auto waitStart = Clock::now();
  Result<bool> waited = other->lockRun(name, 20);
  release.join();
  EXPECT_TRUE(obtained(waited)) << failureOf(waited);
  EXPECT_LT(Clock::now() - waitStart, std::chrono::seconds(10));
}

// The layers above decide by the cause alone, so every driver must give the same one for the
// same failure.
TEST_P(ConnectionContract, AFailureSaysWhatWentWrong) {
  const DbKind kind = GetParam();
  ASSERT_TRUE(conn->exec("CREATE TABLE a (x INT)").ok);
  ASSERT_TRUE(conn->exec("CREATE INDEX a_x ON a (x)").ok);
  const std::string readOnly = kind == DbKind::Postgres
                                   ? "SET SESSION CHARACTERISTICS AS TRANSACTION READ ONLY"
                               : kind == DbKind::MariaDB ? "SET SESSION TRANSACTION READ ONLY"
                                                         : "PRAGMA query_only = ON";
  struct Case {
    const char* name;
    std::function<DbResult(Connection&)> call;
    FailureCause cause;
  };
  const Case cases[] = {
      {"success", [](Connection& c) { return c.exec("SELECT 1"); }, FailureCause::None},
      {"a missing table", [](Connection& c) { return c.exec("SELECT x FROM missing"); },
       FailureCause::MissingTable},
      {"a missing table, bound",
       [&](Connection& c) {
         return c.query("SELECT x FROM missing WHERE x = " + marker(1), {"1"});
       },
       FailureCause::MissingTable},
      {"a missing table in a script",
       [](Connection& c) { return c.execScript("SELECT 1; INSERT INTO missing VALUES (1)"); },
       FailureCause::MissingTable},
      {"a table that exists", [](Connection& c) { return c.exec("CREATE TABLE a (x INT)"); },
       FailureCause::AlreadyExists},
      {"an index that exists", [](Connection& c) { return c.exec("CREATE INDEX a_x ON a (x)"); },
       FailureCause::AlreadyExists},
      {"a syntax error", [](Connection& c) { return c.exec("SELEC 1"); }, FailureCause::Other},
      {"a write in a read-only session",
       [&](Connection& c) {
         EXPECT_TRUE(c.exec(readOnly).ok);
         return c.exec("INSERT INTO a VALUES (1)");
       },
       FailureCause::ReadOnly},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto own = openTestConnection(*db);
    DbResult result = c.call(*own);
    EXPECT_EQ(result.ok, c.cause == FailureCause::None) << result.error;
    EXPECT_EQ(static_cast<int>(result.cause), static_cast<int>(c.cause)) << result.error;
  }

  // The limits a run sets: a statement that runs too long, one that waits too long for a lock.
  Config limited = configOfDatabase(*db);
  limited.StatementTimeout = "1";
  auto bounded = openTestConnection(*db, limited);
  const std::string endless =
      kind == DbKind::Postgres  ? "SELECT pg_sleep(20)"
      : kind == DbKind::MariaDB ? "SELECT SLEEP(20)"
                                : "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c) "
                                  "SELECT count(*) FROM c";
  DbResult slow = bounded->exec(endless);
  EXPECT_FALSE(slow.ok);
  EXPECT_EQ(static_cast<int>(slow.cause), static_cast<int>(FailureCause::StatementTimeout))
      << slow.error;

  auto holder = openTestConnection(*db);
  if (kind == DbKind::Postgres) {
    ASSERT_TRUE(holder->begin().ok);
    ASSERT_TRUE(holder->exec("LOCK TABLE a IN ACCESS EXCLUSIVE MODE").ok);
  } else if (kind == DbKind::MariaDB) {
    ASSERT_TRUE(holder->exec("LOCK TABLES a WRITE").ok);
  } else {
    ASSERT_TRUE(holder->exec("BEGIN EXCLUSIVE").ok);
  }
  limited.StatementTimeout.clear();
  limited.TableLockTimeout = "1";
  DbResult blocked = openTestConnection(*db, limited)->exec("INSERT INTO a VALUES (1)");
  EXPECT_FALSE(blocked.ok);
  EXPECT_EQ(static_cast<int>(blocked.cause), static_cast<int>(FailureCause::LockTimeout))
      << blocked.error;
}

// Every kind of call on a connection whose session has ended reports the loss.
void expectEveryCallLost(Connection& broken, const std::string& marker) {
  struct Call {
    const char* name;
    DbResult (*run)(Connection&, const std::string& marker);
  };
  const Call calls[] = {
      {"exec", [](Connection& c, const std::string&) { return c.exec("SELECT 1"); }},
      {"execScript",
       [](Connection& c, const std::string&) { return c.execScript("SELECT 1; SELECT 2"); }},
      {"query", [](Connection& c, const std::string& m) { return c.query("SELECT " + m, {"1"}); }},
      {"commit", [](Connection& c, const std::string&) { return c.commit(); }},
      {"execBatch",
       [](Connection& c, const std::string& m) {
         using Kind = BatchStatement::Kind;
         BatchResult outcome = c.execBatch({BatchStatement::of(Kind::Exec, "SELECT 1"),
                                            BatchStatement::of(Kind::Query, "SELECT " + m, {"2"})},
                                           nullptr);
         EXPECT_EQ(outcome.failed, 0u);
         return outcome.result;
       }},
  };
  for (const Call& call : calls) {
    SCOPED_TRACE(call.name);
    DbResult result = call.run(broken, marker);
    EXPECT_FALSE(result.ok);
    EXPECT_TRUE(result.connectionLost()) << result.error;
  }
}

TEST_P(ConnectionContract, ALostConnectionIsReportedAsLost) {
  switch (GetParam()) {
    case DbKind::SQLite:
      GTEST_SKIP() << "a database file has no server to lose";
    case DbKind::Postgres: {
      PRIVATE_POSTGRES_OR_SKIP(server);
      auto own = server.database(dir.str());
      ASSERT_TRUE(own);
      auto broken = openTestConnection(*own);
      ASSERT_TRUE(broken->begin().ok);
      server.stop();
      expectEveryCallLost(*broken, marker(1));
      break;
    }
    case DbKind::MariaDB: {
      // The shared server keeps running; the session alone is ended, from another one.
      ASSERT_TRUE(conn->begin().ok);
      DbResult id = conn->query("SELECT CONNECTION_ID()");
      ASSERT_TRUE(id.ok && id.rows.size() == 1) << id.error;
      DbResult killed = openTestConnection(*db)->exec("KILL " + id.rows[0][0]);
      ASSERT_TRUE(killed.ok) << killed.error;
      expectEveryCallLost(*conn, marker(1));
      break;
    }
  }
}

KELVORAN_ON_EVERY_DATABASE(ConnectionContract);

}  // namespace
}  // namespace kelvoran::test
