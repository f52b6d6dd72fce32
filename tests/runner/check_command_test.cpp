// check through the real binary: lines or JSON, the exit status, -strict, and the history
// rules only where a database answers.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "support/migration_file.h"
#include "support/process.h"
#include "support/temp_dir.h"
#include "support/test_database.h"

namespace kelvoran::test {
namespace {

// A warning only: the down half is empty.
const char* kIrreversible =
    R"j({"id": "20240101000001", "up": {"sql": "CREATE TABLE a (id INT)"}, "down": {}})j";
// An error: "statement" is no key, so both halves are empty.
const char* kTypo =
    R"j({"id": "20240101000002", "up": {"statement": "CREATE TABLE b (id INT)"}, "down": {}})j";

TEST(CheckCommand, FindingsExitStatusAndStrict) {
  TempDir dir;
  dir.write("20240101000001.json.klvrn", kIrreversible);
  const auto check = [&](std::vector<std::string> words) {
    std::vector<std::string> args = {"-dbType=postgres"};  // no database named: no history
    args.insert(args.end(), words.begin(), words.end());
    return runKelvoran(args, {.cwd = dir.str(), .env = {{"NO_COLOR", "1"}}});
  };

  RunResult r = check({"check"});
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_TRUE(r.out.starts_with("WARNING ./20240101000001.json.klvrn [irreversible] ")) << r.out;
  EXPECT_NE(r.out.find("[INFO] 1 migration file checked: 0 errors, 1 warning.\n[DONE] Completed."),
            std::string::npos)
      << r.out;
  EXPECT_EQ(check({"ck", "-strict"}).exitCode, 1);

  dir.write("20240101000002.json.klvrn", kTypo);
  r = check({"check", "-format=json"});
  EXPECT_EQ(r.exitCode, 1);
  const auto report = nlohmann::json::parse(r.out);  // standard output is the object alone
  EXPECT_EQ(report["errors"], 2) << r.out;           // unknown-key and empty-document
  EXPECT_EQ(report["warnings"], 1);

  EXPECT_EQ(check({"check", "-format=xml"}).exitCode, 2);
  EXPECT_EQ(check({"check", "extra"}).exitCode, 2);
}

TEST(CheckCommand, AnUnreachableDatabaseLeavesOutTheHistoryRules) {
  TempDir dir;
  dir.write("20240101000001.json.klvrn", kIrreversible);
  for (const std::vector<std::string>& database : std::vector<std::vector<std::string>>{
           {"-dbType=postgres", "-h=127.0.0.1", "-port=1", "-u=nobody", "-d=nothing"},
           // check only reads: a SQLite file that is not there is not made.
           {"-dbType=sqlite3", "-d=missing.db"}}) {
    std::vector<std::string> args = database;
    args.push_back("check");
    RunResult r = runKelvoran(args, {.cwd = dir.str()});
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_NE(r.err.find("the history rules were not run"), std::string::npos) << r.err;
  }
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "missing.db"));
}

// A column no migration made: its type before the change is the one the database reports.
TEST(CheckCommand, TypeChangesOfColumnsMadeOutsideTheMigrationsUseTheDatabasesTypes) {
  TempDir dir;
  KELVORAN_DATABASE_OR_SKIP(db, DbKind::Postgres, dir.str());
  db->exec("CREATE TABLE legacy (code varchar(10), amount numeric(8,2), n int)");
  dir.write("20240101000001.json.klvrn",
            R"j({"id": "20240101000001", "up": {"sql": "ALTER TABLE legacy ALTER code TYPE )j"
            R"j(varchar(40), ALTER amount TYPE numeric(12,2), ALTER n TYPE bigint"},)j"
            R"j( "down": {"sql": "SELECT 1"}})j");
  const auto alterings = [](const std::string& out) {
    std::vector<std::string> lines;
    for (std::size_t at = out.find("[alter-column-type]"); at != std::string::npos;
         at = out.find("[alter-column-type]", at + 1))
      lines.push_back(out.substr(at, out.find('\n', at) - at));
    return lines;
  };
  ASSERT_EQ(runOnDatabase(*db, dir.str(), {"create"}).exitCode, 0);
  RunResult r = runOnDatabase(*db, dir.str(), {"check"});
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  const std::vector<std::string> found = alterings(r.out);
  ASSERT_EQ(found.size(), 1u) << r.out;
  EXPECT_NE(found[0].find("to change n (integer to bigint)"), std::string::npos) << found[0];
  // Without the database nothing says what the columns were: each change may rewrite.
  r = runKelvoran({"-dbType=postgres", "check"}, {.cwd = dir.str()});
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_EQ(alterings(r.out).size(), 3u) << r.out;
  EXPECT_NE(r.out.find("its type before is not known here"), std::string::npos) << r.out;
}

// Enough files to be read on several threads while the history is read: the findings still
// come in file order, the history rules see every file, and an edited applied file is found.
TEST(CheckCommand, ManyFilesReadTogetherReportInFileOrder) {
  TempDir dir;
  const auto name = [](int i) { return std::to_string(20240101000000LL + i) + ".json.klvrn"; };
  const auto document = [](int i, const std::string& up, const std::string& down) {
    return R"({"id": ")" + std::to_string(20240101000000LL + i) + R"(", "up": {"sql": ")" + up +
           R"("}, "down": {)" + down + "}}";
  };
  for (int i = 1; i <= 400; ++i) {
    const std::string table = "t_" + std::to_string(i);
    dir.write(name(i), document(i, "CREATE TABLE " + table + " (id INT)",
                                i == 123 ? "" : R"("sql": "DROP TABLE )" + table + R"(")"));
  }
  const std::vector<std::string> database = {"-dbType=sqlite3", "-d=history.db"};
  const auto run = [&](const std::string& command) {
    std::vector<std::string> args = database;
    args.push_back(command);
    return runKelvoran(args, {.cwd = dir.str(), .env = {{"NO_COLOR", "1"}}});
  };
  ASSERT_EQ(run("create").exitCode, 0);
  ASSERT_EQ(run("up").exitCode, 0);
  dir.write(name(250),
            document(250, "CREATE TABLE t_250 (id BIGINT)", R"("sql": "DROP TABLE t_250")"));
  dir.write(name(401), "{ not json");

  RunResult r = run("check");
  EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
  const std::size_t irreversible = r.out.find("./" + name(123) + " [irreversible]");
  const std::size_t edited = r.out.find("./" + name(250) + " [");
  const std::size_t undecodable = r.out.find("./" + name(401) + " [");
  ASSERT_NE(irreversible, std::string::npos) << r.out;
  ASSERT_NE(edited, std::string::npos) << r.out;
  ASSERT_NE(undecodable, std::string::npos) << r.out;
  EXPECT_LT(irreversible, edited);
  EXPECT_LT(edited, undecodable);
  EXPECT_NE(r.out.find("401 migration files checked: 2 errors, 1 warning."), std::string::npos)
      << r.out;
}

class CheckVerify : public ::testing::TestWithParam<DbKind> {};

// -verify makes the proof -outOfOrder=verify makes: a file from another branch that touches a
// table of its own is proven harmless (a warning: up still skips it); two branches that each add
// a column to t give two column orders, an error naming the table.
TEST_P(CheckVerify, OlderFilesAreProvenOrRefusedByReplayingBothOrders) {
  TempDir dir;
  KELVORAN_DATABASE_OR_SKIP(db, GetParam(), dir.str());
  const auto write = [&](int i, const std::string& up, const std::string& down) {
    writeSqlMigration(dir, std::to_string(20240101000000LL + i), up, down);
  };
  const auto finding = [](const std::string& out, int i) {
    const std::size_t at = out.find(std::to_string(20240101000000LL + i) + ".json.klvrn [older");
    if (at == std::string::npos) return std::string();
    const std::size_t start = out.rfind('\n', at) + 1;
    return out.substr(start, out.find('\n', at) - start);
  };
  write(1, "CREATE TABLE t (a INT)", "DROP TABLE t");
  write(3, "CREATE TABLE t3 (id INT)", "DROP TABLE t3");
  ASSERT_EQ(runOnDatabase(*db, dir.str(), {"create"}).exitCode, 0);
  ASSERT_EQ(runOnDatabase(*db, dir.str(), {"up"}).exitCode, 0);
  write(2, "CREATE TABLE t2 (id INT)", "DROP TABLE t2");

  RunResult r = runOnDatabase(*db, dir.str(), {"check"});
  EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
  EXPECT_TRUE(finding(r.out, 2).starts_with("ERROR")) << r.out;
  r = runOnDatabase(*db, dir.str(), {"check", "-verify"});
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  const std::string proven = finding(r.out, 2);
  EXPECT_TRUE(proven.starts_with("WARNING")) << r.out;
  EXPECT_NE(proven.find("up skips it; -verify proved it harmless: run now, after the newer "
                        "migrations, the older files give the schema version order gives; "
                        "instead: apply it with up -outOfOrder=verify (or up 20240101000002)"),
            std::string::npos)
      << proven;

  ASSERT_EQ(runOnDatabase(*db, dir.str(), {"up", "20240101000002"}).exitCode, 0);
  write(5, "ALTER TABLE t ADD COLUMN c INT", "ALTER TABLE t DROP COLUMN c");
  ASSERT_EQ(runOnDatabase(*db, dir.str(), {"up"}).exitCode, 0);
  write(4, "ALTER TABLE t ADD COLUMN b INT", "ALTER TABLE t DROP COLUMN b");
  r = runOnDatabase(*db, dir.str(), {"check", "-verify", "-format=json"});
  EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
  const auto report = nlohmann::json::parse(r.out);  // the proof's INFO lines are not in it
  ASSERT_EQ(report["findings"].size(), 1u) << r.out;
  EXPECT_EQ(report["findings"][0]["severity"], "ERROR");
  EXPECT_EQ(report["findings"][0]["message"],
            "never applied, and older than the newest applied version 20240101000005: up skips "
            "it; -verify: run now, after the newer migrations, the older files give another "
            "schema than in version order: run now, after the newer migrations, they leave t "
            "column order (a, c, b), version order leaves it (a, b, c)");
  EXPECT_EQ(report["findings"][0]["saferForm"],
            "give it a version newer than 20240101000005, so that every database runs it after "
            "the newer migrations");
  EXPECT_NE(r.err.find("replaying the history both ways"), std::string::npos) << r.err;
}

KELVORAN_ON_EVERY_DATABASE(CheckVerify);

}  // namespace
}  // namespace kelvoran::test
