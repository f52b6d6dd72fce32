// baseline through the real binary: a database built by its own client alone becomes its first
// migration; status shows it applied, drift finds nothing, and up on an empty database makes
// the same schema, as the client's own dump shows.
#include <gtest/gtest.h>

#include <filesystem>

#include "support/process.h"
#include "support/schema_clients.h"
#include "support/temp_dir.h"
#include "support/test_database.h"

namespace kelvoran::test {
namespace {

class Baseline : public ::testing::TestWithParam<DbKind> {
 protected:
  RunResult run(const TestDatabase& db, const std::vector<std::string>& words) {
    return runOnDatabase(db, dir.str(), words);
  }
  TempDir dir;
};

TEST_P(Baseline, ADatabaseBuiltByItsClientBecomesTheFirstMigration) {
  KELVORAN_DATABASE_OR_SKIP(live, GetParam(), dir.str());
  KELVORAN_DATABASE_OR_SKIP(fresh, GetParam(), dir.str());
  std::string script;
  for (const std::string& step : schemaWithEveryKind(GetParam())) script += step;
  if (GetParam() == DbKind::MariaDB) script = withClientDelimiters(script);
  RunResult built = loadWithClient(*live, dir.write("built.sql", script));
  ASSERT_EQ(built.exitCode, 0) << built.out << built.err;
  live->exec("CREATE TABLE tmp_scratch (id INTEGER)");

  RunResult baseline = run(*live, {"-ignore=tmp_*", "baseline", "-baselineVersion=20240101000000"});
  ASSERT_EQ(baseline.exitCode, 0) << baseline.out << baseline.err;
  EXPECT_TRUE(std::filesystem::exists(dir.path() / "20240101000000.json.klvrn"));
  EXPECT_EQ(live->versions(), std::vector<std::string>{"20240101000000"});
  RunResult status = run(*live, {"status"});
  EXPECT_NE(status.out.find("20240101000000  applied"), std::string::npos) << status.out;
  RunResult drift = run(*live, {"-ignore=tmp_*", "drift"});
  EXPECT_EQ(drift.exitCode, 0) << drift.out << drift.err;

  ASSERT_EQ(run(*fresh, {"create"}).exitCode, 0);
  RunResult up = run(*fresh, {"up"});
  ASSERT_EQ(up.exitCode, 0) << up.out << up.err;
  live->exec("DROP TABLE tmp_scratch");
  EXPECT_EQ(clientDump(*fresh), clientDump(*live));

  // A second baseline: the history holds a version now.
  RunResult again = run(*live, {"baseline"});
  EXPECT_EQ(again.exitCode, 1) << again.out;
  EXPECT_NE(again.out.find("already holds 1 version"), std::string::npos) << again.out;
}

TEST_P(Baseline, AReplayThatCannotMakeTheLiveSchemaWritesAndRecordsNothing) {
  KELVORAN_DATABASE_OR_SKIP(live, GetParam(), dir.str());
  live->exec("CREATE TABLE users (id INTEGER PRIMARY KEY)");
  RunResult badVersion = run(*live, {"baseline", "-baselineVersion=v1"});
  EXPECT_EQ(badVersion.exitCode, 2) << badVersion.out << badVersion.err;
  if (GetParam() == DbKind::Postgres) {
    // A table in a schema of its own: the replay has no such schema, so it fails.
    live->exec("CREATE SCHEMA other");
    live->exec("CREATE TABLE other.audit (id INTEGER)");
    RunResult refused = run(*live, {"baseline", "-baselineVersion=20240101000000"});
    EXPECT_EQ(refused.exitCode, 1) << refused.out << refused.err;
    EXPECT_NE(refused.out.find("Nothing was written or recorded."), std::string::npos)
        << refused.out;
    live->exec("DROP SCHEMA other CASCADE");
  }
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "20240101000000.json.klvrn"));
  EXPECT_TRUE(live->versions().empty());
}

INSTANTIATE_TEST_SUITE_P(Databases, Baseline,
                         ::testing::Values(DbKind::SQLite, DbKind::Postgres, DbKind::MariaDB));

}  // namespace
}  // namespace kelvoran::test
