// A migration that moves its session (USE another database, SET search_path, RESET ALL, a SET of
// one of kelvoran's own limits) moves neither its history rows nor the migrations after it:
// the real binary on every database, and on PostgreSQL through a pgbouncer that pools by
// transaction too.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "support/process.h"
#include "support/temp_dir.h"
#include "support/test_database.h"

namespace kelvoran::test {
namespace {

struct Route {
  const char* name;
  DbKind kind;
  const char* portVariable;  // a pooler in front of the server; nullptr: the server itself
};

void PrintTo(const Route& route, std::ostream* out) { *out << route.name; }

class SessionPlace : public testing::TestWithParam<Route> {
 protected:
  void SetUp() override {
    const Route& route = GetParam();
    if (route.portVariable != nullptr) {
      port_ = envOr(route.portVariable);
      if (port_.empty()) {
        if (envOr("KELVORAN_REQUIRE_SERVERS") == "1") FAIL() << "no " << route.portVariable;
        GTEST_SKIP() << "no " << route.portVariable << ": scripts/test-servers start DIR --all";
      }
    }
    db_ = TestDatabase::create(route.kind, dir_.str());
    if (!db_) {
      if (envOr("KELVORAN_REQUIRE_SERVERS") == "1") FAIL() << "no server for " << route.name;
      GTEST_SKIP() << "no server for " << route.name;
    }
  }
  void TearDown() override {
    if (db_ && !other_.empty()) db_->exec("DROP DATABASE IF EXISTS " + other_);
  }

  RunResult run(const std::vector<std::string>& words) const {
    std::vector<std::string> args;
    for (const std::string& option : db_->options())
      args.push_back(!port_.empty() && option.starts_with("-port=") ? "-port=" + port_ : option);
    args.insert(args.end(), words.begin(), words.end());
    return runKelvoran(
        args, {.cwd = dir_.str(), .input = db_->passwordInput(), .env = {{"NO_COLOR", "1"}}});
  }

  std::string add(int i, const std::string& sql, bool noTransaction = false) {
    const std::string v = "2024010100000" + std::to_string(i);
    dir_.write(v + ".json.klvrn", R"({"id": ")" + v + R"(", )" +
                                      (noTransaction ? R"("noTransaction": "true", )" : "") +
                                      R"("up": {"sql": ")" + sql + R"("}, "down": {}})");
    return v;
  }

  // The schema (PostgreSQL) or database (MariaDB) that holds `table`; "" when none does.
  std::string placeOf(const std::string& table) const {
    const std::string where = db_->kind() == DbKind::Postgres
                                  ? "table_catalog = current_database()"
                                  : "table_schema IN (DATABASE(), '" + other_ + "')";
    auto rows = db_->query("SELECT table_schema FROM information_schema.tables WHERE " + where +
                           " AND table_name = '" + table + "'");
    return rows.size() == 1 ? rows[0][0] : std::string(rows.empty() ? "" : "several");
  }
  std::string home() const {
    return db_->query(db_->kind() == DbKind::Postgres ? "SELECT current_schema()"
                                                      : "SELECT DATABASE()")[0][0];
  }

  TempDir dir_;
  std::string port_;
  std::unique_ptr<TestDatabase> db_;
  std::string other_;  // MariaDB: the other database, dropped at the end
};

// Before, every history row from the moving migration on went to the other place: up said
// success, status said pending, and the next up failed on the tables made already.
TEST_P(SessionPlace, TheHistoryStaysWhereTheRunBeganAndTheNextMigrationResolvesItsOwnNames) {
  std::vector<std::string> moves;
  switch (db_->kind()) {
    case DbKind::Postgres:
      db_->exec("CREATE SCHEMA other");
      moves = {"SET search_path = other, public; CREATE TABLE a (id int)",
               "SELECT pg_catalog.set_config('search_path', 'other', false); CREATE TABLE c (id "
               "int)",
               "SET SESSION search_path TO other; CREATE TABLE e (id int)"};
      break;
    case DbKind::MariaDB:
      other_ = db_->address().name + "_other";
      db_->exec("CREATE DATABASE " + other_);
      moves = {"USE " + other_ + "; CREATE TABLE a (id INT)",
               "USE " + other_ + "; CREATE TABLE c (id INT)",
               "USE " + other_ + "; CREATE TABLE e (id INT)"};
      break;
    case DbKind::SQLite:
      moves = {"CREATE TABLE a (id INT)", "CREATE TABLE c (id INT)", "CREATE TABLE e (id INT)"};
      break;
  }
  std::vector<std::string> versions = {
      add(1, moves[0]), add(2, "CREATE TABLE b (id INT)"), add(3, moves[1]),
      add(4, "CREATE TABLE d (id INT)"),
      // Outside a transaction the move is not rolled back with anything.
      add(5, moves[2], true), add(6, "CREATE TABLE f (id INT)")};
  ASSERT_EQ(run({"create"}).exitCode, 0);
  RunResult up = run({"up"});
  ASSERT_EQ(up.exitCode, 0) << up.out << up.err;

  RunResult status = run({"status"});
  EXPECT_EQ(status.exitCode, 0) << status.out << status.err;
  EXPECT_EQ(status.out.find("pending"), std::string::npos) << status.out;
  EXPECT_EQ(db_->versions(), versions);
  if (db_->kind() == DbKind::SQLite) return;
  const std::string there = db_->kind() == DbKind::Postgres ? "other" : other_;
  const std::string here = home();
  for (const char* table : {"a", "c", "e"}) EXPECT_EQ(placeOf(table), there) << table;
  for (const char* table : {"b", "d", "f", "schema_migrations", "schema_migrations_checksums"})
    EXPECT_EQ(placeOf(table), here) << table;
  // Nothing is left to do, and nothing runs twice.
  RunResult again = run({"up"});
  EXPECT_EQ(again.exitCode, 0) << again.out << again.err;
  EXPECT_EQ(again.out.find("Executing"), std::string::npos) << again.out;
}

// kelvoran's own statement limit outlives a migration that resets or lifts it: before, the
// next migration ran as long as it liked.
TEST_P(SessionPlace, TheRunsOwnStatementLimitOutlivesAMigrationThatResetsIt) {
  if (db_->kind() != DbKind::Postgres) GTEST_SKIP() << "RESET ALL is PostgreSQL's";
  for (const char* lifts : {"RESET ALL", "SET statement_timeout = 0"}) {
    SCOPED_TRACE(lifts);
    for (const auto& entry : std::filesystem::directory_iterator(dir_.path()))
      if (entry.path().extension() == ".klvrn") std::filesystem::remove(entry.path());
    db_->exec("DROP TABLE IF EXISTS schema_migrations, schema_migrations_checksums");
    add(1, lifts);
    add(2, "SELECT pg_sleep(4)");
    ASSERT_EQ(run({"create"}).exitCode, 0);
    RunResult up = run({"-statementTimeout=1", "up"});
    EXPECT_NE(up.exitCode, 0) << up.out << up.err;
    EXPECT_NE((up.out + up.err).find("statement timeout"), std::string::npos) << up.out << up.err;
    EXPECT_EQ(db_->versions(), std::vector<std::string>{"20240101000001"});
  }
}

INSTANTIATE_TEST_SUITE_P(Routes, SessionPlace,
                         testing::Values(Route{"sqlite3", DbKind::SQLite, nullptr},
                                         Route{"postgres", DbKind::Postgres, nullptr},
                                         Route{"postgres_pgbouncer_transaction", DbKind::Postgres,
                                               "KELVORAN_PGBOUNCER_TX_PORT"},
                                         Route{"mysql", DbKind::MariaDB, nullptr}),
                         [](const testing::TestParamInfo<Route>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace kelvoran::test
