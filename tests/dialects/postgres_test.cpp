/*
 * Checks how PostgreSQL connections choose their port and where server notices go. The port test
 * calls connectionPort directly. The notice test runs `create` and then `up` on one test database,
 * and looks for a timestamped line on standard error.
 */
#include "dialects/dialect.h"

#include <gtest/gtest.h>

#include <regex>

#include "support/process.h"
#include "support/temp_dir.h"
#include "support/test_database.h"

namespace kelvoran {
namespace {

TEST(PostgresPort, TheMySQLDefaultMeansThePostgresDefault) {
  EXPECT_EQ(connectionPort(postgresDialect(), "3306"), "5432");
  EXPECT_EQ(connectionPort(postgresDialect(), "5433"), "5433");
  EXPECT_EQ(connectionPort(postgresDialect(), ""), "");
}

TEST(PostgresNotices, GoToTheLogger) {
  test::TempDir dir;
  KELVORAN_DATABASE_OR_SKIP(db, test::DbKind::Postgres, dir.str());
  // The table does not exist, so IF EXISTS turns the server's error into the notice the test waits
  // for.
  dir.write("20260101000001.json.klvrn",
            R"({"id": "20260101000001", "up": {"sql": "DROP TABLE IF EXISTS kelvoran_absent"},)"
            R"( "down": {"sql": "SELECT 1"}})");
  std::vector<std::string> args = db->options();
  args.push_back("create");
  ASSERT_EQ(test::runKelvoran(args, {.cwd = dir.str(), .input = db->passwordInput()}).exitCode, 0);
  args.back() = "up";

  test::RunResult run = test::runKelvoran(args, {.cwd = dir.str(), .input = db->passwordInput()});

  EXPECT_EQ(run.exitCode, 0) << run.err;
  static const std::regex notice(
      R"((^|\n)\d{4}/\d\d/\d\d \d\d:\d\d:\d\d NOTICE:  table "kelvoran_absent" does not exist, skipping\n)");
  EXPECT_TRUE(std::regex_search(run.err, notice)) << run.err;
}

}  // namespace
}  // namespace kelvoran
