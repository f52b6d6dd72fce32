// A run whose lease another run takes over while a long statement runs: the heartbeat's failed
// renewal cancels that statement at once (before, the run went on until the statement ended
// and stopped only before the next migration), and the run says what became of it.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "support/process.h"
#include "support/temp_dir.h"
#include "support/test_database.h"

namespace kelvoran::test {
namespace {

class LeaseLost : public testing::TestWithParam<DbKind> {};

TEST_P(LeaseLost, TheStatementUnderWayIsCancelledWhenAnotherRunTakesTheLease) {
  TempDir dir;
  KELVORAN_DATABASE_OR_SKIP(db, GetParam(), dir.str());
  const bool postgres = GetParam() == DbKind::Postgres;
  const auto add = [&](const std::string& v, const std::string& sql) {
    dir.write(v + ".json.klvrn",
              R"({"id": ")" + v + R"(", "up": {"sql": ")" + sql + R"("}, "down": {}})");
  };
  // A killed SLEEP() returns 1 on MariaDB as if it had slept; a join that runs for minutes fails.
  add("20240101000001", postgres ? "SELECT pg_sleep(60)"
                                 : "SELECT COUNT(*) FROM information_schema.COLUMNS a, "
                                   "information_schema.COLUMNS b, information_schema.COLUMNS c");
  add("20240101000002", "CREATE TABLE never (id INT)");
  ASSERT_EQ(runOnDatabase(*db, dir.str(), {"create"}).exitCode, 0);

  std::vector<std::string> args = db->options();
  args.insert(args.end(), {"-lockMode=lease", "up"});
  auto run = startKelvoran(
      args, {.cwd = dir.str(), .input = db->passwordInput(), .env = {{"NO_COLOR", "1"}}});
  ASSERT_TRUE(run->waitForOutput("[RUNNING] ./20240101000001.json.klvrn - ", 20)) << run->out();
  const auto stolen = std::chrono::steady_clock::now();
  db->exec(postgres ? "UPDATE schema_migrations_lock SET owner = 'rival:1', expires_at = "
                      "clock_timestamp() + interval '1 hour' WHERE id = 1"
                    : "UPDATE schema_migrations_lock SET owner = 'rival:1', expires_at = "
                      "UTC_TIMESTAMP(6) + INTERVAL 1 HOUR WHERE id = 1");
  RunResult r = run->wait();
  const auto took = std::chrono::steady_clock::now() - stolen;

  EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
  // One heartbeat (5 s) and the cancel, not the 60 s of the statement.
  EXPECT_LT(took, std::chrono::seconds(15));
  const std::string all = r.out + r.err;
  EXPECT_NE(all.find("expired and another run took it; the lease's heartbeat could not renew it "
                     "and cancelled the statement under way"),
            std::string::npos)
      << all;
  EXPECT_EQ(all.find("-statementTimeout"), std::string::npos) << all;
  EXPECT_EQ(all.find("lost the connection"), std::string::npos) << all;
  if (postgres) {
    EXPECT_NE(all.find("was rolled back"), std::string::npos) << all;
  }
  EXPECT_TRUE(db->versions().empty());
  EXPECT_FALSE(db->hasTable("never"));
}

KELVORAN_ON_EVERY_SERVER(LeaseLost);

}  // namespace
}  // namespace kelvoran::test
